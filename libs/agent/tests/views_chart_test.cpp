// The chart payload's cache bound, forming bar, gap rule and weekly fold, on a Wednesday 10:15 of a
// trading week (2024-05-06 Monday to 2024-05-10 Friday).
#include <limits>

#include "agent/views/chart.hpp"
#include "chan/chart_structure.hpp"
#include "chan/nest_state.hpp"
#include "store/market_cache.hpp"
#include "testing/bar_series.hpp"
#include "views_fixture.hpp"

namespace strovant::agent::testing {
namespace {

using protocol::Period;

// Adds a trading calendar to the views fixture. It goes from Tuesday 2024-04-30 straight to Monday
// 2024-05-06, so the days between are not trading days and 04-30 is the last one before the week
// under test.
class ChartTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    store_calendar({"2024-04-30", "2024-05-06", "2024-05-07", "2024-05-08", "2024-05-09", "2024-05-10"});
  }
};

// Every case has a symbol of its own, so a bar stored by an earlier case cannot make a later one
// look cached.
TEST_F(ChartTest, CachedUntilCountsOnlyBarsFinalByTheClock) {
  struct Case {
    std::string_view clock;
    std::string_view symbol;
    Period period;
    std::string_view stored;
    bool cached;
  };
  // A bar is labelled with the time it ends. At 10:15 the 30-minute bar of 10:00 is therefore
  // final and counts, while the one labelled 10:30 is still running and does not, even if the
  // cache already holds it.
  const Case cases[] = {
      {"2024-05-08 10:15:00", "600000.SH", Period::day, "2024-05-07 15:00:00", true},
      // Before the day's bar is final the bound is the day before: today's bar does not count.
      {"2024-05-08 10:15:00", "600001.SH", Period::day, "2024-05-08 15:00:00", false},
      {"2024-05-08 10:15:00", "600002.SH", Period::min30, "2024-05-08 10:00:00", true},
      {"2024-05-08 10:15:00", "600003.SH", Period::min30, "2024-05-08 10:30:00", false},
      // Weekly before Friday's close: the Sunday before the week.
      {"2024-05-08 10:15:00", "600004.SH", Period::week, "2024-04-30 15:00:00", true},
      {"2024-05-08 10:15:00", "600005.SH", Period::week, "2024-05-06 15:00:00", false},
      {"2024-05-10 15:01:10", "600006.SH", Period::week, "2024-05-10 15:00:00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol));
    set_clock(c.clock);
    store_bars({bar(c.symbol, c.period, c.stored, 1000, 1000, 1000, 1000)});
    auto cached = chart_cached_until(*rt, sym(c.symbol), c.period);
    ASSERT_TRUE(cached) << agent_error_display(cached.error());
    EXPECT_EQ(*cached, c.cached);
  }
  // A symbol with no stored bars is answered with a plain false and not with an error.
  auto none = chart_cached_until(*rt, sym("600010.SH"), Period::day);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The two symbols have the same quote and differ only in their cached bars, so the gap alone
// decides whether those bars are shown.
TEST_F(ChartTest, AMinuteChartKeepsALaterFormingBarAndShowsItAloneAcrossMissingBars) {
  set_quote("600000.SH", "2024-05-08 10:15:00", 1050, 1000, 1060, 990, 1000);
  set_quote("600001.SH", "2024-05-08 10:15:00", 1050, 1000, 1060, 990, 1000);
  // 600000: today's 10:00 bar is cached, so the 10:30 forming bar continues it.
  store_bars({bar("600000.SH", Period::min30, "2024-05-08 10:00:00", 1000, 1010, 1020, 990)});
  // 600001: Tuesday is missing between Monday's last bar and today's forming one.
  store_bars({bar("600001.SH", Period::min30, "2024-05-06 15:00:00", 1000, 1010, 1020, 990)});

  auto joined = chart_payload(*rt, sym("600000.SH"), Period::min30);
  ASSERT_TRUE(joined) << agent_error_display(joined.error());
  ASSERT_EQ(joined->bars.size(), 1u);
  ASSERT_TRUE(joined->forming);
  // 10:15 falls into the half hour that ends at 10:30, which gives the forming bar its label. Its
  // close is the quote's last price, 1050.
  EXPECT_EQ(joined->forming->dt, dt("2024-05-08 10:30:00"));
  EXPECT_EQ(joined->forming->close_scaled, 1050);
  ASSERT_TRUE(joined->quote);
  EXPECT_EQ(joined->quote->last_scaled, 1050);

  auto gapped = chart_payload(*rt, sym("600001.SH"), Period::min30);
  ASSERT_TRUE(gapped) << agent_error_display(gapped.error());
  // Tuesday 05-07 is a trading day without bars, so joining Monday's bar to today's would draw a
  // false neighbour. The cached bar is left out and only the forming one remains.
  EXPECT_TRUE(gapped->bars.empty());
  ASSERT_TRUE(gapped->forming);
  EXPECT_EQ(gapped->forming->dt, dt("2024-05-08 10:30:00"));

  // A daily chart never drops its bars for a gap.
  store_bars({bar("600001.SH", Period::day, "2024-05-06 15:00:00", 1000, 1010, 1020, 990)});
  auto daily = chart_payload(*rt, sym("600001.SH"), Period::day);
  ASSERT_TRUE(daily) << agent_error_display(daily.error());
  EXPECT_EQ(daily->bars.size(), 1u);
  ASSERT_TRUE(daily->forming);
  // The forming daily bar is labelled with the 15:00 close even though the clock stands at 10:15.
  EXPECT_EQ(daily->forming->dt, dt("2024-05-08 15:00:00"));
}

TEST_F(ChartTest, AWeeklyChartOnWednesdayFoldsTheWeekSoFarLabelledToday) {
  // Belongs to the previous week and must stay out of the fold: if it were taken in, the open
  // would be 900 and the low 880.
  store_bars({bar("600000.SH", Period::week, "2024-04-30 15:00:00", 900, 990, 1000, 880)});
  store_bars({bar("600000.SH", Period::day, "2024-05-06 15:00:00", 1000, 1010, 1020, 990, 100, 10000),
              bar("600000.SH", Period::day, "2024-05-07 15:00:00", 1010, 1030, 1040, 1000, 200, 20000)});
  // Supplies Wednesday's share of the week, as no daily bar is stored for that day.
  set_quote("600000.SH", "2024-05-08 10:15:00", 1050, 1030, 1060, 1020, 1030, 5000, 500000);

  auto chart = chart_payload(*rt, sym("600000.SH"), Period::week);
  ASSERT_TRUE(chart) << agent_error_display(chart.error());
  ASSERT_TRUE(chart->forming);
  const protocol::RawBar& w = *chart->forming;
  EXPECT_EQ(w.period, Period::week);
  // The label is today's close and not Friday's, because the week has only been folded up to
  // today.
  EXPECT_EQ(w.dt, dt("2024-05-08 15:00:00"));
  // The open is Monday's and the close is the quote's last price. The high is the largest of 1020,
  // 1040 and 1060, and the low the smallest of 990, 1000 and 1020.
  EXPECT_EQ(w.open_scaled, 1000);
  EXPECT_EQ(w.close_scaled, 1050);
  EXPECT_EQ(w.high_scaled, 1060);
  EXPECT_EQ(w.low_scaled, 990);
  // Volume adds up as 100 + 200 + 5000 = 5300, and the amount as 10000 + 20000 + 500000 = 530000.
  EXPECT_EQ(w.volume_shares, 5300);
  EXPECT_EQ(w.amount_cents, 530000);

  // After Friday's close the week's bar is final: nothing forms, even before the cache holds it.
  set_clock("2024-05-10 15:02:00");
  store_bars({bar("600002.SH", Period::day, "2024-05-06 15:00:00", 1000, 1010, 1020, 990)});
  auto closed = chart_payload(*rt, sym("600002.SH"), Period::week);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->forming);
}

// A run of bars folds into one that has the last bar's label. Sums stop at the largest 64-bit
// value, since signed overflow is undefined in C++, and one bar without an amount leaves the whole
// fold without one.
TEST(MergeBarRun, SumsSaturateAndAnAmountNeedsEveryBar) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Prices are fixed because only the label, the volume and the amount matter to these checks.
  auto b = [](std::string_view label, int64_t volume, std::optional<int64_t> amount) {
    return protocol::RawBar{.symbol = sym("600000.SH"), .period = Period::day, .dt = dt(label), .open_scaled = 10,
                            .close_scaled = 11, .high_scaled = 12, .low_scaled = 9, .volume_shares = volume,
                            .amount_cents = amount};
  };
  // Both sums would pass the limit: the volume is (max - 1) + 5 and the amount max + 5, so each
  // must stay at max.
  const std::vector<protocol::RawBar> huge = {b("2024-05-06 15:00:00", kMax - 1, kMax),
                                              b("2024-05-07 15:00:00", 5, 5)};
  auto folded = merge_bar_run(huge);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->volume_shares, kMax);
  EXPECT_EQ(folded->amount_cents, kMax);
  EXPECT_EQ(folded->dt, dt("2024-05-07 15:00:00"));

  // The bar without an amount is in the middle, so looking only at the first or the last bar would
  // not find it. The volume is still summed to 3.
  const std::vector<protocol::RawBar> partial = {b("2024-05-06 15:00:00", 1, 100), b("2024-05-07 15:00:00", 1, std::nullopt),
                                                 b("2024-05-08 15:00:00", 1, 100)};
  auto no_amount = merge_bar_run(partial);
  ASSERT_TRUE(no_amount);
  EXPECT_EQ(no_amount->amount_cents, std::nullopt);
  EXPECT_EQ(no_amount->volume_shares, 3);
  // An empty run gives no bar at all.
  EXPECT_FALSE(merge_bar_run({}));
}

// Splits the chart into its two steps, reading the inputs under the lock and building from them
// without it, and checks that the build depends on nothing but the copies.
TEST_F(ChartTest, TheStructureIsBuiltFromTheCopiesTakenUnderTheLock) {
  std::vector<protocol::RawBar> days;
  base::Date d = day("2024-01-02");
  // `i` and `d` step together over 60 calendar days, and `continue` still runs that step, so
  // weekends are passed over without stalling the loop. That leaves 44 bars, from Tuesday
  // 2024-01-02 to Friday 2024-03-01.
  for (int i = 0; i < 60; ++i, d = *d.succ()) {
    if (d.iso_weekday() > 5) continue;
    // Makes the price swing within a narrow band so that the series has turns: day 6 gives 1000 +
    // 90 - 0 = 1090, and day 8 gives 1000 + 15 - 20 = 995. The high and low lie 20 either side of
    // `p`, which keeps the open and close inside them.
    const int64_t p = 1000 + (i % 7) * 15 - (i % 3) * 10;
    days.push_back(protocol::RawBar{.symbol = sym("600000.SH"), .period = Period::day,
                                    .dt = *base::DateTime::from_hms(d, 15, 0, 0), .open_scaled = p,
                                    .close_scaled = p + 5, .high_scaled = p + 20, .low_scaled = p - 20,
                                    .volume_shares = 1000, .amount_cents = 10000});
  }
  store_bars(days);
  // The lambda limits the lock to the read: the guard is gone when it returns, and the inputs live
  // on as copies.
  AgentResult<ChartInputs> inputs = [&] {
    auto state = lock_state(*rt);
    return read_chart_inputs(*state, sym("600000.SH"), Period::day);
  }();
  ASSERT_TRUE(inputs) << agent_error_display(inputs.error());
  // Taken while the cache is still full, as the payload to compare with after it has been emptied.
  const protocol::ChartPayload whole = *chart_payload(*rt, sym("600000.SH"), Period::day);
  {
    // The cache emptied after the read cannot reach the build.
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::clear_market_tables(state->market_db));
  }
  const protocol::ChartPayload built = build_chart_payload(*inputs);
  EXPECT_EQ(built.bars.size(), days.size());
  EXPECT_EQ(built, whole);
  // The MACD has one value per bar, including the first bars of the series.
  EXPECT_EQ(built.macd.size(), days.size());
}

// The chart as its readers compute it each on their own, with no reading scope: every level's bars pushed
// afresh into each reader's analyzer.
protocol::ChartPayload chart_read_apart(const ChartInputs& in) {
  // Read first because both the structure and the overlay take it. `nest_ptr` points into this
  // local value, so it must stay in scope until both are built; it is null when the level has no
  // nest signals.
  const std::optional<chan::LevelNestSignals> nest = chan::nest_signals_for_level(in.symbol, in.period, in.bars);
  const chan::LevelNestSignals* nest_ptr = nest ? &*nest : nullptr;
  protocol::ChartPayload chart = chan::build_chart_structure(in.symbol, in.period, in.bars.of(in.period),
                                                             in.forming ? &*in.forming : nullptr, nest_ptr);
  // Takes the chart built just above, so it cannot come before the structure.
  chart.nest = chan::build_nest_overlay(in.symbol, in.period, in.bars, chart, nest_ptr);
  // The structure builder is not given the quote, so it is copied over for the payloads to compare
  // equal.
  chart.quote = in.quote;
  return chart;
}

// The chart's readers share one analyzer per level and bar list: the payload is the one they build apart,
// at every chart level, over several generated series, with and without a forming bar.
TEST(ChartSharedReadings, ThePayloadIsTheOneItsReadersBuildApart) {
  const protocol::Symbol symbol = *protocol::parse_symbol("600519.SH");
  const base::Date last = *base::Date::parse("2025-03-07");
  std::size_t markers = 0;
  // Three seeds, five levels and two forming states make 30 comparisons.
  for (uint64_t seed : {3u, 7u, 19u}) {
    ChartInputs inputs{.symbol = symbol, .period = Period::day};
    inputs.bars.of(Period::day) =
        ::strovant::testing::daily_series(symbol, *base::Date::parse("2021-01-04"), last, 2000, seed);
    // Folded from the daily bars, so those must be filled in first. The minute levels are
    // generated on their own from another seed and cover only the last two weeks.
    inputs.bars.of(Period::week) = ::strovant::testing::weekly_from_daily(inputs.bars.of(Period::day));
    for (Period p : {Period::min30, Period::min5, Period::min1}) {
      inputs.bars.of(p) =
          ::strovant::testing::minute_series(symbol, p, *base::Date::parse("2025-02-24"), last, 2000, seed + 1);
    }
    for (Period level : {Period::week, Period::day, Period::min30, Period::min5, Period::min1}) {
      for (bool forming : {false, true}) {
        inputs.period = level;
        // The inputs are reused, and the pass before may have left the forming bar of another
        // level in them.
        inputs.forming.reset();
        if (forming) {
          // The forming bar is the last bar moved to a later time: Friday 2025-03-07 plus three
          // days is Monday for the week and day levels, and 18 hours are added for the minute
          // levels. Its range is widened both ways so that it reaches beyond the bar it was copied
          // from.
          protocol::RawBar bar = inputs.bars.of(level).back();
          bar.dt = level == Period::week || level == Period::day
                       ? *base::DateTime::from_hms(*last.add_days(3), 15, 0, 0)
                       : *bar.dt.add_seconds(60 * 60 * 18);
          bar.high_scaled += 37;
          bar.low_scaled -= 41;
          inputs.forming = bar;
        }
        const protocol::ChartPayload shared = build_chart_payload(inputs);
        EXPECT_EQ(shared, chart_read_apart(inputs)) << "seed " << seed << " level " << static_cast<int>(level)
                                                    << (forming ? " forming" : "");
        markers += shared.markers.size();
      }
    }
  }
  // Two payloads without markers would also compare equal, so at least one marker must appear
  // somewhere for the comparisons to say anything about them.
  EXPECT_GT(markers, 0u) << "the series no longer draw markers";
}

}  // namespace
}  // namespace strovant::agent::testing
