#include "aldergrim/bar.hpp"

#include <algorithm>
#include <cmath>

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
  const bool rising = previous.high < last.high;
  const bool falling = previous.high > last.high;
  // Equal highs give no direction to fold in; NaN fails both tests the same way.
  if (!rising && !falling) return {false, merged_bar_of(bar)};

  const bool bar_covers = bar.high >= last.high && bar.low <= last.low;
  const bool last_covers = bar.high <= last.high && bar.low >= last.low;
  if (!bar_covers && !last_covers) return {false, merged_bar_of(bar)};

  auto merged = std::make_shared<MergedBar>();
  if (rising) {
    merged->high = std::fmax(last.high, bar.high);
    merged->low = std::fmax(last.low, bar.low);
    merged->dt = last.high > bar.high ? last.dt : bar.dt;
  } else {
    merged->high = std::fmin(last.high, bar.high);
    merged->low = std::fmin(last.low, bar.low);
    merged->dt = bar.low > last.low ? last.dt : bar.dt;
  }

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
