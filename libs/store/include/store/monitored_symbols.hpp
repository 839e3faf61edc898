// The securities the user cares about: the watchlist in display order, the securities still held at a date
// (replayed from the whole trade ledger with its ex-right rows, since there is no positions table), and
// the watchlist securities under active observation.
//
// Opens no transaction: a caller that needs one state of both files wraps the call in read transactions.
#pragma once

#include <unordered_set>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

struct WatchAndHeldSymbols {
  std::vector<protocol::Symbol> watchlist;  // display order
  std::vector<protocol::Symbol> held;       // ascending symbol text
  friend bool operator==(const WatchAndHeldSymbols&, const WatchAndHeldSymbols&) = default;
};

// Fails as a whole on the first failure, a ledger that cannot be replayed included.
StoreResult<WatchAndHeldSymbols> watchlist_and_holding_symbols(Connection& app, Connection& market,
                                                               base::Date as_of);

StoreResult<std::unordered_set<protocol::Symbol>> observed_symbols(Connection& app);

}  // namespace strovant::store
