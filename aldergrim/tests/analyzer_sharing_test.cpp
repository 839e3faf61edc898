// An Analyzer folds bars into its last merged bar in place and keeps fractals and stroke-start breaks
// from push to push. These tests hold it to what callers rely on: a copy is a snapshot that later pushes
// to either side never change, and long runs that keep one stroke growing read the same as bars pushed
// once each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "testing/series_builder.hpp"
#include "testing/state_compare.hpp"

namespace aldergrim {
namespace {

using testing::SeriesRandom;

// Bars that fold into the last merged bar: inside its range, the date-time of the bar at `index`.
AnalysisBar inside(const AnalysisBar& outer, std::size_t index, SeriesRandom& rng) {
  const double span = outer.high - outer.low;
  AnalysisBar b = outer;
  b.high = outer.high - span * rng.uniform(0.05, 0.4);
  b.low = outer.low + span * rng.uniform(0.05, 0.4);
  b.close = (b.high + b.low) / 2;
  b.dt = testing::bar_time(index);
  return b;
}

TEST(AnalyzerSharingTest, ACopyIsASnapshotThatLaterPushesNeverChange) {
  // Inclusion runs fold bar after bar into one merged bar; copies are taken after provisional bars and
  // after final ones, and each is checked against a fresh Analyzer fed the same pushes.
  for (uint64_t seed : {21u, 22u, 23u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<AnalysisBar> bars = testing::inclusion_run_bars(900, 150, seed);
    SeriesRandom rng(seed * 31);
    Analyzer live;
    std::vector<AnalysisBar> pushed;
    struct Snapshot {
      Analyzer copy;
      std::vector<AnalysisBar> pushes;
    };
    std::vector<Snapshot> snapshots;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (rng.below(3) == 0) {
        const AnalysisBar early = inside(bars[i], i, rng);
        live.push_bar(early);
        pushed.push_back(early);
        if (rng.below(20) == 0) snapshots.push_back({live, pushed});
      }
      live.push_bar(bars[i]);
      pushed.push_back(bars[i]);
      if (rng.below(40) == 0) snapshots.push_back({live, pushed});
    }
    ASSERT_GT(snapshots.size(), 20u);
    for (std::size_t s = 0; s < snapshots.size(); ++s) {
      Analyzer again;
      for (const AnalysisBar& b : snapshots[s].pushes) again.push_bar(b);
      ASSERT_EQ(testing::analyzer_difference(snapshots[s].copy, again), "") << "snapshot " << s;
    }
    // A copy pushed on its own leaves the Analyzer it was copied from as it was.
    Analyzer before = live;
    Analyzer branch = live;
    AnalysisBar next = inside(bars.back(), bars.size() - 1, rng);
    branch.push_bar(next);
    next.dt = testing::bar_time(bars.size());
    branch.push_bar(next);
    EXPECT_EQ(testing::analyzer_difference(live, before), "");
  }
}

TEST(AnalyzerSharingTest, LongRunsReadTheSameWithProvisionalBars) {
  // A stroke that keeps growing over a long run, with runs that fold and provisional bars that reach
  // past the run or back through the last stroke's start, against the final bars pushed once.
  struct Case {
    const char* name;
    double step;         // per bar: > 0 rising, < 0 falling
    std::size_t length;  // bars in the run
  };
  const Case cases[] = {{"rising", 0.01, 3000}, {"falling", -0.01, 3000}, {"slow rise", 0.001, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AnalysisBar> bars = testing::zigzag({10, 20, 14, 26, 18, 30}, 6).bars;
    SeriesRandom rng(97);
    double base = bars.back().low;
    for (std::size_t i = 0; i < c.length; ++i) {
      base += c.step;
      const double low = rng.below(25) == 0 ? base - 0.3 : base;  // now and then a dip the next bar folds
      bars.push_back(AnalysisBar{.high = base + 0.5,
                                 .low = low,
                                 .close = base + 0.25,
                                 .volume = 1000,
                                 .dt = testing::bar_time(bars.size())});
    }
    Analyzer replaced;
    Analyzer direct;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (rng.below(4) == 0) {
        AnalysisBar early = bars[i];
        const double reach = rng.uniform(0, 8);
        (rng.below(2) == 0 ? early.high : early.low) += rng.below(2) == 0 ? reach : -reach;
        replaced.push_bar(early);
      }
      replaced.push_bar(bars[i]);
      direct.push_bar(bars[i]);
      if (i % 64 == 0 || i + 1 == bars.size()) {
        ASSERT_EQ(testing::analyzer_difference(replaced, direct), "") << "after bar " << i;
      }
    }
    EXPECT_GE(direct.strokes().size(), 4u);
  }
}

}  // namespace
}  // namespace aldergrim
