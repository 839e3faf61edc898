// The K-line chart of one security on one period: whether the market cache can already serve it, and the
// payload itself — the cached bars, the bar still forming from the live quote, the structure found in
// them, the MACD, the nested-level strip and the quote.
//
// The payload is built in two halves. `read_chart_inputs` takes copies of everything the chart needs from
// the held state (the five bar series, the forming bar, the quote); `build_chart_payload` runs the
// structure analysis on those copies alone, so the engine's work never holds the state mutex and never
// delays the market poll or other commands. `chart_payload` does both, holding the mutex for the first.
//
// Thread contract: `chart_cached_until` and `chart_payload` take the state mutex themselves;
// `read_chart_inputs` runs with the caller holding it; `build_chart_payload` and `merge_bar_run` are pure.
#pragma once

#include <optional>
#include <span>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_chart.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

// True when the cache holds a bar of the symbol and period labelled at or before the newest label that is
// final by the exchange clock (before the day's first final bar: 23:59:59 of the day before the trade
// date, or of the Sunday before its week for 1w). False tells the chart command to wait for a refresh.
AgentResult<bool> chart_cached_until(AgentRuntime& runtime, const protocol::Symbol& symbol, protocol::Period period);

// What the chart is built from, copied out of the state.
struct ChartInputs {
  protocol::Symbol symbol;
  protocol::Period period = protocol::Period::day;
  market::LevelBars bars;                 // all five periods; the chart's own may have been emptied by a gap
  std::optional<protocol::RawBar> forming;  // forward-adjusted
  std::optional<protocol::Quote> quote;
};

// The five forward-adjusted series up to the trade date, the forming bar (kept only when later than the
// newest cached bar; for 1w the week's daily bars folded), and the quote or its daily fallback. A minute
// chart whose forming bar lies beyond missing bars shows the forming bar alone.
AgentResult<ChartInputs> read_chart_inputs(AgentState& state, const protocol::Symbol& symbol,
                                           protocol::Period period);

// The structure, nest strip and quote over the inputs.
protocol::ChartPayload build_chart_payload(const ChartInputs& inputs);

// `read_chart_inputs` under one hold of the state mutex, then `build_chart_payload` without it.
AgentResult<protocol::ChartPayload> chart_payload(AgentRuntime& runtime, const protocol::Symbol& symbol,
                                                  protocol::Period period);

// A run of bars (oldest first) folded into one weekly bar labelled by its last bar: the first open, the
// last close, the extremes, the volume summed (saturating), the amount summed only when every bar has one.
// None for an empty run.
std::optional<protocol::RawBar> merge_bar_run(std::span<const protocol::RawBar> bars);

}  // namespace strovant::agent
