// The watchlist (`watchlist` of `app.sqlite`): the user's list of securities in display order.
//
// Positions (`sort_order`) stay distinct: a new row takes the largest position plus one (1 on an empty list),
// and nothing is renumbered when a row goes. Runs on the caller's application connection, inside the
// caller's transaction when it has one.
#pragma once

#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// Appends `symbol` after the last position; a symbol already listed keeps its place and its `observed`
// flag. True when a row was added. Opens no transaction of its own.
StoreResult<bool> insert_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol);

}  // namespace strovant::store
