#include "agent/sync/history.hpp"

#include <gtest/gtest.h>

#include <future>

#include "sync_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::Period;
using strovant::testing::daily_series;
using strovant::testing::minute_series;
using strovant::testing::weekdays_between;

const protocol::Symbol kStock = sym("600000.SH");

std::vector<std::string> daily_params(std::string start, std::string end, bool qfq) {
  return {"sh600000", "day", std::move(start), std::move(end), "700", qfq ? "qfq" : ""};
}

TEST_F(SyncTest, BeforeAnyPollASyncSucceedsWithoutARequest) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  ASSERT_TRUE(sync_core_index_history(*rt));
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_TRUE(cached(kStock, Period::day).empty());
}

TEST_F(SyncTest, FirstDailySyncPagesBothSeriesFromTheOriginThenGoesOnFromTheNewestCachedBar) {
  const auto days = daily_series(kStock, day("2024-03-01"), day("2027-01-06"), 1000);
  vendor.set_bars(kStock, Period::day, days);
  anchor_at("2027-01-05 10:30:00");  // a Tuesday: the day's bar is still forming
  vendor.clear_requests();

  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  // The newest 700 bars end on the trade date; the page before ends the day before the first of them.
  const auto served = weekdays_between(day("2024-03-01"), day("2027-01-05"));
  ASSERT_GT(served.size(), 700u);
  const std::string before_first = served[served.size() - 700].pred()->to_string();
  auto params = kline_params(VendorEndpoint::daily_kline);
  std::vector<std::vector<std::string>> raw, qfq;
  for (auto& p : params) (p[5] == "qfq" ? qfq : raw).push_back(p);
  EXPECT_EQ(raw, (std::vector<std::vector<std::string>>{daily_params("2024-03-01", "", false),
                                                        daily_params("2024-03-01", before_first, false)}));
  EXPECT_EQ(qfq, (std::vector<std::vector<std::string>>{daily_params("2024-03-01", "", true),
                                                        daily_params("2024-03-01", before_first, true)}));
  // Every bar up to the cut-off (the day before the trade date), none of the forming day.
  const auto stored = cached(kStock, Period::day);
  ASSERT_EQ(stored.size(), served.size() - 1);
  EXPECT_EQ(stored.front(), days.front());
  EXPECT_EQ(stored.back().dt, dt("2027-01-04 15:00:00"));
  EXPECT_FALSE(factors(kStock).empty());

  // The next day after its close: both series from the newest cached date on, one page each.
  anchor_at("2027-01-06 15:10:00");
  vendor.clear_requests();
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  params = kline_params(VendorEndpoint::daily_kline);
  std::ranges::sort(params);
  EXPECT_EQ(params, (std::vector<std::vector<std::string>>{daily_params("2027-01-04", "", false),
                                                           daily_params("2027-01-04", "", true)}));
  EXPECT_EQ(cached(kStock, Period::day).back().dt, dt("2027-01-06 15:00:00"));

  // The same final bar again: the mark covers it, nothing is asked.
  vendor.clear_requests();
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  EXPECT_EQ(vendor.request_count(), 0u);
}

TEST_F(SyncTest, APageEndingAfterTheRequestedEndFailsTheFetch) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2027-01-05"), 1000));
  vendor.set_clock(dt("2027-01-05 16:00:00"));
  const market::TencentClient& client = rt->market_client;
  auto first = market::fetch_tencent_body(market::tencent_request(
      client, market::daily_kline_url(client, kStock, Period::day, market::daily_origin(), std::nullopt, false).value()));
  ASSERT_TRUE(first);
  // The second page comes back as the newest one again, ending after the end it was asked for.
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.body = *first, .after = 1});
  auto pages = fetch_kline_pages(client, kStock, Period::day, "day", false, market::daily_origin(),
                                 market::daily_origin());
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().display(), "invalid newfqkline payload: page exceeds requested end date");
}

TEST_F(SyncTest, ACacheClearDuringTheRequestWritesNothingAndTheNextSyncStartsAfresh) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 15:10:00");
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.stall = true});
  auto sync = std::async(std::launch::async, [&] { return sync_symbol_history(*rt, kStock, Period::day); });
  ASSERT_TRUE(vendor.wait_for_stalled(2, std::chrono::seconds(20)));
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::clear_market_tables(state->market_db));
    state->history_sync_locks.clear();
  }
  vendor.release();
  auto done = sync.get();
  ASSERT_TRUE(done) << agent_error_display(done.error());
  EXPECT_TRUE(cached(kStock, Period::day).empty());
  EXPECT_TRUE(factors(kStock).empty());

  vendor.clear_requests();
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  for (const auto& p : kline_params(VendorEndpoint::daily_kline)) EXPECT_EQ(p[2], "2024-03-01");
  EXPECT_EQ(cached(kStock, Period::day).back().dt, dt("2024-05-06 15:00:00"));
}

// The two daily series of a stock: the first failure of either ends the sync with that failure, at once,
// and the other request is abandoned.
TEST_F(SyncTest, TheFirstFailingDailySeriesEndsTheSyncWithoutWaitingForTheOther) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 15:10:00");
  struct Case {
    const char* name;
    VendorFault raw;  // the unadjusted series' fault
  };
  const Case cases[] = {
      {"the other stalls", VendorFault{.stall = true, .match = "sh600000,day"}},
      {"the other fails later", VendorFault{.status = 503, .delay = std::chrono::milliseconds(300),
                                            .match = "sh600000,day"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.body = "garbage", .match = "qfq"});
    vendor.add_fault(VendorEndpoint::daily_kline, c.raw);
    auto sync = std::async(std::launch::async, [&] { return sync_symbol_history(*rt, kStock, Period::day); });
    const bool ended = sync.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the sync waited for the other series";
    if (c.raw.stall) {
      EXPECT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(10)));  // still held after the sync ended
    }
    vendor.release();
    auto done = sync.get();
    ASSERT_FALSE(done);
    const auto* market = done.error().get_if<market::MarketError>();
    ASSERT_NE(market, nullptr) << agent_error_display(done.error());
    EXPECT_NE(market->kind(), market::MarketError::Kind::Http) << agent_error_display(done.error());
    EXPECT_TRUE(cached(kStock, Period::day).empty());
    EXPECT_TRUE(factors(kStock).empty());
    vendor.clear_faults();
  }
}

// Daily requests run on threads that wait for the next request once theirs is done; one held by an abandoned
// request that never ends is not among them: later syncs, one after another, each run in full meanwhile.
TEST_F(SyncTest, AnAbandonedStalledRequestHoldsUpNoLaterDailySync) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  std::vector<protocol::Symbol> later;
  for (int n = 1; n <= 9; ++n) {
    later.push_back(sym("60000" + std::to_string(n) + ".SH"));
    vendor.set_bars(later.back(), Period::day, daily_series(later.back(), day("2024-03-01"), day("2024-05-06"), 1000));
  }
  anchor_at("2024-05-06 15:10:00");
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.body = "garbage", .times = 1, .match = "qfq"});
  vendor.add_fault(VendorEndpoint::daily_kline, VendorFault{.stall = true, .match = "sh600000,day"});
  ASSERT_FALSE(sync_symbol_history(*rt, kStock, Period::day));
  ASSERT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(10)));
  for (const auto& s : later) {
    SCOPED_TRACE(protocol::symbol_to_string(s));
    auto sync = std::async(std::launch::async, [&] { return sync_symbol_history(*rt, s, Period::day); });
    ASSERT_EQ(sync.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto done = sync.get();
    ASSERT_TRUE(done) << agent_error_display(done.error());
    EXPECT_EQ(cached(s, Period::day).size(), cached(later[0], Period::day).size());
    EXPECT_FALSE(cached(s, Period::day).empty());
  }
  EXPECT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(1)));  // the abandoned one is still held
  vendor.release();
}

TEST_F(SyncTest, TheCompositeIndexsDailySyncFillsTheCalendarAndEmptiesTheStructureTexts) {
  const protocol::Symbol composite = sym("000001.SH");
  vendor.set_bars(composite, Period::day, daily_series(composite, day("2024-03-01"), day("2024-05-06"), 300'000));
  anchor_at("2024-05-06 15:10:00");
  {
    auto state = lock_state(*rt);
    state->structure_text_cache[kStock] = StructureTextEntry{.trade_date = day("2024-05-06"), .text = "x"};
  }
  ASSERT_TRUE(sync_core_index_history(*rt));
  EXPECT_EQ(calendar(), weekdays_between(day("2024-03-01"), day("2024-05-06")));
  auto state = lock_state(*rt);
  EXPECT_TRUE(state->structure_text_cache.empty());
  // An index has no forward-adjusted series: only raw pages were asked for.
  for (const auto& r : vendor.requests(VendorEndpoint::daily_kline)) {
    EXPECT_EQ(FakeVendor::kline_params(r.target)[5], "");
  }
}

TEST_F(SyncTest, ABatchAnswersTheFirstFailureInListOrderAndKeepsTheOthersWrites) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  vendor.set_bars(kStock, Period::min30, minute_series(kStock, Period::min30, day("2024-04-29"), day("2024-05-06"), 1000));
  vendor.set_bars(kStock, Period::min5, minute_series(kStock, Period::min5, day("2024-04-29"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 10:30:00");
  vendor.set_fault(VendorEndpoint::daily_kline, VendorFault{.status = 503, .match = ",week,"});
  vendor.set_fault(VendorEndpoint::minute_kline, VendorFault{.body = "garbage", .match = ",m30,"});

  const Period periods[] = {Period::week, Period::day, Period::min30, Period::min5};
  auto done = sync_history_batch(*rt, kStock, periods);
  ASSERT_FALSE(done);
  const auto* market = done.error().get_if<market::MarketError>();
  ASSERT_NE(market, nullptr) << agent_error_display(done.error());
  EXPECT_EQ(market->kind(), market::MarketError::Kind::Http);  // the weekly failure, not the 30m one
  EXPECT_FALSE(cached(kStock, Period::day).empty());
  EXPECT_FALSE(cached(kStock, Period::min5).empty());
  EXPECT_TRUE(cached(kStock, Period::min30).empty());
  EXPECT_TRUE(cached(kStock, Period::week).empty());
}

TEST_F(SyncTest, AMinuteSyncAsksForEveryBarWhenAWeekdayBetweenIsMissingFromTheCalendar) {
  struct Case {
    const char* name;
    std::vector<std::string_view> calendar;
    const char* now;
    bool full;
  } cases[] = {
      // Tuesday is not in the calendar (the composite's daily sync has not run since): it may have traded.
      {"weekday missing", {"2024-05-06", "2024-05-08"}, "2024-05-08 10:30:00", true},
      {"consecutive days", {"2024-05-06", "2024-05-07"}, "2024-05-07 10:30:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    AgentRuntimeOptions options = test_runtime_options(fresh.path(), clock);
    options.vendor_loopback_base = vendor.base_url();
    rt = build_agent_runtime(std::move(options)).value();
    store_calendar(c.calendar);
    store_bars(minute_series(kStock, Period::min1, day("2024-05-06"), day("2024-05-06"), 1000));
    vendor.set_bars(kStock, Period::min1, minute_series(kStock, Period::min1, day("2024-05-06"), day("2024-05-08"), 1000));
    anchor_at(c.now);
    vendor.clear_requests();
    ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::min1));
    const auto params = kline_params(VendorEndpoint::minute_kline);
    ASSERT_EQ(params.size(), 1u);
    if (c.full) {
      EXPECT_EQ(params[0][3], "800");
      // Tuesday's bars reach the cache.
      const auto stored = cached(kStock, Period::min1);
      EXPECT_TRUE(std::ranges::any_of(stored, [](const auto& b) { return b.dt.date() == day("2024-05-07"); }));
    } else {
      EXPECT_LT(std::stoi(params[0][3]), 100);
    }
    rt.reset();
  }
}

TEST_F(SyncTest, AFactorBuildReplacesTheSymbolsFactorRowsWhole) {
  vendor.set_bars(kStock, Period::day, daily_series(kStock, day("2024-03-01"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 15:10:00");
  {
    // A factor an earlier build made on a date the new build does not have.
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::upsert_adj_factors(state->market_db,
                                          std::vector<store::AdjFactor>{{kStock, day("2024-04-01"), 0.5}}));
  }
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::day));
  const auto built = factors(kStock);
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(std::ranges::none_of(built, [](const auto& f) { return f.trade_date == day("2024-04-01"); }));
}

TEST_F(SyncTest, MinuteSyncStoresFinalBarsAndSeedsTheFormingOne) {
  vendor.set_bars(kStock, Period::min5, minute_series(kStock, Period::min5, day("2024-05-06"), day("2024-05-06"), 1000));
  anchor_at("2024-05-06 10:02:00");
  ASSERT_TRUE(sync_symbol_history(*rt, kStock, Period::min5));
  const auto stored = cached(kStock, Period::min5);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().dt, dt("2024-05-06 10:00:00"));
  auto state = lock_state(*rt);
  auto seeded = state->minute_accumulators.find({kStock, Period::min5});
  ASSERT_NE(seeded, state->minute_accumulators.end());
  EXPECT_EQ(seeded->second.dt, dt("2024-05-06 10:05:00"));
}

}  // namespace
}  // namespace strovant::agent
