// The workbench's commands through the table: the shell frame, the ticker, search, the chart and stock
// loading, the stream snapshot and the AI starts, over real databases and the fake vendor and gateway.
#include <gtest/gtest.h>

#include <set>

#include "commands_fixture.hpp"

namespace strovant::commands::testing {
namespace {

using agent::StateDomain;
using agent::testing::VendorEndpoint;
using protocol::Period;

// The wall clock is set a quarter of a second past 10:15:00 before the call, and beijing_now must
// still read 10:15:00 with no fraction. The keys are compared as a vector, so their order counts
// as well.
TEST_F(CommandsTest, TheShellSnapshotHasItsTwelveKeysAndAWholeSecondClock) {
  clock->set_wall(*base::DateTime::from_hms(day("2024-05-08"), 10, 15, 0, 250'000'000));
  const Answer a = call("shell_snapshot", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"clock", "beijing_now", "session_phase", "settings", "wallet",
                                                  "valuation_complete", "tab_counts", "all", "watchlist", "holdings",
                                                  "search_history", "entry_watch_plans"}));
  const auto doc = json_of(a);
  EXPECT_EQ(doc.root().find("beijing_now")->as_string(), "2024-05-08T10:15:00");
  EXPECT_EQ(doc.root().find("session_phase")->as_string(), "trading");
}

TEST_F(CommandsTest, TheTickerAlwaysHasTheSixCoreIndicesInOrder) {
  const Answer a = call("index_snapshots", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  const auto doc = json_of(a);
  std::vector<std::string> codes;
  for (const auto& e : doc.root().elements()) {
    // No quotes have been stored in this test, so each entry carries a null quote. The instruments
    // are listed all the same, so the ticker does not depend on market data having arrived.
    EXPECT_TRUE(e.value.find("quote")->is_null());
    const auto instrument = *e.value.find("instrument");
    codes.push_back(std::string(instrument.find("symbol")->find("code")->as_string()));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"000001", "399001", "399006", "000688", "000300", "000905"}));
  EXPECT_EQ((*doc.root().elements().begin()).value.find("instrument")->find("name")->as_string(), "上证指数");
}

TEST_F(CommandsTest, ABlankSearchAsksNothingAndAViewIsAnnouncedEachTime) {
  // The query mixes ASCII spaces with an ideographic space, and both count as blank. The vendor's
  // request count proves that the empty list was answered without asking it.
  EXPECT_EQ(call("search_securities", R"({"query":"  　"})"), ok("[]"));
  EXPECT_EQ(vendor.request_count(VendorEndpoint::search), 0u);
  // Empties the receiver, so that the count below covers just the two views.
  drain_events();
  // The exchange clock does not move between the two views: the second replaces nothing, yet is announced.
  EXPECT_EQ(call("record_search_view", args(R"({"symbol":$S})")), ok("null"));
  EXPECT_EQ(call("record_search_view", args(R"({"symbol":$S,"extra":1})")), ok("null"));
  // Two events for two calls: the repeated view is not swallowed, and the extra key of the second
  // call does no harm.
  EXPECT_EQ(state_changes(StateDomain::personal), 2);
}

// A failed search must be told apart from one without results, so it answers an error record and
// not the empty list that a blank query gives.
TEST_F(CommandsTest, ASearchFailureOfTheVendorIsANetworkError) {
  vendor_down();
  const Answer a = call("search_securities", R"({"query":"浦发"})");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(json_of(a).root().find("code")->as_string(), "network_error") << a.json;
}

TEST_F(CommandsTest, AChartWithCachedBarsIsAnsweredFromTheCacheAndRefreshedAfterwards) {
  store_bars({bar("600000.SH", Period::day, "2024-05-06 15:00:00", 1000, 1010, 1020, 990),
              bar("600000.SH", Period::day, "2024-05-07 15:00:00", 1010, 1030, 1040, 1000)});
  // Put in place before the call, so the two bars in the answer can only come from the store.
  vendor_down();
  const Answer a = call("chart_payload", args(R"({"symbol":$S,"period":"1d"})"));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"symbol", "period", "price_scale", "quote", "bars", "forming",
                                                  "fractals", "strokes", "extending", "unfinished", "centres",
                                                  "markers", "macd", "nest"}));
  EXPECT_EQ(json_of(a).root().find("bars")->size(), 2u);
  // The refresh runs after the answer and reaches the vendor (which fails it, unseen).
  for (int i = 0; i < 4000 && vendor.request_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above gives the refresh up to 20 seconds (4000 waits of 5 ms). Checking right after
  // the answer could still find a count of 0.
  EXPECT_GT(vendor.request_count(), 0u);

  // Never cached: the call waits for the vendor and answers its failure.
  const Answer cold = call("chart_payload", R"({"symbol":{"exchange":"SH","code":"600001"},"period":"1d"})");
  ASSERT_FALSE(cold.ok);
  EXPECT_EQ(json_of(cold).root().find("code")->as_string(), "network_error") << cold.json;
}

TEST_F(CommandsTest, LoadingAStockNeedsAQuoteToShowWhileTheVendorIsDown) {
  store_bars({bar("600000.SH", Period::day, "2024-05-06 15:00:00", 1000, 1010, 1020, 990),
              bar("600000.SH", Period::day, "2024-05-07 15:00:00", 1010, 1030, 1040, 1000)});
  vendor_down();
  // Stored daily bars are enough for the load to succeed with every vendor endpoint failing. The
  // second stock, 600001, has none and is refused.
  EXPECT_EQ(call("load_stock", args(R"({"symbol":$S})")), ok("null"));
  const Answer none = call("load_stock", R"({"symbol":{"exchange":"SH","code":"600001"}})");
  EXPECT_FALSE(none.ok) << none.json;
}

TEST_F(CommandsTest, TheStreamSnapshotReadsTheLatestDayWithoutADateAndAnEmptyFutureDay) {
  const Answer absent = call("stock_stream_snapshot", args(R"({"symbol":$S})"));
  ASSERT_TRUE(absent.ok) << absent.json;
  // Whole answers are compared, so a null tradeDate must behave exactly like an absent one.
  EXPECT_EQ(call("stock_stream_snapshot", args(R"({"symbol":$S,"tradeDate":null})")), absent);
  const auto doc = json_of(absent);
  EXPECT_EQ(doc.root().find("trade_date")->as_string(), "2024-05-08");
  std::vector<std::string> chain;
  for (const auto& e : doc.root().find("hud")->find("period_chain")->elements()) {
    chain.emplace_back(e.value.find("period")->as_string());
  }
  // The chain runs from the longest period to the shortest, and it is complete although no bars
  // were stored.
  EXPECT_EQ(chain, (std::vector<std::string>{"1w", "1d", "30m", "5m", "1m"}));

  const Answer future = call("stock_stream_snapshot", args(R"({"symbol":$S,"tradeDate":"2024-06-01"})"));
  ASSERT_TRUE(future.ok) << future.json;
  // The day asked for is echoed even though it lies beyond the stored calendar, which ends on
  // 2024-05-10. Reading a future day gives no entries, whereas starting a chat on one is refused,
  // as the AI test below shows.
  EXPECT_EQ(json_of(future).root().find("trade_date")->as_string(), "2024-06-01");
  EXPECT_EQ(json_of(future).root().find("entries")->size(), 0u);
}

// The two reads differ in how they say nothing: a list answers [], a single projection answers
// null.
TEST_F(CommandsTest, ReviewAndProjectionReadsAnswerEmptyWithoutStoredRows) {
  EXPECT_EQ(call("monitor_reviews", args(R"({"symbol":$S})")), ok("[]"));
  EXPECT_EQ(call("trend_projection", args(R"({"symbol":$S,"period":"30m"})")), ok("null"));
}

TEST_F(CommandsTest, AiStartsCheckTheirOwnRulesFirstAndAnswerAFreshRequestId) {
  struct Refusal {
    std::string_view command;
    std::string args;
    std::string_view code;
    std::string_view message;
  };
  // Each refusal breaks one rule. The blank question holds a newline and an ideographic space. The
  // periods 1w and 1m lie just outside the supported 1d, 30m and 5m. The date 2024-05-09 is in the
  // stored calendar but one day after the clock, so it is refused as a future day.
  const Refusal refusals[] = {
      {"start_stock_chat", args(R"({"symbol":$S,"tradeDate":"2024-05-08","question":" \n　"})"), "empty_question",
       "请输入问题"},
      {"start_trend_projection", args(R"({"symbol":$S,"period":"1w"})"), "projection_unsupported",
       "走势推演仅支持 1d / 30m / 5m 周期"},
      {"start_trend_projection", args(R"({"symbol":$S,"period":"1m"})"), "projection_unsupported",
       "走势推演仅支持 1d / 30m / 5m 周期"},
      {"start_stock_chat", args(R"({"symbol":$S,"tradeDate":"2024-05-09","question":"走势?"})"), "invalid_trade_date",
       "无法选择未来交易日"},
      {"review_stock_event", args(R"({"symbol":$S,"tradeDate":"2024-05-07","eventId":1})"), "review_unavailable",
       "这张卡片当前无法点评"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(call(r.command, r.args), record(r.code, r.message));
  }
  // A refused start must not leave a running chat behind, or the valid starts below could be
  // answered as busy.
  EXPECT_TRUE(lock_state(*rt)->running_chats.empty());

  // Held open by the gateway so that the busy rule can be seen.
  gateway.set_chat(strovant::testing::GatewayScript{.stall = true});
  // Collects the ids of the four starts; a repeated id would fail its insert.
  std::set<std::string> ids;
  for (const std::string& start : {args(R"({"symbol":$S,"tradeDate":"2024-05-08","question":" 走势? "})"),
                                   args(R"({"symbol":$S,"period":"30m"})"), args(R"({"symbol":$S,"period":"5m"})"),
                                   std::string("{}")}) {
    // The command is chosen from the shape of its arguments: {} starts the account review, text
    // containing "period" starts a projection, and the rest starts a stock chat. A new argument
    // string has to fit this rule.
    const std::string_view command = start == "{}"                           ? "start_account_review"
                                     : start.find("period") != std::string::npos ? "start_trend_projection"
                                                                                 : "start_stock_chat";
    const Answer a = call(command, start);
    ASSERT_TRUE(a.ok) << command << " " << a.json;
    const std::string id(json_of(a).root().as_string());
    // A request id is 32 lowercase hexadecimal digits, answered as a plain JSON string.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(ids.insert(id).second);
  }
  // Being busy is judged by subject, not for the whole runtime: the 30m and 5m projections both
  // started above, while a second 30m one is refused. The monitor review is refused although none
  // was started, so it shares its place with a turn that is already running for the stock.
  const Answer busy[] = {
      call("start_monitor_review", args(R"({"symbol":$S,"eventId":null})")),
      call("start_trend_projection", args(R"({"symbol":$S,"period":"30m"})")),
      call("start_account_review", "{}"),
  };
  for (const Answer& a : busy) EXPECT_EQ(a, record("chat_busy", "当前对话正在生成回复"));
  // Another day of the same stock is free.
  EXPECT_TRUE(call("start_stock_chat", args(R"({"symbol":$S,"tradeDate":"2024-05-07","question":"昨天?"})")).ok);
}

}  // namespace
}  // namespace strovant::commands::testing
