/*
 * Drives the selection index sync from its pure filters up to complete background runs against a
 * fake vendor. A discovering run probes the code ranges, filters by quote and daily history, syncs
 * daily and 30-minute bars, then writes features in chunks; a reusing run starts from the stored
 * universe instead. Tests set quotes, bars and faults first, start a run, wait for it to go idle,
 * and then read the status and the stored rows. Progress observers and seams make single steps
 * visible or let them fail, and both must be reset before the next test.
 */
#include <chrono>
#include <set>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/selection/sync.hpp"
#include "agent/views/maintenance.hpp"
#include "agent/sync/history.hpp"
#include "store/selection_index.hpp"
#include "store/settings.hpp"
#include "sync_fixture.hpp"
#include "testing/bar_series.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::agent::testing;
using protocol::Period;
using protocol::Quote;
using protocol::RawBar;

// The trade date is given apart from the time, since the quote filter compares a quote's day with
// it.
protocol::MarketClock clock_at(std::string_view time, std::string_view trade_date) {
  return protocol::MarketClock{.beijing_time = dt(time), .sh = protocol::ExchangeState::open,
                               .sz = protocol::ExchangeState::open, .latest_trade_date = day(trade_date)};
}

// One price fills last, open, high, low and previous close, and the volume is above zero, so the
// quote does not look halted. With no `float_value` the quote carries no float market value, which
// is a case of its own in the filter.
Quote stock_quote(std::string_view symbol, std::string_view name, int64_t last, std::optional<int64_t> float_value,
                  std::string_view at = "2024-05-06 15:00:00", int64_t amount = 1'000'000) {
  Quote q;
  q.instrument = protocol::instrument_from_symbol(sym(symbol), std::string(name));
  q.exchange_at = dt(at);
  q.last_scaled = q.open_scaled = q.high_scaled = q.low_scaled = q.previous_close_scaled = last;
  q.amount_cents = amount;
  q.volume_shares = 100;
  q.float_market_value_cents = float_value;
  return q;
}

// Daily bars from `first` to 2024-05-06, each with `amount` cents.
std::vector<RawBar> daily_with_amount(std::string_view symbol, std::string_view first, int64_t amount,
                                      std::string_view last = "2024-05-06") {
  // The generated turnover is overwritten, so a sum over the last 20 bars is simply 20 times
  // `amount`.
  auto bars = strovant::testing::daily_series(sym(symbol), day(first), day(last), 1000);
  for (auto& bar : bars) bar.amount_cents = amount;
  return bars;
}

// The limits are inclusive: a last price of 300 and a float value of 300,000,000,000 cents pass,
// one less of either fails. Special treatment is found in either letter case and behind asterisks,
// a space or a full-width space, but S alone or S with another letter is an ordinary name. A quote
// from a day before the latest trade date fails even when its values are good.
TEST(SelectionFilter, QuoteFilterBoundaries) {
  const auto clock = clock_at("2024-05-06 15:05:00", "2024-05-06");
  struct Case {
    const char* what;
    Quote quote;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"plain", stock_quote("600000.SH", "浦发银行", 300, 300'000'000'000), true},
      {"299", stock_quote("600000.SH", "浦发银行", 299, 300'000'000'000), false},
      {"float just short", stock_quote("600000.SH", "浦发银行", 300, 299'999'999'999), false},
      {"no float value", stock_quote("600000.SH", "浦发银行", 300, std::nullopt), false},
      {"ST", stock_quote("600000.SH", "ST银行", 1000, 400'000'000'000), false},
      {"*ST", stock_quote("600000.SH", "*ST银行", 1000, 400'000'000'000), false},
      {"**st", stock_quote("600000.SH", "**st银行", 1000, 400'000'000'000), false},
      {" st", stock_quote("600000.SH", " st银行", 1000, 400'000'000'000), false},
      {"\u3000*ST", stock_quote("600000.SH", "\u3000*ST银行", 1000, 400'000'000'000), false},
      {"S then other letter", stock_quote("600000.SH", "SA银行", 1000, 400'000'000'000), true},
      {"single S", stock_quote("600000.SH", "*S", 1000, 400'000'000'000), true},
      {"fund", stock_quote("510300.SH", "沪深300ETF", 1000, 400'000'000'000), false},
      {"index", stock_quote("000001.SH", "上证指数", 1000, 400'000'000'000), false},
      {"older date", stock_quote("600000.SH", "浦发银行", 1000, 400'000'000'000, "2024-04-30 15:00:00"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_quote_filter(kUniverseFilter, c.quote, clock), c.passes) << c.what;
  // Its price, float value, name and date would all pass, so only the suspended flag can reject
  // it.
  Quote suspended = stock_quote("600000.SH", "浦发银行", 1000, 400'000'000'000);
  suspended.suspended = true;
  EXPECT_FALSE(passes_quote_filter(kUniverseFilter, suspended, clock));
}

// The quote passes in each case, so the result depends on the bars and the clock alone. Needed are
// a first bar at least 120 days old and 20 usable bars, all with an amount, that sum to at least
// 1e11 cents.
TEST(SelectionFilter, UniverseFilterBoundaries) {
  const auto clock = clock_at("2024-05-06 15:05:00", "2024-05-06");
  const Quote quote = stock_quote("600000.SH", "浦发银行", 1000, 400'000'000'000);
  const int64_t exact = 5'000'000'000;  // 20 bars of this sum to exactly 1e11
  // Copies the last `keep` bars; `keep` must not exceed the size of the series.
  auto ending_bars = [](std::vector<RawBar> bars, std::size_t keep) {
    return std::vector<RawBar>(bars.end() - static_cast<std::ptrdiff_t>(keep), bars.end());
  };
  // 2024-01-07 is exactly 120 days before 2024-05-06; the series starts on its first weekday on or after.
  auto from_120 = daily_with_amount("600000.SH", "2024-01-07", exact);
  // 2024-01-07 is a Sunday, which the series skips, so the bar that makes the history exactly 120
  // days long is put in by hand.
  from_120.insert(from_120.begin(), strovant::testing::make_bar(sym("600000.SH"), Period::day,
                                                               dt("2024-01-07 15:00:00"), 1000, 1000, 1000, 1000));
  from_120.front().amount_cents = exact;
  // Starts one day later, on the Monday, and so differs from the passing case only in its first
  // bar.
  auto from_119 = daily_with_amount("600000.SH", "2024-01-08", exact);
  auto nineteen = daily_with_amount("600000.SH", "2023-10-02", exact);
  // One bar from October 2023 plus the last 18 makes 19: the history is old enough, so only the
  // count can fail.
  auto old_and_19 = std::vector<RawBar>{nineteen.front()};
  auto last_18 = ending_bars(nineteen, 18);
  old_and_19.insert(old_and_19.end(), last_18.begin(), last_18.end());
  auto missing_amount = daily_with_amount("600000.SH", "2023-10-02", exact);
  // The third bar from the end lies within the last 20. Older bars with an amount exist, but they
  // do not stand in for it.
  missing_amount[missing_amount.size() - 3].amount_cents.reset();
  auto short_sum = daily_with_amount("600000.SH", "2023-10-02", exact);
  // 19 × 5,000,000,000 + 4,999,999,999 is 99,999,999,999, one below the limit.
  short_sum.back().amount_cents = exact - 1;
  auto later_bar = daily_with_amount("600000.SH", "2023-10-02", exact);
  // If this bar counted, the last 20 would sum to 19 × 5,000,000,000 = 95,000,000,000 and fail.
  // Left out at 11:00, the 20 bars before it reach exactly 1e11.
  later_bar.back().amount_cents = 0;  // the newest bar is after the clock time: not usable
  later_bar.back().dt = dt("2024-05-06 15:00:00");
  const auto midday = clock_at("2024-05-06 11:00:00", "2024-05-06");

  struct Case {
    const char* what;
    std::vector<RawBar> bars;
    protocol::MarketClock clock;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"120 days, sum exactly 1e11", from_120, clock, true},
      {"119 days", from_119, clock, false},
      {"19 usable bars", old_and_19, clock, false},
      {"20 bars, one without amount", missing_amount, clock, false},
      {"sum one cent short", short_sum, clock, false},
      {"no bars", {}, clock, false},
      {"a bar later than the clock is left out", later_bar, midday, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes_universe_filter(kUniverseFilter, quote, c.bars, c.clock), c.passes) << c.what;
  }
}

// Positions are pinned as well as the size. The first 4,000 entries end at 605999, so the Shanghai
// range from 600000 is not walked code by code; 000000.SZ and 300000.SZ then begin at 4000 and
// 8000, and 689999.SH closes the list. probe_requests relies on that last code.
TEST(SelectionFilter, ProbeCoversFourBoardsInOrder) {
  const auto symbols = selection_probe_symbols();
  ASSERT_EQ(symbols.size(), 13'000u);
  EXPECT_EQ(protocol::symbol_to_string(symbols.front()), "600000.SH");
  EXPECT_EQ(protocol::symbol_to_string(symbols[3999]), "605999.SH");
  EXPECT_EQ(protocol::symbol_to_string(symbols[4000]), "000000.SZ");
  EXPECT_EQ(protocol::symbol_to_string(symbols[8000]), "300000.SZ");
  EXPECT_EQ(protocol::symbol_to_string(symbols.back()), "689999.SH");
}

// A 30-minute label counts as final 65 seconds after its time: at 11:31:05 the 11:30 label is
// taken, one second earlier still 11:00. At 10:00:04 no label of the day is final yet, so the
// clock time itself is the answer.
TEST(SelectionFilter, AsOfIsTheNewestFinal30mLabelOrTheClockTime) {
  struct Case {
    const char* clock;
    const char* as_of;
  };
  const std::vector<Case> cases = {
      {"2024-05-06 15:01:05", "2024-05-06 15:00:00"}, {"2024-05-06 20:00:00", "2024-05-06 15:00:00"},
      {"2024-05-06 11:31:05", "2024-05-06 11:30:00"}, {"2024-05-06 11:31:04", "2024-05-06 11:00:00"},
      {"2024-05-06 10:00:04", "2024-05-06 10:00:04"}, {"2024-05-06 09:00:00", "2024-05-06 09:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_as_of(clock_at(c.clock, "2024-05-06")), dt(c.as_of)) << c.clock;
  }
}

class SelectionSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // Vendor and runtime get the same time. 15:05:00 is past 15:01:05, so the 15:00 label is final
    // and the runs are stamped 15:00:00, not 15:05:00.
    vendor.set_clock(dt("2024-08-05 15:05:00"));
    clock->set_wall(dt("2024-08-05 15:05:00"));
    vendor.set_bars(sym("000001.SH"), Period::day, daily_with_amount("000001.SH", "2024-03-01", 1, "2024-08-05"));
  }

  // A stock the discovery keeps: quote, long daily history with a large turnover, 30m bars.
  void add_stock(std::string_view symbol, std::string_view name, int64_t amount, std::string_view first = "2024-03-01",
                 std::optional<int64_t> float_value = 400'000'000'000) {
    // The defaults clear every limit: price 1000 against 300, float value 4e11 against 3e11, 157
    // days of history against 120, and 20 × 6e9 = 1.2e11 of turnover against 1e11. A test makes a
    // stock fail by changing one argument.
    vendor.set_quote(stock_quote(symbol, name, 1000, float_value, "2024-08-05 15:00:00", amount));
    vendor.set_bars(sym(symbol), Period::day, daily_with_amount(symbol, first, 6'000'000'000, "2024-08-05"));
    vendor.set_bars(sym(symbol), Period::min30,
                    strovant::testing::minute_series(sym(symbol), Period::min30, day("2024-07-22"), day("2024-08-05"), 1000));
  }

  // Starting only launches the run. The status returned here is read after the run has ended, so
  // it shows the outcome and not the state at the start.
  protocol::SelectionIndexStatus run(bool reuse) {
    auto started = sync_selection_index(rt, reuse);
    EXPECT_TRUE(started) << agent_error_display(started.error());
    return wait_idle();
  }
  // Waiting comes first, because a status read earlier could still show a phase in progress.
  protocol::SelectionIndexStatus wait_idle() {
    wait_selection_idle(*rt);
    auto status = selection_index_status(*rt);
    EXPECT_TRUE(status);
    return *status;
  }
  // Rows come back in stored order, which tests use to check the ranking by turnover.
  std::vector<store::UniverseRow> universe() {
    auto state = lock_state(*rt);
    return store::load_selection_universe(state->market_db).value();
  }
  std::vector<store::SelectionFeatureRow> features() {
    auto state = lock_state(*rt);
    return store::load_selection_features(state->market_db).value();
  }
  // Stores a finding with a recognisable old time, so a test can tell whether a run replaced it.
  // The replacement covers one symbol and period, so a day and a 30m finding of the same stock can
  // be put one after the other.
  void put_feature(std::string_view symbol, Period period, std::string_view as_of) {
    store::SelectionFeatureGroup group{.symbol = sym(symbol), .period = period};
    group.rows.push_back(store::SelectionFeatureRow{.symbol = sym(symbol), .period = period,
                                                    .label = "旧", .as_of_dt = dt(as_of)});
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::replace_selection_features(state->market_db, std::span(&group, 1)));
  }
  // sh689999 is the last code of the probe list, so each sweep of the list asks for it once and
  // the count equals the number of discoveries. A reusing run over stored stocks leaves it at
  // zero.
  std::size_t probe_requests() {
    std::size_t n = 0;
    for (const auto& r : vendor.requests(VendorEndpoint::quote)) {
      for (const auto& e : FakeVendor::quote_entries(r.target)) n += e == "sh689999";
    }
    return n;
  }
};

// Two stocks pass, and three with a larger turnover each fail for one reason, so a filter that let
// one through would put it at the head of the universe.
TEST_F(SelectionSyncTest, ADiscoveringRunFiltersOrdersIndexesAndRecordsTheRun) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  add_stock("000001.SZ", "平安银行", 3'000'000);
  add_stock("600004.SH", "*ST白云", 9'000'000);                      // special treatment
  add_stock("300001.SZ", "特锐德", 9'000'000, "2024-04-08");         // 119 days of history
  add_stock("688001.SH", "华兴源创", 9'000'000, "2024-03-01", std::nullopt);  // no float value
  // Subscribed before the run starts, so its first announcements are received too.
  auto events = rt->events.subscribe();

  const auto status = run(false);
  std::vector<std::string> symbols;
  for (const auto& row : universe()) symbols.push_back(protocol::symbol_to_string(row.symbol));
  // Ordered by the quote's turnover, largest first: 3,000,000 before 2,000,000, although 600000.SH
  // was added first.
  EXPECT_EQ(symbols, (std::vector<std::string>{"000001.SZ", "600000.SH"}));
  EXPECT_FALSE(status.syncing);
  EXPECT_EQ(status.phase, "idle");
  EXPECT_EQ(status.done, 2u);
  EXPECT_EQ(status.total, 2u);
  EXPECT_EQ(status.universe_count, 2u);
  EXPECT_EQ(status.indexed_count, 2u);
  // The time recorded is that of the newest final 30m label, not the clock's 15:05.
  EXPECT_EQ(status.last_synced_at, dt("2024-08-05 15:00:00"));
  EXPECT_EQ(status.last_error, std::nullopt);
  for (const auto& f : features()) EXPECT_EQ(f.as_of_dt, dt("2024-08-05 15:00:00"));
  EXPECT_EQ(probe_requests(), 1u);
  std::size_t market_events = 0;
  while (auto e = events.try_recv()) {
    // Events of other domains or types are drained but not counted.
    if (auto* changed = std::get_if<StateChangedEvent>(&*e); changed && changed->domain == StateDomain::market) {
      ++market_events;
    }
  }
  // start, poll, discovering, d1 ×2+, m30 ×2, indexing ×2, end at least
  EXPECT_GE(market_events, 9u);
}

// The announced steps of a discovering run over 120 stocks: every 50th completion and the last in both
// syncs, one per chunk of 100 in the indexing, recorded under the state lock as each is made.
TEST_F(SelectionSyncTest, ProgressIsAnnouncedEveryFiftyStocksAndPerChunk) {
  // 120 stocks are enough to show two full steps of 50 with a remainder, and one full chunk of 100
  // followed by a chunk of 20.
  for (int i = 0; i < 120; ++i)
    add_stock(fmt::format("600{:03}.SH", i), fmt::format("股票{}", i), 2'000'000 + i);
  struct Step {
    bool syncing;
    std::string phase;
    uint64_t done;
    uint64_t total;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
  {
    // Set under the lock and released before the run, since the run needs the same lock to
    // announce its steps.
    auto state = lock_state(*rt);
    state->selection_progress_observer = [&steps](const protocol::SelectionIndexStatus& s) {
      steps.push_back({s.syncing, s.phase, s.done, s.total});
    };
  }
  const auto status = run(false);
  EXPECT_EQ(status.universe_count, 120u);
  auto state = lock_state(*rt);
  // The equal neighbours at the start of discovering and of syncing_d1 are separate announcements,
  // so the list pins their number too. The last step keeps 120 of 120 while the phase goes back to
  // idle.
  const std::vector<Step> want = {
      {true, "discovering", 0, 0},     {true, "discovering", 0, 0},     {true, "syncing_d1", 0, 120},
      {true, "syncing_d1", 0, 120},    {true, "syncing_d1", 50, 120},   {true, "syncing_d1", 100, 120},
      {true, "syncing_d1", 120, 120},  {true, "syncing_m30", 0, 120},   {true, "syncing_m30", 50, 120},
      {true, "syncing_m30", 100, 120}, {true, "syncing_m30", 120, 120}, {true, "indexing", 0, 120},
      {true, "indexing", 100, 120},    {true, "indexing", 120, 120},    {false, "idle", 120, 120},
  };
  EXPECT_EQ(steps, want);
  // The observer holds a reference to the local `steps`, so it is taken out before that vector
  // goes out of scope.
  state->selection_progress_observer = nullptr;
}

// Both callers get a status that says syncing, whichever of them began the run, and one sweep of
// the probe list shows that the second joined it.
TEST_F(SelectionSyncTest, TwoSimultaneousStartsGiveOneRun) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  // The delay keeps the run busy long enough for the second start to meet it while it is still
  // active.
  vendor.set_latency(std::chrono::milliseconds(5));
  protocol::SelectionIndexStatus a, b;
  std::thread first([&] { a = sync_selection_index(rt, false).value(); });
  std::thread second([&] { b = sync_selection_index(rt, false).value(); });
  // Both threads write to locals of this test, so they are joined before `a` and `b` are read.
  first.join();
  second.join();
  EXPECT_TRUE(a.syncing);
  EXPECT_TRUE(b.syncing);
  wait_idle();
  vendor.set_latency(std::chrono::milliseconds(0));
  EXPECT_EQ(probe_requests(), 1u);
}

// A reusing run takes its stocks from storage without filtering them again, updates their values
// from quotes and writes 30m findings only.
TEST_F(SelectionSyncTest, TheReusePathRefreshesStoredRowsAndReplacesOnly30mFeatures) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  add_stock("000001.SZ", "平安银行", 3'000'000);
  run(false);
  put_feature("600000.SH", Period::day, "2024-08-01 15:00:00");
  put_feature("600000.SH", Period::min30, "2024-08-01 15:00:00");

  // A float value of 100 is far below the limit. The turnover of 5,000,000 now exceeds the other
  // stock's 3,000,000, so the order of the two rows must flip.
  Quote newer = stock_quote("600000.SH", "浦发银行", 1111, 100, "2024-08-05 15:00:00", 5'000'000);
  vendor.set_quote(newer);  // fails every filter now: kept all the same
  // The price of 2222 differs from the stored 1000, so a row refreshed from this halted quote
  // would be noticed.
  Quote suspended = stock_quote("000001.SZ", "平安银行", 2222, 400'000'000'000);
  suspended.open_scaled = suspended.high_scaled = suspended.low_scaled = 0;  // how the vendor shows a halt
  suspended.volume_shares = 0;
  vendor.set_quote(suspended);
  // Forgets the sweep of the first run, so the count below covers the reusing run alone.
  vendor.clear_requests();

  const auto status = run(true);
  EXPECT_EQ(probe_requests(), 0u);
  auto rows = universe();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(protocol::symbol_to_string(rows[0].symbol), "600000.SH");
  EXPECT_EQ(rows[0].last_scaled, 1111);
  EXPECT_EQ(rows[1].last_scaled, 1000);  // the suspended stock keeps its stored values
  bool day_kept = false;
  for (const auto& f : features()) {
    if (f.period == Period::day && f.as_of_dt == dt("2024-08-01 15:00:00")) day_kept = true;
    // A 30m row that still carried the time from August 1 would mean that the old group was not
    // replaced.
    if (f.period == Period::min30) {
      EXPECT_EQ(f.as_of_dt, dt("2024-08-05 15:00:00"));
    }
  }
  EXPECT_TRUE(day_kept);
  EXPECT_EQ(status.indexed_count, 2u);
}

// With nothing stored there is nothing to reuse, so the run sweeps the probe list as if `reuse`
// were false.
TEST_F(SelectionSyncTest, ReuseWithAnEmptyStoredUniverseDiscovers) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  run(true);
  EXPECT_EQ(probe_requests(), 1u);
  EXPECT_EQ(universe().size(), 1u);
}

TEST_F(SelectionSyncTest, NoEnabledBoardEmptiesUniverseAndFeatures) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  // Fills the universe first, so the empty tables at the end are the work of the second run.
  run(false);
  put_feature("600000.SH", Period::day, "2024-08-01 15:00:00");
  {
    auto state = lock_state(*rt);
    // The settings screen refuses an empty list; a stored one is still read.
    ASSERT_TRUE(store::save_settings_row(state->app_db, store::load_settings(state->app_db).value()));
    // An UPDATE succeeds without changing anything when the table has no row, so the settings are
    // saved once before it.
    ASSERT_TRUE(state->app_db.execute("UPDATE settings SET enabled_boards_json = '[]'"));
  }
  const auto status = run(false);
  EXPECT_TRUE(universe().empty());
  EXPECT_TRUE(features().empty());
  EXPECT_EQ(status.indexed_count, 0u);
  EXPECT_EQ(status.last_synced_at, dt("2024-08-05 15:00:00"));  // the previous run's
}

// The error stays in the status after the run has ended and goes away when the next run starts,
// not when that one finishes.
TEST_F(SelectionSyncTest, AFailedRunRecordsItsErrorAndTheNextStartClearsIt) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.status = 500, .after = 1});  // the poll passes
  ::testing::internal::CaptureStderr();
  const auto status = run(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(status.syncing);
  EXPECT_EQ(status.phase, "idle");
  ASSERT_TRUE(status.last_error);
  // The log line and the status carry the same message.
  EXPECT_NE(err.find("Strovant selection index sync failed: " + *status.last_error), std::string::npos) << err;

  // A stalled quote request holds the second run in its first phase, so the status of the start
  // can be checked before the run moves on.
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.stall = true, .after = 0});
  auto started = sync_selection_index(rt, false).value();
  EXPECT_TRUE(started.syncing);
  EXPECT_EQ(started.phase, "discovering");
  EXPECT_EQ(started.last_error, std::nullopt);
  // The run is let go and waited for, so it is not still working when the fixture is torn down.
  vendor.clear_faults();
  vendor.release();
  wait_idle();
}

// The chunks of 100 hold 000001 to 000100, 000101 to 000200 and 000201 to 000250. Each chunk is
// stored as a unit, so the failure at 000201 undoes the third and leaves the first two.
TEST_F(SelectionSyncTest, AStoreFailureInTheThirdChunkKeepsTheFirstTwo) {
  // A stored universe of 250 rows indexed by a reused run; writing the features of row 201 fails.
  std::vector<store::UniverseRow> rows;
  for (int i = 0; i < 250; ++i) {
    const auto s = sym(fmt::format("{:06}.SZ", 1 + i));
    // The turnover falls by one from row to row, so the order by turnover equals the order of the
    // codes and the chunk limits are known.
    rows.push_back(store::UniverseRow{.symbol = s, .name = "股票", .last_scaled = 1000,
                                      .amount_cents = 1'000'000 - i, .exchange_at = dt("2024-08-05 15:00:00")});
  }
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::replace_selection_universe(state->market_db, rows));
    // The count of 7 and the old sync time are values this run would not produce; finding them
    // afterwards shows that a failed run does not record itself as done.
    ASSERT_TRUE(store::set_selection_indexed_count(state->market_db, 7));
    ASSERT_TRUE(store::set_selection_last_synced_at(state->market_db, dt("2024-08-01 15:00:00")));
  }
  // The first stock, the last of the second chunk, the first of the third and the very last one:
  // old findings on both sides of the limit between stored and undone.
  for (int i : {0, 199, 200, 249}) {
    put_feature(protocol::symbol_to_string(rows[i].symbol), Period::min30, "2024-08-01 15:00:00");
  }
  {
    auto state = lock_state(*rt);
    // The trigger fires only when a stored row is deleted, so it depends on the old finding put in
    // for 000201.SZ.
    ASSERT_TRUE(state->market_db.execute_batch(
        "CREATE TRIGGER fail_third BEFORE DELETE ON selection_features WHEN OLD.symbol = '000201.SZ' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  }
  ::testing::internal::CaptureStderr();
  const auto status = run(true);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.phase, "idle");
  EXPECT_EQ(status.indexed_count, 7u);
  EXPECT_EQ(status.last_synced_at, dt("2024-08-01 15:00:00"));
  std::set<std::string> old;
  for (const auto& f : features()) {
    if (f.as_of_dt == dt("2024-08-01 15:00:00")) old.insert(protocol::symbol_to_string(f.symbol));
  }
  // 000250.SZ did not fail itself but shares the chunk with 000201.SZ, so it keeps its old finding
  // as well.
  EXPECT_EQ(old, (std::set<std::string>{"000201.SZ", "000250.SZ"}));
}

// Runs with the selection seams given and puts the defaults back at the end of the test.
class SelectionSyncFaultTest : public SelectionSyncTest {
 protected:
  // Also runs when a fatal assertion has ended the test early. The seams are set without naming a
  // runtime, so they would otherwise carry over into later tests, and the observer can refer to
  // locals of the finished test. Both go before the base class tears down.
  void TearDown() override {
    set_selection_sync_seams({});
    lock_state(*rt)->selection_progress_observer = nullptr;
    SelectionSyncTest::TearDown();
  }
};

// An exception inside the run is turned into its recorded error and does not end the process. The
// run still returns to idle, without which the next start would not begin a new one.
TEST_F(SelectionSyncFaultTest, ARunThatThrowsEndsFailedAndIdleAndTheNextRunIsAdmitted) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  bool thrown = false;
  lock_state(*rt)->selection_progress_observer = [&thrown](const protocol::SelectionIndexStatus& s) {
    // Throws once, at the first 30m step. The flag lets the second run pass with the same observer
    // still in place.
    if (s.phase == "syncing_m30" && !thrown) {
      thrown = true;
      throw std::runtime_error("progress lost");
    }
  };
  ::testing::internal::CaptureStderr();
  const auto status = run(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(status.syncing);
  EXPECT_EQ(status.phase, "idle");
  // The text of the exception is taken over unchanged.
  EXPECT_EQ(status.last_error, "progress lost");
  EXPECT_NE(err.find("Strovant selection index sync failed: progress lost"), std::string::npos) << err;

  const auto again = run(false);
  EXPECT_EQ(again.last_error, std::nullopt);
  EXPECT_EQ(again.indexed_count, 1u);
}

// When no thread can be made, the start answers with an error value instead of throwing, and the
// state it had already prepared for the run is taken back.
TEST_F(SelectionSyncFaultTest, AStartWithoutAThreadAnswersTheErrorAndLeavesNoRunActive) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  // Throws what std::thread throws when the system cannot provide another thread.
  set_selection_sync_seams({.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }});
  auto started = sync_selection_index(rt, false);
  ASSERT_FALSE(started);
  EXPECT_EQ(to_ipc_error(started.error()).message,
            std::make_error_code(std::errc::resource_unavailable_try_again).message());
  {
    auto state = lock_state(*rt);
    EXPECT_FALSE(state->selection.syncing);
    EXPECT_EQ(state->selection.phase, "idle");
  }
  // Clearing the cache works straight after the failed start, and with the default seams back a
  // normal run completes too.
  EXPECT_TRUE(clear_market_cache(*rt));
  set_selection_sync_seams({});
  const auto status = run(false);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.indexed_count, 1u);
}

// A stock whose history sync throws is one failed stock: logged, counted, and the phase reaches its total.
TEST_F(SelectionSyncFaultTest, AStockWhoseHistorySyncThrowsIsCountedAsFailed) {
  add_stock("600000.SH", "浦发银行", 2'000'000);
  add_stock("000001.SZ", "平安银行", 3'000'000);
  set_selection_sync_seams(
      {.sync_history = [](AgentRuntime& runtime, const protocol::Symbol& symbol, std::span<const Period> periods) {
        // The first period tells the 30m sync from the daily one, so this stock passes discovery
        // and fails only later. The other calls go to the real history sync.
        if (protocol::symbol_to_string(symbol) == "600000.SH" && periods.front() == Period::min30) {
          throw std::runtime_error("out of memory");
        }
        return AgentResult<void>(sync_history_batch(runtime, symbol, periods));
      }});
  std::vector<std::pair<std::string, uint64_t>> m30;
  lock_state(*rt)->selection_progress_observer = [&m30](const protocol::SelectionIndexStatus& s) {
    // Only the 30m phase is recorded, as the seam leaves the other phases undisturbed.
    if (s.phase == "syncing_m30") m30.emplace_back(s.phase, s.done);
  };
  ::testing::internal::CaptureStderr();
  const auto status = run(false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.last_error, std::nullopt);
  // The failed stock stays in the universe and is indexed with the bars at hand, so the count is 2
  // and not 1.
  EXPECT_EQ(status.indexed_count, 2u);
  // With two stocks the step of 50 is never reached, so only the start and the last completion are
  // announced. Reaching 2 shows that the failed stock counts as done; otherwise the phase would
  // stop at 1.
  const std::vector<std::pair<std::string, uint64_t>> want = {{"syncing_m30", 0}, {"syncing_m30", 2}};
  EXPECT_EQ(m30, want);
  EXPECT_NE(err.find("Strovant selection 30m sync 600000.SH: out of memory"), std::string::npos) << err;
}

}  // namespace
}  // namespace strovant::agent
