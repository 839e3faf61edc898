/*
 * Works out which symbols are on the watchlist, which are currently held, and which are marked as
 * observed. Holdings are derived, not read: the fills are loaded from the app database, grouped by
 * symbol and replayed with the market database at hand.
 */
#include "store/monitored_symbols.hpp"

#include "store/fills.hpp"
#include "store/rows.hpp"
#include "store/watchlist.hpp"

namespace strovant::store {

StoreResult<WatchAndHeldSymbols> watchlist_and_holding_symbols(Connection& app, Connection& market,
                                                               base::Date as_of) {
  WatchAndHeldSymbols out;
  auto watchlist = query_symbols(app, kWatchlistSymbolsQuery);
  if (!watchlist) return std::unexpected(std::move(watchlist.error()));
  out.watchlist = std::move(*watchlist);
  auto fills = load_fills(app, std::nullopt, as_of);
  if (!fills) return std::unexpected(std::move(fills.error()));
  // Symbols order by their text, so the groups come out in the order `held` is given in.
  for (const auto& [symbol, group] : group_fills_by_symbol(std::move(*fills))) {
    // One symbol that fails to replay fails the whole call, so the caller does not get a partial
    // list of holdings.
    auto position = replay_symbol_fills(market, group, as_of);
    if (!position) return std::unexpected(std::move(position.error()));
    // A symbol whose replay ends at 0 shares is left out, even though it has fills.
    if (position->shares > 0) out.held.push_back(symbol);
  }
  return out;
}

StoreResult<std::unordered_set<protocol::Symbol>> observed_symbols(Connection& app) {
  std::unordered_set<protocol::Symbol> out;
  auto stmt = app.prepare("SELECT symbol FROM watchlist WHERE observed = 1");
  if (!stmt) return std::unexpected(StoreError(std::move(stmt.error())));
  auto done = stmt->for_each([&](const Row& row) -> SqliteResult<void> {
    // A symbol that does not convert is returned as an error, not skipped.
    auto symbol = symbol_row(row);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    out.insert(std::move(*symbol));
    return {};
  });
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return out;
}

}  // namespace strovant::store
