/*
 * Turns SQLite rows into the store's structs. The struct mappers read columns by position through
 * a ColumnReader, so each depends on the select list of the query it is paired with. Reads are
 * chained and the outcome is taken once, in finish, which yields either the filled struct or the
 * error. JSON columns are parsed by read_document, with a NULL test first where the column may be
 * empty.
 */
#include "store/rows.hpp"

#include "store/columns.hpp"

namespace strovant::store {

namespace {

// Bad JSON is reported as a conversion error on its column with the parser's message kept, so it
// reaches callers in the same form as other column failures.
template <typename Document>
SqliteResult<Document> read_document(const Row& row, int index) {
  auto text = row.text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto document = base::read_json_text<Document>(*text);
  if (!document) return std::unexpected(row.conversion_error(index, document.error().to_string()));
  return std::move(*document);
}

// A nullable JSON column: the document is read only when the column is not NULL.
template <auto Visit>
SqliteResult<std::optional<std::decay_t<decltype(*Visit(std::declval<const Row&>(), 0))>>> optional_document(
    const Row& row, int index) {
  // The index is checked first so that a wrong one comes back as an error and is not mistaken for
  // a NULL or a value.
  if (auto ok = row.check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  if (row.is_null(index)) return std::nullopt;
  auto document = Visit(row, index);
  if (!document) return std::unexpected(std::move(document.error()));
  return std::optional(std::move(*document));
}

}  // namespace

// Leaves the StoredJson untouched; json_document_from_sql fills in its text afterwards.
base::JsonStatus json_read(base::JsonIn, StoredJson&) {
  // Any value: the syntax and the trailing text were checked while the document was parsed.
  return {};
}

// The column is fixed at 4, the place stream_event_row expects the event JSON to have.
SqliteResult<DailyStreamEventKind> stream_event_from_sql(const Row& row) {
  auto text = row.text_view(4);
  if (!text) return std::unexpected(std::move(text.error()));
  auto event = read_stream_event_json(*text);
  if (!event) return std::unexpected(row.conversion_error(4, event.error().to_string()));
  return std::move(*event);
}

SqliteResult<std::optional<StoredJson>> json_document_from_sql(const Row& row, int index) {
  if (auto ok = row.check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  if (row.is_null(index)) return std::nullopt;
  auto document = read_document<StoredJson>(row, index);
  if (!document) return std::unexpected(std::move(document.error()));
  // Parsing only proved that the text is valid JSON, so the column's own text is copied in and
  // kept exactly as stored. The second text_view is used without a check because the same column
  // has just been read successfully.
  document->text = std::string(*row.text_view(index));
  return std::optional(std::move(*document));
}

// This and the next two functions give read_document the plain (row, index) form that
// optional_document takes as its template argument.
SqliteResult<protocol::PositionActionDraft> position_action_visitor(const Row& row, int index) {
  return read_document<protocol::PositionActionDraft>(row, index);
}

SqliteResult<protocol::EntryWatchDraft> entry_watch_draft_visitor(const Row& row, int index) {
  return read_document<protocol::EntryWatchDraft>(row, index);
}

SqliteResult<ChatContext> chat_context_visitor(const Row& row, int index) {
  return read_document<ChatContext>(row, index);
}

// An event is a fill, a chat message or a JSON document. The daily_stream_events table requires
// exactly one of the three to be set, so the two ids decide which kind to build and the JSON is
// read only when both are NULL.
SqliteResult<StreamEventRow> stream_event_row(const Row& row) {
  StreamEventRow out;
  std::optional<int64_t> fill_id;
  std::optional<int64_t> message_id;
  ColumnReader columns(row);
  columns.read(0, out.id, column::integer)
      .read(1, out.occurred_at, column::timestamp)
      .read(2, fill_id, column::optional_integer)
      .read(3, message_id, column::optional_integer);
  // After a failed read an empty id proves nothing, so no kind is chosen and finish reports the
  // failure.
  if (!columns.failed()) {
    if (fill_id) {
      out.event = FillEventRef{*fill_id};
    } else if (message_id) {
      out.event = ChatEventRef{*message_id};
    } else {
      // The index is ignored because stream_event_from_sql has its column built in.
      columns.read(4, out.event, [](const Row& r, int) { return stream_event_from_sql(r); });
    }
  }
  return columns.finish(std::move(out));
}

// Maps a message together with its optional attachments: a position action, a context, an entry
// watch draft, a booked fill and whether it was activated.
SqliteResult<ChatMessageRow> chat_message_row(const Row& row) {
  ChatMessageRow out;
  std::optional<int64_t> fill_id;
  std::optional<int64_t> activation;
  ColumnReader columns(row);
  columns.read(0, out.id, column::integer)
      .read(1, out.thread_id, column::integer)
      .read(2, out.role, column::enumeration<ChatMessageRole>)
      .read(3, out.display_content, column::text)
      .read(4, out.wire_content, column::text)
      .read(5, out.fact_signature, column::optional_text)
      .read(6, out.thinking_ms, column::optional_integer)
      .read(7, out.position_action, optional_document<position_action_visitor>)
      .read(8, out.created_at, column::timestamp)
      .read(9, out.finish, column::optional_enumeration<protocol::ChatFinish>)
      .read(10, out.context, optional_document<chat_context_visitor>)
      .read(11, out.entry_watch, optional_document<entry_watch_draft_visitor>)
      .read(12, fill_id, column::optional_integer);
  // Side, shares and price are read as required values, so they are touched only when column 12
  // holds a fill id. Without one, booked_fill stays empty.
  if (!columns.failed() && fill_id) {
    BookedFill fill{.id = *fill_id};
    columns.read(13, fill.side, column::enumeration<protocol::Side>)
        .read(14, fill.shares, column::integer)
        .read(15, fill.price_scaled, column::integer);
    // The fill may be half read if one of its columns failed, but finish then returns the error in
    // place of the message.
    out.booked_fill = fill;
  }
  columns.read(16, activation, column::optional_integer);
  // Only the presence of a value in column 16 counts; the value itself is dropped.
  out.activated = activation.has_value();
  return columns.finish(std::move(out));
}

SqliteResult<protocol::EntryWatchPlan> entry_watch_plan_row(const Row& row) {
  protocol::EntryWatchPlan out;
  protocol::EntryWatchDraft& draft = out.draft;
  // Columns 0 to 9 go into the nested draft through the reference, and 10 to 13 into the plan
  // itself. The reads in the chain are done before finish moves the plan out.
  return ColumnReader(row)
      .read(0, draft.symbol, column::symbol)
      .read(1, draft.primary_period, column::enumeration<protocol::Period>)
      .read(2, draft.primary_signal, column::enumeration<protocol::PrimarySignal>)
      .read(3, draft.nest_period, column::optional_enumeration<protocol::Period>)
      .read(4, draft.trigger_price_scaled, column::optional_integer)
      .read(5, draft.invalidation_price_scaled, column::integer)
      .read(6, draft.purpose, column::enumeration<protocol::Purpose>)
      .read(7, draft.entry_reason, column::text)
      .read(8, draft.target_condition, column::text)
      .read(9, draft.invalidation_reason, column::text)
      .read(10, out.status, column::enumeration<protocol::EntryWatchStatus>)
      .read(11, out.source_message_id, column::optional_integer)
      .read(12, out.triggered_event_id, column::optional_integer)
      .read(13, out.updated_at, column::timestamp)
      .finish(std::move(out));
}

// Returns the next plan, or an empty optional once the rows have run out. The statement keeps its
// position between calls, so one statement must not be shared by two walks.
SqliteResult<std::optional<protocol::EntryWatchPlan>> entry_watch_plan_rows_next(Statement& query) {
  auto stepped = query.step();
  if (!stepped || !*stepped) {
    // The step's error is already held in stepped, so the reset can come before it is returned.
    query.reset();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    return std::nullopt;
  }
  auto plan = entry_watch_plan_row(query.row());
  if (!plan) {
    // A row that does not convert also ends the walk. Calling again starts from the first row and
    // does not skip past the bad one.
    query.reset();
    return std::unexpected(std::move(plan.error()));
  }
  return std::optional(std::move(*plan));
}

// The indexes follow the select list in load_monitor_reviews; a column added there has to be added
// here at the same place.
SqliteResult<MonitorReviewRow> monitor_review_row(const Row& row) {
  MonitorReviewRow out;
  return ColumnReader(row)
      .read(0, out.id, column::integer)
      .read(1, out.symbol, column::symbol)
      .read(2, out.trade_date, column::date)
      .read(3, out.event_id, column::optional_integer)
      .read(4, out.trigger_summary, column::text)
      .read(5, out.content, column::text)
      .read(6, out.thinking_ms, column::optional_integer)
      .read(7, out.finish, column::optional_enumeration<protocol::ChatFinish>)
      .read(8, out.automatic, column::flag)
      .read(9, out.created_at, column::timestamp)
      .finish(std::move(out));
}

// The defense price is the one nullable column; a NULL elsewhere is an error.
SqliteResult<SelectionFeatureRow> selection_feature_row(const Row& row) {
  SelectionFeatureRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.period, column::enumeration<protocol::Period>)
      .read(2, out.signal, column::enumeration<protocol::LevelSignal>)
      .read(3, out.stage, column::enumeration<FeatureStage>)
      .read(4, out.label, column::text)
      .read(5, out.defense_price_scaled, column::optional_integer)
      .read(6, out.as_of_dt, column::timestamp)
      .finish(std::move(out));
}

SqliteResult<FillRecord> fill_row(const Row& row) {
  FillRecord out;
  return ColumnReader(row)
      .read(0, out.id, column::integer)
      .read(1, out.symbol, column::symbol)
      .read(2, out.trade_date, column::date)
      .read(3, out.side, column::enumeration<decltype(FillRecord::side)>)
      .read(4, out.shares, column::integer)
      .read(5, out.price_scaled, column::integer)
      .read(6, out.created_at, column::timestamp)
      .finish(std::move(out));
}

// Buys, sells, signals and questions are tallies read with the count reader; the summary may be
// NULL for a day that has none.
SqliteResult<StreamDaySummary> day_summary_row(const Row& row) {
  StreamDaySummary out;
  return ColumnReader(row)
      .read(0, out.trade_date, column::date)
      .read(1, out.buys, column::count)
      .read(2, out.sells, column::count)
      .read(3, out.signals, column::count)
      .read(4, out.questions, column::count)
      .read(5, out.summary, column::optional_text)
      .finish(std::move(out));
}

// Only the float market value may be NULL, as in selection_universe. The scaled prices have to be
// read together with price_scale from the same row.
SqliteResult<UniverseRow> universe_row(const Row& row) {
  UniverseRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.name, column::text)
      .read(2, out.price_scale, column::count)
      .read(3, out.last_scaled, column::integer)
      .read(4, out.previous_close_scaled, column::integer)
      .read(5, out.amount_cents, column::integer)
      .read(6, out.float_market_value_cents, column::optional_integer)
      .read(7, out.exchange_at, column::timestamp)
      .finish(std::move(out));
}

SqliteResult<SearchHistoryRow> search_history_row(const Row& row) {
  SearchHistoryRow out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.viewed_at, column::timestamp)
      .finish(std::move(out));
}

// For queries that put the symbol in the first column, such as the one in observed_symbols.
SqliteResult<protocol::Symbol> symbol_row(const Row& row) {
  return symbol_from_sql(row, 0);
}

}  // namespace strovant::store
