// The readings kept while a ReadingScope is alive on the thread (see chan/reading_scope.hpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/levels_child.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/observe.hpp"
#include "aldergrim/prebuilt.hpp"
#include "aldergrim/signal_observe.hpp"
#include "protocol/period.hpp"

namespace strovant::chan {

// aldergrim::observe_bars(bars, from, 6).
std::vector<aldergrim::Observation> observe_level_bars(std::span<const aldergrim::AnalysisBar> bars,
                                                       std::optional<base::DateTime> from);

// An Analyzer (min span 6) fed with `bars`: the one kept for equal bars while a scope is alive, else a
// fresh one.
std::shared_ptr<const aldergrim::Analyzer> kept_analyzer(std::span<const aldergrim::AnalysisBar> bars);

// aldergrim::stroke_geometry(*analyzer): the one kept beside the analyzer while a scope is alive and the
// analyzer is one it keeps, else a fresh one. The chart and its nest strip read the chart level's alike.
std::shared_ptr<const aldergrim::StructureGeometry> kept_geometry(
    const std::shared_ptr<const aldergrim::Analyzer>& analyzer);

// The lender of kept analyzers for the engine's readings while a scope is alive (it builds and keeps one
// for bars it has not seen); nullptr outside a scope.
const aldergrim::PrebuiltAnalyzers* kept_analyzers();

// aldergrim::macd_of_closes(bars): the one kept for equal bars while a scope is alive, else a fresh one.
std::shared_ptr<const aldergrim::MacdSeries> kept_macd(std::span<const aldergrim::AnalysisBar> bars);

// The lender of kept MACDs for the engine's readings while a scope is alive; nullptr outside a scope.
const aldergrim::PrebuiltMacds* kept_macds();

// `compute()` (the reading of `level` over `bars`), or the one kept for equal bars. `bars` is read before
// `compute` runs, which may take the list it views.
std::optional<aldergrim::LevelAnalysis> kept_level_analysis(
    protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
    const std::function<std::optional<aldergrim::LevelAnalysis>()>& compute);

// Keeps `analysis` as the reading of `level` over `bars` (what `kept_level_analysis` computes for them)
// while a scope is alive, unless one is kept already; nothing outside a scope.
void keep_level_analysis(protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
                         aldergrim::LevelAnalysis analysis);

// `compute(lists)` (the signals of the chain over `lists`, events dropped), or the one kept for equal lists;
// within a scope `compute` is handed the kept lists equal to `lists`.
aldergrim::SignalSet kept_chain_signals(
    std::span<const std::span<const aldergrim::AnalysisBar>> lists,
    const std::function<aldergrim::SignalSet(std::span<const std::span<const aldergrim::AnalysisBar>>)>& compute);

}  // namespace strovant::chan
