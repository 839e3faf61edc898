// Monitor plans (`monitor_plans` of `app.sqlite`): the protective set-up of one held security, one row per
// symbol: the period it is watched on, an optional stop price with the basis it came from, an optional
// target price.
//
// A plan belongs to one holding period: the fill bookkeeping deletes it when a change of the fills closes
// the position, and a stale one when the symbol is bought again. None of these opens a transaction; they run
// inside the caller's.
#pragma once

#include <optional>

#include "base/json_write.hpp"
#include "protocol/args.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

StoreResult<std::optional<protocol::MonitorPlan>> load_monitor_plan(Connection& conn,
                                                                    const protocol::Symbol& symbol);

// Saves the plan over the symbol's row, replacing every column (fields left out become NULL). A plan with
// no stop, no basis and no target deletes the row. Refused with "{symbol}: invalid monitor plan" for a
// period other than 1d, 30m or 5m or a price not above 0, and with "目标价必须高于止损防守位" when a target
// is not above the stop; nothing is written then.
StoreResult<void> upsert_monitor_plan(Connection& conn, const protocol::MonitorPlan& plan);

// Writes the member "stop_basis" of an enclosing object: the basis text, or null when there is none.
void stop_basis_json(base::JsonWriter& w, const std::optional<protocol::StopBasis>& basis);

// Removes the symbol's plan, if it has one.
StoreResult<void> delete_monitor_plan(Connection& conn, const protocol::Symbol& symbol);

}  // namespace strovant::store
