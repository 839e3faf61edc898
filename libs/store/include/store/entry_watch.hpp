// Entry-watch plans (`entry_watch_plans`, `entry_watch_activations` of `app.sqlite`): the user's standing
// instruction to watch one security that is not held for a buy opportunity, one plan per symbol, and the
// record of which chat message's draft was activated.
//
// While a plan exists its symbol is normally observed in the watchlist. Activation, resume, delete and the
// status change each run in their own write transaction; promotion on a buy runs inside the fill writer's.
// The draft document itself is `protocol::EntryWatchDraft` (written with `base::to_json`, read with the
// chat row's `entry_watch_draft_visitor`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/args.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// Checks the plan, then stores it over the symbol's plan (every column replaced), puts the symbol under
// observation (appending it to the watchlist when it is not listed), records the activation of its source
// message (the first activation of a message keeps its time) and clears the symbol's stale entry-watch
// dynamics. The checks, in order, each refuse with its own text before anything is begun:
// "{symbol}: 指数标的不能保存入场观察计划", "主观察周期与次级区间套周期不合法", "失效底线价必须大于 0",
// "关注参考价必须高于失效底线价". Returns the plan as given.
StoreResult<protocol::EntryWatchPlan> activate_entry_watch_plan(Connection& conn,
                                                                const protocol::EntryWatchPlan& plan);

StoreResult<std::optional<protocol::EntryWatchPlan>> load_entry_watch_plan(Connection& conn,
                                                                           const protocol::Symbol& symbol);
// Newest `updated_at` first, then by symbol text.
StoreResult<std::vector<protocol::EntryWatchPlan>> load_entry_watch_plans(Connection& conn);
StoreResult<std::map<protocol::Symbol, protocol::EntryWatchStatus>> entry_watch_statuses(Connection& conn);

// Sets the plan watching again (clearing its triggered event), optionally on a new floor, which drops a
// trigger price that is no longer above it; observes the symbol again only when it is still listed. None
// when the symbol has no plan. A new floor not above 0 is refused with "失效底线价必须大于 0".
StoreResult<std::optional<protocol::EntryWatchPlan>> resume_entry_watch_plan(
    Connection& conn, const protocol::Symbol& symbol, std::optional<int64_t> invalidation_price_scaled,
    const base::DateTime& now);
// Deletes the plan; ends the observation when asked and clears the entry-watch dynamics either way. True when
// a plan was deleted. Activation records stay.
StoreResult<bool> delete_entry_watch_plan(Connection& conn, const protocol::Symbol& symbol, bool clear_observed);
// Writes the status the alert engine decided, whatever the current one. True when a plan was changed.
StoreResult<bool> set_entry_watch_status(Connection& conn, const protocol::Symbol& symbol,
                                         protocol::EntryWatchStatus status, std::optional<int64_t> triggered_event_id,
                                         const base::DateTime& now);

// The invalid condition a promoted thesis gets when the plan's invalidation reason is blank.
inline constexpr std::string_view kDefaultThesisInvalidCondition = "跌破入场观察计划设定的结构失效底线";

// On a buy that leaves the symbol held: turns its entry-watch plan (of any status) into the position thesis,
// gives the holding a monitor plan at the plan's floor unless `fill_plan` came with the buy, deletes the
// plan, ends the observation and clears the plan's dynamics. Nothing happens without a plan. Runs inside the
// caller's transaction; on an error the caller rolls back the whole booking.
StoreResult<void> promote_entry_watch(Connection& conn, const protocol::Symbol& symbol,
                                      const std::optional<protocol::MonitorPlan>& fill_plan,
                                      const base::DateTime& now);

}  // namespace strovant::store
