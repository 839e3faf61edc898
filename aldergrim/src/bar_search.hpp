// Searches over bars kept in time order: binary searches on date-time and the highest-high / lowest-low
// scans that place stroke ends on raw bars.
//
// The binary searches stay inside the range whatever order the input is in (a caller that breaks the
// time order gets some position in range, never a fault), so data can never make the engine misbehave.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "aldergrim/bar.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim::detail {

inline const DateTime& dt_of(const AnalysisBar& bar) {
  return bar.dt;
}
inline const DateTime& dt_of(const MergedBar& bar) {
  return bar.dt;
}

// The partition point within items[lo, hi), those before lo known to be before and those from hi on not.
template <typename Items, typename Pred>
std::size_t bisect_partition(const Items& items, std::size_t lo, std::size_t hi, Pred& before) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (before(items[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Number of leading items for which `before` holds, for items partitioned by it. The positions sought
// are mostly near the end of a long bar list, so the search gallops in from the back before it bisects.
template <typename Items, typename Pred>
std::size_t partition_from_back(const Items& items, Pred before) {
  std::size_t hi = items.size();  // items[hi, size) are known not to be before
  std::size_t lo = 0;             // items[0, lo) are known to be before
  for (std::size_t step = 1; hi > 0; step *= 2) {
    const std::size_t probe = hi > step ? hi - step : 0;
    if (before(items[probe])) {
      lo = probe + 1;
      break;
    }
    hi = probe;
  }
  return bisect_partition(items, lo, hi, before);
}

// partition_from_back for a point that lies mostly near the front: the search gallops in from the front.
// For items partitioned by `before` both answer the same.
template <typename Items, typename Pred>
std::size_t partition_from_front(const Items& items, Pred before) {
  const std::size_t size = items.size();
  std::size_t lo = 0;     // items[0, lo) are known to be before
  std::size_t hi = size;  // items[hi, size) are known not to be before
  // Probes at 0, 1, 3, 7, ...: a point at 0 or 1 costs one or two.
  for (std::size_t probe = 0; probe < size; probe = 2 * probe + 1) {
    if (!before(items[probe])) {
      hi = probe;
      break;
    }
    lo = probe + 1;
  }
  return bisect_partition(items, lo, hi, before);
}

// Number of leading items with dt < at.
template <typename T>
std::size_t count_before(std::span<const T> items, const DateTime& at) {
  return partition_from_back(items, [&at](const T& x) { return dt_of(x) < at; });
}

// Number of leading items with dt <= at.
template <typename T>
std::size_t count_through(std::span<const T> items, const DateTime& at) {
  return partition_from_back(items, [&at](const T& x) { return !(at < dt_of(x)); });
}

// bars[first, last) clamped to the span; empty when first >= last.
inline std::span<const AnalysisBar> bars_between(std::span<const AnalysisBar> bars, std::size_t first,
                                                 std::size_t last) {
  last = last < bars.size() ? last : bars.size();
  if (first >= last) return {};
  return bars.subspan(first, last - first);
}

// The highest high (`want_high`) or lowest low of `bars`, the earliest bar winning a tie. The first bar
// seeds the search and only a strictly more extreme bar replaces it, so a NaN first bar stays the answer:
// the caller sees a non-finite extreme rather than a silently skipped bar.
// The signal and level scans call this in their inner loops, where carrying the point itself compiles to
// the tighter loop than carrying its position.
inline std::optional<ExtremePoint> extreme_of(std::span<const AnalysisBar> bars, bool want_high) {
  if (bars.empty()) return std::nullopt;
  ExtremePoint best{want_high ? bars[0].high : bars[0].low, bars[0].dt};
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double p = want_high ? bars[i].high : bars[i].low;
    if (want_high ? p > best.price : p < best.price) best = {p, bars[i].dt};
  }
  return best;
}

// stroke_start_holds over bars[first, last), the bars strictly after the stroke's start through `at`.
inline bool start_holds_between(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                                std::size_t first, std::size_t last, const DateTime& at, int mode,
                                double price) {
  const bool up = stroke.direction == Direction::Up;
  const double start = stroke.start.price;
  const std::span<const AnalysisBar> range = bars_between(bars, first, last);
  const AnalysisBar* bar = range.data();
  const AnalysisBar* const end = bar + range.size();
  // Most bars do not break the start: they are passed over one kind at a time, a load and a comparison each.
  for (;; ++bar) {
    if (up) {
      while (bar < end && !(bar->low < start)) ++bar;
    } else {
      while (bar < end && !(bar->high > start)) ++bar;
    }
    if (bar >= end) return true;
    if (bar->dt < at) return false;
    // The bar at `at` itself is the new stroke's own start; it only counts when it also passes `price`.
    if (mode == 1 && bar->dt == at && (up ? bar->low < price : bar->high > price)) return false;
  }
}

}  // namespace aldergrim::detail
