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
#include "base/json_record.hpp"
#include "protocol/args.hpp"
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

// ---- fill writes ----
//
// Each runs as one transaction over both files: BEGIN IMMEDIATE on the application file (the fills read
// before a change cannot change under it), a deferred one on the market cache (one consistent view of
// closes, ex-right rows and the calendar); the market transaction commits first. Every write ends with
// `after_fill_change`, so a write that would leave an impossible ledger is refused whole, and a fill and
// its stream entry always change together.

// Books a new fill (`id` 0, else "new fill ID must be 0"). With `source_message_id` the fill confirms that
// chat message's position card: it must be an assistant card of the fill's symbol
// ("关联的仓位确认卡不存在或标的不匹配") not booked yet ("该仓位确认卡已入账，请勿重复提交"). With `plan`, the
// plan is saved when the fill leaves its symbol held ("fill and plan symbols differ",
// "仅当前持仓标的需要设置布防计划" otherwise). A buy that leaves the symbol held promotes its entry watch.
// Returns the fill with its new id.
StoreResult<FillRecord> book_fill(Connection& app, Connection& market, const FillRecord& fill,
                                  const std::optional<protocol::MonitorPlan>& plan,
                                  std::optional<int64_t> source_message_id);
// Replaces every column of fill `fill.id` (FillNotFound when it does not exist) and moves its stream entry
// along; both the old and, when it changed, the new symbol are checked.
StoreResult<void> rewrite_fill(Connection& app, Connection& market, const FillRecord& fill);
// Deletes fill `id` with its stream entry and card link (FillNotFound when it does not exist).
StoreResult<void> delete_fill_row(Connection& app, Connection& market, int64_t id);

// One holding of a broker's list.
struct HoldingsImportRow {
  protocol::Symbol symbol;
  int64_t shares = 0;
  int64_t cost_price_scaled = 0;  // average cost at the symbol's price scale
  base::Date trade_date;
};
// The import command's form of a row: an object, or the array of the four in this order.
constexpr auto json_fields(std::type_identity<HoldingsImportRow>) {
  using R = HoldingsImportRow;
  return base::json_record<R>("HoldingsImportRow", base::field("symbol", &R::symbol), base::field("shares", &R::shares),
                              base::field("cost_price_scaled", &R::cost_price_scaled),
                              base::field("trade_date", &R::trade_date));
}
enum class HoldingsImportMode : uint8_t { merge, replace };

// Imports the holdings: each row becomes one buy at its cost (re-basing a held position that differs, added
// after the history of one sold out, skipped when already in the ledger). In replace mode every held
// security missing from the list is closed first (or its history erased when part of it was bought on the
// closing day). Rows are checked before anything is written: "{symbol}: 导入列表中存在重复标的",
// "{symbol}: 导入持仓股数与成本价必须大于 0", and the fill rules of a buy. Returns the number of rows.
StoreResult<uint64_t> replace_holdings(Connection& app, Connection& market, std::span<const HoldingsImportRow> rows,
                                       HoldingsImportMode mode, const base::DateTime& now, base::Date today);

// Saves the plan when its symbol holds shares on `day` (one write transaction on the application file);
// writes nothing otherwise. True when the symbol is held.
StoreResult<bool> save_held_monitor_plan(Connection& app, Connection& market, base::Date day,
                                         const protocol::MonitorPlan& plan);

// Every fill of the symbol, newest first (`trade_date`, `created_at`, `id`, each descending).
StoreResult<std::vector<FillRecord>> fills_of_symbol(Connection& app, const protocol::Symbol& symbol);

}  // namespace strovant::store
