/*
 * Keeps one trend projection for each combination of symbol, trade date and period. Saving inserts
 * or overwrites that row and then looks up its id by the same key; loading decodes the row or
 * returns an empty optional. The price scale is unsigned in memory but a signed integer in SQLite,
 * so both directions fall back to 100 when the value does not fit.
 */
#include "store/trend_projections.hpp"

#include <limits>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "store/codec.hpp"
#include "store/columns.hpp"

namespace strovant::store {

namespace {

// A NULL column is a valid row without a spec. Text that does not parse becomes a conversion error
// for this column and fails the row.
SqliteResult<std::optional<protocol::TrendProjectionSpec>> spec_from_sql(const Row& row, int index) {
  auto text = row.optional_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto spec = base::read_json_text<protocol::TrendProjectionSpec>(**text);
  if (!spec) return std::unexpected(row.conversion_error(index, spec.error().to_string()));
  return std::optional(std::move(*spec));
}

// The indexes follow the column order of the SELECT in load_trend_projection; change both
// together.
SqliteResult<TrendProjectionRow> trend_projection_row(const Row& row) {
  TrendProjectionRow out;
  int64_t price_scale = 0;
  auto decoded = ColumnReader(row)
                     .read(0, out.id, column::integer)
                     .read(1, out.symbol, column::symbol)
                     .read(2, out.trade_date, column::date)
                     .read(3, out.period, column::enumeration<protocol::Period>)
                     .read(4, price_scale, column::integer)
                     .read(5, out.anchor_price_scaled, column::integer)
                     .read(6, out.content, column::text)
                     .read(7, out.spec, spec_from_sql)
                     .read(8, out.thinking_ms, column::optional_integer)
                     .read(9, out.finish, column::optional_enumeration<protocol::ChatFinish>)
                     .read(10, out.created_at, column::timestamp)
                     .finish(std::move(out));
  // The scale is set on `decoded` because `out` was moved into finish(). A stored -5 becomes 100,
  // while 0 and 1000 pass unchanged.
  if (decoded) decoded->price_scale = price_scale < 0 ? 100 : static_cast<uint64_t>(price_scale);
  return decoded;
}

}  // namespace

StoreResult<int64_t> save_trend_projection(Connection& conn, const NewTrendProjection& projection) {
  std::optional<std::string_view> finish;
  if (projection.finish) finish = enum_to_sql(*projection.finish);
  std::optional<std::string> spec;
  if (projection.spec) spec = base::to_json(*projection.spec);
  // A plain cast of 2^63 or more would turn negative, so such a scale is stored as 100.
  const int64_t price_scale = projection.price_scale > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                  ? 100
                                  : static_cast<int64_t>(projection.price_scale);
  // These three form the key and are bound twice, in the upsert and in the id lookup.
  const std::string symbol = symbol_to_sql(projection.symbol);
  const std::string trade_date = date_to_sql(projection.trade_date);
  const std::string_view period = period_to_sql(projection.period);
  // On conflict the row keeps its id and takes all its other values from the new projection. An
  // absent spec, thinking time or finish replaces the earlier one as well, so nothing is merged.
  auto done = conn.execute(
      "INSERT INTO trend_projections (symbol, trade_date, period, price_scale, anchor_price_scaled, content, "
      "spec_json, thinking_ms, finish, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT "
      "(symbol, trade_date, period) DO UPDATE SET price_scale = excluded.price_scale, anchor_price_scaled = "
      "excluded.anchor_price_scaled, content = excluded.content, spec_json = excluded.spec_json, thinking_ms = "
      "excluded.thinking_ms, finish = excluded.finish, created_at = excluded.created_at",
      symbol, trade_date, period, price_scale, projection.anchor_price_scaled, projection.content, spec,
      projection.thinking_ms, finish, timestamp_to_sql(projection.created_at));
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  // SQLite's last_insert_rowid does not change when the upsert takes the update path, so the id is
  // fetched by key.
  auto id = conn.query_one(
      "SELECT id FROM trend_projections WHERE symbol = ?1 AND trade_date = ?2 AND period = ?3",
      [](const Row& row) { return row.integer(0); }, symbol, trade_date, period);
  if (!id) return std::unexpected(StoreError(std::move(id.error())));
  return *id;
}

StoreResult<std::optional<TrendProjectionRow>> load_trend_projection(Connection& conn,
                                                                     const protocol::Symbol& symbol,
                                                                     base::Date trade_date, protocol::Period period) {
  auto row = conn.query_optional(
      "SELECT id, symbol, trade_date, period, price_scale, anchor_price_scaled, content, spec_json, thinking_ms, "
      "finish, created_at FROM trend_projections WHERE symbol = ?1 AND trade_date = ?2 AND period = ?3",
      trend_projection_row, symbol_to_sql(symbol), date_to_sql(trade_date), period_to_sql(period));
  if (!row) return std::unexpected(StoreError(std::move(row.error())));
  return std::move(*row);
}

}  // namespace strovant::store
