/*
 * Carries out the user's writes to the app database: watchlist, read marks, settings, fills,
 * monitor plans, theses and entry watches. Each public function takes the state lock first and
 * keeps it to the end, runs one store write, and passes that result to `announced`, which converts
 * a store error or broadcasts a personal change. The broadcast therefore goes out after the write
 * and while the lock is still held. Functions that can refuse a request return `rejected` without
 * a broadcast.
 */
#include "agent/views/personal.hpp"

#include "agent/clock.hpp"
#include "store/entry_watch.hpp"
#include "store/live_dynamics.hpp"
#include "store/position_thesis.hpp"
#include "store/settings.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent {
namespace {

using protocol::Symbol;

// The body's store result with the announcement: `announce(value)` decides for a success; a failure is
// never announced.
template <typename T, typename Announce>
AgentResult<T> announced(AgentRuntime& runtime, store::StoreResult<T> result, Announce announce) {
  // Returning here keeps `announce` from being asked about a result that has no value.
  if (!result) return std::unexpected(AgentError(std::move(result.error())));
  bool send = false;
  // A void result has no value to pass, so the callback is called without arguments; any other
  // type is shown to it by reference.
  if constexpr (std::is_void_v<T>) {
    send = announce();
  } else {
    send = announce(*result);
  }
  if (send) broadcast_state_changed(runtime, StateDomain::personal);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // The value is moved out only now, after `announce` has looked at it.
    return std::move(*result);
  }
}

// Takes any number of arguments, so it fits both the void and the value branch of `announced`.
constexpr auto always = [](const auto&...) { return true; };

}  // namespace

// The view is stamped with the market clock's time, not with `runtime_now` as the entry watch
// functions do.
AgentResult<void> record_search_view(AgentRuntime& runtime, const Symbol& symbol) {
  auto state = lock_state(runtime);
  return announced(runtime, store::upsert_search_view(state->app_db, symbol, state->market_clock.beijing_time), always);
}

// The store's bool reaches the caller unchanged, and a false result is broadcast too, because
// `always` ignores the value.
AgentResult<bool> add_watchlist(AgentRuntime& runtime, const Symbol& symbol) {
  auto state = lock_state(runtime);
  return announced(runtime, store::add_watchlist_symbol(state->app_db, symbol), always);
}

AgentResult<bool> remove_watchlist(AgentRuntime& runtime, const Symbol& symbol) {
  auto state = lock_state(runtime);
  return announced(runtime, store::remove_watchlist_symbol(state->app_db, symbol), always);
}

AgentResult<void> reorder_watchlist(AgentRuntime& runtime, std::span<const Symbol> symbols) {
  auto state = lock_state(runtime);
  return announced(runtime, store::reorder_watchlist_rows(state->app_db, symbols), always);
}

// Like the add and remove calls, this broadcasts on any success, whichever bool the store returns.
AgentResult<bool> set_watchlist_observed(AgentRuntime& runtime, const Symbol& symbol, bool observed) {
  auto state = lock_state(runtime);
  return announced(runtime, store::set_observed(state->app_db, symbol, observed), always);
}

AgentResult<bool> mark_stock_read(AgentRuntime& runtime, const Symbol& symbol) {
  auto state = lock_state(runtime);
  return announced(runtime, store::mark_symbol_read(state->app_db, symbol), always);
}

// The count changes type to `uint64_t`, so the error has to be handled before the cast reads the
// value. A count of 0 still counts as a success and is broadcast.
AgentResult<uint64_t> mark_all_alerts_read(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  auto marked = store::mark_all_read(state->app_db);
  if (!marked) return std::unexpected(AgentError(std::move(marked.error())));
  return announced(runtime, store::StoreResult<uint64_t>(static_cast<uint64_t>(*marked)), always);
}

AgentResult<void> save_settings(AgentRuntime& runtime, const protocol::AppSettings& settings) {
  auto state = lock_state(runtime);
  return announced(runtime, store::save_settings_row(state->app_db, settings), always);
}

// Both databases are handed over, and the optional plan and source message go into the same store
// call as the fill, so one result covers them all.
AgentResult<store::FillRecord> insert_fill(AgentRuntime& runtime, const store::FillRecord& fill,
                                           const std::optional<protocol::MonitorPlan>& plan,
                                           std::optional<int64_t> source_message_id) {
  auto state = lock_state(runtime);
  return announced(runtime, store::book_fill(state->app_db, state->market_db, fill, plan, source_message_id),
                   always);
}

AgentResult<void> update_fill(AgentRuntime& runtime, const store::FillRecord& fill) {
  auto state = lock_state(runtime);
  return announced(runtime, store::rewrite_fill(state->app_db, state->market_db, fill), always);
}

AgentResult<void> delete_fill(AgentRuntime& runtime, int64_t id) {
  auto state = lock_state(runtime);
  return announced(runtime, store::delete_fill_row(state->app_db, state->market_db, id), always);
}

AgentResult<uint64_t> import_holdings(AgentRuntime& runtime, std::span<const store::HoldingsImportRow> rows,
                                      protocol::HoldingsImportMode mode) {
  auto state = lock_state(runtime);
  const base::DateTime now = runtime_now(runtime, *state);
  // Any mode other than `replace` becomes `merge`, so a new protocol mode would merge until it
  // gets its own case here.
  const store::HoldingsImportMode store_mode = mode == protocol::HoldingsImportMode::replace
                                                   ? store::HoldingsImportMode::replace
                                                   : store::HoldingsImportMode::merge;
  return announced(runtime,
                   store::replace_holdings(state->app_db, state->market_db, rows, store_mode, now,
                                           state->market_clock.latest_trade_date),
                   always);
}

// The store's bool tells whether the symbol is held. False is a successful store call that must
// not be announced, so the lambda passes the bool through and the function then turns false into a
// rejection.
AgentResult<void> save_monitor_plan(AgentRuntime& runtime, const protocol::MonitorPlan& plan) {
  auto state = lock_state(runtime);
  auto saved = announced(
      runtime,
      store::save_held_monitor_plan(state->app_db, state->market_db, state->market_clock.latest_trade_date, plan),
      [](bool held) { return held; });
  // This error is already an `AgentError`, made by `announced`, so it is passed on without
  // wrapping.
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) return rejected(kNotHoldingCode, kNotHoldingMessage);
  return {};
}

AgentResult<void> save_position_thesis(AgentRuntime& runtime, const protocol::PositionThesis& thesis) {
  auto state = lock_state(runtime);
  return announced(runtime, store::save_position_thesis_row(state->app_db, thesis), always);
}

// An entry watch is for a symbol not yet held. The position is worked out as of the latest trade
// date and checked under the same lock as the write: 100 shares are rejected before anything is
// stored, 0 shares go on.
AgentResult<protocol::EntryWatchPlan> activate_entry_watch(AgentRuntime& runtime, const protocol::EntryWatchDraft& draft,
                                                           std::optional<int64_t> source_message_id) {
  auto state = lock_state(runtime);
  const base::DateTime now = runtime_now(runtime, *state);
  auto position =
      store::position_as_of(state->app_db, state->market_db, draft.symbol, state->market_clock.latest_trade_date);
  if (!position) return std::unexpected(AgentError(std::move(position.error())));
  if (position->total_shares > 0) return rejected(kAlreadyHoldingCode, kAlreadyHoldingMessage);
  const protocol::EntryWatchPlan plan{.draft = draft, .source_message_id = source_message_id, .updated_at = now};
  return announced(runtime, store::activate_entry_watch_plan(state->app_db, plan), always);
}

// An empty optional is a success with no plan to show, so it is returned to the caller but not
// broadcast.
AgentResult<std::optional<protocol::EntryWatchPlan>> resume_entry_watch(
    AgentRuntime& runtime, const Symbol& symbol, std::optional<int64_t> invalidation_price_scaled) {
  auto state = lock_state(runtime);
  const base::DateTime now = runtime_now(runtime, *state);
  return announced(runtime, store::resume_entry_watch_plan(state->app_db, symbol, invalidation_price_scaled, now),
                   [](const std::optional<protocol::EntryWatchPlan>& plan) { return plan.has_value(); });
}

// With `clear_observed` set, the change is announced even if no plan was deleted, since the
// observed mark may have changed: deleted false and clear true broadcasts, while false and false
// stays silent.
AgentResult<bool> delete_entry_watch(AgentRuntime& runtime, const Symbol& symbol, bool clear_observed) {
  auto state = lock_state(runtime);
  return announced(runtime, store::delete_entry_watch_plan(state->app_db, symbol, clear_observed),
                   [clear_observed](bool deleted) { return deleted || clear_observed; });
}

}  // namespace strovant::agent
