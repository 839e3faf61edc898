/*
 * Connects the agent's shared state to the market library's lookups for bars, quotes and closing
 * prices. Most calls pass the database, market clock and live quotes on as one view, and library
 * errors from bar loading are turned into agent errors. Nothing here takes the state lock, so a
 * caller sharing the state must hold it for the whole call.
 */
#include "agent/market_state.hpp"

#include <variant>

#include "agent/runtime.hpp"
#include "market/bars.hpp"

namespace strovant::agent {

market::MarketCacheView market_cache_view(AgentState& state) {
  return market::MarketCacheView{state.market_db, state.market_clock, state.live_quotes};
}

AgentResult<market::LevelBars> load_bars(AgentState& state, const protocol::Symbol& symbol,
                                         std::span<const protocol::Period> periods, base::Date as_of) {
  auto bars = market::load_bars(market_cache_view(state), symbol, periods, as_of);
  if (!bars) return std::unexpected(load_bars_error(std::move(bars.error())));
  return std::move(*bars);
}

// One generic lambda serves each alternative of the variant, so a new error kind needs a matching
// AgentError constructor before this compiles.
AgentError load_bars_error(market::LoadBarsError error) {
  return std::visit([](auto& e) { return AgentError(std::move(e)); }, error);
}

// Looks only in memory and returns a copy, which stays usable after the caller releases the state
// lock.
std::optional<protocol::Quote> live_quote(const AgentState& state, const protocol::Symbol& symbol) {
  auto it = state.live_quotes.find(symbol);
  if (it == state.live_quotes.end()) return std::nullopt;
  return it->second;
}

std::optional<protocol::RawBar> forming_bar_for(const AgentState& state, const protocol::Symbol& symbol,
                                                protocol::Period period) {
  return market::forming_bar_for(state.live_quotes, state.minute_accumulators, state.market_clock, symbol, period);
}

store::StoreResult<std::optional<protocol::Quote>> quote_or_daily_fallback(AgentState& state,
                                                                          const protocol::Symbol& symbol) {
  return market::quote_or_daily_fallback(market_cache_view(state), symbol);
}

store::StoreResult<std::optional<market::LatestPrice>> latest_close_pair(AgentState& state,
                                                                        const protocol::Symbol& symbol) {
  return market::latest_close_pair(market_cache_view(state), symbol);
}

// The live quotes are not passed, so a fresh quote alone cannot make the history count as current.
bool daily_history_current(AgentState& state, const protocol::Symbol& symbol) {
  return market::daily_history_current(state.market_db, symbol, state.market_clock);
}

}  // namespace strovant::agent
