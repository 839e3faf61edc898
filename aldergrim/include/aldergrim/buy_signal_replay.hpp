// The buy signals of a chain of two or three levels, replayed bar by bar: for a caller that reports the
// chain head's first and third buys alone (the [5m, 1m] nest of the alert engine).
//
// The replay is that of `detect_level_signals` with a start: the lowest level is pushed bar by bar, every
// coarser bar as soon as the lowest level reaches its date-time, and every step from the first lowest-level
// bar at or after the start is examined. The events are that replay's third-buy and first-buy events, in
// the same order; the sell detector, and the middle level's centres and top divergence that only it reads,
// are not run.
//
// Keeps nothing between calls; safe on many threads at once.
#pragma once

#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/signal_observe.hpp"

namespace aldergrim {

// Two or three levels, parent first (any other count is a caller's error and stops the process).
std::vector<SignalEvent> replay_buy_signals(std::span<const std::vector<AnalysisBar>> levels, DateTime start);

}  // namespace aldergrim
