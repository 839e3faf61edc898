// Every routed command's arguments: a call that fails decoding answers the plain text naming the key and
// the command, before the body runs (nothing is stored and nothing announced).
#include <gtest/gtest.h>

#include "commands_fixture.hpp"

namespace strovant::commands::testing {
namespace {

// One call that must be refused, with the parts its expected text is built from. A row names the
// argument to be blamed and the reader's message about it; the loop puts the two together, so no
// row repeats the outer wording.
struct DecodeCase {
  std::string_view command;
  // Owns its text because some rows are joined at run time from pieces; a view would dangle once
  // the temporary string was gone. $S marks the place of a symbol, so args() has to be applied
  // before the text is sent.
  std::string args;
  // The top-level argument, even when the fault lies deeper: a fill without an id is blamed on
  // "fill", and the id shows up only in the inner text.
  std::string_view key;
  std::string_view inner;  // the reader's message; empty: the missing-key text
};

// Runs each row twice, through the full call and through decoding alone, and expects the same
// refusal from both. The rows cover missing keys, nulls, wrong types, unknown variants, a repeated
// key, wrong array lengths and numbers out of range.
TEST_F(CommandsTest, EveryRoutedCommandRefusesUndecodableArgumentsWithTheExactTexts) {
  // A complete fill, so that rows which add a plan or a sourceMessageId can fail only on that
  // second argument. If this record stopped decoding, those rows would blame "fill" instead.
  const std::string_view fill =
      R"({"id":0,"symbol":$S,"trade_date":"2024-05-08","side":"buy","shares":100,"price_scaled":1000,"created_at":"2024-05-08T10:00:00"})";
  // Several rows sit on a border between two messages. 9223372036854775808 is one above the
  // largest i64, so it is an invalid value, whereas 1.5 and even 100.0 are invalid types. A fill
  // array of 6 elements is told that 7 are expected, and one of 8 that fewer are expected.
  // Variants are case-sensitive: "1D" and "Replace" are refused although "1d" and "replace" exist.
  // When one key is missing next to a good one, as in {"month":3}, the text names the missing
  // year.
  const DecodeCase cases[] = {
      {"search_securities", "{}", "query", ""},
      {"search_securities", R"({"query":null})", "query", "invalid type: null, expected a string"},
      {"record_search_view", R"({"symbol":{"exchange":"SH","code":"12345"}})", "symbol", "invalid symbol: 12345"},
      {"record_search_view", R"({"symbol":{"exchange":"BJ","code":"600000"}})", "symbol",
       "unknown variant `BJ`, expected `SH` or `SZ`"},
      {"record_search_view", R"({"symbol":{"exchange":"SH"}})", "symbol", "missing field `code`"},
      {"record_search_view", R"({"symbol":$S,"symbol":$S})", "symbol", "duplicate field `symbol`"},
      {"chart_payload", R"({"period":"1d"})", "symbol", ""},
      {"chart_payload", R"({"symbol":$S,"period":"1D"})", "period",
       "unknown variant `1D`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`"},
      {"load_stock", "{}", "symbol", ""},
      {"stock_stream_snapshot", R"({"symbol":$S,"tradeDate":"2025/03/14"})", "tradeDate",
       "input contains invalid characters"},
      {"stock_stream_snapshot", R"({"symbol":$S,"tradeDate":20250314})", "tradeDate",
       "invalid type: integer `20250314`, expected a formatted date string"},
      {"start_stock_chat", R"({"symbol":$S,"question":"x"})", "tradeDate", ""},
      {"start_stock_chat", R"({"symbol":$S,"tradeDate":"2024-05-08","question":null})", "question",
       "invalid type: null, expected a string"},
      {"review_stock_event", R"({"symbol":$S,"tradeDate":"2024-05-08","eventId":1.5})", "eventId",
       "invalid type: floating point `1.5`, expected i64"},
      {"review_stock_event", R"({"symbol":$S,"tradeDate":"2024-05-08","eventId":9223372036854775808})", "eventId",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"start_monitor_review", R"({"symbol":$S,"eventId":"7"})", "eventId",
       "invalid type: string \"7\", expected i64"},
      {"start_monitor_review", R"({"symbol":$S,"triggerSummary":5})", "triggerSummary",
       "invalid type: integer `5`, expected a string"},
      {"start_trend_projection", R"({"symbol":$S,"period":"2d"})", "period",
       "unknown variant `2d`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`"},
      {"monitor_reviews", "{}", "symbol", ""},
      {"trend_projection", R"({"symbol":$S})", "period", ""},
      {"save_position_thesis",
       R"({"thesis":{"symbol":$S,"entry_period":"1d","purpose":"main_trend","entry_reason":null,"updated_at":"2024-05-08T10:00:00"}})",
       "thesis", "invalid type: null, expected a string"},
      {"save_position_thesis", R"({"thesis":{"symbol":$S,"entry_period":"1d","purpose":"main_trend"}})", "thesis",
       "missing field `updated_at`"},
      {"save_position_thesis", R"({"thesis":7})", "thesis", "invalid type: integer `7`, expected struct PositionThesis"},
      {"import_holdings", R"({"rows":[],"mode":"Replace"})", "mode",
       "unknown variant `Replace`, expected `merge` or `replace`"},
      {"import_holdings", R"({"rows":[[$S,100.0,1000,"2024-05-08"]],"mode":"merge"})", "rows",
       "invalid type: floating point `100.0`, expected i64"},
      {"import_holdings", R"({"rows":[[$S,100,1000]],"mode":"merge"})", "rows",
       "invalid length 3, expected struct HoldingsImportRow with 4 elements"},
      {"import_holdings", R"({"mode":"merge"})", "rows", ""},
      {"insert_fill", R"({"fill":{"symbol":$S,"trade_date":"2024-05-08","side":"buy","shares":100,"price_scaled":1000,"created_at":"2024-05-08T10:00:00"}})",
       "fill", "missing field `id`"},
      {"insert_fill", R"({"fill":{"id":0,"symbol":$S,"trade_date":"2024-05-08","side":"buy","shares":100,"price_scaled":1000}})",
       "fill", "missing field `created_at`"},
      {"insert_fill", R"({"fill":{"id":0,"symbol":$S,"trade_date":"2024-05-08","side":"buy","shares":100.0,"price_scaled":1000,"created_at":"2024-05-08T10:00:00"}})",
       "fill", "invalid type: floating point `100.0`, expected i64"},
      {"insert_fill", R"({"fill":{"id":0,"symbol":$S,"trade_date":"2024-05-08","side":"buy","shares":100,"price_scaled":1000,"created_at":"2024-13-08T10:00:00"}})",
       "fill", "input is out of range"},
      {"insert_fill", R"({"fill":[0,$S,"2024-05-08","buy",100,1000]})", "fill",
       "invalid length 6, expected struct FillRecord with 7 elements"},
      {"insert_fill", R"({"fill":[0,$S,"2024-05-08","buy",100,1000,"2024-05-08T10:00:00",1]})", "fill",
       "invalid length 8, expected fewer elements in array"},
      {"insert_fill", R"({"fill":"x"})", "fill", "invalid type: string \"x\", expected struct FillRecord"},
      {"insert_fill", R"({"fill":)" + std::string(fill) + R"(,"plan":{"symbol":$S}})", "plan", "missing field `period`"},
      {"insert_fill", R"({"fill":)" + std::string(fill) + R"(,"sourceMessageId":"1"})", "sourceMessageId",
       "invalid type: string \"1\", expected i64"},
      {"update_fill", "{}", "fill", ""},
      {"delete_fill", R"({"id":null})", "id", "invalid type: null, expected i64"},
      {"account_page_snapshot", R"({"month":[2025]})", "month", "invalid length 1, expected a tuple of size 2"},
      {"account_page_snapshot", R"({"month":"2025-03"})", "month",
       "invalid type: string \"2025-03\", expected a tuple of size 2"},
      {"account_page_snapshot", R"({"month":[2025,3,1]})", "month", "invalid length 3, expected fewer elements in array"},
      {"account_page_snapshot", R"({"month":[2025,-1]})", "month", "invalid value: integer `-1`, expected u32"},
      {"daily_pnl_month", R"({"year":2025,"month":-1})", "month", "invalid value: integer `-1`, expected u32"},
      {"daily_pnl_month", R"({"month":3})", "year", ""},
      {"save_monitor_plan", R"({"plan":{"period":"1d"}})", "plan", "missing field `symbol`"},
      {"activate_entry_watch",
       R"({"draft":{"symbol":$S,"primary_period":"1d","primary_signal":"1B","invalidation_price_scaled":900,"purpose":null}})",
       "draft", "invalid type: null, expected string or map"},
      {"activate_entry_watch", R"({"draft":{"symbol":$S,"primary_period":"1d","primary_signal":"1B"}})", "draft",
       "missing field `invalidation_price_scaled`"},
      {"resume_entry_watch", R"({"symbol":$S,"invalidationPriceScaled":9.5})", "invalidationPriceScaled",
       "invalid type: floating point `9.5`, expected i64"},
      {"delete_entry_watch", R"({"symbol":$S})", "clearObserved", ""},
      {"delete_entry_watch", R"({"symbol":$S,"clearObserved":null})", "clearObserved",
       "invalid type: null, expected a boolean"},
      {"save_settings", R"({"settings":{"theme":"dark","auto_ai_review":true,"desktop_notifications":null}})",
       "settings", "invalid type: null, expected a boolean"},
      {"save_settings", R"({"settings":{"theme":"dark"}})", "settings", "missing field `auto_ai_review`"},
      {"add_watchlist", R"({"symbol":"600000.SH"})", "symbol", "invalid type: string \"600000.SH\", expected struct Symbol"},
      {"remove_watchlist", "{}", "symbol", ""},
      {"reorder_watchlist", R"({"symbols":[$S,{"exchange":"SZ","code":"12"}]})", "symbols", "invalid symbol: 12"},
      {"set_watchlist_observed", R"({"symbol":$S,"observed":"yes"})", "observed",
       "invalid type: string \"yes\", expected a boolean"},
      {"mark_stock_read", "{}", "symbol", ""},
      {"scan_selection", R"({"query":{"scope":"all","level_rules":[],"stage":"all"}})", "query",
       "missing field `max_defense_pct`"},
      {"scan_selection", R"({"query":{"scope":"all","level_rules":[],"stage":"all","max_defense_pct":null}})", "query",
       "invalid type: null, expected f64"},
      {"scan_selection", R"({"query":{"scope":"market","level_rules":[],"stage":"all","max_defense_pct":5}})", "query",
       "unknown variant `market`, expected `all` or `watchlist`"},
      {"scan_selection", R"({"query":{"scope":"all","level_rules":[{"period":"1d"}],"stage":"all","max_defense_pct":5}})",
       "query", "missing field `signals`"},
      {"scan_selection", "{}", "query", ""},
      {"ai_draft_position_thesis", R"({"symbol":$S,"entryPeriod":"2w"})", "entryPeriod",
       "unknown variant `2w`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`"},
      {"ai_draft_position_thesis", R"({"symbol":$S,"purpose":"long"})", "purpose",
       "unknown variant `long`, expected `main_trend` or `swing_t`"},
      {"ai_parse_holdings", R"({"text":7})", "text", "invalid type: integer `7`, expected a string"},
      {"ai_parse_holdings", R"({"imageDataUrl":false})", "imageDataUrl",
       "invalid type: boolean `false`, expected a string"},
      {"backup_app", R"({"path":null})", "path", "invalid type: null, expected a string"},
      {"restore_app", "{}", "path", ""},
  };
  for (const DecodeCase& c : cases) {
    const std::string sent = args(c.args);
    // Names the row in a failure message; the EXPECT macros carry on, so one run reports every row
    // that fails.
    SCOPED_TRACE(std::string(c.command) + " " + sent);
    // An empty inner text selects the missing-key message. For load_stock with "{}" this gives
    // "command load_stock missing required key symbol", which invalid_args_text then wraps with
    // the key and the command.
    const std::string inner = c.inner.empty()
                                  ? fmt::format("command {} missing required key {}", c.command, c.key)
                                  : std::string(c.inner);
    // The wrapper comes from the same invalid_args_text the frame uses, so a row pins the key, the
    // command and the inner text, while a change to the shared outer wording would move both sides
    // together.
    EXPECT_EQ(call(c.command, sent), text(invalid_args_text(c.key, c.command, inner)));
    // The decoding alone refuses it with the same text.
    EXPECT_EQ(decode(c.command, sent), text(invalid_args_text(c.key, c.command, inner)));
  }
  // Counted once, after all rows, so a single refused call that reached its body and announced a
  // personal change would show up here.
  EXPECT_EQ(state_changes(agent::StateDomain::personal), 0);
}

// The counterpart of the refusals: argument objects that must pass, checked through decode so that
// no body runs. That is what allows quit_app and restore_app to be among the cases.
TEST_F(CommandsTest, DecodingAloneAcceptsWhatTheCallAcceptsAndRunsNoBody) {
  for (const Command& c : command_table()) EXPECT_TRUE(static_cast<bool>(c.decode)) << c.name;
  struct Accepted {
    std::string_view command;
    std::string args;
  };
  // The cases mark how lenient decoding is. An unknown member such as "other" is ignored, null is
  // accepted for an optional argument, and the restore path only has to be a string, because the
  // file is not needed for decoding.
  const Accepted cases[] = {
      {"mark_all_alerts_read", "{}"},
      {"add_watchlist", R"({"symbol":$S})"},
      {"chart_payload", R"({"symbol":$S,"period":"1d"})"},
      {"delete_entry_watch", R"({"symbol":$S,"clearObserved":true,"other":[1]})"},
      {"resume_entry_watch", R"({"symbol":$S,"invalidationPriceScaled":null})"},
      {"restore_app", R"({"path":"/nonexistent/backup.sqlite"})"},
      {"tray_resize", R"({"height":320.5})"},
      {"quit_app", "{}"},
  };
  for (const Accepted& c : cases) EXPECT_EQ(decode(c.command, args(c.args)), std::nullopt) << c.command;
  // Nothing ran: no read mark announced, and the stock is not on the watchlist yet.
  EXPECT_EQ(state_changes(agent::StateDomain::personal), 0);
  // The object that was only decoded above is now run in full, so the count of zero cannot come
  // from an argument the call itself would have refused.
  EXPECT_EQ(call("add_watchlist", args(R"({"symbol":$S})")), ok("true"));
}

// Fixes the order of the checks: a missing runtime is reported before the arguments are looked at.
// The empty object makes this visible, because a command with a required argument would otherwise
// answer with the missing-key text.
TEST_F(CommandsTest, EveryRoutedCommandNeedsTheRuntimeBeforeItsArguments) {
  services.agent.reset();
  for (const Command& c : command_table()) {
    // Shell and updater commands work without the runtime, so they are left out, by name only; a
    // new one must match one of these patterns or be added here. stop_ai_chat is built beside the
    // shell commands but needs the runtime, so it stays in.
    if (c.name == "quit_app" || c.name.starts_with("tray_") || c.name.find("update") != std::string_view::npos) continue;
    EXPECT_EQ(call(c.name, "{}"), text(state_not_managed_text("agent", c.name))) << c.name;
  }
}

}  // namespace
}  // namespace strovant::commands::testing
