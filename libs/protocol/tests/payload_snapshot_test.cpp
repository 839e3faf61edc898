/*
 * Covers the payloads that fill whole screens: stock rows, settings, the shell snapshot, the stock
 * stream, the account page and the tray glance. Smaller payloads are compared as complete text.
 * For the larger screens the JSON is parsed again and just the key names are compared in order,
 * which keeps the expectations short but leaves most values unchecked there. Settings are also
 * read back from JSON, as they travel in both directions.
 */
#include "protocol/payload_snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "payload_testing.hpp"

namespace strovant::protocol {
namespace {

using testing::at;
using testing::date;
using testing::in_object;
using testing::sym;

// One row lacks every optional figure and the other has them all, written side by side in one
// list, so a value carried over from one row to the next would show.
TEST(PayloadSnapshotTest, StockRowsWriteNullForMissingFiguresAndMembershipsInOrder) {
  // The five empty optionals are, in order, last price, change, amount, floating profit and its
  // ratio. The sixth, after the two flags, is the time of the last dynamic update.
  const StockRow bare{sym("000001.SZ"), "平安银行", 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, {},           false, false, std::nullopt, false, "", ""};
  // The figures follow the same order: 3502 is the last price, -25 the change in basis points and
  // 160 the floating profit ratio. Holding is given ahead of watchlist and must stay first. The
  // 7'000'000 ns become ".007", with the leading zeros kept.
  StockRow held{sym("510300.SH"), "沪深300ETF", 1000, 3502, -25, 123400, 5600, 160,
                {Membership::holding, Membership::watchlist}, true, true, at(2024, 3, 1, 10, 5, 0, 7'000'000), true,
                "持仓", "日线二买"};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_stock_rows_field(w, "all", std::vector<StockRow>{bare, held});
              // An empty list is still written under the name the caller passes, here as
              // "holdings":[].
              serialize_stock_rows_field(w, "holdings", {});
            }),
            R"({"all":[{"symbol":{"exchange":"SZ","code":"000001"},"name":"平安银行","price_scale":100,)"
            R"("last_scaled":null,"change_bps":null,"amount_cents":null,"floating_pnl_cents":null,)"
            R"("floating_pnl_bps":null,"memberships":[],"observed":false,"unread":false,"dynamic_updated_at":null,)"
            R"("highlight_active":false,"status":"","summary":""},)"
            R"({"symbol":{"exchange":"SH","code":"510300"},"name":"沪深300ETF","price_scale":1000,)"
            R"("last_scaled":3502,"change_bps":-25,"amount_cents":123400,"floating_pnl_cents":5600,)"
            R"("floating_pnl_bps":160,"memberships":["holding","watchlist"],"observed":true,"unread":true,)"
            R"("dynamic_updated_at":"2024-03-01T10:05:00.007","highlight_active":true,"status":"持仓",)"
            R"("summary":"日线二买"}],"holdings":[]})");
}

TEST(PayloadSnapshotTest, SettingsTabCountsAndSearchHistory) {
  AppSettings settings;
  settings.theme = Theme::dark;
  // Cleared explicitly so that the expected [] does not depend on which boards a new AppSettings
  // starts with. The two true flags in the text, in contrast, are its starting values.
  settings.enabled_boards.clear();
  const SearchHistoryEntry viewed{Instrument{sym("600000.SH"), "浦发银行", InstrumentKind::stock, 100},
                                  at(2024, 3, 1, 9, 0, 0), true};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_settings_field(w, settings);
              serialize_tab_counts_field(w, TabCounts{5, 3, 2});
              serialize_search_history_field(w, std::vector<SearchHistoryEntry>{viewed});
            }),
            R"({"settings":{"theme":"dark","webhook_url":null,"auto_ai_review":true,"desktop_notifications":true,)"
            R"("enabled_boards":[]},"tab_counts":{"all":5,"watchlist":3,"holdings":2},"search_history":[)"
            R"({"instrument":{"symbol":{"exchange":"SH","code":"600000"},"name":"浦发银行","kind":"stock",)"
            R"("price_scale":100},"viewed_at":"2024-03-01T09:00:00","watched":true}]})");
  settings.webhook_url = "";  // an empty address stays an empty text
  // Star is put ahead of sh_main, the reverse of their places in the default list further down, to
  // show that the boards are written in the order given.
  settings.enabled_boards = {Board::star, Board::sh_main};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) { serialize_settings_field(w, settings); }),
            R"({"settings":{"theme":"dark","webhook_url":"","auto_ai_review":true,"desktop_notifications":true,)"
            R"("enabled_boards":["star","sh_main"]}})");
  // The settings argument: absent notifications and boards keep their defaults; null is refused.
  auto read = base::read_json_text<AppSettings>(R"({"theme":"light","auto_ai_review":false})");
  // A failed read has no value to dereference, so the test has to stop here and not go on to the
  // comparison.
  ASSERT_TRUE(read);
  // Theme and auto_ai_review come from the text. The missing address stays absent,
  // desktop_notifications falls back to true, and the missing board list becomes all four boards
  // and not an empty list.
  EXPECT_EQ(*read, (AppSettings{Theme::light, std::nullopt, false, true,
                                {Board::sh_main, Board::sz_main, Board::chinext, Board::star}}));
  // An explicit null is not the same as a missing key: the default applies only when
  // enabled_boards is left out.
  auto refused = base::read_json_text<AppSettings>(R"({"theme":"light","auto_ai_review":false,"enabled_boards":null})");
  ASSERT_FALSE(refused);
  // The whole message is compared, so a change of wording in the reader counts as a failure here.
  EXPECT_EQ(refused.error().message, "invalid type: null, expected a sequence");
}

// Leaves the lists and most settings at their starting values, so the text also records those:
// theme "system", no address and five empty lists at the end.
TEST(PayloadSnapshotTest, ShellSnapshotWritesItsEntriesInOrder) {
  ShellSnapshot snapshot;
  snapshot.clock = MarketClock{at(2024, 3, 1, 9, 30, 5), ExchangeState::open, ExchangeState::open, date(2024, 3, 1)};
  // Set 1.1 seconds after the clock's own time, so the two timestamps cannot stand in for each
  // other unnoticed.
  snapshot.beijing_now = at(2024, 3, 1, 9, 30, 6, 100'000'000);
  snapshot.session_phase = SessionPhase::trading;
  snapshot.settings.enabled_boards = {Board::chinext};
  // Zeros in a present wallet are real figures and must be written as 0, not as null.
  snapshot.wallet = Wallet{0, 0, 0, 0, 0};
  snapshot.valuation_complete = true;
  snapshot.tab_counts = TabCounts{0, 0, 0};
  EXPECT_EQ(base::to_json(snapshot),
            R"({"clock":{"beijing_time":"2024-03-01T09:30:05","sh":"open","sz":"open",)"
            R"("latest_trade_date":"2024-03-01"},"beijing_now":"2024-03-01T09:30:06.100","session_phase":"trading",)"
            R"("settings":{"theme":"system","webhook_url":null,"auto_ai_review":true,"desktop_notifications":true,)"
            R"("enabled_boards":["chinext"]},"wallet":{"holding_count":0,"total_market_value_cents":0,)"
            R"("daily_pnl_cents":0,"floating_pnl_cents":0,"realized_pnl_cents":0},"valuation_complete":true,)"
            R"("tab_counts":{"all":0,"watchlist":0,"holdings":0},"all":[],"watchlist":[],"holdings":[],)"
            R"("search_history":[],"entry_watch_plans":[]})");
  std::string out;
  base::JsonWriter w(out);
  serialize_shell_snapshot(w, snapshot);
  // The named writer and base::to_json have to agree, whichever of them a caller picks.
  EXPECT_EQ(out, base::to_json(snapshot));
}

// The top-level keys of a JSON object, in the order written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& doc) {
  // ordered_json keeps keys in the order they were read. The plain nlohmann::json type sorts them
  // by name, which would make each order check meaningless.
  std::vector<std::string> out;
  for (const auto& [key, value] : doc.items()) out.push_back(key);
  return out;
}
// The parsed value selects the overload above, so this does not call itself. Malformed text makes
// parse throw, which ends the test as a failure.
std::vector<std::string> keys_of(const std::string& json) { return keys_of(nlohmann::ordered_json::parse(json)); }

TEST(PayloadSnapshotTest, TheScreenSnapshotsWriteTheirKeysInOrder) {
  StockStreamSnapshot stream;
  // The selected day and the latest day differ, so the check on trade_date below would catch the
  // two being swapped.
  stream.trade_date = date(2024, 3, 1);
  stream.latest_trade_date = date(2024, 3, 4);
  const std::string stream_json = base::to_json(stream);
  EXPECT_EQ(keys_of(stream_json), (std::vector<std::string>{"quote", "hud", "entry_watch", "trade_date",
                                                            "latest_trade_date", "date_summaries", "entries"}));
  const auto stream_doc = nlohmann::ordered_json::parse(stream_json);
  // On a non-const document operator[] adds a missing key with a null value. This line alone
  // therefore cannot prove that "quote" was written; the key comparison above does that.
  EXPECT_TRUE(stream_doc["quote"].is_null());
  EXPECT_EQ(stream_doc["trade_date"], "2024-03-01");
  EXPECT_EQ(keys_of(stream_doc["hud"]), (std::vector<std::string>{"instrument", "period_chain", "benchmark", "holding", "defense"}));
  // The chain has five rows although the test never fills it. The check is fatal because the next
  // line indexes the first row.
  ASSERT_EQ(stream_doc["hud"]["period_chain"].size(), 5u);
  EXPECT_EQ(keys_of(stream_doc["hud"]["period_chain"][0]), (std::vector<std::string>{"period", "summary", "active_signal", "highlight_active",
                                                  "centre_zd_scaled", "centre_zg_scaled", "stroke_detail",
                                                  "auto_stop_scaled"}));
  EXPECT_EQ(keys_of(stream_doc["hud"]["benchmark"]), (std::vector<std::string>{"symbol", "name", "change_bps", "summary"}));

  // A default-constructed page is enough, as the keys have to be present whatever the content is.
  EXPECT_EQ(keys_of(base::to_json(AccountPageSnapshot{})),
            (std::vector<std::string>{"overview", "valuation_complete", "calendar", "calendar_complete", "holdings",
                                      "fills", "review_messages"}));

  // Small enough for a full text comparison. Fields left unset show their starting values: the
  // counts and cents are 0, while daily_pnl_bps is null, so an unknown ratio stays distinct from a
  // flat day.
  TrayGlanceSnapshot glance;
  glance.beijing_now = at(2024, 3, 1, 10, 15, 0);
  glance.clock = MarketClock{at(2024, 3, 1, 10, 15, 0), ExchangeState::open, ExchangeState::open, date(2024, 3, 1)};
  glance.status = TrayStatus::intraday_normal;
  glance.session_phase = SessionPhase::trading;
  glance.valuation_complete = true;
  EXPECT_EQ(base::to_json(glance),
            R"({"status":"intraday_normal","session_phase":"trading","beijing_now":"2024-03-01T10:15:00",)"
            R"("clock":{"beijing_time":"2024-03-01T10:15:00","sh":"open","sz":"open","latest_trade_date":"2024-03-01"},)"
            R"("is_post_close":false,"holding_count":0,"total_market_value_cents":0,"daily_pnl_cents":0,)"
            R"("daily_pnl_bps":null,"valuation_complete":true,"unread_count":0,"alerts":[]})");
}

}  // namespace
}  // namespace strovant::protocol
