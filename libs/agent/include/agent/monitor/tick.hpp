// The monitor tick: one pass of the alert rules over the monitored symbols, run after every full market
// poll (unforced) and after the history work of a stock load or a background refresh (forced: new bars
// may have arrived, so only then are bars loaded and structure signals looked for).
//
// The monitored symbols are the watchlist in its order, then the symbols held at the trade date, each
// once. Nothing is examined unless the exchange clock stands on the current trade date. All passes run
// in one hold of the state mutex; after its release, a forced tick or one with new alerts announces
// state_changed(personal), and every new alert is delivered in order (webhook, notification, automatic
// review). When a pass fails, the alerts the earlier passes recorded are still delivered (their cards are
// stored and will not be raised again), then the failure is returned.
//
// It takes the state mutex itself; call it without holding it. It never waits on the network.
#pragma once

#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "store/monitored_symbols.hpp"

namespace strovant::agent {

AgentResult<void> run_monitor_tick(AgentRuntime& runtime, bool force);

// The watchlist in its order, then the held symbols, each once (its first place wins).
std::vector<protocol::Symbol> monitored_symbols(const store::WatchAndHeldSymbols& symbols);

}  // namespace strovant::agent
