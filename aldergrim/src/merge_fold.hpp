// The inclusion fold of one bar into the last merged bar of a window, shared by `merge_inclusion` (which
// builds a new merged bar) and the Analyzer (which folds into its own last bar in place while no stroke
// names it).
#pragma once

#include "aldergrim/bar.hpp"

namespace aldergrim::detail {

// 1: fold upwards, -1: downwards, 0: no fold. The direction comes from `previous.high` against
// `last.high`; equal highs (and NaN) never fold, nor a bar that neither contains nor lies inside `last`.
inline int fold_direction(const MergedBar& previous, const MergedBar& last, const AnalysisBar& bar) {
  const bool rising = previous.high < last.high;
  const bool falling = previous.high > last.high;
  if (!rising && !falling) return 0;
  const bool bar_covers = bar.high >= last.high && bar.low <= last.low;
  const bool last_covers = bar.high <= last.high && bar.low >= last.low;
  if (!bar_covers && !last_covers) return 0;
  return rising ? 1 : -1;
}

}  // namespace aldergrim::detail
