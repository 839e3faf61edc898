// The fake vendor is only worth its name if the real client and parsers read its replies as the vendor's:
// every test here goes through `TencentClient` and the market parsers.
#include "testing/fake_vendor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "market/kline.hpp"
#include "market/quote.hpp"
#include "market/search.hpp"
#include "market/tencent.hpp"
#include "testing/bar_series.hpp"

namespace strovant::testing {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;
using protocol::Symbol;

// These three helpers take literals known to be valid; value() throws on a bad one, which fails
// the test at once.
Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }
Date day(std::string_view text) { return Date::parse(text).value(); }
DateTime dt(std::string_view text) { return DateTime::parse_display(text).value(); }

// Gives each test its own vendor and a client bound to that vendor's address. The vendor must stay
// declared before the client, because members are initialised in order and the client's
// initialiser reads the vendor's base URL.
struct FakeVendorTest : ::testing::Test {
  FakeVendor vendor;
  market::TencentClient client = market::build_tencent_client(vendor.base_url()).value();

  // Hands the error back instead of asserting, so fault tests can inspect a failed fetch.
  std::expected<std::string, market::MarketError> get(const std::string& url) {
    return market::fetch_tencent_body(market::tencent_request(client, url));
  }
  // Fetches and parses one page the way production code would: build the URL, fetch the body,
  // parse it. A failure is recorded with EXPECT and an empty page is returned, so callers must
  // assert the size before they index into the bars.
  market::KlinePage daily_page(const Symbol& s, Period p, Date start, std::optional<Date> end, bool qfq) {
    auto body = get(market::daily_kline_url(client, s, p, start, end, qfq).value());
    EXPECT_TRUE(body) << body.error().display();
    // The parser has to be told the name the bars are stored under: adjusted daily bars come under
    // "qfqday", raw ones under "day", and weekly ones under "week" whatever qfq says.
    auto page = market::parse_kline_reply(body.value_or(""), s, p,
                                          p == Period::week ? "week" : (qfq ? "qfqday" : "day"));
    EXPECT_TRUE(page) << page.error().display();
    return page.value_or(market::KlinePage{});
  }
};

TEST_F(FakeVendorTest, QuoteRepliesCarryTheClockAndRoundTripEveryQuoteField) {
  // The two exchanges get different states so that swapping them in the reply or the parser would
  // show.
  vendor.set_clock(dt("2024-05-07 14:20:05"), day("2024-05-07"), protocol::ExchangeState::open,
                   protocol::ExchangeState::closed);
  // Every value is chosen to expose a mix-up. The quote's time is two seconds behind the clock,
  // the volume is no multiple of 100, so rounding to lots would lose shares, and the limits are
  // 20% either side of the previous close: 4490 gives 5388 and 3592.
  protocol::Quote star;
  star.instrument = protocol::instrument_from_symbol(sym("688981.SH"), "中芯国际");
  star.exchange_at = dt("2024-05-07 14:20:03");
  star.last_scaled = 4512;
  star.open_scaled = 4480;
  star.high_scaled = 4530;
  star.low_scaled = 4470;
  star.previous_close_scaled = 4490;
  for (size_t i = 0; i < 5; ++i) {
    // Bids step down from 4511 to 4507 with volumes 300 to 700, asks step up from 4512 to 4516, so
    // a reversed or shifted level breaks the comparison.
    star.bids[i] = {4511 - static_cast<int64_t>(i), 300 + 100 * static_cast<int64_t>(i)};
    star.asks[i] = {4512 + static_cast<int64_t>(i), 200};
  }
  star.volume_shares = 1'234'567;  // the star board reports shares
  star.amount_cents = 5'566'778'899;
  star.float_market_value_cents = 12'345'600'000'000;
  star.limit_up_scaled = 5388;
  star.limit_down_scaled = 3592;
  vendor.set_quote(star);

  const std::vector<std::string> entries = {"marketStat", "sh000001", "sh688981", "sz159915"};
  auto body = get(market::quote_url(client, entries));
  ASSERT_TRUE(body) << body.error().display();
  auto clock = market::parse_market_stat(*body);
  ASSERT_TRUE(clock) << clock.error().display();
  EXPECT_EQ(*clock, (protocol::MarketClock{.beijing_time = dt("2024-05-07 14:20:05"),
                                           .sh = protocol::ExchangeState::open,
                                           .sz = protocol::ExchangeState::closed,
                                           .latest_trade_date = day("2024-05-07")}));
  auto quotes = market::parse_quote_reply(*body);
  ASSERT_TRUE(quotes) << quotes.error().display();
  // Four entries were asked for, but marketStat is the clock and not a quote, so three remain, in
  // the order requested.
  ASSERT_EQ(quotes->size(), 3u);
  EXPECT_EQ((*quotes)[1], star);
  // Codes without a quote of their own are answered all the same, of the kind their code implies.
  EXPECT_EQ((*quotes)[0].instrument.kind, protocol::InstrumentKind::index);
  EXPECT_EQ((*quotes)[2].instrument.kind, protocol::InstrumentKind::etf);
  // A quote made up by the vendor is stamped with the clock, unlike the stored one, which keeps
  // its own time.
  EXPECT_EQ((*quotes)[2].exchange_at, dt("2024-05-07 14:20:05"));
}

TEST_F(FakeVendorTest, ClockRulesGiveTheTradeDateAndExchangeStates) {
  // The rows pin the edges: one second before 09:15 is closed and 09:15:00 itself is open, while
  // one second past 15:00 is closed again. Both weekend days fall back to Friday the 10th as the
  // latest trade date.
  struct Case {
    const char* time;
    const char* trade_date;
    protocol::ExchangeState state;
  } cases[] = {
      {"2024-05-06 09:14:59", "2024-05-06", protocol::ExchangeState::closed},
      {"2024-05-06 09:15:00", "2024-05-06", protocol::ExchangeState::open},
      {"2024-05-06 15:00:01", "2024-05-06", protocol::ExchangeState::closed},
      {"2024-05-11 10:00:00", "2024-05-10", protocol::ExchangeState::closed},  // Saturday
      {"2024-05-12 10:00:00", "2024-05-10", protocol::ExchangeState::closed},  // Sunday
  };
  for (const Case& c : cases) {
    // With only a time given, the vendor works out the trade date and both exchange states itself.
    vendor.set_clock(dt(c.time));
    auto body = get(market::quote_url(client, std::vector<std::string>{"marketStat", "sh000001"}));
    ASSERT_TRUE(body);
    auto clock = market::parse_market_stat(*body);
    ASSERT_TRUE(clock) << c.time << ": " << clock.error().display();
    EXPECT_EQ(clock->latest_trade_date, day(c.trade_date)) << c.time;
    EXPECT_EQ(clock->sh, c.state) << c.time;
  }
}

// A running clock moves on between polls, so that a client's staleness rule never discards its replies;
// `set_clock` stops it again.
TEST_F(FakeVendorTest, ARunningClockMovesOnFromItsStartUntilFixedAgain) {
  auto polled_time = [&] {
    auto body = get(market::quote_url(client, std::vector<std::string>{"marketStat", "sh000001"}));
    EXPECT_TRUE(body);
    auto clock = market::parse_market_stat(body.value_or(""));
    EXPECT_TRUE(clock);
    return clock ? clock->beijing_time : DateTime{};
  };
  vendor.run_clock_from(dt("2024-05-06 10:15:00"));
  const DateTime first = polled_time();
  EXPECT_GE(first, dt("2024-05-06 10:15:00"));
  EXPECT_LT(first, dt("2024-05-06 10:16:00"));
  // Times are compared in whole seconds, so the pause must exceed one second for the next poll to
  // be strictly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_GT(polled_time(), first);

  vendor.set_clock(dt("2024-05-06 10:30:00"));
  // The same pause that moved the running clock must leave the fixed one unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(polled_time(), dt("2024-05-06 10:30:00"));
}

TEST_F(FakeVendorTest, DailyPagesHoldTheNewest700BarsOfTheRangeUpToTheTradeDate) {
  const Symbol s = sym("600000.SH");
  const std::vector<protocol::RawBar> days = daily_series(s, day("2021-01-04"), day("2024-05-10"), 1000);
  vendor.set_bars(s, Period::day, days);
  vendor.set_clock(dt("2024-05-08 10:00:00"));  // bars of 05-09 and 05-10 lie in the future

  // The range starts before the first stored bar and has no end, so the 700-bar limit and the
  // clock alone decide what comes back.
  const market::KlinePage newest = daily_page(s, Period::day, day("2020-01-01"), std::nullopt, false);
  ASSERT_EQ(newest.bars.size(), 700u);
  EXPECT_EQ(newest.bars.back().dt, dt("2024-05-08 15:00:00"));
  auto last = std::find_if(days.begin(), days.end(), [](const auto& b) { return b.dt == dt("2024-05-08 15:00:00"); });
  EXPECT_EQ(newest.bars.back(), *last);

  // Paging backwards: the next request ends the day before the oldest bar already held, so the two
  // pages cannot overlap.
  const Date before = newest.bars.front().dt.date().pred().value();
  const market::KlinePage older = daily_page(s, Period::day, day("2021-01-04"), before, false);
  ASSERT_FALSE(older.bars.empty());
  // The older page reaches the start of the range because what is left over fits within one page.
  EXPECT_EQ(older.bars.front().dt.date(), day("2021-01-04"));
  EXPECT_LE(older.bars.back().dt.date(), before);

  // Weekly bars are folded from the days, the forming week included.
  const market::KlinePage weeks = daily_page(s, Period::week, day("2024-03-01"), std::nullopt, false);
  ASSERT_FALSE(weeks.bars.empty());
  EXPECT_EQ(weeks.bars.back().dt, dt("2024-05-08 15:00:00"));
  // 2024-03-01 is a Friday, so the first week holds that single day. A weekly bar carries the date
  // of its last day, which is why the forming week above ends on Wednesday the 8th.
  EXPECT_EQ(weeks.bars.front().dt, dt("2024-03-01 15:00:00"));
}

TEST_F(FakeVendorTest, ExRightEventsRideOnTheirBarAndAdjustOlderForwardPrices) {
  const Symbol s = sym("600000.SH");
  std::vector<protocol::RawBar> days;
  for (const char* d : {"2024-05-06", "2024-05-07", "2024-05-08"}) {
    // Three identical bars, so any price difference in the adjusted page can only come from the
    // dividend.
    days.push_back(make_bar(s, Period::day, dt(std::string(d) + " 15:00:00"), 1000, 1000, 1010, 990));
    days.back().amount_cents = 123'400;
  }
  vendor.set_bars(s, Period::day, days);
  vendor.add_dividend(s, VendorDividend{.ex_date = day("2024-05-07"), .cash_per_ten = "1.0", .bonus_per_ten = 0});
  vendor.set_clock(dt("2024-05-08 16:00:00"));

  const market::KlinePage raw = daily_page(s, Period::day, day("2024-03-01"), std::nullopt, false);
  // The unadjusted page must give back the stored bars whole, amounts included; the dividend
  // travels beside them without touching prices.
  EXPECT_EQ(raw.bars, days);
  ASSERT_EQ(raw.dividends.size(), 1u);
  EXPECT_EQ(raw.dividends[0].ex_date, day("2024-05-07"));
  EXPECT_EQ(raw.dividends[0].cash_yuan_per_ten, "1.0");

  const market::KlinePage qfq = daily_page(s, Period::day, day("2024-03-01"), std::nullopt, true);
  ASSERT_EQ(qfq.bars.size(), 3u);
  EXPECT_EQ(qfq.bars[0].close_scaled, 990);  // (10.00 − 0.10) / 10.00 of the raw price
  // The ex-date's own bar keeps its raw price; only bars before that date are scaled, here the one
  // of 05-06.
  EXPECT_EQ(qfq.bars[1].close_scaled, 1000);
}

TEST_F(FakeVendorTest, MinuteRepliesServeBucketsThatHaveBegunAndTheNewestCount) {
  const Symbol s = sym("000001.SZ");
  vendor.set_bars(s, Period::min5, minute_series(s, Period::min5, day("2024-05-06"), day("2024-05-07"), 1050));
  // At 10:02 the bucket labelled 10:05 has begun and is served, while 10:10 has not. That gives
  // seven bars for this day, 09:35 to 10:05, and the remaining three of the ten come from the end
  // of the previous day.
  vendor.set_clock(dt("2024-05-07 10:02:00"));
  auto body = get(market::minute_kline_url(client, s, Period::min5, 10).value());
  ASSERT_TRUE(body);
  auto page = market::parse_kline_reply(*body, s, Period::min5, "m5");
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->bars.size(), 10u);
  EXPECT_EQ(page->bars.back().dt, dt("2024-05-07 10:05:00"));  // the forming bar
  // Seventh from the end is the day's first bar, and the one before it is the previous day's
  // close, so the page crosses the night without a gap.
  EXPECT_EQ(page->bars[page->bars.size() - 7].dt, dt("2024-05-07 09:35:00"));
  EXPECT_EQ(page->bars[page->bars.size() - 8].dt, dt("2024-05-06 15:00:00"));
}

TEST_F(FakeVendorTest, SearchAnswersMatchingRecordsInTheVendorsFormat) {
  vendor.set_search_records({{"sh", "600000", "浦发银行", "pfyh", "GP-A"},
                             {"sz", "000001", "平安银行", "payh", "GP-A"},
                             {"sh", "510300", "沪深300ETF", "hs300etf", "ETF"}});
  // The upper-case query has to match the lower-case "pfyh", and only that record.
  auto body = get(market::search_url(client, "PF"));
  ASSERT_TRUE(body);
  auto hits = market::parse_search_reply(*body);
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].instrument.name, "浦发银行");
  EXPECT_EQ(FakeVendor::search_query(vendor.requests(VendorEndpoint::search).back().target), "PF");

  // A space and Chinese characters must survive the encoding into the URL and back. No match is a
  // valid reply with an empty list, not a parse error.
  auto none = get(market::search_url(client, "银行 x"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(market::parse_search_reply(*none).value().empty());
  EXPECT_EQ(FakeVendor::search_query(vendor.requests(VendorEndpoint::search).back().target), "银行 x");
}

TEST_F(FakeVendorTest, FaultsFailStallAndLapse) {
  const std::string url = market::quote_url(client, std::vector<std::string>{"marketStat", "sh000001"});
  // The fault covers a single request, so a client that retried by itself would hide the 503 and
  // also upset the request count at the end.
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.status = 503, .times = 1});
  auto failed = get(url);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), market::MarketError::Kind::Http);
  EXPECT_TRUE(get(url)) << "a fault for one request lapses";

  vendor.set_fault(VendorEndpoint::quote, VendorFault{.body = "garbage"});
  auto body = get(url);
  ASSERT_TRUE(body);
  // Fetching passes the body through unjudged; making sense of it is left to the parsers.
  EXPECT_EQ(*body, "garbage");
  vendor.clear_faults();

  vendor.set_fault(VendorEndpoint::quote, VendorFault{.stall = true});
  // The fetch blocks until the vendor lets go, so it runs on its own thread while this one watches
  // and releases it.
  auto pending = std::async(std::launch::async, [&] { return get(url); });
  ASSERT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(10)));
  // Still pending after 50 ms, although the vendor already holds the request: the reply is
  // withheld, not merely slow to start.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  vendor.release();
  EXPECT_TRUE(pending.get());

  const auto recorded = vendor.requests(VendorEndpoint::quote);
  // The 503, the fetch after it, the garbage body and the stalled one: failed and held requests
  // are recorded like the others.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0].target, "/q=marketStat,sh000001");
  EXPECT_EQ(recorded[0].header("User-Agent"), market::kVendorUserAgent);
  EXPECT_EQ(vendor.request_count(VendorEndpoint::daily_kline), 0u);
}

TEST(FakeVendorTargets, ParamsAndEntriesSplitAsSent) {
  // Empty fields must be kept, since parameters are told apart by position: without the blank end
  // date, 700 would move from index 4 to index 3.
  EXPECT_EQ(FakeVendor::kline_params("/appstock/app/newfqkline/get?param=sh600000,day,2024-03-01,,700,qfq"),
            (std::vector<std::string>{"sh600000", "day", "2024-03-01", "", "700", "qfq"}));
  EXPECT_EQ(FakeVendor::kline_params("/appstock/app/kline/mkline?param=sz000001,m5,,800"),
            (std::vector<std::string>{"sz000001", "m5", "", "800"}));
  EXPECT_EQ(FakeVendor::quote_entries("/q=marketStat,sh000001,sz000001"),
            (std::vector<std::string>{"marketStat", "sh000001", "sz000001"}));
  // An unknown path yields no endpoint instead of being counted under one of the known ones.
  EXPECT_EQ(FakeVendor::endpoint_of("/favicon.ico"), std::nullopt);
}

TEST(DemoMarket, EveryDemoSecurityHasBarsOfEveryPeriod) {
  FakeVendor vendor;
  load_demo_market(vendor, day("2024-05-10"));
  // One code of each sort the demo has to cover: an index, a main-board share, a star-board share
  // and an ETF.
  for (const char* text : {"000001.SH", "600000.SH", "688981.SH", "510300.SH"}) {
    for (Period p : protocol::kPeriods) EXPECT_FALSE(vendor.bars(sym(text), p).empty()) << text;
  }
}

}  // namespace
}  // namespace strovant::testing
