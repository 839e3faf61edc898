// Internal forms of the level comparisons that share one power reader over the level's bars (building the
// reader's list facts is a pass over every bar, so a batch of comparisons builds it once).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aldergrim/levels.hpp"
#include "aldergrim/levels_compare.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"
#include "aldergrim/prebuilt.hpp"

namespace aldergrim::detail {

PowerMetrics span_metrics(const LevelState& level, const PowerReader& reader, const Span& span);

// `compare_spans` for a pair that the caller chose in one direction.
LevelComparison compare_same_direction(const LevelState& level, const PowerReader& reader,
                                       std::string_view name, const Span& first, const Span& second);

std::optional<CentreDeparture> centre_departure(const LevelState& level, std::span<const Span> path,
                                                std::size_t centre_index);

// `level_comparisons` read through `reader`, which must read the level's own bars and MACD.
LevelComparisonLists level_comparisons(const LevelState& level, const PowerReader& reader);

// The window start of a level with committed strokes read as a child from `window_from`, given the start
// it takes read alone: pulled back to the first stroke ending after `window_from` (to the last stroke at
// the latest). The structure record is a function of its analyzer, bars, MACD and this start.
std::size_t window_start_from(std::span<const AnalyzerStroke> committed, std::size_t alone_start,
                              DateTime window_from);

// `analyze_level_structure(level, window_from)` with the list facts of the level's bars, which the caller
// already holds (a chain reads them for the level's structure and again for its child comparisons), read
// off `analyzer`, an Analyzer fed with the level's bars (the level's own, or one lent for them).
std::expected<void, std::string> analyze_level_structure(LevelState& level, std::optional<DateTime> window_from,
                                                         const BarListFacts& facts, const Analyzer& analyzer);

// Whether two bars in a row share a date-time (the cached levels of a view never do).
bool repeats_a_time(std::span<const AnalysisBar> bars);

// What `prebuilt` lends for exactly `bars`, or nullptr (none lent, or no lender).
const Analyzer* lent_analyzer(std::span<const AnalysisBar> bars, const PrebuiltAnalyzers* prebuilt);
// What `macds` lends for exactly `bars`, or nullptr (none lent, or no lender).
const MacdSeries* lent_macd(std::span<const AnalysisBar> bars, const PrebuiltMacds* macds);

// BarListFacts(bars) for a level's bars, held by `analyzer` and `macd` the MACD of their closes, without a
// pass over the bars where those two already vouch for them.
BarListFacts level_facts(std::span<const AnalysisBar> bars, const Analyzer& analyzer, const MacdSeries& macd);

// `macd_of_closes(bars)`: the one `macds` lends for exactly these bars, else computed.
MacdSeries level_macd(std::span<const AnalysisBar> bars, const PrebuiltMacds* macds);

}  // namespace aldergrim::detail
