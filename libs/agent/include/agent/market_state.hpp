// The market picture as the runtime's code reads it: the market cache, the exchange clock, the live
// quotes and the forming minute bars, all reached through the held state.
//
// These are the forms the runtime uses of the market cache reads (`market/cache.hpp`) and the forming bar
// (`market/bars.hpp`); they build the view of the state those pure cores take, so no caller assembles one
// from copies. Call them with the state lock held; quotes and bars come back as copies.
#pragma once

#include <optional>
#include <span>

#include "agent/error.hpp"
#include "base/date_time.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"

namespace strovant::agent {

struct AgentState;

// What the cache reads see of the state: the market connection, the exchange clock, the live quotes.
market::MarketCacheView market_cache_view(AgentState& state);

// A failed read of the market cache's bars (`market::load_bars`, `market::KeptBars`) as the agent answers it.
AgentError load_bars_error(market::LoadBarsError error);

// The forward-adjusted series of each named period as of `as_of` (`market::load_bars`); a store read or
// an adjustment failure is the error.
AgentResult<market::LevelBars> load_bars(AgentState& state, const protocol::Symbol& symbol,
                                         std::span<const protocol::Period> periods, base::Date as_of);

// The symbol's live quote, none before its first poll.
std::optional<protocol::Quote> live_quote(const AgentState& state, const protocol::Symbol& symbol);

// The forming bar of `period` from the live quote and the minute accumulator.
std::optional<protocol::RawBar> forming_bar_for(const AgentState& state, const protocol::Symbol& symbol,
                                                protocol::Period period);

// The live quote, else one from the cached daily bars at the trade date.
store::StoreResult<std::optional<protocol::Quote>> quote_or_daily_fallback(AgentState& state,
                                                                          const protocol::Symbol& symbol);

// The latest price of a list row.
store::StoreResult<std::optional<market::LatestPrice>> latest_close_pair(AgentState& state,
                                                                        const protocol::Symbol& symbol);

// Whether the daily cache holds the newest final daily bar and the security has factors.
bool daily_history_current(AgentState& state, const protocol::Symbol& symbol);

}  // namespace strovant::agent
