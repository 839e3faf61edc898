// The fills ledger on disk (`fills` of `app.sqlite`) and what is read from it: the ledger in order, the
// replay of one symbol with its ex-right rows from the market cache, the position on a date, the check every
// fill write runs before it commits, and the fills list with each sell's realised result.
//
// Ledger order is `trade_date`, then `created_at`, then `id`. Replays apply a date's ex-right row before the
// date's fills (store/ledger.hpp).
//
// Every function runs on the connections its caller passes, from one thread at a time; functions that do
// not say otherwise open no transaction of their own and see the caller's uncommitted rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/ledger.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The fills of `symbol` (all symbols without one) dated on or before `through` (all without it), in
// ledger order.
StoreResult<std::vector<FillRecord>> load_fills(Connection& app, std::optional<protocol::Symbol> symbol,
                                                std::optional<base::Date> through);

// The fills grouped by symbol, in symbol order; each list keeps the input order.
std::map<protocol::Symbol, std::vector<FillRecord>> group_fills_by_symbol(std::vector<FillRecord> fills);

// The symbol of fill `id`; FillNotFound when there is no such fill.
StoreResult<protocol::Symbol> fill_symbol(Connection& app, int64_t id);

// Replays one symbol's fills (ledger order, not empty) with its ex-right rows through `date`.
StoreResult<Position> replay_symbol_fills(Connection& market, std::span<const FillRecord> fills,
                                          base::Date date);

struct PositionAsOf {
  std::optional<int64_t> opening_fill_id;  // the buy that opened the current holding period
  int64_t total_shares = 0;
  int64_t avail_shares = 0;  // sellable on the date: total less the shares bought on it

  friend bool operator==(const PositionAsOf&, const PositionAsOf&) = default;
};

// The symbol's position on `date` from its fills and ex-right rows through that date.
StoreResult<PositionAsOf> position_as_of(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                         base::Date date);

// The check of every fill write, run inside the write's transaction once the write is made: replays the
// symbol's fills as they are now (any error fails the write: a sell no longer covered under T+1, a fill that
// no longer validates, an overflow) and keeps the holding period's companions in step: a write that closes
// the position deletes its monitor plan and puts the symbol on the watchlist; a write that opens a new
// position drops a plan left from the previous one. `before` is the symbol's fills as they were before the
// write. True when the symbol holds shares after the write.
StoreResult<bool> after_fill_change(Connection& app, Connection& market, const protocol::Symbol& symbol,
                                    std::span<const FillRecord> before);

// Inserts the fill (its `id` is not used) with its stream entry and returns the new id. The caller owns
// the transaction and has validated the fill.
StoreResult<int64_t> insert_fill_row(Connection& app, const FillRecord& fill);

// One fill as listed, with its turnover and, for a sell, its realised result.
struct FillWithPnl {
  FillRecord fill;
  int64_t turnover_cents = 0;
  std::optional<int64_t> realized_pnl_cents;

  friend bool operator==(const FillWithPnl&, const FillWithPnl&) = default;
};

// The fills dated on or before `through` (of `symbol` only when given), newest first (`trade_date`, then
// `created_at`, then `id`, each descending). Reads both files in one deferred transaction each.
StoreResult<std::vector<FillWithPnl>> fills_with_realized_pnl(Connection& app, Connection& market,
                                                              std::optional<protocol::Symbol> symbol,
                                                              base::Date through);

}  // namespace strovant::store
