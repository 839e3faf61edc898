// The market poll: the one request that refreshes the back end's picture of the whole market — the exchange
// clock with its trade date and the two exchanges' states, and the live quotes of the core indices, the
// stock and chart in view and every watched or held security — folded into the runtime's state.
//
// One poll is one quote request of at most 80 entries: "marketStat", sh000001, then the poll symbols.
// When more are watched or held than fit, a window of them moves on every five seconds. A reply is
// accepted unless it is stale by the anchored clock; accepting it re-anchors the runtime clock where the
// rules say so, starts a new day's caches on a trade-date change, stores the clock and the quotes, runs
// the monitor tick and announces state_changed(market). Memory changes only after the writes it stands
// for commit: a failed day's write leaves the day's caches, the anchor and the clock as they were, and a
// failed instrument write leaves the live quotes as they were.
//
// Thread contract: `poll_market`, `poll_market_logged` and `repoll_market` are called without the state
// mutex and take the market-refresh lock for the whole poll, so polls never overlap. `quote_poll_symbols`
// and `upsert_instruments_from_quotes` run with the state mutex held by the caller.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"

namespace strovant::agent {

// One poll. `now` is the time a scheduled poll was due; none for the first poll, a poll after a clock
// jump and the polls of the chart and stock paths. Answers the clock now stored (the stored one when the
// poll was skipped or its reply was stale).
AgentResult<protocol::MarketClock> poll_market(AgentRuntime& runtime, std::optional<base::DateTime> now);

// The poll with its failure written to standard error as "Strovant market poll: {}".
void poll_market_logged(AgentRuntime& runtime, std::optional<base::DateTime> now);

// Drops the clock anchor, signals the clock watch, then polls (unscheduled), which anchors anew.
void repoll_market(AgentRuntime& runtime);

// The symbols of one poll: the core indices, the stock and chart in view, then the watched and held
// symbols (each once), cut to a window rotating every five seconds of the runtime clock when more than
// 79 symbols would go.
store::StoreResult<std::vector<protocol::Symbol>> quote_poll_symbols(const AgentRuntime& runtime, AgentState& state);

// Stores the quotes of one reply that are not stamped after the stored clock and not older than the held
// quote of their symbol: their instruments in the market cache first, then the live quotes.
AgentResult<void> upsert_instruments_from_quotes(AgentState& state, std::span<const protocol::Quote> quotes);

}  // namespace strovant::agent
