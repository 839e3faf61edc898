/*
 * Checks what `observe_bars` reports about one event when a bar list is evaluated bar by bar: when
 * the event was first seen, how many bars ago, and whether price has since broken it or gone
 * beyond it. The tests share one zigzag price path holding a second buy, and most add hand-made
 * bars after it to age, break or move the event. The price path fixes the stroke numbers, so
 * changing it changes the expected strokes and centre too.
 */
#include "aldergrim/observe.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

// A second buy (see the stage tests): entry stroke 2 from 25 to 10, a centre of strokes 3-5 with the core
// [12, 14], the departure 14 -> 8, the rebound 8 -> 11 and the pullback 11 -> 9. The event first holds at
// the last bar, the one that confirms the pullback's end.
const std::vector<double> kSecondBuy = {40, 20, 25, 10, 15, 12, 14, 8, 11, 9};

testing::Series second_buy_series() {
  // Ten turning prices give nine legs: the first has length 150, the other eight 10.
  std::vector<std::size_t> legs(kSecondBuy.size() - 1, 10);
  legs[0] = 150;
  return testing::zigzag(kSecondBuy, legs);
}

// Bars after the series, each given by its low and high; `same_time` repeats the previous bar's date-time.
struct Extra {
  double low, high;
  bool same_time = false;
};

std::vector<AnalysisBar> with_extra(std::vector<AnalysisBar> bars, const std::vector<Extra>& extra) {
  // `index` is one past the time slot last used. With n bars the first extra bar gets slot n; a
  // bar with `same_time` leaves `index` alone and so lands on the slot before it, and the next bar
  // follows without a gap.
  std::size_t index = bars.size();
  for (const Extra& e : extra) {
    if (!e.same_time) ++index;
    bars.push_back(AnalysisBar{e.high, e.low, (e.high + e.low) / 2, 1000, testing::bar_time(index - 1)});
  }
  return bars;
}

TEST(ObserveBarsTest, FirstSeenTimesAndWarnings) {
  const testing::Series s = second_buy_series();
  const DateTime appeared = s.bars.back().dt;
  const std::size_t n = s.bars.size();
  const DateTime after_all = *s.bars.back().dt.add_seconds(86'400);
  // Rising bars after the pullback's end, below the pullback's start at 11.
  const std::vector<Extra> rising = {{9.3, 9.8}, {9.45, 9.95}, {9.6, 10.1}};

  struct Case {
    // With `from` set, evaluation starts at that time. An event that already holds at the first
    // evaluation has no known first sighting, so both `bars_since` and `first_seen_at` are then
    // expected empty.
    const char* name;
    std::vector<AnalysisBar> bars;
    std::optional<DateTime> from;
    std::optional<std::size_t> bars_since;
    std::optional<DateTime> first_seen_at;
    bool broken, reverse_beyond;
  };
  // Four extra bars with one repeated date-time still count as three. The undercut needs a low
  // below 9, which 8.5 gives; the reverse move needs a high above 11, which only the third bar's
  // 11.6 gives.
  const Case cases[] = {
      {"first seen at the last bar", s.bars, std::nullopt, 0, appeared, false, false},
      {"three evaluated bars later", with_extra(s.bars, rising), std::nullopt, 3, appeared, false, false},
      {"a repeated date-time is evaluated once",
       with_extra(s.bars, {{9.3, 9.8}, {9.4, 9.9}, {9.45, 9.95, true}, {9.6, 10.1}}), std::nullopt, 3,
       appeared, false, false},
      {"already there at the first evaluation", with_extra(s.bars, rising), appeared, std::nullopt,
       std::nullopt, false, false},
      {"already there at the first evaluation, evaluated from after it", with_extra(s.bars, rising),
       testing::bar_time(n), std::nullopt, std::nullopt, false, false},
      {"nothing evaluated", with_extra(s.bars, rising), after_all, std::nullopt, std::nullopt, false, false},
      {"undercut below the pullback's low", with_extra(s.bars, {{9.3, 9.8}, {8.5, 9.2}}), std::nullopt, 2,
       appeared, true, false},
      {"a reverse move above the pullback's high",
       with_extra(s.bars, {{9.5, 10.2}, {10.1, 10.9}, {10.8, 11.6}}), std::nullopt, 3, appeared, false, true},
  };
  for (const Case& c : cases) {
    const std::vector<Observation> obs = observe_bars(c.bars, c.from, 6);
    ASSERT_EQ(obs.size(), 1u) << c.name;
    const Observation& o = obs[0];
    EXPECT_EQ(o.kind, StageKind::SecondBuy) << c.name;
    EXPECT_EQ(o.bars_since, c.bars_since) << c.name;
    EXPECT_EQ(o.first_seen_at, c.first_seen_at) << c.name;
    EXPECT_EQ(o.broken, c.broken) << c.name;
    EXPECT_EQ(o.reverse_beyond, c.reverse_beyond) << c.name;
  }
}

TEST(ObserveBarsTest, ObservationCarriesTheEventsStructure) {
  const testing::Series s = second_buy_series();
  const std::vector<Observation> obs = observe_bars(s.bars, std::nullopt, 6);
  ASSERT_EQ(obs.size(), 1u);
  const Observation& o = obs[0];
  // The core runs from the highest low to the lowest high of strokes 3-5 (10-15, 12-15, 12-14),
  // which gives 12 and 14.
  EXPECT_EQ(o.zd, 12);
  EXPECT_EQ(o.zg, 14);
  EXPECT_EQ(o.centre_start_at, s.strokes[3].start.dt);
  auto expect_stroke = [&](const StrokeSnapshot& got, std::size_t i, double high, double low) {
    EXPECT_EQ(got.high, high) << i;
    EXPECT_EQ(got.low, low) << i;
    EXPECT_EQ(got.start_at, s.strokes[i].start.dt) << i;
    EXPECT_EQ(got.end_at, s.strokes[i].end.dt) << i;
  };
  expect_stroke(o.entry, 2, 25, 10);
  expect_stroke(o.departure, 6, 14, 8);
  expect_stroke(o.last, 8, 11, 9);
  // Stops the test before the two optionals are dereferenced below. In this path the first buy's
  // leg and the departure are the same stroke, number 6.
  ASSERT_TRUE(o.rebound && o.first_buy_leg);
  expect_stroke(*o.rebound, 7, 11, 8);
  expect_stroke(*o.first_buy_leg, 6, 14, 8);
  EXPECT_FALSE(o.prior_rebound);
  EXPECT_FALSE(o.prior_last);
}

TEST(ObserveBarsTest, AMovedLastStrokeIsANewEvent) {
  const testing::Series s = second_buy_series();
  // A lower bottom at 8.75, confirmed by the bar after it: the pullback now ends there.
  const std::vector<AnalysisBar> bars =
      with_extra(s.bars, {{9.3, 9.8}, {8.75, 9.25}, {9.1, 9.6}, {9.2, 9.7}});
  // Confirms the setup on its own first: still nine strokes, but the last now ends at 8.75 instead
  // of 9, above the departure's low of 8.
  Analyzer a;
  for (const AnalysisBar& b : bars) a.push_bar(b);
  ASSERT_EQ(a.strokes().size(), 9u);
  ASSERT_EQ(a.strokes()[8].end.price, 8.75);

  const std::vector<Observation> obs = observe_bars(bars, std::nullopt, 6);
  ASSERT_EQ(obs.size(), 1u);
  EXPECT_EQ(obs[0].last.low, 8.75);
  // The new low is confirmed by the third extra bar, the last but one of the list, so the moved
  // event dates from there and is one bar old. The earlier sighting at 9 is not reported beside
  // it.
  EXPECT_EQ(obs[0].first_seen_at, bars[bars.size() - 2].dt);
  EXPECT_EQ(obs[0].bars_since, 1u);
}

TEST(ObserveBarsTest, NoBarsNoEvents) {
  EXPECT_TRUE(observe_bars({}, std::nullopt, 6).empty());
  // Two legs are too few even for the three strokes of a centre.
  const testing::Series s = testing::zigzag({40, 20, 25}, 10);
  EXPECT_TRUE(observe_bars(s.bars, std::nullopt, 6).empty());
}

}  // namespace
}  // namespace aldergrim
