// The inclusion fold of one bar into the last merged bar of a window, shared by `merge_inclusion` (which
// builds a new merged bar) and the Analyzer (which folds into its own last bar in place while no stroke
// names it).
#pragma once

#include <cmath>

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

// std::fmax and std::fmin, answered inline for two numbers (a tie answers the first, as the library
// does); a NaN goes to the library. Folds run on most pushes, and the library call is not inlined.
inline double fold_max(double a, double b) {
  if (b > a) return b;
  if (a >= b) return a;
  return std::fmax(a, b);
}
inline double fold_min(double a, double b) {
  if (b < a) return b;
  if (a <= b) return a;
  return std::fmin(a, b);
}

struct FoldedRange {
  double high = 0;
  double low = 0;
  DateTime dt;
};

// The range of `last` with `bar` folded in: upwards the higher high and higher low, downwards the lower
// of both; the date-time is that of the member holding the extreme in the fold's direction.
inline FoldedRange folded_range(const MergedBar& last, const AnalysisBar& bar, bool rising) {
  if (rising) {
    return {fold_max(last.high, bar.high), fold_max(last.low, bar.low),
            last.high > bar.high ? last.dt : bar.dt};
  }
  return {fold_min(last.high, bar.high), fold_min(last.low, bar.low),
          bar.low > last.low ? last.dt : bar.dt};
}

}  // namespace aldergrim::detail
