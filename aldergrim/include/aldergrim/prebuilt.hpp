// A caller that already holds an Analyzer fed with a bar list can lend it to the readings that would
// otherwise push the same bars into a fresh one (the level analysis, the level-chain signals without a
// replay), so one view analyses each bar list once.
#pragma once

#include <functional>
#include <span>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/macd.hpp"

namespace aldergrim {

// Answers an Analyzer of min span Analyzer::kDefaultMinSpan fed with exactly `bars` (each pushed once, in
// order, nothing else), or nullptr when it holds none. What it answers stays alive and unchanged until the
// reading that asked returns, which reads it in place or copies it into a result that outlives it.
using PrebuiltAnalyzers = std::function<const Analyzer*(std::span<const AnalysisBar> bars)>;

// Answers `macd_of_closes(bars)` of exactly `bars`, bit for bit, or nullptr when it holds none. What it
// answers stays alive and unchanged until the reading that asked returns, which reads it in place or copies
// it into a result that outlives it. The level analyses and the chain replays of one view read the MACD of
// the same lists many times over.
using PrebuiltMacds = std::function<const MacdSeries*(std::span<const AnalysisBar> bars)>;

}  // namespace aldergrim
