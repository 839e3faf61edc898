// Binary searches on date-time over bars and merged bars kept in time order.
//
// The searches stay inside the range whatever order the input is in (a caller that breaks the time
// order gets some position in range, never a fault), so data can never make the engine misbehave.
#pragma once

#include <cstddef>
#include <span>

#include "aldergrim/bar.hpp"

namespace aldergrim::detail {

inline const DateTime& dt_of(const AnalysisBar& bar) {
  return bar.dt;
}
inline const DateTime& dt_of(const MergedBarRef& bar) {
  return bar->dt;
}

// Number of leading elements with dt < at.
template <typename T>
std::size_t count_before(std::span<const T> items, const DateTime& at) {
  std::size_t lo = 0;
  std::size_t hi = items.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (dt_of(items[mid]) < at) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Number of leading elements with dt <= at.
template <typename T>
std::size_t count_through(std::span<const T> items, const DateTime& at) {
  std::size_t lo = 0;
  std::size_t hi = items.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (!(at < dt_of(items[mid]))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace aldergrim::detail
