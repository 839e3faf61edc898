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

TEST(AnalyzerSharingTest, AStrokeListLongerThanAPoolChunk) {
  // An up stroke over a rising run longer than the largest chunk of the Analyzer's list pools, committed
  // by a fall; then one line rises back past its end and falls again (strokes built over the pools' room
  // that a copy taken after the first fall shares) while the copy falls on by itself. Provisional bars on
  // the first line reach far past the bar or back through the long stroke's start (rebuilding it, or the
  // strokes on top of it) and are undone by the final bar. Each line reads the same as its final bars
  // pushed once.
  SeriesRandom rng(53);
  std::vector<AnalysisBar> bars = testing::zigzag({10, 20, 14, 26, 18}, 6).bars;
  const auto add = [&bars](double high) {
    bars.push_back(AnalysisBar{
        .high = high, .low = high - 0.5, .close = high - 0.25, .volume = 1000, .dt = testing::bar_time(bars.size())});
  };
  const auto add_run = [&](std::size_t n, double step) {
    for (std::size_t i = 0; i < n; ++i) {
      add(bars.back().high + step);
      if (rng.below(25) == 0) bars.back().low -= 0.3;  // now and then a bar the next one folds into
    }
  };
  add_run(ListPool<MergedId>::kMaxChunk + 800, 0.001);
  add_run(12, -0.6);
  const std::size_t fork = bars.size();
  std::vector<AnalysisBar> falls(bars.begin(), bars.end());
  add_run(400, 0.03);
  add_run(30, -0.5);
  for (std::size_t j = 0; j < 40; ++j) {
    const double high = falls.back().high - (j % 7 == 6 ? -1.2 : 0.7);
    falls.push_back(AnalysisBar{.high = high,
                                .low = high - 0.5,
                                .close = high - 0.25,
                                .volume = 1000,
                                .dt = testing::bar_time(falls.size())});
  }

  Analyzer replaced;
  Analyzer copy;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (rng.below(4) == 0) {
      AnalysisBar early = bars[i];
      (rng.below(2) == 0 ? early.high : early.low) += rng.below(2) == 0 ? 9.0 : -9.0;
      replaced.push_bar(early);
    }
    replaced.push_bar(bars[i]);
    if (i + 1 == fork) {
      ASSERT_FALSE(replaced.strokes().empty());
      EXPECT_GT(replaced.strokes().back().merged.size(), ListPool<MergedId>::kMaxChunk);
      copy = replaced;
    }
  }
  // The long stroke stays under the strokes the rise and the fall built after it.
  ASSERT_GT(replaced.strokes().size(), copy.strokes().size());
  EXPECT_GT(replaced.strokes()[copy.strokes().size() - 1].merged.size(), ListPool<MergedId>::kMaxChunk);
  const std::size_t at_fork = copy.strokes().size();
  for (std::size_t j = fork; j < falls.size(); ++j) copy.push_bar(falls[j]);
  EXPECT_GT(copy.strokes().size(), at_fork);

  Analyzer direct;
  for (const AnalysisBar& b : bars) direct.push_bar(b);
  EXPECT_EQ(testing::analyzer_difference(replaced, direct), "");
  Analyzer copy_direct;
  for (const AnalysisBar& b : falls) copy_direct.push_bar(b);
  EXPECT_EQ(testing::analyzer_difference(copy, copy_direct), "");
}

}  // namespace
}  // namespace aldergrim
