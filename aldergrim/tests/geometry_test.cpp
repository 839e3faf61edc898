/*
 * Feeds made-up bar series through an Analyzer and checks the StructureGeometry that
 * stroke_geometry derives from it. Several series are drawn through turning prices, so the
 * strokes, centre cores and fractals to expect can be worked out by hand, and the number of bars
 * after the last turn settles whether the last stroke is confirmed. A longer random walk, edited
 * in awkward ways, checks the geometry's readings against separate functions run on the analyzer's
 * own bars. Interval positions and rounding are tested by themselves.
 */
#include "aldergrim/geometry.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

Analyzer analyze(const std::vector<AnalysisBar>& bars) {
  Analyzer a;
  for (const AnalysisBar& b : bars) a.push_bar(b);
  return a;
}

// Two centres: strokes 3-7 with the core [12, 14] (closed by stroke 8 above it), then strokes 8-11 with
// the core [15.5, 16].
const std::vector<double> kTwoCentres = {40, 20, 25, 10, 15, 12, 14, 8, 16, 15, 17, 15.5, 16.5, 15.8};
// One centre, strokes 1-5 with the core [21, 24], left upwards by stroke 5.
const std::vector<double> kOneCentre = {40, 20, 25, 21, 24, 22, 30, 26};

TEST(StrokeGeometryTest, WithoutStrokesThereIsNoMaterial) {
  // Three rising ranges form no stroke, yet each bar still gets a MACD point and counts as
  // pending.
  const StructureGeometry g =
      stroke_geometry(analyze(testing::bars_from_ranges({{10, 9}, {11, 10}, {12, 11}})));
  EXPECT_EQ(g.material, "missing_material");
  EXPECT_TRUE(g.strokes.empty());
  EXPECT_TRUE(g.centres.empty());
  EXPECT_FALSE(g.last_centre || g.previous_centre);
  EXPECT_FALSE(g.core_position || g.range_position);
  EXPECT_FALSE(g.move_power || g.forward_power);
  EXPECT_EQ(g.status.availability, "none");
  EXPECT_EQ(g.macd.points.size(), 3u);
  EXPECT_EQ(g.pending_count, 3u);
  EXPECT_FALSE(g.pending_direction);
}

TEST(StrokeGeometryTest, LastStrokeIsConfirmedOnlyOnceFiveMergedBarsFollowIt) {
  struct Case {
    std::size_t tail;
    bool last_confirmed;
    std::size_t centres;
    std::size_t last_centre_end;
  };
  // Confirmed, the last stroke closes the centre and starts the unfinished record after it.
  const Case cases[] = {{2, false, 1, 6}, {3, true, 2, 7}};
  for (const Case& c : cases) {
    testing::SeriesOptions options;
    options.tail = c.tail;
    // Eight turns give seven strokes. Strokes 1 to 3 run 20-25, 25-21 and 21-24, so the core is
    // [21, 24], from the highest low to the lowest high. Stroke 6 falls from 30 to 26, stays above
    // 24 and so closes the centre once it counts.
    const testing::Series s = testing::zigzag(kOneCentre, 6, options);
    const StructureGeometry g = stroke_geometry(analyze(s.bars));
    EXPECT_EQ(g.material, "ready");
    ASSERT_EQ(g.strokes.size(), 7u) << c.tail;
    for (std::size_t i = 0; i + 1 < g.strokes.size(); ++i) EXPECT_TRUE(g.strokes[i].confirmed) << c.tail;
    // The pending bars number 2 + tail: a tail of 2 makes four, one short of the five needed, and
    // a tail of 3 makes five.
    EXPECT_EQ(g.strokes.back().confirmed, c.last_confirmed) << c.tail;
    ASSERT_EQ(g.centres.size(), c.centres) << c.tail;
    // Members are stroke indices, so one more than the last is the end: 6 for members 1 to 5, 7
    // for the trailing record of stroke 6 alone.
    EXPECT_EQ(g.centres.back().members.back() + 1, c.last_centre_end) << c.tail;
    // This indexes the last valid centre, which need not end the list: with a tail of 3 the
    // one-stroke record after it is passed over.
    ASSERT_TRUE(g.last_centre) << c.tail;
    EXPECT_EQ(g.centres[*g.last_centre].zd, 21);
    EXPECT_EQ(g.centres[*g.last_centre].zg, 24);
    EXPECT_EQ(g.centres[*g.last_centre].entry, 0u);
    EXPECT_EQ(g.centres[*g.last_centre].member_count, 5u);
    EXPECT_FALSE(g.previous_centre) << "a single valid centre has nothing to compare with";
    EXPECT_FALSE(g.core_position || g.range_position);
    EXPECT_EQ(g.pending_count, 2 + c.tail);
  }
}

TEST(StrokeGeometryTest, StrokesCarryRangesAndPower) {
  testing::SeriesOptions options;
  options.half_range = 0.01;
  const testing::Series s = testing::zigzag({10.3, 10.0, 10.126, 10.05}, 6, options);
  const StructureGeometry g = stroke_geometry(analyze(s.bars));
  ASSERT_EQ(g.strokes.size(), 3u);
  struct Want {
    Direction direction;
    double start, end, range;
  };
  // Ranges are rounded to cents while the prices stay as given: 10.126 - 10.0 is 12.6 cents, which
  // rounds to 13 and gives 0.13; 10.126 - 10.05 is 7.6 cents and gives 0.08.
  const Want want[] = {{Direction::Down, 10.3, 10.0, 0.3},
                       {Direction::Up, 10.0, 10.126, 0.13},
                       {Direction::Down, 10.126, 10.05, 0.08}};
  for (std::size_t i = 0; i < 3; ++i) {
    const StrokeGeometry& sg = g.strokes[i];
    EXPECT_EQ(sg.direction, want[i].direction) << i;
    EXPECT_EQ(sg.start_price, want[i].start) << i;
    EXPECT_EQ(sg.end_price, want[i].end) << i;
    EXPECT_EQ(sg.range, want[i].range) << i;
    EXPECT_EQ(sg.high, std::max(want[i].start, want[i].end)) << i;
    EXPECT_EQ(sg.start_at, s.strokes[i].start.dt) << i;
    EXPECT_EQ(sg.end_at, s.strokes[i].end.dt) << i;
    EXPECT_GE(sg.merged_count, 6u) << i;
    // Twenty-odd bars lie inside the MACD warm-up.
    EXPECT_EQ(sg.power.reason, "warmup") << i;
    EXPECT_EQ(sg.power.bar_count, 6u) << i;
  }
}

TEST(StrokeGeometryTest, CentresSideBySideAndTheMoveAfterTheLastStroke) {
  std::vector<std::size_t> legs(kTwoCentres.size() - 1, 10);
  // The long first leg uses up the MACD warm-up, so that the strokes after it have a readable
  // power.
  legs[0] = 150;
  const testing::Series s = testing::zigzag(kTwoCentres, legs);
  const StructureGeometry g = stroke_geometry(analyze(s.bars));
  ASSERT_EQ(g.strokes.size(), 13u);
  ASSERT_TRUE(g.previous_centre && g.last_centre);
  const CentreGeometry& p = g.centres[*g.previous_centre];
  const CentreGeometry& l = g.centres[*g.last_centre];
  // Stroke 8 falls from 16 to 15, above the core's top of 14, so it closes this centre and becomes
  // the first member of the next.
  EXPECT_EQ(p.members, (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  // Stroke 12, falling from 16.5 to 15.8, meets the core [15.5, 16] as well, but is not a member
  // while it is unconfirmed.
  EXPECT_EQ(l.members, (std::vector<std::size_t>{8, 9, 10, 11}));
  EXPECT_EQ(l.entry, 7u);
  // The cores [12, 14] and [15.5, 16] lie apart, the later one higher. The outer ranges, [8, 16]
  // and [15, 17], share 15 to 16, so the two positions differ.
  EXPECT_EQ(g.core_position, "above");
  EXPECT_EQ(g.range_position, "overlap");
  // Past the warm-up every stroke but the first reads its power.
  for (std::size_t i = 1; i < g.strokes.size(); ++i) EXPECT_EQ(g.strokes[i].power.status, "ready") << i;

  // The tail bar heads back up from the last bottom: a reverse move, measured from the last stroke's end.
  EXPECT_EQ(g.status.availability, "available");
  EXPECT_EQ(g.status.kind, "reverse");
  ASSERT_TRUE(g.move_power && g.forward_power);
  EXPECT_EQ(g.move_power->bar_count, 1u);
  EXPECT_EQ(g.forward_power->bar_count, 1u);
  EXPECT_EQ(g.pending_direction, Direction::Up);

  // Fractals from the second-to-last stroke's start on: the bottom it starts from, the top between the last
  // two strokes and the last bottom.
  ASSERT_EQ(g.fractals.size(), 3u);
  const ExtremePoint want[] = {s.strokes[11].start, s.strokes[12].start, s.strokes[12].end};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.fractals[i].dt, want[i].dt) << i;
    EXPECT_EQ(g.fractals[i].price, want[i].price) << i;
    EXPECT_EQ(g.fractals[i].is_top, i == 1) << i;
  }
  EXPECT_EQ(g.fractals[2].confirmed_at, s.bars.back().dt) << "visible once the bar after the bottom is in";

  ASSERT_EQ(g.macd.points.size(), s.bars.size());
  EXPECT_FALSE(g.macd.runs.empty());
}

// The geometry reads its strokes' powers, the MACD points and runs and the recent fractals in one sweep
// each; what it gives must be what the functions of their own give on the same bars, also when a close is
// not finite or the bars are out of time order (the cases where the sweep cannot take the list's facts
// for granted), and when a close is so large that the averages overflow.
TEST(StrokeGeometryTest, SweepsMatchTheReadingsOfTheirOwn) {
  // The fields are compared with ==, so 0 and -0 count as the same, and a NaN on both sides would
  // count as a difference.
  const auto same_power = [](const StrokePower& a, const StrokePower& b) {
    return a.avg_volume == b.avg_volume && a.positive_area == b.positive_area &&
           a.negative_area == b.negative_area && a.end_dif == b.end_dif && a.end_dea == b.end_dea &&
           a.status == b.status && a.reason == b.reason && a.finite_count == b.finite_count &&
           a.bar_count == b.bar_count;
  };
  struct Case {
    const char* name;
    std::size_t at;  // the bar edited
    void (*edit)(std::vector<AnalysisBar>&, std::size_t);
  };
  // The overflow case uses 1.7e308, still finite but close to the largest double of about 1.8e308,
  // so it is the averages that overflow and not the close.
  const Case cases[] = {
      {"plain", 0, [](std::vector<AnalysisBar>&, std::size_t) {}},
      {"a NaN close", 700, [](std::vector<AnalysisBar>& b, std::size_t i) { b[i].close = NAN; }},
      {"a NaN close in the warm-up", 60, [](std::vector<AnalysisBar>& b, std::size_t i) { b[i].close = NAN; }},
      {"an infinite close", 900, [](std::vector<AnalysisBar>& b, std::size_t i) { b[i].close = INFINITY; }},
      {"a close that overflows the averages", 600,
       [](std::vector<AnalysisBar>& b, std::size_t i) { b[i].close = 1.7e308; }},
      {"two bars swapped in time", 800, [](std::vector<AnalysisBar>& b, std::size_t i) { std::swap(b[i].dt, b[i + 1].dt); }},
      {"volumes whose sums depend on their order, some of them -0", 0,
       [](std::vector<AnalysisBar>& b, std::size_t) {
         // Every fifth bar gets -0 and the others values such as 0.100000008 at k = 8. Their
         // floating-point sum can change with the order of adding, and avg_volume is compared
         // exactly.
         for (std::size_t k = 0; k < b.size(); ++k) b[k].volume = k % 5 == 0 ? -0.0 : 0.1 * static_cast<double>(k % 7) + 1e-9 * k;
       }},
  };
  for (const Case& c : cases) {
    std::vector<AnalysisBar> input = testing::random_walk_bars(1500, 7);
    c.edit(input, c.at);
    Analyzer a = analyze(input);
    // Bars and strokes are read back from the analyzer, not taken from the input, so the separate
    // functions see what the geometry was made from.
    const std::vector<AnalysisBar> bars(a.bars().begin(), a.bars().end());
    const std::vector<AnalyzerStroke> strokes(a.strokes().begin(), a.strokes().end());
    std::vector<Fractal> fractals = all_fractals(a);
    const StructureGeometry g = stroke_geometry(a);
    const MacdSeries macd = macd_of_closes(bars);

    ASSERT_EQ(g.strokes.size(), strokes.size()) << c.name;
    // Keeps the loop from passing on next to nothing, and makes the size() - 2 below a valid
    // index.
    ASSERT_GT(strokes.size(), 10u) << c.name;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      // The reference power is looked up by the stroke's date-times, which is where bars out of
      // time order could make the sweep differ.
      EXPECT_TRUE(same_power(g.strokes[i].power, stroke_power(bars, macd, strokes[i].start.dt, strokes[i].end.dt)))
          << c.name << " stroke " << i;
    }
    const MacdPoints want = macd_points(bars, macd);
    ASSERT_EQ(g.macd.points.size(), want.points.size()) << c.name;
    for (std::size_t i = 0; i < want.points.size(); ++i) {
      const MacdPoint& p = g.macd.points[i];
      const MacdPoint& w = want.points[i];
      ASSERT_TRUE(p.dif == w.dif && p.dea == w.dea && p.hist == w.hist && p.dt == w.dt) << c.name << " point " << i;
    }
    // The expected runs come from the reference points, so they do not depend on the geometry's
    // own.
    const HistogramRunList runs = macd_histogram_runs(want.points);
    ASSERT_EQ(g.macd.runs.size(), runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const HistogramRun& r = g.macd.runs[i];
      EXPECT_TRUE(r.count == runs[i].count && r.extreme == runs[i].extreme && r.start_at == runs[i].start_at &&
                  r.end_at == runs[i].end_at && r.extreme_at == runs[i].extreme_at && r.sign == runs[i].sign)
          << c.name << " run " << i;
    }
    // The geometry keeps recent fractals only, so the full list is cut to match; the strict <
    // keeps the one at the stroke's very start.
    std::erase_if(fractals, [&](const Fractal& f) { return f.dt < strokes[strokes.size() - 2].start.dt; });
    ASSERT_EQ(g.fractals.size(), fractals.size()) << c.name;
    for (std::size_t i = 0; i < fractals.size(); ++i) {
      EXPECT_TRUE(g.fractals[i].dt == fractals[i].dt && g.fractals[i].price == fractals[i].price &&
                  g.fractals[i].is_top == fractals[i].is_top)
          << c.name << " fractal " << i;
    }
  }
}

TEST(CentrePositionTest, ComparesThePreviousIntervalWithTheLast) {
  struct Case {
    double p_lo, p_hi, l_lo, l_hi;
    const char* position;
  };
  // The answer places the last interval relative to the previous one: [13, 15] after [10, 12] is
  // above. Sharing just an end, such as 12, is a touch, and an interval lying inside the other
  // counts as an overlap.
  const Case cases[] = {
      {10, 12, 13, 15, "above"}, {13, 15, 10, 12, "below"},   {10, 12, 12, 15, "touch"},
      {12, 15, 10, 12, "touch"}, {10, 12, 11, 15, "overlap"}, {10, 15, 11, 12, "overlap"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centre_position(c.p_lo, c.p_hi, c.l_lo, c.l_hi), c.position)
        << c.p_lo << "," << c.p_hi << " / " << c.l_lo << "," << c.l_hi;
  }
}

// A stroke's range is rounded to cents without the maths library: the rounding matches std::round bit for
// bit at halves, just below them, at signed zeros, at the edge of whole doubles and beyond.
TEST(StrokeGeometryTest, RoundingHalfAwayFromZeroIsTheLibrarys) {
  // The value just below 0.5 would trip floor(v + 0.5): the sum rounds up to 1, where std::round
  // gives 0. From 4503599627370496, which is 2^52, doubles have no fractional part, so the value
  // 0.5 below it is the last positive half.
  const double cases[] = {0.0,
                          -0.0,
                          0.3,
                          -0.3,
                          0.5,
                          -0.5,
                          1.5,
                          2.5,
                          -2.5,
                          std::nextafter(0.5, 0.0),
                          -std::nextafter(0.5, 0.0),
                          1000.4999999999999,
                          12.5 * 100.0,
                          std::fabs(10.126 - 10.0) * 100.0,
                          4503599627370495.5,
                          -4503599627370495.5,
                          4503599627370496.0,
                          9007199254740993.0,
                          1e300,
                          -1e300,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (const double v : cases) {
    const double want = std::round(v);
    const double got = detail::round_half_away(v);
    // Comparing bits tells -0 from 0, as for std::round(-0.3), and lets a NaN match a NaN, neither
    // of which == does.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << v;
  }
}

}  // namespace
}  // namespace aldergrim
