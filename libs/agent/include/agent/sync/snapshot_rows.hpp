// The row builders the snapshot commands and the assistant's context share: a security's short structure
// state text (cached per symbol until the trade date changes or a newer daily or 30-minute bar arrives),
// the holdings valued with the live quotes, the workbench's stock rows with prices, floating profit and
// texts, the account page's holding rows, search-history entries, fill rows, a day's still active stream
// signals and the symbol of a pasted holding.
//
// Thread contract: the functions taking `AgentState` run with the caller holding the state mutex and read
// the state directly; `active_stream_signals` and `parse_holding_symbol` are pure. A failure of any row
// fails the whole call, so a snapshot is never returned with rows missing.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_snapshot.hpp"
#include "protocol/symbol.hpp"
#include "store/account.hpp"
#include "store/fills.hpp"
#include "store/rows.hpp"
#include "store/stock_rows.hpp"

namespace strovant::agent {

// "30m {label} · 1d {label}" of the symbol's final daily and 30-minute bars; the engine runs only when the
// cached entry is stale.
AgentResult<std::string> structure_state_text(AgentState& state, const protocol::Symbol& symbol);

// The account valued for the trade date with every live quote.
store::StoreResult<store::HoldingsValuation> holdings_with_live_quotes(AgentState& state);

// What one shell snapshot shares across its three lists, so each symbol is priced and described once.
struct WatchRowsContext {
  protocol::MarketClock clock;
  std::unordered_set<protocol::Symbol> observed;
  std::unordered_map<protocol::Symbol, protocol::HoldingDetailRow> holdings;
  std::unordered_map<protocol::Symbol, std::optional<market::LatestPrice>> prices;  // filled as used
  std::unordered_map<protocol::Symbol, std::string> texts;                          // filled as used
};

// The store's rows of one list completed with observed, price, floating profit and summary (rows whose
// highlight is active keep the store's summary).
AgentResult<std::vector<protocol::StockRow>> watch_rows_with_prices(WatchRowsContext& context, AgentState& state,
                                                                    store::StockListKind kind);

// The account page's holding rows; each stored thesis is attached to at most one row.
AgentResult<std::vector<protocol::HoldingView>> holding_rows(
    AgentState& state, std::span<const protocol::HoldingDetailRow> holdings,
    std::map<protocol::Symbol, protocol::PositionThesis> theses);

store::StoreResult<std::vector<protocol::SearchHistoryEntry>> search_history_entries(
    AgentState& state, std::span<const store::SearchHistoryRow> rows,
    const std::unordered_set<protocol::Symbol>& watchlist);

// A fill as listed, with its security's name and price scale.
store::StoreResult<protocol::FillRow> instrument_list_entry(AgentState& state, const store::FillWithPnl& fill);

// The structure signals of one symbol's day that no invalidation in the list ended, in list order.
std::vector<chan::NestSignal> active_stream_signals(std::span<const store::StreamEventRow> events);

// A tradable security from a pasted code: a symbol text of a stock or fund, or six digits whose first
// names the exchange (0-3 Shenzhen, 5, 6, 9 Shanghai). Indices and anything else: none.
std::optional<protocol::Symbol> parse_holding_symbol(std::string_view text);

}  // namespace strovant::agent
