// Consistent bar series for several periods of one security: every coarser bar is the aggregation of the
// finer bars that make it up, as a vendor's bars are (high the highest high, low the lowest low, close the
// last close, volume the sum, labelled with the date-time of its last finer bar: the end of its bucket).
//
//   using namespace aldergrim::testing;
//   Series child = zigzag({10, 20, 14, 26}, 24);           // a child level ...
//   std::vector<AnalysisBar> parent = aggregate_bars(child.bars, 4);  // ... and its parent, 4 to a bar
//
// `parent_bucket` tells which parent bar a finer bar falls in, so a test can drop the child bars of one
// parent bar (a gap in the finer history) or cut the child history before or after a parent bar.
// `level_chain` builds a whole chain from one fine random walk, parent first, each level cut to its own
// length from the end, as a cache holds more coarse history than fine history.
//
// Everything here is deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"

namespace aldergrim::testing {

// Bars of `per_parent` consecutive finer bars each, from the first; a trailing partial group still makes a
// bar (a bar still forming).
std::vector<AnalysisBar> aggregate_bars(std::span<const AnalysisBar> finer, std::size_t per_parent);

// The position of the parent bar that `finer[index]` falls in, for `aggregate_bars` (finer, per_parent).
constexpr std::size_t parent_bucket(std::size_t index, std::size_t per_parent) {
  return index / per_parent;
}

// A random walk of `count` bars from 100 whose closes move up to `step` (a fraction) a bar, with highs and
// lows up to a quarter of `step` beyond the body.
std::vector<AnalysisBar> fine_walk_bars(std::size_t count, uint64_t seed, double step);

// One level of a chain: how many bars of the finer level make one of its bars, and how many of its bars
// (the latest) to keep.
struct ChainLevel {
  std::size_t per_finer = 1;  // for the finest level: 1
  std::size_t keep = 0;
};

// The bar lists of a chain built from `finest` (the finest level's full history), parent first: `levels` is
// given finest first; each level aggregates the full history of the one before it, then keeps its latest
// `keep` bars.
std::vector<std::vector<AnalysisBar>> level_chain(std::span<const AnalysisBar> finest,
                                                  std::span<const ChainLevel> levels);

}  // namespace aldergrim::testing
