// Buy and sell signals over a chain of two or three levels of one security, parent first: [1w, 1d, 30m],
// [1d, 30m, 5m], [30m, 5m, 1m] or [5m, 1m].
//
// `detect_level_signals` answers the signals that hold once every bar is in (plain mode) or, given a start
// instant, also replays the lowest level bar by bar and dates the first appearance of every distinct
// signal state (replay mode). In a replay every coarser bar is pushed as soon as the lowest level reaches
// its date-time, so each step sees the levels as they stood at that bar.
//
// The call keeps nothing between invocations and is safe to run on many threads at once; the result owns
// all its records and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/prebuilt.hpp"
#include "aldergrim/signal.hpp"

namespace aldergrim {

// One signal; the variant's index is the signal's tag (0 third buy, 1 first buy, 2 sell), which callers
// rely on.
using SignalPayload = std::variant<ThirdBuySignal, FirstBuySignal, SellSignal>;

// The first appearance of one signal state during a replay.
struct SignalEvent {
  SignalPayload payload;  // the signal as it stood at that step
  DateTime at;            // the lowest-level bar of that step
  uint8_t kind = 0;       // the payload's tag
};

struct SignalSet {
  std::optional<ThirdBuySignal> third_buy;  // on the parent, graded on the lower levels
  std::optional<SellSignal> sell;           // at the middle level's latest standing top
  std::optional<FirstBuySignal> first_buy;  // on the parent, graded on the lower levels
  std::optional<ExtremePoint> middle_last_low;  // the end of the middle level's latest usable down stroke
  // Replay mode only: one entry per distinct (tag, id, state), in order of first appearance. Buy signals
  // in state 0 never appear here.
  std::optional<std::vector<SignalEvent>> events;
};

// What one detector run can reuse from the previous one. The parent-level setups depend on the parent
// level alone, the middle centres on the middle level alone and the middle top divergence on both; each
// is keyed by the bar counts of the levels it depends on (bars are never replaced, so a count names one
// state of a level). A new cache is not valid.
struct DetectorCache {
  bool valid = false;
  std::size_t parent_bar_count = 0;
  std::size_t middle_bar_count = 0;
  std::optional<ThirdBuySetup> third_buy_setup;
  std::optional<SellSetup> sell_setup;
  std::optional<FirstBuySetup> first_buy_setup;
  std::vector<Centre> middle_centres;
  bool middle_top_divergence = false;
};

// The signals of two or three levels, parent first (any other count is a caller's error and stops the
// process). Without `start` the result has no events; with it, every step from the first lowest-level
// bar at or after `start` is examined and the result carries the (possibly empty) event list. Bars of
// equal date-time in a row count once, the last of them. Without `start`, `prebuilt` may lend the Analyzer
// of a level's de-duplicated bars (a replay pushes bar by bar and asks for none), and `macds` the MACD
// of those bars (with or without `start`); the result is the same either way.
SignalSet detect_level_signals(std::span<const std::vector<AnalysisBar>> levels,
                               std::optional<DateTime> start = std::nullopt,
                               const PrebuiltAnalyzers* prebuilt = nullptr, const PrebuiltMacds* macds = nullptr);

// `detect_level_signals(levels, start)` over three levels, with `replay_buy_signals` over its last two
// from the same start: the two replays push those levels' bars alike, so one replay serves both (the
// nest alerts read both of the [30m, 5m, 1m] chain).
struct ChainReplay {
  SignalSet signals;                   // detect_level_signals(levels, start)
  std::vector<SignalEvent> lower_buys;  // replay_buy_signals(levels[1 ..], start)
};
// Any other count than three levels is a caller's error and stops the process.
ChainReplay replay_chain_with_lower_buys(std::span<const std::vector<AnalysisBar>> levels, DateTime start);

// What such a replay read of its two coarser levels alone (their centres, setups, the middle level's side of
// a sell), by their bar counts, for a caller that replays a chain again and again whose coarser levels
// mostly stay as they were (the forced monitor tick after 1m writes). Each of those readings is a function
// of the bars pushed to those levels so far, so while the two levels' bars are the kept ones (to the bit)
// the next replay takes what the last one read at the same counts; other bars start it afresh.
class ChainReplayKeep {
 public:
  ChainReplayKeep();
  ~ChainReplayKeep();
  ChainReplayKeep(ChainReplayKeep&&) noexcept;
  ChainReplayKeep& operator=(ChainReplayKeep&&) noexcept;

  struct Kept;

 private:
  friend ChainReplay replay_chain_with_lower_buys(std::span<const std::vector<AnalysisBar>> levels, DateTime start,
                                                  ChainReplayKeep& keep);
  std::unique_ptr<Kept> kept_;
};

// The same answer, reading and refreshing `keep`.
ChainReplay replay_chain_with_lower_buys(std::span<const std::vector<AnalysisBar>> levels, DateTime start,
                                         ChainReplayKeep& keep);

// `detect_level_signals(levels)` without `start`, over bar lists the caller keeps where they are.
SignalSet detect_viewed_level_signals(std::span<const std::span<const AnalysisBar>> levels,
                                      const PrebuiltAnalyzers* prebuilt = nullptr,
                                      const PrebuiltMacds* macds = nullptr);

// One detector run over the levels as they stand (as many as the shorter list holds, two or three),
// reusing and refreshing `cache`. The result has no events.
SignalSet run_signal_detectors(std::span<const Analyzer> analyzers, std::span<const MacdSeries> macds,
                               DetectorCache& cache);

// Pushes the bars of the first `parent_levels` levels from each level's cursor on while they are dated
// at or before `cut` (all of them without one), moving the cursors past them.
void advance_parent_levels(std::span<const std::vector<AnalysisBar>> levels, std::size_t parent_levels,
                           std::span<Analyzer> analyzers, std::span<std::size_t> cursors,
                           std::optional<DateTime> cut);

}  // namespace aldergrim
