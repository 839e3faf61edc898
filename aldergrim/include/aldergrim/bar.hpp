// The engine's input bar, the merged bar of inclusion merging and the fractal.
//
// A `MergedBar` is immutable once built and shared through `MergedBarRef` between the pending window of an
// Analyzer, committed strokes and fractals; a merge never edits one, it builds a replacement. Shared
// references are safe to copy across threads (the counts are atomic); the bars themselves never change.
#pragma once

#include <memory>
#include <vector>

#include "base/date_time.hpp"

namespace aldergrim {

using strovant::base::DateTime;

// One bar as the caller supplies it, in currency units.
struct AnalysisBar {
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;  // whole shares carried as a double
  DateTime dt;
};

// Invariant: 1 <= members.size() <= 101, members in time order with distinct date-times.
struct MergedBar {
  std::vector<AnalysisBar> members;
  double high = 0;
  double low = 0;
  DateTime dt;  // the member holding the extreme in the merge direction
};

using MergedBarRef = std::shared_ptr<const MergedBar>;

// A top or bottom on three consecutive merged bars.
struct Fractal {
  MergedBarRef left;
  MergedBarRef middle;
  MergedBarRef right;
  double high = 0;   // middle->high
  double low = 0;    // middle->low
  double price = 0;  // high for a top, low for a bottom
  DateTime dt;       // middle->dt
  bool is_top = false;
};

}  // namespace aldergrim
