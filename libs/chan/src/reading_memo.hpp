// The readings kept while a ReadingScope is alive on the thread (see chan/reading_scope.hpp).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/levels_child.hpp"
#include "aldergrim/observe.hpp"
#include "aldergrim/signal_observe.hpp"
#include "protocol/period.hpp"

namespace strovant::chan {

// aldergrim::observe_bars(bars, from, 6).
std::vector<aldergrim::Observation> observe_level_bars(std::span<const aldergrim::AnalysisBar> bars,
                                                       std::optional<base::DateTime> from);

// `compute()` (the reading of `level` over `bars`), or the one kept for equal bars. `bars` is read before
// `compute` runs, which may take the list it views.
std::optional<aldergrim::LevelAnalysis> kept_level_analysis(
    protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
    const std::function<std::optional<aldergrim::LevelAnalysis>()>& compute);

// `compute()` (the signals of the chain over `lists`, events dropped), or the one kept for equal lists.
aldergrim::SignalSet kept_chain_signals(std::span<const std::vector<aldergrim::AnalysisBar>> lists,
                                        const std::function<aldergrim::SignalSet()>& compute);

}  // namespace strovant::chan
