#include "aldergrim/analyzer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "testing/series_builder.hpp"
#include "testing/state_compare.hpp"

namespace aldergrim {
namespace {

using testing::analyzer_difference;
using testing::bar_time;
using testing::bars_from_ranges;
using testing::Range;
using testing::Series;
using testing::SeriesRandom;
using testing::zigzag;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Analyzer analyze(const std::vector<AnalysisBar>& bars) {
  Analyzer a;
  for (const AnalysisBar& bar : bars) a.push_bar(bar);
  return a;
}

TEST(AnalyzerTest, ZigzagCommitsOneStrokePerLeg) {
  struct Case {
    std::vector<double> turns;
    std::vector<std::size_t> legs;
    std::size_t tail;
  };
  const Case cases[] = {
      {{10, 20}, {5}, 1},
      {{20, 10}, {4}, 3},
      {{10, 20, 14, 26, 3, 9}, {4, 6, 5, 9, 4}, 2},
      {{50, 40, 45, 30, 60}, {7, 4, 8, 12}, 1},  // later legs run past earlier starts
      {{10, 20, 14}, {5, 5}, 0},                 // the last leg is still unconfirmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.turns));
    const Series s = zigzag(c.turns, c.legs, {.tail = c.tail});
    const Analyzer a = analyze(s.bars);
    ASSERT_EQ(a.strokes().size(), s.strokes.size());
    for (std::size_t i = 0; i < s.strokes.size(); ++i) {
      const AnalyzerStroke& got = a.strokes()[i];
      EXPECT_EQ(got.direction, s.strokes[i].direction);
      EXPECT_EQ(got.start.price, s.strokes[i].start.price);
      EXPECT_EQ(got.start.dt, s.strokes[i].start.dt);
      EXPECT_EQ(got.end.price, s.strokes[i].end.price);
      EXPECT_EQ(got.end.dt, s.strokes[i].end.dt);
      EXPECT_EQ(got.fractals.front().dt, got.start_fractal.dt);
      EXPECT_GE(got.merged.size(), a.min_span());
    }
    // The pending window restarts at the last stroke's end fractal's left bar.
    const AnalyzerStroke& last = a.strokes().back();
    ASSERT_FALSE(a.pending().empty());
    EXPECT_EQ(a.merged(a.pending().front()).dt, a.merged(last.end_fractal.left).dt);

    // Every turn is listed once, except the first stroke's start (and an unconfirmed last turn).
    const auto listed = all_fractals(a);
    const std::size_t confirmed = c.tail == 0 ? c.turns.size() - 1 : c.turns.size();
    ASSERT_EQ(listed.size(), confirmed - 1);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].dt, s.bars[s.turn_bars[i + 1]].dt);
      EXPECT_EQ(listed[i].price, c.turns[i + 1]);
    }
  }
}

TEST(AnalyzerTest, ReadingsAfterTheLastStroke) {
  // Up 10 -> 20 and then a tail of three falling bars.
  const Series s = zigzag({10, 20}, 5, {.tail = 3});
  const Analyzer a = analyze(s.bars);
  ASSERT_EQ(a.strokes().size(), 1u);
  const AnalysisBar& first_tail = s.bars[s.turn_bars[1] + 1];
  const AnalysisBar& last_tail = s.bars.back();

  // The end bar itself (high 20) is not after the end.
  const auto up = forward_extreme(a, Direction::Up);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->dt, first_tail.dt);
  EXPECT_EQ(up->price, first_tail.high);
  const auto down = forward_extreme(a, Direction::Down);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->dt, last_tail.dt);
  EXPECT_EQ(pending_stroke_direction(a), Direction::Down);

  const StrokeStatus st = current_stroke_status(a);
  EXPECT_EQ(st.availability, "available");
  EXPECT_EQ(st.reason, std::nullopt);
  EXPECT_EQ(st.kind, "reverse");
  EXPECT_EQ(st.direction, Direction::Down);
  ASSERT_TRUE(st.last_end);
  EXPECT_EQ(st.last_end->price, 20);
  EXPECT_EQ(st.last_end->dt, s.bars[s.turn_bars[1]].dt);
  EXPECT_EQ(st.last_end->move_from, st.last_end->dt);
  ASSERT_TRUE(st.forward);
  EXPECT_EQ(st.forward->dt, last_tail.dt);
}

TEST(AnalyzerTest, StatusCodes) {
  const Series up = zigzag({10, 20}, 5, {.tail = 2});
  struct Case {
    const char* name;
    std::vector<AnalysisBar> bars;
    std::string availability;
    std::optional<std::string> reason, kind;
    std::optional<Direction> direction;
    bool end_price, forward;
  };
  auto with_tail = [&](std::vector<Range> tail) {
    std::vector<AnalysisBar> bars = up.bars;
    for (const Range& r : tail) {
      bars.push_back(AnalysisBar{
          .high = r.high, .low = r.low, .close = r.low, .volume = 1, .dt = bar_time(bars.size())});
    }
    return bars;
  };
  std::vector<AnalysisBar> inf_top = up.bars;
  inf_top[up.turn_bars[1]].high = kInf;
  const Case cases[] = {
      {"no stroke yet", zigzag({10, 20}, 5, {.tail = 0}).bars, "none", "no_identified_stroke", std::nullopt,
       std::nullopt, false, false},
      {"a high beyond the end extends", with_tail({{21, 19}}), "available", std::nullopt, "extension",
       Direction::Up, true, true},
      {"a NaN bar after the end", with_tail({{kNaN, 18}}), "unavailable", "non_finite", "reverse",
       Direction::Down, true, false},
      {"a NaN bar keeps the kind it found", with_tail({{21, 19}, {kNaN, kNaN}}), "unavailable", "non_finite",
       "extension", Direction::Up, true, false},
      {"an infinite end price", inf_top, "unavailable", "non_finite", "reverse", Direction::Down, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrokeStatus st = current_stroke_status(analyze(c.bars));
    EXPECT_EQ(st.availability, c.availability);
    EXPECT_EQ(st.reason, c.reason);
    EXPECT_EQ(st.kind, c.kind);
    EXPECT_EQ(st.direction, c.direction);
    EXPECT_EQ(st.last_end.has_value(), c.kind.has_value());
    if (st.last_end) {
      EXPECT_EQ(st.last_end->price.has_value(), c.end_price);
    }
    EXPECT_EQ(st.forward.has_value(), c.forward);
  }
}

TEST(AnalyzerTest, NothingBeforeTheFirstStroke) {
  // A bottom with no top beyond it yet: fractals, but no stroke and no readings.
  const Series s = zigzag({10, 20}, 5, {.tail = 0});
  const Analyzer a = analyze(s.bars);
  EXPECT_TRUE(a.strokes().empty());
  EXPECT_EQ(pending_stroke_direction(a), std::nullopt);
  EXPECT_EQ(forward_extreme(a, Direction::Up), std::nullopt);
  EXPECT_EQ(all_fractals(a).size(), 1u);

  // Two bars are never merged, whatever they hold, and seek no stroke.
  const Analyzer two = analyze(bars_from_ranges({{10, 5}, {9, 6}}));
  EXPECT_EQ(two.pending().size(), 2u);
}

TEST(AnalyzerTest, AnEqualDateTimeReplacesTheLastBar) {
  auto bars = bars_from_ranges({{10, 5}, {12, 7}, {13, 6}});
  bars[2].dt = bars[1].dt;
  const Analyzer a = analyze(bars);
  ASSERT_EQ(a.bars().size(), 2u);
  EXPECT_EQ(a.bars()[1].high, 13);
  EXPECT_EQ(analyzer_difference(a, analyze({bars[0], bars[2]})), "");
}

TEST(AnalyzerTest, RebuildingAndCorrectingStrokes) {
  struct Want {
    Direction d;
    double start;
    std::size_t start_bar;
    double end;
    std::size_t end_bar;
  };
  struct Case {
    const char* name;
    std::vector<Range> bars;
    std::vector<Want> strokes;
  };
  const std::vector<Range> up_10_20 = {{12.5, 10.5}, {10.5, 10}, {12.5, 11}, {15, 13},
                                       {17, 15},     {19, 17},   {20, 18},   {19, 16.5}};
  const std::vector<Range> down_30_10 = {{28, 26}, {30, 28}, {27.5, 25}, {24, 21}, {20, 17}, {16, 13}};
  auto join = [](std::vector<Range> a, const std::vector<Range>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // A dip too short for a stroke, then a higher top: the Up stroke now ends there.
      {"a new high moves the last stroke's end to the new top",
       join(up_10_20, {{18.5, 16}, {21, 18}, {23, 20}, {25, 22}, {24, 21}}),
       {{Direction::Up, 10, 1, 25, 11}}},
      // After Down 30->10 and Up 10->20, price breaks below 10 (bar 14) and then spikes to 25 inside a
      // merged bar: the Up stroke's start no longer holds, and both strokes are rebuilt as one Down stroke
      // from 30 to the new low.
      {"a broken start rebuilds the last two strokes as one",
       join(down_30_10, join(up_10_20, {{17, 8}, {25, 7.5}, {18, 9}})),
       {{Direction::Down, 30, 1, 7.5, 15}}},
      // With a single stroke there is nothing to rebuild over: the Down stroke is attached from the
      // spike's high, and the Up stroke's start is moved back onto the low that broke it.
      {"a broken first start is moved onto the breaking low",
       join(up_10_20, {{17, 8}, {25, 7.5}, {16, 7}, {15, 6}, {16, 6.5}}),
       {{Direction::Up, 8, 8, 25, 9}, {Direction::Down, 25, 9, 6, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bars = bars_from_ranges(c.bars);
    const Analyzer a = analyze(bars);
    ASSERT_EQ(a.strokes().size(), c.strokes.size());
    for (std::size_t i = 0; i < c.strokes.size(); ++i) {
      SCOPED_TRACE("stroke " + std::to_string(i));
      const AnalyzerStroke& got = a.strokes()[i];
      const Want& w = c.strokes[i];
      EXPECT_EQ(got.direction, w.d);
      EXPECT_EQ(got.start.price, w.start);
      EXPECT_EQ(got.start.dt, bars[w.start_bar].dt);
      EXPECT_EQ(got.end.price, w.end);
      EXPECT_EQ(got.end.dt, bars[w.end_bar].dt);
    }
  }
}

// A random bar with the same date-time as `bar`: wider, narrower, spiking, NaN or a copy of the range
// before it, so that the push it makes and undoes ranges from nothing to rebuilding strokes.
AnalysisBar forming_variant(const AnalysisBar& bar, const AnalysisBar* before, SeriesRandom& rng,
                            double tick) {
  AnalysisBar v = bar;
  const double mid = bar.low + (bar.high - bar.low) * 0.5;
  const double span = std::isfinite(bar.high - bar.low) ? bar.high - bar.low + 0.01 : 1.0;
  switch (rng.below(8)) {
    case 0:
      v.high = bar.high + span * rng.uniform();
      v.low = bar.low - span * rng.uniform();
      break;
    case 1:
      v.high = bar.high + span * rng.uniform(2, 10);
      break;
    case 2:
      v.low = bar.low - span * rng.uniform(2, 10);
      break;
    case 3:
      v.high = mid + span * 0.1;
      v.low = mid - span * 0.1;
      break;
    case 4:
      (rng.below(2) == 0 ? v.high : v.low) = kNaN;
      break;
    case 5:
      if (before != nullptr) {
        v.high = before->high;
        v.low = before->low;
      }
      break;
    case 6:
      v.high = bar.high + span * rng.uniform(2, 10);
      v.low = bar.low - span * rng.uniform(2, 10);
      break;
    default:
      v.high = bar.high + span * rng.uniform(-1, 1);
      v.low = v.high - span * rng.uniform(0.2, 2);
      break;
  }
  if (tick > 0) {
    v.high = std::round(v.high / tick) * tick;
    v.low = std::round(v.low / tick) * tick;
  }
  v.close = rng.uniform(-1, 1);
  return v;
}

std::string recent_difference(const Analyzer& a, const Analyzer& b) {
  if (a.bars().size() != b.bars().size()) return "bars.size";
  if (a.pending().size() != b.pending().size()) return "pending.size";
  if (a.strokes().size() != b.strokes().size()) return "strokes.size";
  for (std::size_t i = 0; i < a.pending().size(); ++i) {
    const std::string d = testing::merged_difference(a.store(), a.pending()[i], b.store(), b.pending()[i]);
    if (!d.empty()) return "pending[" + std::to_string(i) + "]." + d;
  }
  const std::size_t n = a.strokes().size();
  for (std::size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
    const std::string d = testing::stroke_difference(a.store(), a.strokes()[i], b.store(), b.strokes()[i]);
    if (!d.empty()) return "strokes[" + std::to_string(i) + "]." + d;
  }
  return "";
}

TEST(AnalyzerReplacementTest, ASecondPushOfADateTimeLeavesTheStateOfASinglePush) {
  struct Config {
    uint64_t seed;
    double tick;       // > 0: prices on a grid, so ties are common
    std::size_t runs;  // > 0: inclusion runs of this length
    bool nan_bars;     // some bars of the series itself carry NaN
  };
  const Config configs[] = {
      {1, 0, 0, false},   {2, 0.05, 0, false}, {3, 0.2, 0, false},  {4, 0, 40, false},
      {5, 0.05, 0, true}, {6, 0, 120, true},   {7, 0.1, 15, false}, {8, 0, 0, true},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::vector<AnalysisBar> bars = c.runs > 0 ? testing::inclusion_run_bars(700, c.runs, c.seed)
                                               : testing::random_walk_bars(700, c.seed, c.tick);
    SeriesRandom rng(c.seed * 7919);
    // Engulfing bars: their raw extremes reach past what the merge keeps, which is what moves stroke
    // starts off their fractals and sends strokes through re-anchoring and backward correction.
    for (AnalysisBar& b : bars) {
      if (rng.below(30) == 0) {
        const double span = b.high - b.low;
        b.high += span * rng.uniform(1, 6);
        b.low -= span * rng.uniform(1, 6);
      }
      if (c.nan_bars && rng.below(40) == 0) (rng.below(2) == 0 ? b.high : b.low) = kNaN;
    }
    Analyzer replaced;
    Analyzer direct;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const std::size_t forming = rng.below(4);
      for (std::size_t f = 0; f < forming; ++f) {
        replaced.push_bar(forming_variant(bars[i], i > 0 ? &bars[i - 1] : nullptr, rng, c.tick));
      }
      replaced.push_bar(bars[i]);
      direct.push_bar(bars[i]);
      // The whole state every few bars; in between what a push touches: the pending window and the
      // last strokes (earlier strokes only change along with those).
      if (i % 8 == 0 || i + 1 == bars.size()) {
        ASSERT_EQ(analyzer_difference(replaced, direct), "") << "after bar " << i;
      } else {
        ASSERT_EQ(recent_difference(replaced, direct), "") << "after bar " << i;
      }
    }
    EXPECT_GT(direct.strokes().size(), 10u);
  }
}

// push_bars leaves what bar-by-bar pushes leave, for every reading and for the push after it: over series
// with forming bars (runs of one date-time, of which only the last counts), non-finite and disordered
// bars, pushed whole or in parts whose first bar may replace the last bar of the part before.
TEST(AnalyzerBatchTest, PushingBarsAtOnceLeavesWhatPushingThemOneByOneLeaves) {
  struct Config {
    uint64_t seed;
    double tick;        // > 0: prices on a grid
    std::size_t runs;   // > 0: inclusion runs of this length
    int repeats;        // in n: a bar is followed by forming versions of it (0: none)
    int odd;            // in n: a bar is NaN, infinite or out of time order (0: none)
    std::size_t parts;  // pushed in this many pushes of push_bars
    std::size_t length = 900;
  };
  const Config configs[] = {
      {1, 0, 0, 0, 0, 1},  {2, 0.05, 0, 3, 0, 1}, {3, 0, 40, 4, 0, 3},  {4, 0.2, 0, 2, 25, 4},
      {5, 0, 0, 0, 15, 2}, {6, 0, 60, 5, 40, 1}, {7, 0.1, 15, 3, 0, 7}, {8, 0.01, 0, 6, 0, 2},
      // Runs past the member cap, pushed with no forming bar between: folds at the cap, in place and into
      // bars a stroke names, in long stretches of the batch.
      {9, 0, 120, 0, 0, 2},
      // A batch long enough that its merged bars run past the store's first chunk, with the run's raw bars
      // written ahead block by block and its merged bars into the room of one chunk, then of the next (the
      // run stops where a chunk's room runs out, and the push after it makes more).
      {10, 0, 0, 0, 0, 1, 12'000},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const std::vector<AnalysisBar> base = c.runs > 0 ? testing::inclusion_run_bars(c.length, c.runs, c.seed)
                                                     : testing::random_walk_bars(c.length, c.seed, c.tick);
    SeriesRandom rng(c.seed * 104729);
    std::vector<AnalysisBar> bars;
    for (std::size_t i = 0; i < base.size(); ++i) {
      AnalysisBar b = base[i];
      if (c.odd > 0 && rng.below(c.odd) == 0) {
        switch (rng.below(4)) {
          case 0: b.high = kNaN; break;
          case 1: b.low = -kInf; break;
          case 2: b.high = kInf; break;
          default: b.dt = bar_time(rng.below(base.size())); break;
        }
      }
      const std::size_t forming = c.repeats > 0 && rng.below(c.repeats) == 0 ? 1 + rng.below(3) : 0;
      for (std::size_t f = 0; f < forming; ++f) {
        bars.push_back(forming_variant(b, i > 0 ? &base[i - 1] : nullptr, rng, c.tick));
      }
      bars.push_back(b);
    }
    // The series ends on a run of one date-time, so the batch's last push is a replacing one.
    bars.push_back(forming_variant(bars.back(), nullptr, rng, c.tick));

    Analyzer one;
    for (const AnalysisBar& b : bars) one.push_bar(b);
    Analyzer batch;
    const std::size_t step = (bars.size() + c.parts - 1) / c.parts;
    for (std::size_t from = 0; from < bars.size(); from += step) {
      batch.push_bars(std::span(bars).subspan(from, std::min(step, bars.size() - from)));
    }
    ASSERT_EQ(analyzer_difference(one, batch), "");
    // The same merged bars, by id, and the same report of what the last push edited.
    EXPECT_TRUE(std::ranges::equal(one.pending(), batch.pending()));
    EXPECT_EQ(one.store().merged_count(), batch.store().merged_count());
    if (c.length > 900) {
      EXPECT_GT(batch.store().merged_count(), BarStore::kChunkBars);
    }
    EXPECT_EQ(one.lowest_stroke_edited(), batch.lowest_stroke_edited());
    EXPECT_GT(one.strokes().size(), 10u);
    // The last bar stays replaceable, and a later bar lands on the same state.
    for (int k = 0; k < 6; ++k) {
      const AnalysisBar forming = forming_variant(bars.back(), nullptr, rng, c.tick);
      one.push_bar(forming);
      batch.push_bar(forming);
      ASSERT_EQ(analyzer_difference(one, batch), "") << "after forming push " << k;
      EXPECT_EQ(one.lowest_stroke_edited(), batch.lowest_stroke_edited());
    }
    const AnalysisBar next{bars.back().high * 1.05, bars.back().low * 1.05, 0, 0,
                           bar_time(base.size() + 10)};
    one.push_bar(next);
    batch.push_bars(std::span(&next, 1));
    EXPECT_EQ(analyzer_difference(one, batch), "");
    EXPECT_EQ(one.lowest_stroke_edited(), batch.lowest_stroke_edited());
  }
}

// Data that breaks the time order or holds non-finite prices gives meaningless strokes, never a fault:
// under the sanitizers any out-of-range access would end the test.
TEST(AnalyzerRobustnessTest, DisorderedAndNonFiniteBarsNeverFault) {
  for (uint64_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<AnalysisBar> bars = testing::random_walk_bars(600, seed, 0.05);
    SeriesRandom rng(seed);
    for (AnalysisBar& b : bars) {
      switch (rng.below(12)) {
        case 0:
          b.dt = bar_time(rng.below(600));  // anywhere in time
          break;
        case 1:
          b.high = kInf;
          break;
        case 2:
          b.low = -kInf;
          break;
        case 3:
          b.high = kNaN;
          break;
        default:
          break;
      }
    }
    Analyzer a;
    for (const AnalysisBar& b : bars) {
      a.push_bar(b);
      (void)current_stroke_status(a);
      (void)pending_stroke_direction(a);
      (void)all_fractals(a);
    }
    EXPECT_LE(a.bars().size(), bars.size());
    for (const AnalyzerStroke& s : a.strokes()) EXPECT_GE(s.merged.size(), a.min_span());
  }
}

}  // namespace
}  // namespace aldergrim
