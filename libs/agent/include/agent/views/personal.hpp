// The writes of the user's own data: the watchlist and its order, the observed flag, search history, the
// read marks of the live dynamics, settings, fills and imported holdings, monitor plans, position theses
// and entry-watch plans.
//
// Each body runs one store operation (a transaction of its own, rolled back on any error) under the state
// mutex, and on success tells the UI with state_changed(personal) — after every success, except where a
// body's comment names a narrower rule. A failed call stores nothing and announces nothing.
//
// Thread contract: each body takes the state mutex itself; call from a blocking-pool thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "protocol/args.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/payload_snapshot.hpp"
#include "protocol/symbol.hpp"
#include "store/fills.hpp"
#include "store/ledger.hpp"

namespace strovant::agent {

// The rejections of the two checked bodies.
inline constexpr std::string_view kNotHoldingCode = "not_holding";
inline constexpr std::string_view kNotHoldingMessage = "仅当前持仓标的需要设置布防计划";
inline constexpr std::string_view kAlreadyHoldingCode = "already_holding";
inline constexpr std::string_view kAlreadyHoldingMessage = "该标的当前已有持仓，请在持仓档案与布防中管理";

// Stamped with the exchange clock's time, not the computer's.
AgentResult<void> record_search_view(AgentRuntime& runtime, const protocol::Symbol& symbol);
// True when newly added; false (still announced) when already listed.
AgentResult<bool> add_watchlist(AgentRuntime& runtime, const protocol::Symbol& symbol);
AgentResult<bool> remove_watchlist(AgentRuntime& runtime, const protocol::Symbol& symbol);
// `symbols` names the whole watchlist in its new order.
AgentResult<void> reorder_watchlist(AgentRuntime& runtime, std::span<const protocol::Symbol> symbols);
AgentResult<bool> set_watchlist_observed(AgentRuntime& runtime, const protocol::Symbol& symbol, bool observed);
AgentResult<bool> mark_stock_read(AgentRuntime& runtime, const protocol::Symbol& symbol);
// The number of dynamics marked read; also run by the tray menu's "mark all read".
AgentResult<uint64_t> mark_all_alerts_read(AgentRuntime& runtime);
AgentResult<void> save_settings(AgentRuntime& runtime, const protocol::AppSettings& settings);
AgentResult<store::FillRecord> insert_fill(AgentRuntime& runtime, const store::FillRecord& fill,
                                           const std::optional<protocol::MonitorPlan>& plan,
                                           std::optional<int64_t> source_message_id);
AgentResult<void> update_fill(AgentRuntime& runtime, const store::FillRecord& fill);
AgentResult<void> delete_fill(AgentRuntime& runtime, int64_t id);
// Stamped with the runtime clock's now and the trade date.
AgentResult<uint64_t> import_holdings(AgentRuntime& runtime, std::span<const store::HoldingsImportRow> rows,
                                      protocol::HoldingsImportMode mode);
// "not_holding" unless the symbol holds shares on the trade date; announced only when saved.
AgentResult<void> save_monitor_plan(AgentRuntime& runtime, const protocol::MonitorPlan& plan);
AgentResult<void> save_position_thesis(AgentRuntime& runtime, const protocol::PositionThesis& thesis);
// "already_holding" when the symbol holds shares on the trade date; announced only when activated.
AgentResult<protocol::EntryWatchPlan> activate_entry_watch(AgentRuntime& runtime, const protocol::EntryWatchDraft& draft,
                                                           std::optional<int64_t> source_message_id);
// None (and nothing announced) when the symbol has no plan.
AgentResult<std::optional<protocol::EntryWatchPlan>> resume_entry_watch(
    AgentRuntime& runtime, const protocol::Symbol& symbol, std::optional<int64_t> invalidation_price_scaled);
// True when a plan was deleted; announced when one was, or when `clear_observed` is set.
AgentResult<bool> delete_entry_watch(AgentRuntime& runtime, const protocol::Symbol& symbol, bool clear_observed);

}  // namespace strovant::agent
