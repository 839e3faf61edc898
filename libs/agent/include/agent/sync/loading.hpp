// What the chart and stock views bring up to date before they read the market cache, and the core-index
// snapshots.
//
// Cheap checks under the state mutex decide whether the vendor must be asked at all (a view reopened on
// the same security asks nothing it already has). Vendor failures are tolerated whenever the cache can
// still serve what the view needs, and returned otherwise. A cold start without any anchored clock and
// without cached bars of the view's period answers the poll's failure, never an empty success.
//
// Thread contract: `ensure_chart_market_data` and `load_stock_market_data` are called without the state
// mutex and block until done; `core_index_snapshots` runs with the caller holding it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "protocol/payload_market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"

namespace strovant::agent {

// The periods a chart of `period` synchronises, in order: 1d and 1w for a weekly chart, 1d for a daily
// one, 1d, 30m, 5m and 1m for a minute chart.
std::span<const protocol::Period> chart_sync_periods(protocol::Period period);

// Makes the cache serve the chart of `symbol` on `period`: a poll when the chart's security changed or
// has no live quote, then the core-index sync (both failures dropped), then the chart's periods. A
// failed history sync is answered only when the cache holds no bar of the chart's own period.
AgentResult<void> ensure_chart_market_data(AgentRuntime& runtime, const protocol::Symbol& symbol,
                                           protocol::Period period);

// Makes the stock view serve `symbol`: live quotes of it and of its board benchmark, its five periods
// and the benchmark's 1d and 30m current, then the forced monitor tick and state_changed(market). Returns
// at once when the day is final and all of it is already there. A vendor failure is answered only when
// no quote of the security can be shown.
AgentResult<void> load_stock_market_data(AgentRuntime& runtime, const protocol::Symbol& symbol);

// The core indices with their display names, in the poll's order.
struct CoreIndexName {
  std::string_view symbol;
  std::string_view name;
};
std::span<const CoreIndexName> core_index_names();

// One snapshot per core index in that order: its live quote, else one from cached daily bars, else none
// with an instrument made from the display name.
store::StoreResult<std::vector<protocol::IndexSnapshot>> core_index_snapshots(AgentState& state);

}  // namespace strovant::agent
