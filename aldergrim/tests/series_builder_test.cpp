/*
 * Holds the generated bar series to what they promise. The turns and legs given to zigzag are
 * compared with the strokes it claims, and its bars go through window_of and find_fractals to show
 * that the library's own fractal search finds the same turns. The random and inclusion-run
 * generators are checked for repeatable seeds and for the shape of their bars.
 */
#include "testing/series_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace aldergrim::testing {
namespace {

TEST(SeriesBuilderTest, ZigzagTurnsAreTheOnlyFractals) {
  struct Case {
    std::vector<double> turns;
    std::vector<std::size_t> legs;
    std::size_t tail;
  };
  const Case cases[] = {
      {{10, 20}, {4}, 1},
      {{20, 10, 15}, {5, 4}, 1},
      {{10, 20, 14, 26, 3}, {6, 4, 9, 5}, 3},
      {{10, 20, 14}, {5, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.turns));
    const Series s = zigzag(c.turns, c.legs, {.tail = c.tail});
    ASSERT_EQ(s.turn_bars.size(), c.turns.size());
    const auto window = window_of(s.bars);
    const auto fractals = find_fractals(window.store, window.ids);
    // The last turn is a fractal only when a tail bar follows it.
    const std::size_t expect = c.tail == 0 ? c.turns.size() - 1 : c.turns.size();
    // The first turn is in the count too, so zigzag must lead in with at least one bar before it:
    // a fractal needs a neighbour on both sides.
    ASSERT_EQ(fractals.size(), expect);
    for (std::size_t i = 0; i < expect; ++i) {
      EXPECT_EQ(fractals[i].dt, s.bars[s.turn_bars[i]].dt);
      EXPECT_EQ(fractals[i].price, c.turns[i]);
    }
    // A stroke joins two neighbouring turns that are both fractals: {10, 20, 14} without a tail
    // has two fractals and so one stroke, 10 -> 20.
    ASSERT_EQ(s.strokes.size(), c.turns.size() - (c.tail == 0 ? 2 : 1));
    for (std::size_t i = 0; i < s.strokes.size(); ++i) {
      EXPECT_EQ(s.strokes[i].start.price, c.turns[i]);
      EXPECT_EQ(s.strokes[i].end.price, c.turns[i + 1]);
      EXPECT_EQ(s.strokes[i].direction, c.turns[i + 1] > c.turns[i] ? Direction::Up : Direction::Down);
    }
    for (std::size_t i = 1; i < s.bars.size(); ++i) EXPECT_LT(s.bars[i - 1].dt, s.bars[i].dt);
  }
}

TEST(SeriesBuilderTest, ZigzagRefusesShapesWithoutKnownStrokes) {
  EXPECT_THROW(zigzag({10}, 5), std::invalid_argument);
  EXPECT_THROW(zigzag({10, 20, 30}, 5), std::invalid_argument);  // no turn at 20
  EXPECT_THROW(zigzag({10, 20}, 3), std::invalid_argument);      // too short for a stroke
  EXPECT_THROW(zigzag({10, 10.4}, 5), std::invalid_argument);    // less than a bar's height
}

TEST(SeriesBuilderTest, RandomSeriesAreFixedBySeed) {
  const auto a = random_walk_bars(500, 7, 0.05);
  const auto b = random_walk_bars(500, 7, 0.05);
  const auto c = random_walk_bars(500, 8, 0.05);
  ASSERT_EQ(a.size(), 500u);
  bool differs = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].high, b[i].high);
    EXPECT_EQ(a[i].low, b[i].low);
    EXPECT_LE(a[i].low, a[i].high);
    // One differing high is enough, since two seeds may agree on single bars.
    differs = differs || a[i].high != c[i].high;
  }
  EXPECT_TRUE(differs);

  const auto runs = inclusion_run_bars(400, 150, 3);
  ASSERT_EQ(runs.size(), 400u);
  for (std::size_t i = 151; i < 300; ++i) {
    EXPECT_EQ(runs[i].high, runs[149].high);
    EXPECT_EQ(runs[i].low, runs[149].low);
  }
}

}  // namespace
}  // namespace aldergrim::testing
