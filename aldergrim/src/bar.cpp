#include "aldergrim/bar.hpp"

#include <algorithm>
#include <cmath>

#include "merge_fold.hpp"
#include "stroke_search.hpp"

namespace aldergrim {

MergedBarRef merged_bar_of(const AnalysisBar& bar) {
  auto merged = std::make_shared<MergedBar>();
  merged->members.push_back(bar);
  merged->high = bar.high;
  merged->low = bar.low;
  merged->dt = bar.dt;
  return merged;
}

MergeResult merge_inclusion(const MergedBar& previous, const MergedBar& last, const AnalysisBar& bar) {
  const int fold = detail::fold_direction(previous, last, bar);
  if (fold == 0) return {false, merged_bar_of(bar)};

  auto merged = std::make_shared<MergedBar>();
  const detail::FoldedRange range = detail::folded_range(last, bar, fold > 0);
  merged->high = range.high;
  merged->low = range.low;
  merged->dt = range.dt;

  // Keeping the first members bounds the cost of a merge over a long sideways run: once the cap is
  // reached the newest member makes way for the next one.
  const std::size_t keep = std::min(last.members.size(), kMaxMergedMembers - 1);
  merged->members.reserve(keep + 1);
  for (std::size_t i = 0; i < keep; ++i) {
    if (last.members[i].dt != bar.dt) merged->members.push_back(last.members[i]);
  }
  merged->members.push_back(bar);
  return {true, std::move(merged)};
}

std::vector<Fractal> find_fractals(std::span<const MergedBarRef> window) {
  std::vector<Fractal> found;
  detail::for_each_fractal(
      window, [&](std::size_t i, bool is_top) { found.push_back(detail::fractal_at(window, i, is_top)); });
  return found;
}

std::vector<AnalysisBar> dedup_bars_by_time(std::span<const AnalysisBar> bars) {
  std::vector<AnalysisBar> kept;
  kept.reserve(bars.size());
  for (const AnalysisBar& bar : bars) {
    if (!kept.empty() && kept.back().dt == bar.dt) {
      kept.back() = bar;
    } else {
      kept.push_back(bar);
    }
  }
  return kept;
}

}  // namespace aldergrim
