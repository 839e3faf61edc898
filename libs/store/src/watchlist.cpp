/*
 * Maintains the watchlist, its order and observed flags, and the history of viewed symbols. New
 * symbols go to the end by taking the highest sort_order plus one. Changes that need several
 * statements run inside write_transaction, and the bool results say whether a watchlist row really
 * changed.
 */
#include "store/watchlist.hpp"

#include <unordered_set>

#include "store/codec.hpp"
#include "store/live_dynamics.hpp"

namespace strovant::store {

namespace {

// Moves the error out of `result`, so call it only on a failed result and do not use that error
// afterwards.
template <typename T>
std::unexpected<StoreError> failed(SqliteResult<T>& result) {
  return std::unexpected(StoreError(std::move(result.error())));
}

constexpr std::string_view kReorderRefusal = "expected every watchlist symbol exactly once";

}  // namespace

// The first symbol gets position 1. A symbol already listed keeps its place, and the result is
// false. It opens no transaction itself, which lets add_watchlist_symbol run it inside one.
StoreResult<bool> insert_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol) {
  auto changed = conn.execute(
      "INSERT INTO watchlist (symbol, sort_order) VALUES (?1, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM "
      "watchlist)) ON CONFLICT (symbol) DO NOTHING",
      symbol_to_sql(symbol));
  if (!changed) return failed(changed);
  return *changed > 0;
}

StoreResult<bool> add_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol) {
  return write_transaction(conn, [&](Connection& c) { return insert_watchlist_symbol(c, symbol); });
}

// Only reads the position and reserves nothing; another insert may take it first.
StoreResult<int64_t> next_watchlist_sort_order(Connection& conn) {
  auto next = conn.query_one("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM watchlist",
                             [](const Row& row) { return row.integer(0); });
  if (!next) return failed(next);
  return *next;
}

// The entry plan and dynamics are deleted even when the symbol was not on the watchlist; the
// result reports only the watchlist row.
StoreResult<bool> remove_watchlist_symbol(Connection& conn, const protocol::Symbol& symbol) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<bool> {
    const std::string text = symbol_to_sql(symbol);
    auto removed = c.execute("DELETE FROM watchlist WHERE symbol = ?1", text);
    if (!removed) return failed(removed);
    auto plan = c.execute("DELETE FROM entry_watch_plans WHERE symbol = ?1", text);
    if (!plan) return failed(plan);
    auto dynamics = delete_entry_watch_dynamics(c, symbol);
    if (!dynamics) return std::unexpected(std::move(dynamics.error()));
    return *removed > 0;
  });
}

// Three checks together prove that the input is a permutation of the list. With A, B and C stored,
// "A, B" fails the count, "A, A, B" fails the distinct check, and "A, B, D" fails when the update
// for D changes no row. That last check comes after A and B were rewritten, so it relies on
// write_transaction to undo them.
StoreResult<void> reorder_watchlist_rows(Connection& conn, std::span<const protocol::Symbol> symbols) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<void> {
    auto listed = c.query_one("SELECT COUNT(*) FROM watchlist", [](const Row& row) { return row.count(0); });
    if (!listed) return failed(listed);
    if (*listed != symbols.size()) return invalid_input(std::string(kReorderRefusal));
    const std::unordered_set<protocol::Symbol> distinct(symbols.begin(), symbols.end());
    if (distinct.size() != symbols.size()) return invalid_input(std::string(kReorderRefusal));
    auto update = c.prepare("UPDATE watchlist SET sort_order = ?1 WHERE symbol = ?2");
    if (!update) return failed(update);
    // Incremented before each use, so positions run from 1 to n without gaps.
    int64_t position = 0;
    for (const protocol::Symbol& symbol : symbols) {
      auto changed = update->execute(++position, symbol_to_sql(symbol));
      if (!changed) return failed(changed);
      if (*changed != 1) return invalid_input(std::string(kReorderRefusal));
    }
    return {};
  });
}

// Observing a symbol that is not listed also adds it at the end; unobserving one never adds a row.
// The WHERE conditions skip rows that already hold the wanted flag, so a repeated call returns
// false.
StoreResult<bool> set_observed(Connection& conn, const protocol::Symbol& symbol, bool observed) {
  auto changed =
      observed ? conn.execute("INSERT INTO watchlist (symbol, sort_order, observed) VALUES (?1, (SELECT "
                              "COALESCE(MAX(sort_order), 0) + 1 FROM watchlist), 1) ON CONFLICT (symbol) DO UPDATE "
                              "SET observed = 1 WHERE watchlist.observed <> 1",
                              symbol_to_sql(symbol))
               : conn.execute("UPDATE watchlist SET observed = 0 WHERE symbol = ?1 AND observed <> 0",
                              symbol_to_sql(symbol));
  if (!changed) return failed(changed);
  return *changed > 0;
}

// A view older than or equal to the stored one changes nothing and still counts as success.
StoreResult<void> upsert_search_view(Connection& conn, const protocol::Symbol& symbol,
                                     const base::DateTime& viewed_at) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<void> {
    // The stored form sorts as time does, so the text comparison keeps the newest view.
    auto done = c.execute(
        "INSERT INTO search_history (symbol, viewed_at) VALUES (?1, ?2) ON CONFLICT (symbol) DO UPDATE SET "
        "viewed_at = excluded.viewed_at WHERE excluded.viewed_at > search_history.viewed_at",
        symbol_to_sql(symbol), timestamp_to_sql(viewed_at));
    if (!done) return failed(done);
    return {};
  });
}

// The symbol breaks ties, so views with the same time come back in a stable order.
StoreResult<std::vector<SearchHistoryRow>> load_search_history(Connection& conn) {
  auto rows = conn.query_all("SELECT symbol, viewed_at FROM search_history ORDER BY viewed_at DESC, symbol",
                             search_history_row);
  if (!rows) return failed(rows);
  return std::move(*rows);
}

// `sql` runs as given without parameters, and its rows must have the shape symbol_row decodes.
StoreResult<std::vector<protocol::Symbol>> query_symbols(Connection& conn, std::string_view sql) {
  auto rows = conn.query_all(sql, symbol_row);
  if (!rows) return failed(rows);
  return std::move(*rows);
}

}  // namespace strovant::store
