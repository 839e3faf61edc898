// Consistent chains of two or three levels for signal tests: the finest level is drawn as a zigzag
// (series_builder.hpp) and every coarser level aggregates a fixed number of bars of the level below it
// (multi_level.hpp), so the structure drawn on the finest level shows on the coarser ones as far as
// their bars can resolve it.
//
//   // parent bars of 4 middle bars, middle bars of 4 child bars
//   LevelChain c = zigzag_chain({21, 20, 30, 24, 26}, {16, 640, 96, 48}, {4, 4});
//   detect_level_signals(c.levels);                 // parent, middle, child
//   c.bar_of(0, c.finest.turn_bars[3]);             // the parent bar holding turn 3
//
// Bars are a minute apart from the series builder's start and 0.1 high (half range 0.05).
#pragma once

#include <cstddef>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/stroke.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim::testing {

struct LevelChain {
  std::vector<double> turns;
  Series finest;
  std::vector<std::vector<AnalysisBar>> levels;  // parent first; the last is finest.bars
  std::vector<std::size_t> span;                 // finest bars per bar of each level, parent first

  // Index in levels[level] of the bar holding finest bar `finest_index`.
  std::size_t bar_of(std::size_t level, std::size_t finest_index) const { return finest_index / span[level]; }
  // Turn `turn` as a point: its price on the turning bar's date-time.
  ExtremePoint turn_point(std::size_t turn) const;
  // The same chain with only the first `finest_bars` finest bars (the coarser levels re-aggregated).
  LevelChain truncated(std::size_t finest_bars) const;
};

// `per_parent` lists, parent first, how many bars of the next finer level make one bar of each coarser
// level: {4} gives two levels, {4, 4} three.
LevelChain zigzag_chain(const std::vector<double>& turns, const std::vector<std::size_t>& bars_per_leg,
                        const std::vector<std::size_t>& per_parent);

}  // namespace aldergrim::testing
