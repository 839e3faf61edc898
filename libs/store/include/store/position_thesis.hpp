// Position theses (`position_thesis` of `app.sqlite`): why a security is held and when the holding is right
// or wrong, one row per symbol. A thesis outlives its holding: it is only ever overwritten by the next save
// of the same symbol (or replaced with the whole table by a backup restore).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/account.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The record is the payload the account page shows.
using protocol::PositionThesis;

// symbol, entry_period, entry_reason, purpose, target_condition, invalid_condition, updated_at
SqliteResult<PositionThesis> position_thesis_row(const Row& row);
// Steps a running query over the columns of `position_thesis_row` once: the next thesis, or none when the
// query is done. The statement is reset when the iteration ends (done or failed).
SqliteResult<std::optional<PositionThesis>> position_thesis_rows_next(Statement& query);

// Saves the thesis over the symbol's row in its own write transaction. Index symbols (neither a fund nor on
// a board) are refused with "{symbol}: 指数标的不能保存持仓交易计划" before anything is begun. The texts may
// be empty; whether the symbol is held is not the store's concern.
StoreResult<void> save_position_thesis_row(Connection& conn, const PositionThesis& thesis);
// The same upsert without a transaction of its own, for writers that already hold one (the promotion of an
// entry watch on a buy). Refuses index symbols the same way.
StoreResult<void> upsert_position_thesis(Connection& conn, const PositionThesis& thesis);

// Every thesis, in symbol text order.
StoreResult<std::vector<PositionThesis>> load_position_theses(Connection& conn);
StoreResult<std::optional<PositionThesis>> load_position_thesis(Connection& conn, const protocol::Symbol& symbol);

// The day's profit or loss of the holdings in basis points of the day's base, rounded half away from zero.
// None unless the base is above 0 and the valuation is complete; Overflow when the ratio leaves int64.
StoreResult<std::optional<int64_t>> summary_daily_pnl_bps(const HoldingsValuation& summary);

}  // namespace strovant::store
