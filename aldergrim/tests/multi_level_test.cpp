/*
 * Checks that coarse bars built from finer ones keep the finer bars' highs, lows, volumes, closes
 * and date-times. One test recomputes each parent bar from its children; the other builds a chain
 * of levels, coarsest first, and finds each covered parent's extremes again in the next finer
 * level.
 */
#include "testing/multi_level.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "aldergrim/levels.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim::testing {
namespace {

TEST(MultiLevelTest, ParentBarsAreTheirChildBarsAggregated) {
  const std::vector<AnalysisBar> child = random_walk_bars(10, 5);
  const std::vector<AnalysisBar> parent = aggregate_bars(child, 4);
  ASSERT_EQ(parent.size(), 3u);  // the last one still forming, from two bars
  for (std::size_t p = 0; p < parent.size(); ++p) {
    double high = child[4 * p].high, low = child[4 * p].low, volume = 0;
    std::size_t last = 4 * p;
    // The size check ends the last parent early: of ten children, parents 0 and 1 take bars 0-3
    // and 4-7, parent 2 only bars 8 and 9.
    for (std::size_t i = 4 * p; i < child.size() && parent_bucket(i, 4) == p; ++i) {
      high = std::max(high, child[i].high);
      low = std::min(low, child[i].low);
      volume += child[i].volume;
      last = i;
    }
    EXPECT_EQ(parent[p].high, high);
    EXPECT_EQ(parent[p].low, low);
    EXPECT_EQ(parent[p].volume, volume);
    EXPECT_EQ(parent[p].close, child[last].close);
    EXPECT_EQ(parent[p].dt, child[last].dt);
  }
}

TEST(MultiLevelTest, ChainLevelsCoverTheirParentsLatestBars) {
  const std::vector<AnalysisBar> fine = fine_walk_bars(3000, 9, 0.002);
  const ChainLevel chain[] = {{1, 500}, {5, 200}, {6, 100}};
  const auto levels = level_chain(fine, chain);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].size(), 100u);
  EXPECT_EQ(levels[1].size(), 200u);
  EXPECT_EQ(levels[2].size(), 500u);
  // Every parent bar the child covers whole is the child's extremes over that bar.
  for (std::size_t level = 0; level + 1 < levels.size(); ++level) {
    const auto& parent = levels[level];
    const auto& child = levels[level + 1];
    for (std::size_t p = 1; p < parent.size(); ++p) {
      // The child covers parent p whole only if it starts no later than the end of parent p - 1,
      // which is why the loop starts at 1.
      if (parent[p - 1].dt < child.front().dt) continue;
      SCOPED_TRACE(p);
      EXPECT_EQ(finer_extreme_in_bar(parent, child, parent[p].dt, true)->price, parent[p].high);
      EXPECT_EQ(finer_extreme_in_bar(parent, child, parent[p].dt, false)->price, parent[p].low);
    }
    EXPECT_EQ(parent.back().dt, child.back().dt);
  }
}

}  // namespace
}  // namespace aldergrim::testing
