// The watchlist (`watchlist` of `app.sqlite`), the user's list of securities in display order, and the
// search history (`search_history`), the last time each security was opened.
//
// Positions (`sort_order`) stay distinct: a new row takes the largest position plus one (1 on an empty list),
// a reorder renumbers the rows 1 to n, and nothing is renumbered when a row goes. Reads order by position,
// then by symbol text. `observed` changes only through `set_observed` (and the entry-watch operations),
// never as a side effect of another write here. A symbol's `viewed_at` only moves forward.
//
// Runs on the caller's application connection; the writes that say so open their own BEGIN IMMEDIATE
// transaction, the others run inside the caller's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The two symbol reads `query_symbols` serves.
inline constexpr std::string_view kWatchlistSymbolsQuery =
    "SELECT symbol FROM watchlist ORDER BY sort_order, symbol";
inline constexpr std::string_view kRecentSearchSymbolsQuery =
    "SELECT symbol FROM search_history ORDER BY viewed_at DESC, symbol";

// Appends `symbol` after the last position; a symbol already listed keeps its place and its `observed`
// flag. True when a row was added. Opens no transaction of its own.
StoreResult<bool> insert_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol);
// `insert_watchlist_symbol` in its own transaction.
StoreResult<bool> add_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol);
// The position a new row would take. Opens no transaction of its own.
StoreResult<int64_t> next_watchlist_sort_order(Connection& conn);
// Removes `symbol` from the watchlist together with its entry-watch plan and the live dynamics of its
// entry-watch alerts (those two even when it was not listed), in one transaction. True when it was listed.
StoreResult<bool> remove_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol);
// Renumbers the watchlist 1..n in the order of `symbols`, which must name every listed symbol exactly once;
// otherwise fails with "expected every watchlist symbol exactly once" and no position changes.
StoreResult<void> reorder_watchlist_rows(Connection& conn, std::span<const protocol::Symbol> symbols);
// Turning observation on lists an unlisted symbol at the end; turning it off never adds or removes a row.
// True when a row was added or changed. A single statement.
StoreResult<bool> set_observed(Connection& conn, const protocol::Symbol& symbol, bool observed);

// Records that `symbol` was opened at `viewed_at`; an earlier or equal time keeps the stored one.
StoreResult<void> upsert_search_view(Connection& conn, const protocol::Symbol& symbol,
                                     const base::DateTime& viewed_at);
// Every search, newest first, then by symbol text.
StoreResult<std::vector<SearchHistoryRow>> load_search_history(Connection& conn);
// The symbols of a parameterless query whose first column is a symbol (one of the queries above), in the
// query's order.
StoreResult<std::vector<protocol::Symbol>> query_symbols(Connection& conn, std::string_view sql);

}  // namespace strovant::store
