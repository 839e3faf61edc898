/*
 * Checks the power reading of a stroke: the MACD histogram areas, average volume and closing DIF
 * and DEA over the bars after one date-time up to and including another. Expected values are
 * recomputed in plain loops and compared exactly, so the order of additions matters as much as the
 * bars chosen. The same reading is then taken through every route the reader offers (alone, from a
 * kept position, with a known finite start, over points instead of lists), and these must agree.
 * The last test holds the facts kept step by step about a bar list against facts computed afresh.
 */
#include "aldergrim/power.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace aldergrim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bars lie 60 seconds apart, so a bar's index and its date-time convert directly and 30 seconds
// more falls between two bars.
DateTime minute(int64_t i) {
  return *DateTime::from_epoch_seconds(1'704'153'600 + 60 * i);
}

std::vector<AnalysisBar> wavy_bars(std::size_t n) {
  std::vector<AnalysisBar> bars;
  for (std::size_t i = 0; i < n; ++i) {
    // One wave lasts about 37 bars, so a span of 40 sees the histogram on both sides of zero. The
    // volume grows by one per bar, so a span shifted by a single bar gives another average.
    const double c = 10.0 + std::sin(static_cast<double>(i) * 0.17) * 1.3;
    bars.push_back(
        AnalysisBar{c + 0.05, c - 0.05, c, static_cast<double>(100 + i), minute(static_cast<int64_t>(i))});
  }
  return bars;
}

TEST(StrokePowerTest, ReadyReadingSumsTheSpanInBarOrder) {
  const std::vector<AnalysisBar> bars = wavy_bars(300);
  const MacdSeries macd = macd_of_closes(bars);
  // The bar at the start is left out and the one at the end counted: bars 151 to 190, 40 in all.
  // Their volumes run from 251 to 290, which averages 270.5.
  const StrokePower p = stroke_power(bars, macd, minute(150), minute(190));
  EXPECT_EQ(p.status, "ready");
  EXPECT_FALSE(p.reason);
  EXPECT_EQ(p.bar_count, 40u);
  EXPECT_EQ(p.finite_count, 40u);
  double positive = 0, negative = 0, volume = bars[151].volume;
  for (std::size_t i = 151; i <= 190; ++i) {
    positive += std::max(macd.hist[i], 0.0);
    negative += std::max(-macd.hist[i], 0.0);
    if (i > 151) volume += bars[i].volume;
  }
  // Without both signs in the span, one of the area comparisons would only compare zeros.
  ASSERT_GT(positive, 0);
  ASSERT_GT(negative, 0);
  EXPECT_EQ(p.positive_area, positive);
  EXPECT_EQ(p.negative_area, negative);
  EXPECT_EQ(p.avg_volume, volume / 40.0);
  EXPECT_EQ(p.end_dif, macd.dif[190]);
  EXPECT_EQ(p.end_dea, macd.dea[190]);
}

// Each area takes the values of its own sign in bar order, a zero of either sign adding +0, down to the
// smallest values; a sum that overflows makes the reading unavailable.
TEST(StrokePowerTest, AreasTakeEachSignInBarOrder) {
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  constexpr double kHuge = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    std::vector<double> hist;  // the histogram of bars 151 ..
  };
  // Order shows in "large then small": 1e16 + 1 + 1 taken in turn stays at 1e16, because doubles
  // there lie 2 apart, while adding the ones first would give 1e16 + 2.
  const std::vector<Case> cases = {
      {"mixed signs", {1.5, -2.25, 0.1, -0.2, 0.30000000000000004, -1e-17}},
      {"zeros of both signs", {-0.0, 0.0, -0.0, 2.0, -0.0, -3.0, 0.0}},
      {"only negative zeros", {-0.0, -0.0, -0.0}},
      {"the smallest values", {kTiny, -kTiny, kTiny, 1e-310, -1e-310}},
      {"large then small", {1e16, 1.0, 1.0, -1e16, -1.0, -1.0}},
      {"an overflowing sum", {kHuge, kHuge, -1.0}},
  };
  const std::vector<AnalysisBar> bars = wavy_bars(300);
  for (const Case& c : cases) {
    MacdSeries macd = macd_of_closes(bars);
    // Only the histogram is overwritten, and only with finite values, so the promise given through
    // `finite_from` below still holds; in the overflow case it is the sum that becomes infinite.
    for (std::size_t k = 0; k < c.hist.size(); ++k) macd.hist[151 + k] = c.hist[k];
    const std::size_t end = 150 + c.hist.size();
    double positive = 0.0;
    double negative = 0.0;
    for (std::size_t i = 151; i <= end; ++i) {
      // A negative zero fails both comparisons and adds +0.0, so a span of nothing but negative
      // zeros sums to +0.0 on both sides.
      positive += macd.hist[i] > 0.0 ? macd.hist[i] : 0.0;
      negative += macd.hist[i] < 0.0 ? -macd.hist[i] : 0.0;
    }
    const PowerReader reader(bars, macd);
    MacdView known_finite(macd);
    known_finite.finite_from = macd_warmup_index(kMacdSlow);
    const PowerReader finite_reader(bars, known_finite, BarListFacts(bars));
    // The index of the bar at the span's start, handed over as the kept position.
    std::size_t near = 150;
    for (const StrokePower& p : {reader.read(minute(150), minute(static_cast<int64_t>(end))),
                                 finite_reader.read(minute(150), minute(static_cast<int64_t>(end)), near)}) {
      // One overflowing side is enough: in that case the negative sum is just 1, yet the whole
      // reading is refused.
      if (!std::isfinite(positive) || !std::isfinite(negative)) {
        EXPECT_EQ(p.reason, "non_finite") << c.name;
        EXPECT_FALSE(p.positive_area) << c.name;
        continue;
      }
      ASSERT_EQ(p.status, "ready") << c.name;
      // Compared as bits because == treats -0.0 and +0.0 as equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(*p.positive_area), std::bit_cast<uint64_t>(positive)) << c.name;
      EXPECT_EQ(std::bit_cast<uint64_t>(*p.negative_area), std::bit_cast<uint64_t>(negative)) << c.name;
    }
  }
}

TEST(StrokePowerTest, SpansOfEveryLengthCountTheirOwnBars) {
  // Short and long spans, ending on either side of a power of two from their start, near the list's
  // end and past it; the ends are bars or fall between two bars (30 s into a minute).
  const std::vector<AnalysisBar> bars = wavy_bars(600);
  const MacdSeries macd = macd_of_closes(bars);
  const PowerReader reader(bars, macd);
  const auto half_past = [](int64_t i) { return *DateTime::from_epoch_seconds(1'704'153'600 + 60 * i + 30); };
  // Every start lies past the warm-up, so only coverage decides whether a reading is ready. With
  // 600 bars, 150 + 449 ends exactly on the last bar and 151 + 449 one past it.
  const std::size_t starts[] = {150, 151, 333, 520};
  const std::size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 56, 57, 120, 200, 449};
  for (std::size_t a : starts) {
    for (std::size_t len : lengths) {
      for (const bool between : {false, true}) {
        const std::size_t b = a + len;
        const DateTime to = between ? half_past(static_cast<int64_t>(b)) : minute(static_cast<int64_t>(b));
        const StrokePower p = reader.read(minute(static_cast<int64_t>(a)), to);
        // An end past the list is cut to the last bar: 520 + 120 asks for bar 640, stops at 599
        // and counts 79 bars. An end half a minute after bar b still counts up to b.
        const std::size_t last = std::min(b, bars.size() - 1);
        const std::string where = std::to_string(a) + "+" + std::to_string(len) + (between ? " between" : "");
        EXPECT_EQ(p.bar_count, last - a) << where;
        // The count does not depend on this, but readiness and the closing values do: they need a
        // bar at exactly the end's date-time.
        const bool on_a_bar = !between && b < bars.size();
        EXPECT_EQ(p.status, on_a_bar ? "ready" : "unavailable") << where;
        EXPECT_EQ(p.end_dif.has_value(), on_a_bar) << where;
        if (!on_a_bar) continue;
        double volume = bars[a + 1].volume;
        for (std::size_t i = a + 2; i <= b; ++i) volume += bars[i].volume;
        EXPECT_EQ(p.avg_volume, volume / static_cast<double>(len)) << where;
        EXPECT_EQ(p.end_dif, macd.dif[b]) << where;
      }
    }
  }
}

// Readings taken one after another from a kept position answer what a reading alone does, whether the
// position is where the last span ended, behind it, past the span's start or past the list; also when
// the reader is told from which bar on every value is finite (spans starting before it included).
TEST(StrokePowerTest, ReadingsFromAKeptPositionMatchReadingsAlone) {
  const std::vector<AnalysisBar> bars = wavy_bars(600);
  const MacdSeries macd = macd_of_closes(bars);
  const PowerReader reader(bars, macd);
  MacdView known_finite(macd);
  known_finite.finite_from = macd_warmup_index(kMacdSlow);
  // Shows that `finite_from` is the very first finite index, the tightest promise that is still
  // true for this series.
  ASSERT_TRUE(std::isfinite(macd.hist[known_finite.finite_from]));
  ASSERT_FALSE(std::isfinite(macd.hist[known_finite.finite_from - 1]));
  const PowerReader finite_reader(bars, known_finite, BarListFacts(bars));
  const auto half_past = [](int64_t i) { return *DateTime::from_epoch_seconds(1'704'153'600 + 60 * i + 30); };
  const auto same = [](const StrokePower& a, const StrokePower& b) {
    return a.avg_volume == b.avg_volume && a.positive_area == b.positive_area &&
           a.negative_area == b.negative_area && a.end_dif == b.end_dif && a.end_dea == b.end_dea &&
           a.status == b.status && a.reason == b.reason && a.finite_count == b.finite_count &&
           a.bar_count == b.bar_count;
  };
  // Neighbouring entries form the spans, so each starts where the last one ended. They include a
  // one-bar span (150 to 151), spans starting in the warm-up, and an end past the 600 bars.
  const std::size_t turns[] = {0, 3, 150, 151, 160, 177, 300, 301, 420, 599, 650};
  for (const PowerReader* kept_reader : {&reader, &finite_reader}) {
    for (const std::size_t start_near : {std::size_t{0}, std::size_t{1}, std::size_t{200}, std::size_t{599},
                                          std::size_t{600}, std::size_t{5000}}) {
      std::size_t near = start_near;
      for (std::size_t k = 0; k + 1 < std::size(turns); ++k) {
        // An end between two bars read from the span's start, the end on a bar, then the end between two
        // bars read from past the span's start.
        for (const bool between : {true, false, true}) {
          const DateTime from = minute(static_cast<int64_t>(turns[k]));
          const DateTime to = between ? half_past(static_cast<int64_t>(turns[k + 1])) : minute(static_cast<int64_t>(turns[k + 1]));
          // The read may change the position it is given, so it works on a copy; `near` moves on
          // only after the end on a bar.
          std::size_t kept = near;
          // The plain reader without a position is the reference for both readers, so this also
          // checks the one that knows its finite start.
          EXPECT_TRUE(same(kept_reader->read(from, to, kept), reader.read(from, to)))
              << (kept_reader == &finite_reader ? "known finite " : "") << start_near << " span " << k
              << (between ? " between" : "");
          if (!between) near = kept;  // the next span starts at this one's end
        }
      }
      EXPECT_EQ(near, std::size(bars));  // the last end lies past the list
    }
    // A kept position behind the span's start, and an end past the list read from a position on the start.
    struct Jump {
      std::size_t near, from, to;
    };
    // The first two start behind the span, by ten bars and by one; the other two start on it and
    // run off the list.
    for (const Jump& j : {Jump{150, 160, 177}, Jump{299, 300, 301}, Jump{420, 420, 650}, Jump{598, 598, 650}}) {
      const DateTime from = minute(static_cast<int64_t>(j.from));
      const DateTime to = minute(static_cast<int64_t>(j.to));
      std::size_t kept = j.near;
      EXPECT_TRUE(same(kept_reader->read(from, to, kept), reader.read(from, to)))
          << (kept_reader == &finite_reader ? "known finite " : "") << j.near << ": " << j.from << "-" << j.to;
    }
  }
}

// A reader over the series' per-bar points reads what the reader over its lists does, span alone or one
// after another, when values are missing or not finite too (a point holds a value exactly where the list's
// is finite), and when told from which bar on every value is finite.
TEST(StrokePowerTest, ReadingsOverThePointsMatchReadingsOverTheLists) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // The two edits act at different stages: a change to the bars comes before the MACD is
    // computed and spreads into it, a change to the series touches just that one value.
    std::function<void(std::vector<AnalysisBar>&)> edit_bars;
    std::function<void(MacdSeries&)> edit_macd;
    bool unordered = false;
  };
  // Generic, so that it serves as the empty edit for both the bars and the series.
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"plain", none, none},
      {"a NaN close", [](std::vector<AnalysisBar>& b) { b[300].close = kNaN; }, none},
      {"an infinite histogram value", none, [](MacdSeries& m) { m.hist[250] = kInf; }},
      {"a NaN DEA", none, [](MacdSeries& m) { m.dea[410] = kNaN; }},
      {"a NaN volume", [](std::vector<AnalysisBar>& b) { b[200].volume = kNaN; }, none},
      {"two bars swapped", [](std::vector<AnalysisBar>& b) { std::swap(b[320].dt, b[321].dt); }, none, true},
  };
  // Bits are compared rather than values so that a NaN matches the same NaN, which == would
  // refuse; a missing value is mapped to 1.
  const auto same = [](const StrokePower& a, const StrokePower& b) {
    auto bits = [](const std::optional<double>& v) { return v ? std::bit_cast<uint64_t>(*v) : 1; };
    return bits(a.avg_volume) == bits(b.avg_volume) && bits(a.positive_area) == bits(b.positive_area) &&
           bits(a.negative_area) == bits(b.negative_area) && bits(a.end_dif) == bits(b.end_dif) &&
           bits(a.end_dea) == bits(b.end_dea) && a.avg_volume.has_value() == b.avg_volume.has_value() &&
           a.status == b.status && a.reason == b.reason && a.finite_count == b.finite_count &&
           a.bar_count == b.bar_count;
  };
  // The edited bars fall inside spans: bar 200 in 177-240, bar 250 in 240-260, bar 300 at the end
  // of 260-300, bar 410 in 405-420. The swapped pair 320 and 321 meets the span 320-325.
  const std::size_t turns[] = {0, 3, 150, 151, 160, 177, 240, 260, 300, 301, 320, 325, 405, 420, 599, 650};
  for (const Case& c : cases) {
    std::vector<AnalysisBar> bars = wavy_bars(600);
    c.edit_bars(bars);
    MacdSeries macd = macd_of_closes(bars);
    c.edit_macd(macd);
    // Built after both edits, so the points and the lists describe the same values.
    const MacdPoints points = macd_points(bars, macd);
    const BarListFacts facts(bars);
    EXPECT_EQ(facts.increasing(), !c.unordered) << c.name;
    // Told where values stay finite only when they do: on the plain list.
    const bool plain = std::string(c.name) == "plain";
    // The largest index means that no finite start is known. For the plain list the second pass
    // gives the real one.
    for (const std::size_t finite_from : {std::size_t(-1), plain ? macd_warmup_index(kMacdSlow) : std::size_t(-1)}) {
      MacdView lists(macd);
      lists.finite_from = finite_from;
      const PowerReader over_lists(bars, lists, facts);
      const PowerReader over_points(bars, points.points.view(), finite_from, facts);
      // Each reader keeps its own position, and the two must stay equal after every span, not just
      // give equal readings.
      std::size_t near_lists = 0, near_points = 0;
      for (std::size_t k = 0; k + 1 < std::size(turns); ++k) {
        const DateTime from = minute(static_cast<int64_t>(turns[k]));
        const DateTime to = minute(static_cast<int64_t>(turns[k + 1]));
        const std::string where = std::string(c.name) + " span " + std::to_string(k);
        EXPECT_TRUE(same(over_points.read(from, to), over_lists.read(from, to))) << where;
        EXPECT_TRUE(same(over_points.read(from, to, near_points), over_lists.read(from, to, near_lists))) << where;
        EXPECT_EQ(near_points, near_lists) << where;
        // With the ends exchanged the start lies after the end, and both readers must still agree.
        EXPECT_TRUE(same(over_points.read(to, from), over_lists.read(to, from))) << where << " backwards";
      }
    }
  }
}

TEST(StrokePowerTest, ReasonsForAnUnavailableReading) {
  // The counts and flags are checked beside the reason because a refused reading can still carry
  // part of its values. `end_dif` stands for DEA as well.
  struct Case {
    const char* name;
    std::function<void(std::vector<AnalysisBar>&)> edit_bars;
    std::function<void(MacdSeries&)> edit_macd;
    DateTime from, to;
    const char* reason;  // nullptr: ready
    std::size_t bar_count, finite_count;
    bool avg_volume, end_dif;
  };
  const auto none = [](auto&) {};
  // A NaN close goes in before the MACD is computed and spoils the values from there on: at bar
  // 100 it leaves no finite bar in 151-170, at bar 200 it leaves that span untouched.
  const auto nan_close_at = [](std::size_t i) {
    return [i](std::vector<AnalysisBar>& b) { b[i].close = kNaN; };
  };
  // Applied to the finished series, so only the value at i is lost: with bar 160 gone, the span
  // 151-170 has 19 finite values of 20.
  const auto nan_hist_at = [](std::size_t i) { return [i](MacdSeries& m) { m.hist[i] = kNaN; }; };
  const DateTime between = *minute(170).add_seconds(30);
  // When several reasons apply, missing coverage wins over the others and warm-up over non-finite.
  // The first finite histogram value is at 145, so the span 131-160 counts 16 finite bars, and
  // 141-170 with bar 147 spoiled counts 26 - 1 = 25. The average volume is absent just in the
  // cases of missing coverage, and the closing values depend on the end bar alone, whatever the
  // start does.
  const Case cases[] = {
      {"inside the warm-up", none, none, minute(10), minute(40), "warmup", 30, 0, true, false},
      {"starting before the warm-up index", none, none, minute(130), minute(160), "warmup", 30, 16, true,
       true},
      {"first bar at the warm-up index", none, none, minute(144), minute(160), nullptr, 16, 16, true, true},
      {"end matches no bar", none, none, minute(150), between, "missing_coverage", 20, 20, false, false},
      {"start matches no bar", none, none, between, minute(190), "missing_coverage", 20, 20, false, true},
      {"from equal to to", none, none, minute(160), minute(160), "missing_coverage", 0, 0, false, true},
      {"from after to", none, none, minute(170), minute(160), "missing_coverage", 0, 0, false, true},
      {"span past the last bar", none, none, minute(290), minute(400), "missing_coverage", 9, 9, false,
       false},
      {"non-finite close before the span", nan_close_at(100), none, minute(150), minute(170), "non_finite",
       20, 0, true, false},
      {"non-finite close after the span", nan_close_at(200), none, minute(150), minute(170), nullptr, 20, 20,
       true, true},
      {"non-finite close, empty span", nan_close_at(100), none, minute(150), minute(150), "missing_coverage",
       0, 0, false, false},
      {"non-finite close, no coverage", nan_close_at(100), none, minute(150), between, "missing_coverage", 20,
       0, false, false},
      {"date-times not increasing", [](std::vector<AnalysisBar>& b) { std::swap(b[20].dt, b[21].dt); }, none,
       minute(150), minute(170), "missing_coverage", 20, 20, false, true},
      {"series shorter than the bars", none, [](MacdSeries& m) { m.hist.pop_back(); }, minute(150),
       minute(170), "missing_coverage", 20, 20, false, true},
      {"non-finite histogram after the warm-up", none, nan_hist_at(160), minute(150), minute(170),
       "non_finite", 20, 19, true, true},
      {"non-finite histogram in a span starting early", none, nan_hist_at(147), minute(140), minute(170),
       "warmup", 30, 25, true, true},
      {"areas that overflow", none,
       [](MacdSeries& m) {
         // The warm-up's NaN values stay as they are. Every value in the span is finite, but two
         // of them already add up to more than a double holds, so the count is full and the
         // reading still refused.
         for (double& h : m.hist) h = std::isnan(h) ? h : 1e308;
       },
       minute(150), minute(170), "non_finite", 20, 20, true, true},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisBar> bars = wavy_bars(300);
    c.edit_bars(bars);
    MacdSeries macd = macd_of_closes(bars);
    c.edit_macd(macd);
    const StrokePower p = stroke_power(bars, macd, c.from, c.to);
    if (c.reason) {
      EXPECT_EQ(p.status, "unavailable") << c.name;
      EXPECT_EQ(p.reason, c.reason) << c.name;
    } else {
      EXPECT_EQ(p.status, "ready") << c.name;
      EXPECT_FALSE(p.reason) << c.name;
    }
    // The areas exist only in a ready reading, unlike the average volume and the closing values.
    EXPECT_EQ(p.positive_area.has_value(), c.reason == nullptr) << c.name;
    EXPECT_EQ(p.negative_area.has_value(), c.reason == nullptr) << c.name;
    EXPECT_EQ(p.bar_count, c.bar_count) << c.name;
    EXPECT_EQ(p.finite_count, c.finite_count) << c.name;
    EXPECT_EQ(p.avg_volume.has_value(), c.avg_volume) << c.name;
    EXPECT_EQ(p.end_dif.has_value(), c.end_dif) << c.name;
    EXPECT_EQ(p.end_dea.has_value(), c.end_dif) << c.name;
  }
}

TEST(BarListFactsTest, StepByStepFactsEqualFreshOnes) {
  // A fixed seed makes the engine's sequence repeat from run to run.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> action(0, 9);
  std::vector<AnalysisBar> bars;
  BarListFacts facts;
  int64_t t = 0;
  for (int k = 0; k < 500; ++k) {
    const int a = action(rng);
    // Actions 0 and 1 remove the last bar, 8 adds a NaN close and 9 a step back in time; on an
    // empty list a removal becomes an append.
    if (a < 2 && !bars.empty()) {
      // `pop` is called while the bar to be removed is still in the list, and `append` only once
      // the new bar is in it. This order belongs to how the two are used.
      facts.pop(bars);
      bars.pop_back();
    } else {
      t += a == 9 ? -3 : 1;  // now and then a step back in time
      bars.push_back(AnalysisBar{1, 1, a == 8 ? kNaN : 1.0, 1, minute(t)});
      facts.append(bars);
    }
    // Comparing with fresh facts after every step also checks that removing a bar takes back what
    // it caused, such as a broken time order or a non-finite close.
    const BarListFacts fresh(bars);
    ASSERT_EQ(facts.increasing(), fresh.increasing()) << k;
    // Runs up to and including the list's size, since n counts the bars in front: 0 asks about
    // none of them, the size about all.
    for (std::size_t n = 0; n <= bars.size(); ++n) {
      ASSERT_EQ(facts.non_finite_close_before(n), fresh.non_finite_close_before(n)) << k << " " << n;
    }
  }
}

}  // namespace
}  // namespace aldergrim
