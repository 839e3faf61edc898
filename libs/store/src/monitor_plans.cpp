/*
 * Keeps at most one monitor plan per symbol in monitor_plans, and writes a plan's stop basis as
 * JSON. The upsert checks the plan first, then either stores it whole or, when it has no prices
 * and no basis, hands over to the delete. Database errors come back as StoreError, while a symbol
 * without a plan loads as an empty optional.
 */
#include "store/monitor_plans.hpp"

#include <fmt/format.h>

#include "store/codec.hpp"
#include "store/columns.hpp"

namespace strovant::store {

StoreResult<std::optional<protocol::MonitorPlan>> load_monitor_plan(Connection& conn,
                                                                    const protocol::Symbol& symbol) {
  auto plan = conn.query_optional(
      "SELECT period, stop_price_scaled, stop_basis, target_price_scaled FROM monitor_plans WHERE symbol = ?1",
      [&](const Row& row) {
        // The symbol comes from the argument because the query does not select it; the indexes
        // below follow the SELECT list.
        protocol::MonitorPlan plan{.symbol = symbol};
        return ColumnReader(row)
            .read(0, plan.period, column::enumeration<protocol::Period>)
            .read(1, plan.stop_price_scaled, column::optional_integer)
            .read(2, plan.stop_basis, column::optional_enumeration<protocol::StopBasis>)
            .read(3, plan.target_price_scaled, column::optional_integer)
            .finish(std::move(plan));
      },
      symbol_to_sql(symbol));
  if (!plan) return std::unexpected(StoreError(std::move(plan.error())));
  return std::move(*plan);
}

StoreResult<void> upsert_monitor_plan(Connection& conn, const protocol::MonitorPlan& plan) {
  using protocol::Period;
  // Only these three periods can be monitored. Refusing others here gives the caller an
  // invalid-input error before any SQL runs.
  const bool period_ok = plan.period == Period::day || plan.period == Period::min30 || plan.period == Period::min5;
  // An absent price passes; zero and negative prices do not.
  const auto positive = [](const std::optional<int64_t>& price) { return !price || *price > 0; };
  if (!period_ok || !positive(plan.stop_price_scaled) || !positive(plan.target_price_scaled)) {
    return invalid_input(fmt::format("{}: invalid monitor plan", plan.symbol));
  }
  // A period alone is not worth a row, so such a plan removes what was stored. This runs after the
  // checks above, so an empty plan with a bad period is still refused.
  if (!plan.stop_price_scaled && !plan.target_price_scaled && !plan.stop_basis) {
    return delete_monitor_plan(conn, plan.symbol);
  }
  // Equal prices are refused too: stop 1000 with target 1000 fails, target 1001 passes. A plan
  // with one price skips the comparison.
  if (plan.stop_price_scaled && plan.target_price_scaled && *plan.stop_price_scaled >= *plan.target_price_scaled) {
    return invalid_input("目标价必须高于止损防守位");
  }
  std::optional<std::string_view> basis;
  if (plan.stop_basis) basis = enum_to_sql(*plan.stop_basis);
  // On conflict the other four columns are all overwritten, so a value absent from the new plan
  // clears the stored one.
  auto done = conn.execute(
      "INSERT INTO monitor_plans (symbol, period, stop_price_scaled, stop_basis, target_price_scaled) VALUES (?1, "
      "?2, ?3, ?4, ?5) ON CONFLICT (symbol) DO UPDATE SET period = excluded.period, stop_price_scaled = "
      "excluded.stop_price_scaled, stop_basis = excluded.stop_basis, target_price_scaled = "
      "excluded.target_price_scaled",
      symbol_to_sql(plan.symbol), period_to_sql(plan.period), plan.stop_price_scaled, basis,
      plan.target_price_scaled);
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

void stop_basis_json(base::JsonWriter& w, const std::optional<protocol::StopBasis>& basis) {
  w.key("stop_basis");
  if (basis) {
    w.string(enum_to_sql(*basis));
  } else {
    w.null();
  }
}

// Deleting a symbol that has no plan matches no row and still succeeds.
StoreResult<void> delete_monitor_plan(Connection& conn, const protocol::Symbol& symbol) {
  auto done = conn.execute("DELETE FROM monitor_plans WHERE symbol = ?1", symbol_to_sql(symbol));
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return {};
}

}  // namespace strovant::store
