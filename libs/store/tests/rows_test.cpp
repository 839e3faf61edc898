/*
 * Checks the row decoders that turn SQLite columns into the store's and the protocol's types, and
 * the failures they report. Most refusals are tested on a select of literals run through decode,
 * so a test can put any value in any column without a table. The remaining tests open real app or
 * market databases in a temporary directory, insert rows and read them with query_all or with the
 * stepping reader. Decoders find columns by position, so each select list must keep the order its
 * decoder expects, and failures are checked by that zero-based index.
 */
#include "store/rows.hpp"

#include <gtest/gtest.h>

#include "base/json_write.hpp"
#include "store/codec.hpp"
#include "store/database.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using protocol::Symbol;
using testing::exec;

// The text must be a valid symbol, since the parse result is dereferenced directly.
Symbol sym(std::string_view text) {
  return *protocol::parse_symbol(text);
}

// A plan on the daily level with every optional part set.
protocol::EntryWatchDraft plan_draft() {
  // The round-trip and chat-message tests compare whole drafts with this one, so a field lost on
  // the way shows up as a difference.
  return {.symbol = sym("600000.SH"),
          .primary_period = protocol::Period::day,
          .primary_signal = protocol::PrimarySignal::l2b,
          .nest_period = protocol::Period::min5,
          .trigger_price_scaled = 1050,
          .invalidation_price_scaled = 980,
          .purpose = protocol::Purpose::swing_t,
          .entry_reason = "回踩不破",
          .target_condition = "前高",
          .invalidation_reason = "跌破中枢"};
}

// Runs one select of literals on a fresh in-memory database and returns what query_one gives for
// the decoder, success or failure. The connection is checked with EXPECT because ASSERT returns
// void and cannot be used in a function that returns a value.
template <typename Decode>
auto decode(const std::string& select, Decode&& decoder) {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn);
  return conn->query_one(select, decoder);
}

TEST(RowsTest, SummaryUniverseAndHistoryRowsDecodeOrNameTheColumn) {
  auto summary = decode("SELECT '2024-01-02', 1, 0, 3, 2, NULL", day_summary_row);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (StreamDaySummary{*base::Date::parse("2024-01-02"), 1, 0, 3, 2, std::nullopt}));
  // The count at index 2 cannot be negative, and the failure gives both the value and the index.
  EXPECT_EQ(decode("SELECT '2024-01-02', 1, -1, 3, 2, 'x'", day_summary_row).error().message(),
            "Integer -1 out of range at index 2");

  // The NULL at index 6 is the float market value, which is then absent rather than zero.
  auto universe = decode(
      "SELECT '159915.SZ', '创业板ETF', 1000, 2150, 2100, 500000, NULL, '2024-01-02T15:00:03'", universe_row);
  ASSERT_TRUE(universe);
  EXPECT_EQ(universe->symbol, sym("159915.SZ"));
  EXPECT_EQ(universe->price_scale, 1000u);
  EXPECT_EQ(universe->float_market_value_cents, std::nullopt);
  EXPECT_EQ(universe->exchange_at.to_iso(), "2024-01-02T15:00:03");
  // A code without its exchange suffix is not a symbol. The value has the right SQL type, so this
  // is a conversion failure and not a type failure.
  EXPECT_EQ(
      decode("SELECT '159915', 'x', 1000, 1, 1, 1, 1, '2024-01-02T15:00:03'", universe_row).error().message(),
      "Conversion error from type Text at index: 0, invalid symbol: 159915");
  // Column 6 may be NULL or an integer, but a real number is refused rather than rounded.
  EXPECT_EQ(decode("SELECT '159915.SZ', 'x', 1000, 1, 1, 1, 1.5, '2024-01-02T15:00:03'", universe_row)
                .error()
                .column(),
            6);

  auto history = decode("SELECT '600000.SH', '2024-01-02T10:00:00.250'", search_history_row);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->viewed_at.to_iso(), "2024-01-02T10:00:00.250");
  // NULL is refused for its type before any parsing of the symbol is tried, hence the different
  // kind.
  EXPECT_EQ(decode("SELECT NULL", symbol_row).error().kind(), SqliteError::Kind::InvalidColumnType);
}

// A stream event is taken from its fill id, else from its message id, else from its JSON document.
// The cases walk through that order and then through the ways a document can be refused.
TEST(RowsTest, StreamEventsReadTheirLinkOrTheirDocument) {
  struct Case {
    const char* columns;  // fill_id, message_id, event_json
    const char* shown;
  };
  // Positions in the messages count characters from 1 and point to where reading stopped. A
  // missing field is noticed at the closing brace, so {"period":"1d"} fails at column 15, its last
  // character. In the case with trailing characters the first object ends at column 30 and the
  // second one starts at column 32. The invalidation case has its keys out of order and a newline
  // after the document: both are accepted, and the event is written back in a fixed order with
  // `kind` first.
  const Case cases[] = {
      {"7, NULL, 'not json'", "fill 7"},  // the document is not read
      {"NULL, 9, NULL", "chat 9"},
      {"NULL, NULL, '{\"kind\":\"structure\",\"period\":\"1d\"}'",
       "error: Conversion error from type Text at index: 4, missing field `signal` at line 1 column 34"},
      {"NULL, NULL, '{\"reason\":\"x\",\"signal_key\":\"k\",\"invalidated_at\":\"2024-01-02T10:00:00\","
       "\"kind\":\"invalidation\"}' || char(10)",
       "invalidation {\"kind\":\"invalidation\",\"signal_key\":\"k\",\"invalidated_at\":\"2024-01-02T10:00:00\","
       "\"reason\":\"x\"}"},
      {"NULL, NULL, '{\"kind\":\"chat\",\"message_id\":1} {}'",
       "error: Conversion error from type Text at index: 4, trailing characters at line 1 column 32"},
      {"NULL, NULL, '{\"kind\":\"Structure\"}'",
       "error: Conversion error from type Text at index: 4, unknown variant `Structure`, expected one of "
       "`structure`, `defense`, `invalidation`, `fill`, `chat` at line 1 column 19"},
      {"NULL, NULL, '{\"period\":\"1d\"}'",
       "error: Conversion error from type Text at index: 4, missing field `kind` at line 1 column 15"},
      {"NULL, NULL, '{\"kind\":'",
       "error: Conversion error from type Text at index: 4, EOF while parsing a value at line 1 column 8"},
      {"NULL, NULL, NULL", "error: Invalid column type Null at index: 4, name: NULL"},
  };
  for (const auto& c : cases) {
    // The id and time fill columns 0 and 1, so the three values of a case land at 2, 3 and 4. That
    // is why document failures name index 4.
    auto row = decode(std::string("SELECT 3, '2024-01-02T10:00:00', ") + c.columns, stream_event_row);
    // Success and failure are both turned into text, so one table can hold every outcome.
    std::string shown;
    if (!row) {
      shown = "error: " + row.error().message();
    } else if (auto* fill = std::get_if<FillEventRef>(&row->event)) {
      shown = "fill " + std::to_string(fill->fill_id);
    } else if (auto* chat = std::get_if<ChatEventRef>(&row->event)) {
      shown = "chat " + std::to_string(chat->message_id);
    } else {
      // Events without a link are written back to JSON, which checks the decoded fields without a
      // branch for each type.
      shown = std::string(base::wire_text(stream_event_kind(row->event))) + " " + *stream_event_json(row->event);
    }
    EXPECT_EQ(shown, c.shown) << c.columns;
  }

  // A NULL document is a successful read with nothing in it, unlike the malformed one below, which
  // fails.
  auto none = decode("SELECT NULL", [](const Row& r) { return json_document_from_sql(r, 0); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some =
      decode("SELECT ' [1, {\"a\": null}] '", [](const Row& r) { return json_document_from_sql(r, 0); });
  ASSERT_TRUE(some && *some);
  // The document keeps its text exactly as stored, outer spaces included.
  EXPECT_EQ((*some)->text, " [1, {\"a\": null}] ");
  // The text must still be valid JSON: the comma before the closing bracket is refused.
  EXPECT_FALSE(decode("SELECT '[1,]'", [](const Row& r) { return json_document_from_sql(r, 0); }));
}

// The app tables' own rows through the decoders, with the select lists the queries use.
TEST(RowsTest, AppRecordsDecodeFromTheirTables) {
  testing::TempDir dir;
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  // The database is new, so the fill, the thread and the user message each get id 1. The
  // statements below rely on those ids.
  exec(*conn,
       "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) "
       "VALUES ('600000.SH', '2024-01-02', 'buy', 300, 1025, '2024-01-02T10:00:00.125');"
       "INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-02');"
       "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) "
       "VALUES (1, 'user', '能买吗', 'q', '2024-01-02T10:00:00');");
  // The answer's documents as the protocol writes them, bound as the writers of chat messages bind them.
  const protocol::PositionActionDraft action{sym("600000.SH"), protocol::PositionActionKind::open, 300, 1025,
                                             980};
  const protocol::EntryWatchDraft watch = plan_draft();
  // This message gets id 2. Its context has an unknown key, `later`, which the reader ignores, and
  // lacks the second context field, which comes back absent. The two drafts are bound as JSON text
  // and must decode to equal values.
  ASSERT_TRUE(
      conn->execute("INSERT INTO chat_messages (thread_id, role, display_content, wire_content, "
                    "fact_signature, thinking_ms, position_action_json, created_at, finish, context_json, "
                    "entry_watch_json) VALUES (1, 'assistant', 'a', 'w', 'sig', 1200, ?1, "
                    "'2024-01-02T10:00:05', 'tool_called', '{\"event_cursor\":7,\"later\":true}', ?2)",
                    base::to_json(action), base::to_json(watch)));
  // Ties the fill and the activation to message 2, the answer, and leaves message 1 without
  // either. The activation time 't' is not a timestamp, which does no harm here because the
  // message query selects only the activation's message id.
  exec(*conn,
       "INSERT INTO position_action_fills (message_id, fill_id) VALUES (2, 1);"
       "INSERT INTO entry_watch_activations (message_id, symbol, created_at) VALUES (2, '600000.SH', 't');"
       "INSERT INTO monitor_reviews (symbol, trade_date, trigger_summary, content, automatic, created_at) "
       "VALUES ('600000.SH', '2024-01-02', 'stop', 'review', 1, '2024-01-02T10:01:00');");

  auto fills = conn->query_all(
      "SELECT id, symbol, trade_date, side, shares, price_scaled, created_at FROM fills", fill_row);
  ASSERT_TRUE(fills) << fills.error().message();
  ASSERT_EQ(fills->size(), 1u);
  EXPECT_EQ(fills->front().symbol, sym("600000.SH"));
  EXPECT_EQ(fills->front().shares, 300);
  EXPECT_EQ(base::wire_text(fills->front().side), "buy");
  EXPECT_EQ(fills->front().created_at.to_iso(), "2024-01-02T10:00:00.125");

  // The list has 17 columns, with the booked fill at 12 to 15 and the activation at 16. The left
  // joins keep a message that has no fill or activation and give NULL in those columns; inner
  // joins would drop the question.
  auto messages = conn->query_all(
      "SELECT m.id, m.thread_id, m.role, m.display_content, m.wire_content, m.fact_signature, m.thinking_ms, "
      "m.position_action_json, m.created_at, m.finish, m.context_json, m.entry_watch_json, f.id, f.side, "
      "f.shares, "
      "f.price_scaled, ewa.message_id FROM chat_messages m JOIN chat_threads t ON t.id = m.thread_id "
      "LEFT JOIN position_action_fills paf ON paf.message_id = m.id LEFT JOIN fills f ON f.id = paf.fill_id "
      "LEFT JOIN entry_watch_activations ewa ON ewa.message_id = m.id ORDER BY m.id",
      chat_message_row);
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 2u);
  // Ordering by message id puts the question before the answer.
  const ChatMessageRow& question = (*messages)[0];
  EXPECT_EQ(question.role, ChatMessageRole::user);
  EXPECT_EQ(question.display_content, "能买吗");
  // Every optional part is NULL in this row, either in its own column or through a left join
  // without a match, and must come back absent.
  EXPECT_FALSE(question.position_action || question.context || question.entry_watch || question.finish ||
               question.booked_fill || question.activated);
  const ChatMessageRow& answer = (*messages)[1];
  EXPECT_EQ(answer.role, ChatMessageRole::assistant);
  EXPECT_EQ(answer.thinking_ms, 1200);
  EXPECT_EQ(answer.position_action, action);
  EXPECT_EQ(answer.context, (ChatContext{7, std::nullopt}));
  EXPECT_EQ(answer.entry_watch, watch);
  EXPECT_EQ(answer.finish, protocol::ChatFinish::tool_called);
  // Built from the four joined fill columns: id 1, buy, 300 shares at 1025.
  EXPECT_EQ(answer.booked_fill, (BookedFill{1, protocol::Side::buy, 300, 1025}));
  EXPECT_TRUE(answer.activated);

  auto reviews = conn->query_all(
      "SELECT id, symbol, trade_date, event_id, trigger_summary, content, thinking_ms, finish, automatic, "
      "created_at FROM monitor_reviews",
      monitor_review_row);
  ASSERT_TRUE(reviews) << reviews.error().message();
  ASSERT_EQ(reviews->size(), 1u);
  EXPECT_TRUE(reviews->front().automatic);
  // The insert left out finish and event_id, so both are NULL in the table.
  EXPECT_FALSE(reviews->front().finish);
  EXPECT_FALSE(reviews->front().event_id);

  // A thirteenth month names its column.
  auto bad = decode("SELECT 1, '600000.SH', '2024-13-02', 'buy', 100, 1000, '2024-01-02T10:00:00'", fill_row);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), 2);
  // Enum text is matched with its case, so 'Buy' is not read as 'buy'.
  EXPECT_EQ(decode("SELECT 1, '600000.SH', '2024-01-02', 'Buy', 100, 1000, '2024-01-02T10:00:00'", fill_row)
                .error()
                .message(),
            "Conversion error from type Text at index: 3, unknown variant `Buy`, expected `buy` or `sell`");
}

TEST(RowsTest, SelectionFeaturesDecodeFromTheMarketCache) {
  testing::TempDir dir;
  auto conn = open_market_db(dir / "market.sqlite");
  ASSERT_TRUE(conn);
  // Neither insert names its columns, so the values must follow the order of the table
  // definitions.
  exec(*conn,
       "INSERT INTO selection_features VALUES ('600000.SH', '30m', 'up_leave', 'retest_ready', '离开中枢', "
       "NULL, "
       "'2024-01-02T14:30:00');"
       "INSERT INTO selection_universe VALUES ('600000.SH', '浦发银行', 100, 1025, 1000, 123456, "
       "300000000000, "
       "'2024-01-02T15:00:03');");
  auto features = conn->query_all(
      "SELECT symbol, period, signal, stage, label, defense_price_scaled, as_of_dt FROM selection_features",
      selection_feature_row);
  ASSERT_TRUE(features) << features.error().message();
  ASSERT_EQ(features->size(), 1u);
  EXPECT_EQ(features->front(),
            (SelectionFeatureRow{sym("600000.SH"), protocol::Period::min30, protocol::LevelSignal::up_leave,
                                 FeatureStage::retest_ready, "离开中枢", std::nullopt,
                                 *base::DateTime::parse_iso("2024-01-02T14:30:00")}));
  // `SELECT *` ties the decoder to the table's own column order; moving a column in the schema
  // would break it here.
  auto universe = conn->query_all("SELECT * FROM selection_universe", universe_row);
  ASSERT_TRUE(universe) << universe.error().message();
  // The value is larger than 32 bits can hold, so it also checks that the full 64-bit integer is
  // read.
  EXPECT_EQ(universe->front().float_market_value_cents, 300000000000);

  // The first three columns are valid, so the failure can only name the stage at index 3, whose
  // text has the wrong case.
  EXPECT_EQ(decode("SELECT '600000.SH', '1d', '1B', 'Confirmed', 'x', NULL, '2024-01-02T14:30:00'",
                   selection_feature_row)
                .error()
                .message(),
            "Conversion error from type Text at index: 3, unknown variant `Confirmed`, expected one of "
            "`confirmed`, "
            "`retest_ready`, `retest_watch`");
}

// A query's rows through the store's iteration: a bad row anywhere fails the whole read.
TEST(RowsTest, OneBadRowFailsTheWholeRead) {
  testing::TempDir dir;
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  exec(*conn,
       "INSERT INTO search_history VALUES ('600000.SH', '2024-01-02T10:00:00'), ('000001.SZ', "
       "'2024-01-03T10:00:00')");
  // Newest first puts 000001.SZ, viewed on 3 January, ahead of 600000.SH from the day before.
  const char* newest_first = "SELECT symbol, viewed_at FROM search_history ORDER BY viewed_at DESC, symbol";
  auto rows = conn->query_all(newest_first, search_history_row);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().symbol, sym("000001.SZ"));

  // The oldest time places this row last, so two good rows are decoded before it. The read must
  // still return the failure and not those two rows. The code does not belong to the exchange in
  // its suffix, and the message names the code alone.
  exec(*conn, "INSERT INTO search_history VALUES ('600000.SZ', '2024-01-01T10:00:00')");
  auto bad = conn->query_all(newest_first, search_history_row);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Conversion error from type Text at index: 0, invalid symbol: 600000");
}

// Plans written through bound values, read back through the table's own rows with the iterator and with
// `query_all`: every field survives, and NULL optional columns come back absent.
TEST(RowsTest, EntryWatchPlansRoundTripThroughTheirTable) {
  testing::TempDir dir;
  auto conn = open_app_db(dir / "app.sqlite");
  ASSERT_TRUE(conn);
  protocol::EntryWatchPlan full{.draft = plan_draft(),
                                .status = protocol::EntryWatchStatus::opportunity_hit,
                                .source_message_id = 12,
                                .triggered_event_id = 40,
                                .updated_at = *base::DateTime::parse_iso("2024-01-02T10:00:00.125")};
  // Leaves out the nest period, trigger price, source message and triggering event. The target
  // condition is an empty string, which must come back as empty text and not as a missing value.
  protocol::EntryWatchPlan bare{.draft = {.symbol = sym("000001.SZ"),
                                          .primary_period = protocol::Period::min30,
                                          .primary_signal = protocol::PrimarySignal::any_buy,
                                          .invalidation_price_scaled = 1100,
                                          .purpose = protocol::Purpose::main_trend,
                                          .entry_reason = "r",
                                          .target_condition = "",
                                          .invalidation_reason = "i"},
                                .status = protocol::EntryWatchStatus::broken,
                                .updated_at = *base::DateTime::parse_iso("2024-01-03T09:31:00")};
  for (const auto& plan : {full, bare}) {
    const auto& d = plan.draft;
    // The 14 values follow the table's column order, as the insert names no columns. The nest
    // period is an optional enum, so it is converted only when present; an absent one is passed on
    // as nullopt and stored as NULL.
    auto written = conn->execute(
        "INSERT INTO entry_watch_plans VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        symbol_to_sql(d.symbol), enum_to_sql(d.primary_period), enum_to_sql(d.primary_signal),
        d.nest_period ? std::optional(enum_to_sql(*d.nest_period)) : std::nullopt, d.trigger_price_scaled,
        d.invalidation_price_scaled, enum_to_sql(d.purpose), d.entry_reason, d.target_condition,
        d.invalidation_reason, enum_to_sql(plan.status), plan.source_message_id, plan.triggered_event_id,
        timestamp_to_sql(plan.updated_at));
    ASSERT_TRUE(written) << written.error().message();
  }
  // quote() turns NULL into the text NULL. Without it, joining with || would make the whole result
  // NULL as soon as one part was.
  EXPECT_EQ(testing::texts(*conn,
                           "SELECT quote(nest_period) || quote(trigger_price_scaled) || "
                           "quote(source_message_id) || quote(triggered_event_id) FROM entry_watch_plans "
                           "WHERE symbol = '000001.SZ'"),
            std::vector<std::string>{"NULLNULLNULLNULL"});

  // `full` has the earlier update time, so the rows come back in the order of the expected
  // vectors.
  auto query = conn->prepare("SELECT * FROM entry_watch_plans ORDER BY updated_at");
  ASSERT_TRUE(query);
  // Twice over the same statement: the end of an iteration leaves it ready to run again.
  for (int run = 0; run < 2; ++run) {
    std::vector<protocol::EntryWatchPlan> read;
    for (;;) {
      auto next = entry_watch_plan_rows_next(*query);
      ASSERT_TRUE(next) << next.error().message();
      // An empty optional ends the pass; a failure would have stopped the test one line above.
      if (!*next) break;
      read.push_back(std::move(**next));
    }
    EXPECT_EQ(read, (std::vector{full, bare})) << "run " << run;
  }
  // The same statement now serves query_all, which needs the iteration before it to have left the
  // statement reset.
  auto all = query->query_all(entry_watch_plan_row);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, (std::vector{full, bare}));

  // No plan was stored for this symbol, so the very first step reports the end as a success with
  // no row.
  auto empty = conn->prepare("SELECT * FROM entry_watch_plans WHERE symbol = ?1");
  ASSERT_TRUE(empty && empty->bind_all(std::string("510300.SH")));
  auto none = entry_watch_plan_rows_next(*empty);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// One column at a time made wrong; every other column is the valid row below.
TEST(RowsTest, EntryWatchPlanColumnsRefuseWhatTheirFieldCannotHold) {
  // SQL literals with their quotes, one for each of the 14 columns, so that they can be pasted
  // straight into a select.
  const std::vector<std::string> valid = {
      "'600000.SH'", "'1d'", "'2B'", "'5m'",       "1050", "980",  "'main_trend'",
      "'a'",         "'b'",  "'c'",  "'watching'", "7",    "NULL", "'2024-01-02T10:00:00'"};
  // Joins the literals into one select; the first follows a space and the others a comma, as in
  // SELECT '600000.SH', '1d', '2B'.
  const auto select_of = [](const std::vector<std::string>& columns) {
    std::string select = "SELECT";
    for (size_t i = 0; i < columns.size(); ++i) select += (i ? ", " : " ") + columns[i];
    return select;
  };
  struct Case {
    // Both the position where the wrong value goes and the index the error must report.
    int column;
    const char* value;
    const char* message;
  };
  // The refusals fall into three groups. Enum text must match exactly, case included, and the
  // message lists the accepted spellings. A symbol needs its exchange suffix. The SQL type must
  // fit as well: the text '1050' is not turned into a number, NULL is refused where the field is
  // required, and column 12 takes NULL or an integer but not 1.5. Type failures also give the
  // column's name, which for a bare literal is its SQL text.
  const Case cases[] = {
      {2, "'1b'",
       "Conversion error from type Text at index: 2, unknown variant `1b`, expected one of `1B`, `2B`, "
       "`L2B`, "
       "`3B`, `any_buy`"},
      {2, "'Any_buy'",
       "Conversion error from type Text at index: 2, unknown variant `Any_buy`, expected one of `1B`, `2B`, "
       "`L2B`, `3B`, `any_buy`"},
      {2, "'1S'",
       "Conversion error from type Text at index: 2, unknown variant `1S`, expected one of `1B`, `2B`, "
       "`L2B`, "
       "`3B`, `any_buy`"},
      {1, "'1D'",
       "Conversion error from type Text at index: 1, unknown variant `1D`, expected one of `1w`, `1d`, "
       "`30m`, "
       "`5m`, `1m`"},
      {3, "'5M'",
       "Conversion error from type Text at index: 3, unknown variant `5M`, expected one of `1w`, `1d`, "
       "`30m`, "
       "`5m`, `1m`"},
      {6, "'Swing_t'",
       "Conversion error from type Text at index: 6, unknown variant `Swing_t`, expected `main_trend` or "
       "`swing_t`"},
      {10, "'Watching'",
       "Conversion error from type Text at index: 10, unknown variant `Watching`, expected one of "
       "`watching`, "
       "`opportunity_hit`, `broken`"},
      {0, "'600000'", "Conversion error from type Text at index: 0, invalid symbol: 600000"},
      {4, "'1050'", "Invalid column type Text at index: 4, name: '1050'"},
      {5, "NULL", "Invalid column type Null at index: 5, name: NULL"},
      {7, "NULL", "Invalid column type Null at index: 7, name: NULL"},
      {12, "1.5", "Invalid column type Real at index: 12, name: 1.5"},
  };
  for (const auto& c : cases) {
    // Starting again from the valid row keeps the change of one case out of the next.
    std::vector<std::string> columns = valid;
    columns[c.column] = c.value;
    const std::string select = select_of(columns);
    auto row = decode(select, entry_watch_plan_row);
    ASSERT_FALSE(row) << select;
    EXPECT_EQ(row.error().column(), c.column) << select;
    EXPECT_EQ(row.error().message(), c.message) << select;
  }
  std::vector<std::string> columns = valid;
  // A time with a space in place of the T is text of the right type that does not parse, hence a
  // conversion failure.
  columns[13] = "'2024-01-02 10:00:00'";
  auto row = decode(select_of(columns), entry_watch_plan_row);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().column(), 13);
  EXPECT_EQ(row.error().kind(), SqliteError::Kind::Conversion);
  // Removing the last value leaves 13 columns, so index 13 no longer exists. That is reported as a
  // missing column, not as NULL.
  columns.pop_back();
  EXPECT_EQ(decode(select_of(columns), entry_watch_plan_row).error().kind(),
            SqliteError::Kind::InvalidColumnIndex);

  // Through the iterator: the good row first, then the bad row's failure ends the read.
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  std::vector<std::string> wrong = valid;
  wrong[2] = "'2b'";
  // The two selects differ only in column 2, so the second row has a single reason to fail.
  auto query = conn->prepare(select_of(valid) + " UNION ALL " + select_of(wrong));
  ASSERT_TRUE(query);
  // The stepping reader decodes one row per call, so the good row is handed over before the bad
  // one is reached. query_all would return just the failure.
  auto first = entry_watch_plan_rows_next(*query);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->draft.primary_signal, protocol::PrimarySignal::b2);
  auto second = entry_watch_plan_rows_next(*query);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().column(), 2);
}

// Columns 7, 10 and 11 of a chat-message row decode into their documents; a document its reader refuses is
// a conversion failure of its own column with the reader's message.
TEST(RowsTest, ChatMessageDocumentsDecodeIntoTheirDrafts) {
  struct Case {
    const char* action;   // column 7
    const char* context;  // column 10
    const char* watch;    // column 11
    const char* failure;  // empty when the row decodes
  };
  // The first two cases decode. A context may also be an array read by position, so [1,null] gives
  // an event cursor of 1 and nothing else. The watch draft may lack its purpose and texts, while
  // the invalidation price is required. In the failures, {"action":"open"} lacks `symbol`, which
  // is noticed at its closing brace, column 17. An integer in a document column is refused for its
  // SQL type before any JSON is read.
  const Case cases[] = {
      {"'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"action\":\"reduce\",\"shares\":100,\"price_"
       "scaled\":null}'",
       "'[1,null]'", "NULL", ""},
      {"NULL", "NULL",
       "'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"primary_period\":\"30m\",\"primary_signal\":"
       "\"3B\",\"nest_period\":null,"
       "\"trigger_price_scaled\":null,\"invalidation_price_scaled\":980}'",
       ""},
      {"'{\"action\":\"open\"}'", "NULL", "NULL",
       "Conversion error from type Text at index: 7, missing field `symbol` at line 1 column 17"},
      {"'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"action\":\"Open\"}'", "NULL", "NULL",
       "Conversion error from type Text at index: 7, unknown variant `Open`, expected one of `open`, `add`, "
       "`reduce`, `clear` at line 1 column 59"},
      {"'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"action\":\"open\"} x'", "NULL", "NULL",
       "Conversion error from type Text at index: 7, trailing characters at line 1 column 62"},
      {"'{\"symbol\":'", "NULL", "NULL",
       "Conversion error from type Text at index: 7, EOF while parsing a value at line 1 column 10"},
      {"5", "NULL", "NULL", "Invalid column type Integer at index: 7, name: 5"},
      {"NULL", "'{'", "NULL",
       "Conversion error from type Text at index: 10, EOF while parsing an object at line 1 column 1"},
      {"NULL", "NULL",
       "'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"primary_period\":\"30m\",\"primary_signal\":"
       "\"3b\","
       "\"invalidation_price_scaled\":980}'",
       "Conversion error from type Text at index: 11, unknown variant `3b`, expected one of `1B`, `2B`, "
       "`L2B`, "
       "`3B`, `any_buy` at line 1 column 88"},
      {"NULL", "NULL",
       "'{\"symbol\":{\"exchange\":\"SH\",\"code\":\"600000\"},\"primary_period\":\"30m\",\"primary_signal\":"
       "\"3B\"}'",
       "Conversion error from type Text at index: 11, missing field `invalidation_price_scaled` at line 1 "
       "column "
       "89"},
      {"NULL", "NULL", "'[]'",
       "Conversion error from type Text at index: 11, invalid length 0, expected struct EntryWatchDraft with "
       "10 "
       "elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Seven fixed values come first, which puts the action at index 7; the time and a NULL finish
    // then put the context at 10 and the watch at 11. The five NULLs at the end stand for a
    // message with no booked fill and no activation.
    const std::string select = std::string("SELECT 2, 1, 'assistant', 'a', 'w', NULL, NULL, ") + c.action +
                               ", '2024-01-02T10:00:05', NULL, " + c.context + ", " + c.watch +
                               ", NULL, NULL, NULL, NULL, NULL";
    auto row = decode(select, chat_message_row);
    // Tests the first character, so an empty string means that the row must decode.
    if (*c.failure) {
      ASSERT_FALSE(row) << select;
      EXPECT_EQ(row.error().message(), c.failure) << select;
      continue;
    }
    ASSERT_TRUE(row) << select << ": " << row.error().message();
    // Of the two cases that decode, one has an action and a context and the other just a watch, so
    // the action tells them apart. Each branch also checks that the other case's document is
    // absent.
    if (row->position_action) {
      EXPECT_EQ(*row->position_action,
                (protocol::PositionActionDraft{sym("600000.SH"), protocol::PositionActionKind::reduce, 100,
                                               std::nullopt, std::nullopt}));
      EXPECT_EQ(row->context, (ChatContext{1, std::nullopt}));
      EXPECT_FALSE(row->entry_watch);
    } else {
      ASSERT_TRUE(row->entry_watch);
      // Fields missing from the document keep the draft's defaults, which this initializer leaves
      // unset in the same way.
      EXPECT_EQ(*row->entry_watch, (protocol::EntryWatchDraft{.symbol = sym("600000.SH"),
                                                              .primary_period = protocol::Period::min30,
                                                              .primary_signal = protocol::PrimarySignal::b3,
                                                              .invalidation_price_scaled = 980}));
      EXPECT_FALSE(row->context);
    }
  }
}

// keep_watched_dynamics joins rows to map entries by symbol. Row 1 takes "watched", row 2 has no
// entry and is dropped, row 3 takes "held", and row 4 repeats the symbol of row 1 and is dropped.
// The entry for 510300.SH has no row and adds nothing.
TEST(RowsTest, KeepWatchedDynamicsPairsEachWatchedSymbolOnceInRowOrder) {
  struct Dynamic {
    Symbol symbol;
    int id;
  };
  const std::vector<Dynamic> rows = {
      {sym("600036.SH"), 1}, {sym("000001.SZ"), 2}, {sym("600000.SH"), 3}, {sym("600036.SH"), 4}};
  std::map<Symbol, std::string> entries = {
      {sym("600000.SH"), "held"}, {sym("600036.SH"), "watched"}, {sym("510300.SH"), "unused"}};
  auto kept = keep_watched_dynamics(rows, entries);
  // The size must be right before the elements are read, so this check ends the test on failure.
  ASSERT_EQ(kept.size(), 2u);
  // 600036.SH comes before 600000.SH because its row does; for a repeated symbol the earliest row
  // is the one kept.
  EXPECT_EQ(kept[0].first.id, 1);
  EXPECT_EQ(kept[0].second, "watched");
  EXPECT_EQ(kept[1].first.id, 3);
  EXPECT_EQ(kept[1].second, "held");
}

}  // namespace
}  // namespace strovant::store
