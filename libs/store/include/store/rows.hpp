// Row decoders of the stored records: each takes one result row and builds one record from its columns, read
// by position in the order of the query's select list (given beside each decoder). Values the query does
// not select (the symbol and trade date of a per-symbol read) come from the caller.
//
// Every column is read with a checked column kind (store/sqlite.hpp, store/codec.hpp); the first column
// that does not hold what its field needs fails the row, and no decoder substitutes a default: an optional
// field is absent only when its column is NULL. Collect a query's rows with `Statement::query_all` (the
// first failure ends the read and drops the rows decoded so far) or step them with `Statement::for_each`.
//
// Pure functions over the row; safe wherever the row is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_read.hpp"
#include "base/json_record.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/period.hpp"
#include "protocol/position_action.hpp"
#include "protocol/symbol.hpp"
#include "store/chat_documents.hpp"
#include "store/ledger.hpp"
#include "store/sqlite.hpp"
#include "store/stream_event.hpp"

namespace strovant::store {

// How far an indexed buy point has progressed; a lower value is further along.
enum class FeatureStage : uint8_t { confirmed, retest_ready, retest_watch };
inline constexpr std::string_view kFeatureStageTexts[] = {"confirmed", "retest_ready", "retest_watch"};
constexpr std::span<const std::string_view> wire_texts(FeatureStage) {
  return kFeatureStageTexts;
}

// Who wrote a stored chat message.
enum class ChatMessageRole : uint8_t { user, assistant };
inline constexpr std::string_view kChatMessageRoleTexts[] = {"user", "assistant"};
constexpr std::span<const std::string_view> wire_texts(ChatMessageRole) {
  return kChatMessageRoleTexts;
}

// A stored JSON document read as far as its syntax: one JSON value with nothing but white space after it.
// `text` is the column as stored, for the reader of the document's own record.
struct StoredJson {
  std::string text;
  friend bool operator==(const StoredJson&, const StoredJson&) = default;
};
base::JsonStatus json_read(base::JsonIn in, StoredJson& out);

// Column 4 of a stream-event row (`event_json`) as one stream-event document (store/stream_event.hpp). A
// document that does not read is a conversion failure of column 4 carrying the JSON reader's message.
SqliteResult<DailyStreamEventKind> stream_event_from_sql(const Row& row);
// A nullable JSON column as one document (none for NULL); failures as for `stream_event_from_sql`.
SqliteResult<std::optional<StoredJson>> json_document_from_sql(const Row& row, int index);

// A non-NULL JSON column (`position_action_json`, `context_json`, `entry_watch_json` of a chat message) as
// its stored document, read by the record's strict reader. A column that is not TEXT is an
// invalid-column-type error; bad JSON, text after the document or a document of another shape is a
// conversion failure of the column carrying the reader's message.
SqliteResult<protocol::PositionActionDraft> position_action_visitor(const Row& row, int index);
SqliteResult<protocol::EntryWatchDraft> entry_watch_draft_visitor(const Row& row, int index);
// The same for `context_json`.
SqliteResult<ChatContext> chat_context_visitor(const Row& row, int index);

// One entry of a symbol's event stream of one day: a fill, a chat message or a stored document.
// `symbol` and `trade_date` are what the load asked for; the row decoder leaves them to the load.
struct StreamEventRow {
  protocol::Symbol symbol;
  base::Date trade_date;
  int64_t id = 0;
  base::DateTime occurred_at;
  DailyStreamEventKind event;
  friend bool operator==(const StreamEventRow&, const StreamEventRow&) = default;
};

// The fill booked by confirming a chat message's position card.
struct BookedFill {
  int64_t id = 0;
  protocol::Side side = protocol::Side::buy;
  int64_t shares = 0;
  int64_t price_scaled = 0;
  friend bool operator==(const BookedFill&, const BookedFill&) = default;
};

// One stored chat message with its booked fill and its entry-watch activation.
struct ChatMessageRow {
  int64_t id = 0;
  int64_t thread_id = 0;
  ChatMessageRole role = ChatMessageRole::user;
  std::string display_content;
  std::string wire_content;
  std::optional<std::string> fact_signature;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::PositionActionDraft> position_action;
  base::DateTime created_at;
  std::optional<protocol::ChatFinish> finish;
  std::optional<ChatContext> context;
  std::optional<protocol::EntryWatchDraft> entry_watch;
  std::optional<BookedFill> booked_fill;
  bool activated = false;  // the entry-watch draft was activated
  friend bool operator==(const ChatMessageRow&, const ChatMessageRow&) = default;
};

// One AI review of a monitoring event, automatic or asked for.
struct MonitorReviewRow {
  int64_t id = 0;
  protocol::Symbol symbol;
  base::Date trade_date;
  std::optional<int64_t> event_id;
  std::string trigger_summary;
  std::string content;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::ChatFinish> finish;
  bool automatic = false;
  base::DateTime created_at;
  friend bool operator==(const MonitorReviewRow&, const MonitorReviewRow&) = default;
};
// The row as the monitor-review list answers it.
constexpr auto json_fields(std::type_identity<MonitorReviewRow>) {
  using R = MonitorReviewRow;
  return base::json_record<R>(
      "MonitorReviewRow", base::field("id", &R::id), base::field("symbol", &R::symbol),
      base::field("trade_date", &R::trade_date), base::field("event_id", &R::event_id),
      base::field("trigger_summary", &R::trigger_summary), base::field("content", &R::content),
      base::field("thinking_ms", &R::thinking_ms), base::field("finish", &R::finish),
      base::field("automatic", &R::automatic), base::field("created_at", &R::created_at));
}

// One indexed buy point of the selection index.
struct SelectionFeatureRow {
  protocol::Symbol symbol;
  protocol::Period period = protocol::Period::day;
  protocol::LevelSignal signal = protocol::LevelSignal::b1;
  FeatureStage stage = FeatureStage::confirmed;
  std::string label;
  std::optional<int64_t> defense_price_scaled;
  base::DateTime as_of_dt;
  friend bool operator==(const SelectionFeatureRow&, const SelectionFeatureRow&) = default;
};

// One day of a symbol's event stream, counted.
struct StreamDaySummary {
  base::Date trade_date;
  uint64_t buys = 0;
  uint64_t sells = 0;
  uint64_t signals = 0;
  uint64_t questions = 0;
  std::optional<std::string> summary;  // the `$.summary` of the day's newest stream event

  friend bool operator==(const StreamDaySummary&, const StreamDaySummary&) = default;
};

// One security of the last market-wide discovery, with its quote at that time.
struct UniverseRow {
  protocol::Symbol symbol;
  std::string name;
  uint64_t price_scale = 100;
  int64_t last_scaled = 0;
  int64_t previous_close_scaled = 0;
  int64_t amount_cents = 0;
  std::optional<int64_t> float_market_value_cents;
  base::DateTime exchange_at;

  friend bool operator==(const UniverseRow&, const UniverseRow&) = default;
};

struct SearchHistoryRow {
  protocol::Symbol symbol;
  base::DateTime viewed_at;

  friend bool operator==(const SearchHistoryRow&, const SearchHistoryRow&) = default;
};

// id, occurred_at, fill_id, message_id, event_json: a set fill_id makes a fill event and a set message_id a
// chat event, without reading the document; otherwise the document is read.
SqliteResult<StreamEventRow> stream_event_row(const Row& row);
// m.id, m.thread_id, m.role, m.display_content, m.wire_content, m.fact_signature, m.thinking_ms,
// m.position_action_json, m.created_at, m.finish, m.context_json, m.entry_watch_json, f.id, f.side, f.shares,
// f.price_scaled, ewa.message_id: a message joined with its thread, its position-card fill and its
// entry-watch activation. The fill's columns are read only when f.id is not NULL.
SqliteResult<ChatMessageRow> chat_message_row(const Row& row);
// The fourteen columns of `entry_watch_plans` in table order: symbol, primary_period, primary_signal,
// nest_period, trigger_price_scaled, invalidation_price_scaled, purpose, entry_reason, target_condition,
// invalidation_reason, status, source_message_id, triggered_event_id, updated_at.
SqliteResult<protocol::EntryWatchPlan> entry_watch_plan_row(const Row& row);
// Steps a running query over the columns of `entry_watch_plan_row` once: the next plan, or none when the
// query is done. A failure of the step or of the row ends the iteration; the statement is reset when the
// iteration ends either way, so it can be bound and run again. To collect every plan at once use
// `Statement::query_all(entry_watch_plan_row, values...)`.
SqliteResult<std::optional<protocol::EntryWatchPlan>> entry_watch_plan_rows_next(Statement& query);
// id, symbol, trade_date, event_id, trigger_summary, content, thinking_ms, finish, automatic, created_at
SqliteResult<MonitorReviewRow> monitor_review_row(const Row& row);
// symbol, period, signal, stage, label, defense_price_scaled, as_of_dt
SqliteResult<SelectionFeatureRow> selection_feature_row(const Row& row);
// id, symbol, trade_date, side, shares, price_scaled, created_at
SqliteResult<FillRecord> fill_row(const Row& row);
// trade_date, buys, sells, signals, questions, summary
SqliteResult<StreamDaySummary> day_summary_row(const Row& row);
// symbol, name, price_scale, last_scaled, previous_close_scaled, amount_cents, float_market_value_cents,
// exchange_at (the columns of `selection_universe` in table order)
SqliteResult<UniverseRow> universe_row(const Row& row);
// symbol, viewed_at
SqliteResult<SearchHistoryRow> search_history_row(const Row& row);
// A query selecting one symbol column.
SqliteResult<protocol::Symbol> symbol_row(const Row& row);

// Pairs each decoded row with its entry in `entries` (looked up by the row's `symbol`), keeping the rows'
// order. Each entry is taken out of the map when it is paired, so a symbol occurs at most once; rows whose
// symbol has no entry are dropped.
template <typename RowRecord, typename Entry>
std::vector<std::pair<RowRecord, Entry>> keep_watched_dynamics(std::vector<RowRecord> rows,
                                                               std::map<protocol::Symbol, Entry> entries) {
  std::vector<std::pair<RowRecord, Entry>> kept;
  for (RowRecord& row : rows) {
    auto found = entries.find(row.symbol);
    if (found == entries.end()) continue;
    kept.emplace_back(std::move(row), std::move(found->second));
    entries.erase(found);
  }
  return kept;
}

}  // namespace strovant::store
