// The structure the K-line chart draws over one symbol's candles on one level: fractals, strokes, the
// move after the last stroke, the centres, buy and sell markers and the MACD, all prices scaled by the
// symbol's price scale. The quote and the nested-level strip are left for the chart command to add.
//
// The bar still forming takes the place of the stored bar with its label for the stroke structure; the
// markers always come from the stored bars alone, so a marker never rests on a bar that may still change.
//
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "base/date_time.hpp"
#include "chan/nest_candidates.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_chart.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// `records` may hold bars of other symbols and levels; `nest` the level's candidates, when computed. The
// level's beyond-zd points over its stored bars give its 3S markers and class its sell candidate.
protocol::ChartPayload build_chart_structure(const protocol::Symbol& symbol, protocol::Period level,
                                             std::span<const protocol::RawBar> records,
                                             const protocol::RawBar* forming, const LevelNestSignals* nest);
// The same with the stored bars' engine bars given (those of `symbol` and `level` in `records`, as
// EngineLevels forms them).
protocol::ChartPayload build_chart_structure(const protocol::Symbol& symbol, protocol::Period level,
                                             std::span<const protocol::RawBar> records,
                                             const protocol::RawBar* forming, const LevelNestSignals* nest,
                                             const std::vector<aldergrim::AnalysisBar>& stored);

// The label of the bar of `bars` (ascending) that holds `target` on `level` and whose range holds
// `price`: the first bar at or after the target, in the same ISO week (1w), on the same date (1d), or
// less than one bar length later (30m, 5m, 1m).
std::optional<base::DateTime> align_bar_time(std::span<const aldergrim::AnalysisBar> bars, protocol::Period level,
                                             const base::DateTime& target, double price);

}  // namespace strovant::chan
