// The engine's input bar, the merged bar of inclusion merging and the fractal.
//
// A `MergedBar` is immutable once built and shared through `MergedBarRef` between the pending window of an
// Analyzer, committed strokes and fractals; a merge never edits one, it builds a replacement. Shared
// references are safe to copy across threads (the counts are atomic); the bars themselves never change.
//
// Every price comparison here is strict unless stated, and a comparison with NaN is false, so a bar with a
// NaN high or low never takes part in an inclusion or a fractal. The functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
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

// The most members a merged bar keeps; past it each merge drops the most recently appended member first.
inline constexpr std::size_t kMaxMergedMembers = 101;

// A merged bar made of `bar` alone.
MergedBarRef merged_bar_of(const AnalysisBar& bar);

struct MergeResult {
  bool replaces_last = false;  // true: `bar` takes the place of `last`; false: append `bar`
  MergedBarRef bar;
};

// Folds `bar` into `last` when one of them contains the other, `previous` and `last` being the last two
// merged bars of a window; otherwise answers a new merged bar of `bar` alone. The direction of the fold
// comes from `previous.high` against `last.high`; equal highs never fold.
MergeResult merge_inclusion(const MergedBar& previous, const MergedBar& last, const AnalysisBar& bar);

// The tops and bottoms on consecutive triples of `window`, in window order, alternating: of a run of
// fractals of one kind only the first is kept.
std::vector<Fractal> find_fractals(std::span<const MergedBarRef> window);

// A copy of `bars` in which, of each run of adjacent bars with equal `dt`, only the last remains.
std::vector<AnalysisBar> dedup_bars_by_time(std::span<const AnalysisBar> bars);

}  // namespace aldergrim
