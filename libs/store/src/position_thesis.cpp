/*
 * Stores and loads the trading thesis kept for each symbol, one row per symbol, and computes the
 * day's profit in basis points for a holdings summary. Reads share one column list and one row
 * mapper, whether they fetch a single row, the full list or one step of a prepared statement.
 * Writes refuse index symbols before touching the database.
 */
#include "store/position_thesis.hpp"

#include <fmt/format.h>

#include "base/int128.hpp"
#include "store/codec.hpp"
#include "store/columns.hpp"

namespace strovant::store {

namespace {

// The column order must match the indexes in position_thesis_row. Callers append their own clause,
// starting with a space.
constexpr std::string_view kThesisColumns =
    "SELECT symbol, entry_period, entry_reason, purpose, target_condition, invalid_condition, updated_at FROM "
    "position_thesis";

// There is no direct test for an index: a symbol counts as one when it is neither an ETF nor on a
// known board.
bool is_index_symbol(const protocol::Symbol& symbol) {
  return !protocol::symbol_is_etf(symbol) && !protocol::board_of_symbol(symbol);
}

}  // namespace

SqliteResult<PositionThesis> position_thesis_row(const Row& row) {
  PositionThesis out;
  return ColumnReader(row)
      .read(0, out.symbol, column::symbol)
      .read(1, out.entry_period, column::enumeration<protocol::Period>)
      .read(2, out.entry_reason, column::text)
      .read(3, out.purpose, column::enumeration<protocol::Purpose>)
      .read(4, out.target_condition, column::text)
      .read(5, out.invalid_condition, column::text)
      .read(6, out.updated_at, column::timestamp)
      .finish(std::move(out));
}

// Advances the statement by one row. An empty optional means the rows have run out.
SqliteResult<std::optional<PositionThesis>> position_thesis_rows_next(Statement& query) {
  auto stepped = query.step();
  if (!stepped || !*stepped) {
    // Both the end and an error reset the statement, so it can be run again. After a returned row
    // it stays open, and a caller that stops early has to reset it.
    query.reset();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    return std::nullopt;
  }
  auto thesis = position_thesis_row(query.row());
  if (!thesis) {
    query.reset();
    return std::unexpected(std::move(thesis.error()));
  }
  return std::optional(std::move(*thesis));
}

StoreResult<void> upsert_position_thesis(Connection& conn, const PositionThesis& thesis) {
  if (is_index_symbol(thesis.symbol)) {
    return invalid_input(fmt::format("{}: 指数标的不能保存持仓交易计划", thesis.symbol));
  }
  auto done = conn.execute(
      "INSERT INTO position_thesis (symbol, entry_period, entry_reason, purpose, target_condition, "
      "invalid_condition, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (symbol) DO UPDATE SET "
      "entry_period = excluded.entry_period, entry_reason = excluded.entry_reason, purpose = excluded.purpose, "
      "target_condition = excluded.target_condition, invalid_condition = excluded.invalid_condition, "
      "updated_at = excluded.updated_at",
      symbol_to_sql(thesis.symbol), period_to_sql(thesis.entry_period), thesis.entry_reason,
      enum_to_sql(thesis.purpose), thesis.target_condition, thesis.invalid_condition,
      timestamp_to_sql(thesis.updated_at));
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

StoreResult<void> save_position_thesis_row(Connection& conn, const PositionThesis& thesis) {
  // The upsert makes the same check, but doing it here refuses an index symbol without opening a
  // write transaction.
  if (is_index_symbol(thesis.symbol)) {
    return invalid_input(fmt::format("{}: 指数标的不能保存持仓交易计划", thesis.symbol));
  }
  return write_transaction(conn, [&](Connection& c) { return upsert_position_thesis(c, thesis); });
}

StoreResult<std::vector<PositionThesis>> load_position_theses(Connection& conn) {
  auto rows = conn.query_all(fmt::format("{} ORDER BY symbol", kThesisColumns), position_thesis_row);
  if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
  return std::move(*rows);
}

StoreResult<std::optional<PositionThesis>> load_position_thesis(Connection& conn, const protocol::Symbol& symbol) {
  auto row = conn.query_optional(fmt::format("{} WHERE symbol = ?1", kThesisColumns), position_thesis_row,
                                 symbol_to_sql(symbol));
  if (!row) return std::unexpected(StoreError(std::move(row.error())));
  return std::move(*row);
}

// The result is empty, not an error, when the day base is zero or negative or the valuation is
// incomplete. Halves round away from zero: a loss of 125 cents on a base of 100000 is -1250000 /
// 100000 = -12.5, which gives -13.
StoreResult<std::optional<int64_t>> summary_daily_pnl_bps(const HoldingsValuation& summary) {
  if (summary.day_base_cents <= 0 || !summary.valuation_complete) return std::optional<int64_t>();
  // Widened before multiplying, because a 64-bit product would overflow once the profit passes
  // about 9.2e14 cents.
  const i128 scaled = static_cast<i128>(summary.daily_pnl_cents) * 10000;
  const auto ratio = base::div_round_half_away(scaled, summary.day_base_cents);
  // A missing quotient and one too large for 64 bits both end as Overflow.
  const auto narrowed = ratio ? base::narrow_i64(*ratio) : std::nullopt;
  if (!narrowed) return std::unexpected(StoreError(Overflow{}));
  return std::optional<int64_t>(*narrowed);
}

}  // namespace strovant::store
