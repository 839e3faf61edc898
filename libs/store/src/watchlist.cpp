#include "store/watchlist.hpp"

#include "store/codec.hpp"

namespace strovant::store {

StoreResult<bool> insert_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol) {
  auto changed = conn.execute(
      "INSERT INTO watchlist (symbol, sort_order) VALUES (?1, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM "
      "watchlist)) ON CONFLICT (symbol) DO NOTHING",
      symbol_to_sql(symbol));
  if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
  return *changed > 0;
}

}  // namespace strovant::store
