// Trend projections (`trend_projections` of `app.sqlite`): the assistant's projection of how one security's
// trend goes on, one row per symbol, trade date and period. A newer projection for the same three keys
// replaces the older one in place and keeps its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/projection.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

struct NewTrendProjection {
  protocol::Symbol symbol;
  base::Date trade_date;
  protocol::Period period = protocol::Period::day;  // the table takes 1d, 30m and 5m
  uint64_t price_scale = 100;                       // of every scaled price of the row and its document
  int64_t anchor_price_scaled = 0;
  std::string content;  // the visible reply text
  std::optional<protocol::TrendProjectionSpec> spec;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::ChatFinish> finish;
  base::DateTime created_at;

  friend bool operator==(const NewTrendProjection&, const NewTrendProjection&) = default;
};

struct TrendProjectionRow {
  int64_t id = 0;
  protocol::Symbol symbol;
  base::Date trade_date;
  protocol::Period period = protocol::Period::day;
  uint64_t price_scale = 100;
  int64_t anchor_price_scaled = 0;
  std::string content;
  std::optional<protocol::TrendProjectionSpec> spec;
  std::optional<int64_t> thinking_ms;
  std::optional<protocol::ChatFinish> finish;
  base::DateTime created_at;

  friend bool operator==(const TrendProjectionRow&, const TrendProjectionRow&) = default;
};
// The projection as the page reads it back.
constexpr auto json_fields(std::type_identity<TrendProjectionRow>) {
  using R = TrendProjectionRow;
  return base::json_record<R>(
      "TrendProjectionRow", base::field("id", &R::id), base::field("symbol", &R::symbol),
      base::field("trade_date", &R::trade_date), base::field("period", &R::period),
      base::field("price_scale", &R::price_scale), base::field("anchor_price_scaled", &R::anchor_price_scaled),
      base::field("content", &R::content), base::field("spec", &R::spec), base::field("thinking_ms", &R::thinking_ms),
      base::field("finish", &R::finish), base::field("created_at", &R::created_at));
}

// Stores the projection over the row of its symbol, trade date and period (autocommit) and returns the id of
// the row that holds it. A price scale beyond int64 is stored as 100. When the second statement (reading
// the id) fails, its error is returned although the projection is stored.
StoreResult<int64_t> save_trend_projection(Connection& conn, const NewTrendProjection& projection);
// The row of the three keys, or none. A stored document that does not read fails the load as a conversion
// failure of `spec_json` (column 7); a negative stored price scale reads as 100.
StoreResult<std::optional<TrendProjectionRow>> load_trend_projection(Connection& conn,
                                                                     const protocol::Symbol& symbol,
                                                                     base::Date trade_date, protocol::Period period);

}  // namespace strovant::store
