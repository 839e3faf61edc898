/*
 * Keeps the stock selection index in SQLite: a universe table with one snapshot of quotes, a
 * feature table of signals per symbol and period, and a small key/value table for its bookkeeping.
 * The replace functions do their work inside a write_transaction, and replacing the universe also
 * prunes features of symbols that left it. The stored indexed count is separate state that neither
 * replace function updates, so a caller that changes the features must set it as well. SQLite
 * failures are returned to the caller as StoreError.
 */
#include "store/selection_index.hpp"

#include <string>

#include "base/number_text.hpp"
#include "store/codec.hpp"

namespace strovant::store {

namespace {

// Turns a SQLite result into a store result, moving the value or wrapping the error, so a query
// can be returned in one expression.
template <typename T>
StoreResult<T> lift(SqliteResult<T> result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  return std::move(*result);
}

// A missing key gives an empty optional, not an error. Row::text accepts only a text column, so a
// stored NULL fails instead of reading as missing.
StoreResult<std::optional<std::string>> meta_value(Connection& market, std::string_view key) {
  return lift(market.query_optional(
      "SELECT value FROM selection_meta WHERE key = ?1", [](const Row& row) { return row.text(0); }, key));
}

// The upsert lets the first write and later ones share one path; ON CONFLICT (key) needs a unique
// constraint on that column.
StoreResult<void> set_meta_value(Connection& market, std::string_view key, const std::string& value) {
  auto done = market.execute(
      "INSERT INTO selection_meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = "
      "excluded.value",
      key, value);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

// COUNT results are never negative; read one below 1 as 0 all the same.
StoreResult<uint64_t> count_of(Connection& market, std::string_view sql) {
  auto counted = market.query_one(sql, [](const Row& row) { return row.integer(0); });
  if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
  return *counted < 1 ? uint64_t{0} : static_cast<uint64_t>(*counted);
}

}  // namespace

// Largest amount first; the symbol breaks ties, so equal amounts come back in the same order on
// each load.
StoreResult<std::vector<UniverseRow>> load_selection_universe(Connection& market) {
  return lift(market.query_all(
      "SELECT symbol, name, price_scale, last_scaled, previous_close_scaled, amount_cents, "
      "float_market_value_cents, exchange_at FROM selection_universe ORDER BY amount_cents DESC, symbol ASC",
      universe_row));
}

// The query has no ORDER BY, so callers must not rely on the order of the rows.
StoreResult<std::vector<SelectionFeatureRow>> load_selection_features(Connection& market) {
  return lift(market.query_all(
      "SELECT symbol, period, signal, stage, label, defense_price_scaled, as_of_dt FROM selection_features",
      selection_feature_row));
}

// Prefers the stored count. A missing value, or text that does not parse as an unsigned integer,
// falls back to counting the feature table, where a symbol with rows for two periods counts once.
// A failed read of the stored value is returned and does not fall back.
StoreResult<uint64_t> selection_indexed_count(Connection& market) {
  auto stored = meta_value(market, "indexed_count");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (auto count = base::parse_integer<uint64_t>(**stored)) return *count;
  }
  return count_of(market, "SELECT COUNT(DISTINCT symbol) FROM selection_features");
}

StoreResult<std::optional<base::DateTime>> selection_last_synced_at(Connection& market) {
  auto stored = meta_value(market, "last_synced_at");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  return base::DateTime::parse_iso(**stored);
}

StoreResult<uint64_t> selection_universe_count(Connection& market) {
  return count_of(market, "SELECT COUNT(*) FROM selection_universe");
}

// Replaces the whole table, so rows must hold the complete universe. An empty span empties it, and
// the last step then removes the features too.
StoreResult<void> replace_selection_universe(Connection& market, std::span<const UniverseRow> rows) {
  return write_transaction(market, [&](Connection& conn) -> StoreResult<void> {
    if (auto done = conn.execute("DELETE FROM selection_universe"); !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    // Compiled once and run again for each row.
    auto insert = conn.prepare(
        "INSERT INTO selection_universe (symbol, name, price_scale, last_scaled, previous_close_scaled, "
        "amount_cents, float_market_value_cents, exchange_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return std::unexpected(StoreError(std::move(insert.error())));
    for (const UniverseRow& row : rows) {
      // A scale beyond int64 turns negative here and is refused by the table's CHECK.
      auto done = insert->execute(symbol_to_sql(row.symbol), row.name, static_cast<int64_t>(row.price_scale),
                                  row.last_scaled, row.previous_close_scaled, row.amount_cents,
                                  row.float_market_value_cents, timestamp_to_sql(row.exchange_at));
      if (!done) return std::unexpected(StoreError(std::move(done.error())));
    }
    // Has to run after the inserts: before them the universe table is empty, and this would delete
    // the features of symbols that are staying.
    if (auto done = conn.execute(
            "DELETE FROM selection_features WHERE symbol NOT IN (SELECT symbol FROM selection_universe)");
        !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    return {};
  });
}

StoreResult<void> set_selection_indexed_count(Connection& market, uint64_t count) {
  return set_meta_value(market, "indexed_count", std::to_string(count));
}

StoreResult<void> set_selection_last_synced_at(Connection& market, const base::DateTime& at) {
  return set_meta_value(market, "last_synced_at", timestamp_to_sql(at));
}

// Replaces only the symbol and period pairs named by the groups; other pairs keep their rows. A
// group without rows clears its pair. If two groups name the same pair, the later one wins,
// because its delete removes what the earlier one inserted.
StoreResult<void> replace_selection_features(Connection& market, std::span<const SelectionFeatureGroup> groups) {
  // Nothing to replace, so no write transaction is opened.
  if (groups.empty()) return {};
  return write_transaction(market, [&](Connection& conn) -> StoreResult<void> {
    auto clear = conn.prepare("DELETE FROM selection_features WHERE symbol = ?1 AND period = ?2");
    if (!clear) return std::unexpected(StoreError(std::move(clear.error())));
    auto insert = conn.prepare(
        "INSERT INTO selection_features (symbol, period, signal, stage, label, defense_price_scaled, as_of_dt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return std::unexpected(StoreError(std::move(insert.error())));
    for (const SelectionFeatureGroup& group : groups) {
      // Symbol and period come from the group and serve both the delete and the inserts, so the
      // rows written always belong to the pair just cleared.
      const std::string symbol = symbol_to_sql(group.symbol);
      const std::string_view period = period_to_sql(group.period);
      if (auto done = clear->execute(symbol, period); !done) {
        return std::unexpected(StoreError(std::move(done.error())));
      }
      for (const SelectionFeatureRow& row : group.rows) {
        auto done = insert->execute(symbol, period, enum_to_sql(row.signal), enum_to_sql(row.stage), row.label,
                                    row.defense_price_scaled, timestamp_to_sql(row.as_of_dt));
        if (!done) return std::unexpected(StoreError(std::move(done.error())));
      }
    }
    return {};
  });
}

}  // namespace strovant::store
