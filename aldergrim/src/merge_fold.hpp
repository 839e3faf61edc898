// The inclusion fold of one bar into the last merged bar of a window, shared by `merge_inclusion` (which
// builds a new merged bar) and the Analyzer (which folds into its own last bar in place while no stroke
// names it).
#pragma once

#include "aldergrim/bar.hpp"

namespace aldergrim::detail {

// fold_direction and triple_kind on bars given by their ranges alone (both rules read no more of them),
// for the batch, which keeps the window's last bars in locals.
struct PriceRange {
  double high = 0;
  double low = 0;
};
inline int fold_direction(PriceRange previous, PriceRange last, const AnalysisBar& bar) {
  const bool rising = previous.high < last.high;
  const bool falling = previous.high > last.high;
  if (!rising && !falling) return 0;
  const bool bar_covers = bar.high >= last.high && bar.low <= last.low;
  const bool last_covers = bar.high <= last.high && bar.low >= last.low;
  if (!bar_covers && !last_covers) return 0;
  return rising ? 1 : -1;
}
// 1: fold upwards, -1: downwards, 0: no fold. The direction comes from `previous.high` against
// `last.high`; equal highs (and NaN) never fold, nor a bar that neither contains nor lies inside `last`.
inline int fold_direction(const MergedBar& previous, const MergedBar& last, const AnalysisBar& bar) {
  return fold_direction(PriceRange{previous.high, previous.low}, PriceRange{last.high, last.low}, bar);
}
// 1: top, -1: bottom, 0: neither, on the triple l, m, r: the fractal rule, which the stroke search reads
// through its merged bars' form.
inline int triple_kind(PriceRange l, PriceRange m, PriceRange r) {
  if (m.high > l.high && m.high > r.high && m.low > l.low && m.low > r.low) return 1;
  if (m.low < l.low && m.high < l.high && m.low < r.low && m.high < r.high) return -1;
  return 0;
}

}  // namespace aldergrim::detail
