/*
 * Keeps at most one entry-watch plan per symbol, together with the symbol's observed flag in the
 * watchlist, the record of which chat message activated a plan, and the symbol's stored dynamics.
 * Activating, resuming and deleting each change the plan, flag and dynamics in one write
 * transaction, while a plain status change touches the plan row alone. Promotion turns the plan
 * into a monitor plan and a position thesis and then removes it. It opens no transaction around
 * its steps, so a caller that needs them to succeed or fail together must already hold one.
 */
#include "store/entry_watch.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "store/codec.hpp"
#include "store/live_dynamics.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"
#include "store/rows.hpp"

namespace strovant::store {

namespace {

using protocol::EntryWatchPlan;
using protocol::Period;

// Shared start of the plan queries; callers append their own WHERE or ORDER BY. The column order
// has to stay in step with entry_watch_plan_row.
constexpr std::string_view kPlanColumns =
    "SELECT symbol, primary_period, primary_signal, nest_period, trigger_price_scaled, invalidation_price_scaled, "
    "purpose, entry_reason, target_condition, invalidation_reason, status, source_message_id, triggered_event_id, "
    "updated_at FROM entry_watch_plans";

// Turns a SQLite result into a store result, so a query can be returned in one expression.
template <typename T>
StoreResult<T> lift(SqliteResult<T> result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  return std::move(*result);
}

// The nested period must be shorter than the primary one: day takes min30 or min5, min30 takes
// min5, and min5 takes none. Any other primary period is refused even without a nested one.
bool valid_period_pair(Period primary, std::optional<Period> nest) {
  switch (primary) {
    case Period::day:
      return !nest || *nest == Period::min30 || *nest == Period::min5;
    case Period::min30:
      return !nest || *nest == Period::min5;
    case Period::min5:
      return !nest;
    default:
      return false;
  }
}

// Returns the first rule broken, as invalid input. The trigger price is optional, but when set it
// must lie strictly above the invalidation price: with an invalidation of 1000, a trigger of 1000
// is refused and 1001 passes.
StoreResult<void> check_plan(const protocol::EntryWatchDraft& draft) {
  // A symbol that is neither an ETF nor assigned to a board is treated as an index and gets no
  // plan.
  if (!protocol::symbol_is_etf(draft.symbol) && !protocol::board_of_symbol(draft.symbol)) {
    return invalid_input(fmt::format("{}: 指数标的不能保存入场观察计划", draft.symbol));
  }
  if (!valid_period_pair(draft.primary_period, draft.nest_period)) {
    return invalid_input("主观察周期与次级区间套周期不合法");
  }
  if (draft.invalidation_price_scaled <= 0) return invalid_input("失效底线价必须大于 0");
  if (draft.trigger_price_scaled && *draft.trigger_price_scaled <= draft.invalidation_price_scaled) {
    return invalid_input("关注参考价必须高于失效底线价");
  }
  return {};
}

// Returns the number of watchlist rows matched. Zero means the symbol is not listed: activation
// then adds it, while the other callers ignore the count.
StoreResult<int64_t> set_observed_flag(Connection& conn, const std::string& symbol, bool observed) {
  return lift(conn.execute("UPDATE watchlist SET observed = ?2 WHERE symbol = ?1", symbol, observed));
}

StoreResult<void> clear_dynamics(Connection& conn, const protocol::Symbol& symbol) {
  auto cleared = delete_entry_watch_dynamics(conn, symbol);
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return {};
}

}  // namespace

// Saves the plan as the symbol's only one, replacing any earlier plan. The draft is checked before
// the transaction starts, so an invalid one writes nothing. The status is stored as given, not
// forced to watching, and the returned plan is the argument, not a row read back.
StoreResult<protocol::EntryWatchPlan> activate_entry_watch_plan(Connection& conn, const EntryWatchPlan& plan) {
  const protocol::EntryWatchDraft& d = plan.draft;
  if (auto checked = check_plan(d); !checked) return std::unexpected(std::move(checked.error()));
  return write_transaction(conn, [&](Connection& c) -> StoreResult<EntryWatchPlan> {
    const std::string symbol = symbol_to_sql(d.symbol);
    const std::string updated_at = timestamp_to_sql(plan.updated_at);
    std::optional<std::string_view> nest;
    if (d.nest_period) nest = period_to_sql(*d.nest_period);
    // On conflict every column except the symbol is overwritten, so nothing of the earlier plan
    // survives, such as its triggered event.
    auto upserted = c.execute(
        "INSERT INTO entry_watch_plans (symbol, primary_period, primary_signal, nest_period, trigger_price_scaled, "
        "invalidation_price_scaled, purpose, entry_reason, target_condition, invalidation_reason, status, "
        "source_message_id, triggered_event_id, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13, ?14) ON CONFLICT (symbol) DO UPDATE SET primary_period = excluded.primary_period, "
        "primary_signal = excluded.primary_signal, nest_period = excluded.nest_period, trigger_price_scaled = "
        "excluded.trigger_price_scaled, invalidation_price_scaled = excluded.invalidation_price_scaled, purpose = "
        "excluded.purpose, entry_reason = excluded.entry_reason, target_condition = excluded.target_condition, "
        "invalidation_reason = excluded.invalidation_reason, status = excluded.status, source_message_id = "
        "excluded.source_message_id, triggered_event_id = excluded.triggered_event_id, updated_at = "
        "excluded.updated_at",
        symbol, period_to_sql(d.primary_period), enum_to_sql(d.primary_signal), nest, d.trigger_price_scaled,
        d.invalidation_price_scaled, enum_to_sql(d.purpose), d.entry_reason, d.target_condition,
        d.invalidation_reason, enum_to_sql(plan.status), plan.source_message_id, plan.triggered_event_id,
        updated_at);
    if (!upserted) return std::unexpected(StoreError(std::move(upserted.error())));

    // "Changed" counts matched rows, so an already observed symbol counts too and keeps its place.
    auto observed = set_observed_flag(c, symbol, true);
    if (!observed) return std::unexpected(std::move(observed.error()));
    // The symbol goes to the end of the list: after a highest sort_order of 7 it gets 8, and in an
    // empty list COALESCE makes it 1.
    if (*observed == 0) {
      auto appended = c.execute(
          "INSERT INTO watchlist (symbol, sort_order, observed) VALUES (?1, (SELECT COALESCE(MAX(sort_order), 0) + "
          "1 FROM watchlist), 1)",
          symbol);
      if (!appended) return std::unexpected(StoreError(std::move(appended.error())));
    }

    // load_chat_messages joins on this row to tell that a message was activated. Activating from
    // the same message again keeps the first record and its time.
    if (plan.source_message_id) {
      auto recorded = c.execute(
          "INSERT INTO entry_watch_activations (message_id, symbol, created_at) VALUES (?1, ?2, ?3) ON CONFLICT "
          "(message_id) DO NOTHING",
          *plan.source_message_id, symbol, updated_at);
      if (!recorded) return std::unexpected(StoreError(std::move(recorded.error())));
    }
    // Dynamics already stored for the symbol date from before this activation, so they go in the
    // same transaction that puts the new plan in place.
    if (auto cleared = clear_dynamics(c, d.symbol); !cleared) return std::unexpected(std::move(cleared.error()));
    return plan;
  });
}

// A symbol without a plan gives an empty optional, not an error.
StoreResult<std::optional<EntryWatchPlan>> load_entry_watch_plan(Connection& conn, const protocol::Symbol& symbol) {
  return lift(conn.query_optional(fmt::format("{} WHERE symbol = ?1", kPlanColumns), entry_watch_plan_row,
                                  symbol_to_sql(symbol)));
}

// Newest first, with the symbol settling ties so that the order is stable. The times are compared
// as the text timestamp_to_sql wrote.
StoreResult<std::vector<EntryWatchPlan>> load_entry_watch_plans(Connection& conn) {
  return lift(conn.query_all(fmt::format("{} ORDER BY updated_at DESC, symbol ASC", kPlanColumns),
                             entry_watch_plan_row));
}

StoreResult<std::map<protocol::Symbol, protocol::EntryWatchStatus>> entry_watch_statuses(Connection& conn) {
  std::map<protocol::Symbol, protocol::EntryWatchStatus> statuses;
  auto stmt = conn.prepare("SELECT symbol, status FROM entry_watch_plans");
  if (!stmt) return std::unexpected(StoreError(std::move(stmt.error())));
  // A symbol or status that cannot be read fails the whole call instead of leaving that row out of
  // the map.
  auto done = stmt->for_each([&](const Row& row) -> SqliteResult<void> {
    auto symbol = symbol_from_sql(row, 0);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    auto status = entry_watch_status_from_sql(row, 1);
    if (!status) return std::unexpected(std::move(status.error()));
    statuses[*symbol] = *status;
    return {};
  });
  if (!done) return std::unexpected(StoreError(std::move(done.error())));
  return statuses;
}

// Sets an existing plan back to watching, whatever its status was, optionally with a new
// invalidation price. Returns an empty optional and writes nothing when there is no plan. The load
// happens inside the transaction, so the prices written back belong to the row being updated.
StoreResult<std::optional<EntryWatchPlan>> resume_entry_watch_plan(Connection& conn, const protocol::Symbol& symbol,
                                                                   std::optional<int64_t> invalidation_price_scaled,
                                                                   const base::DateTime& now) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<std::optional<EntryWatchPlan>> {
    auto loaded = load_entry_watch_plan(c, symbol);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::optional<EntryWatchPlan>();
    EntryWatchPlan plan = std::move(**loaded);
    if (invalidation_price_scaled) {
      if (*invalidation_price_scaled <= 0) return invalid_input("失效底线价必须大于 0");
      // A trigger at or below the new invalidation price would break the rule in check_plan, so it
      // is dropped rather than the resume refused. With a trigger of 1050, a new price of 1100
      // clears it and 1000 keeps it.
      if (plan.draft.trigger_price_scaled && *plan.draft.trigger_price_scaled <= *invalidation_price_scaled) {
        plan.draft.trigger_price_scaled.reset();
      }
      plan.draft.invalidation_price_scaled = *invalidation_price_scaled;
    }
    // These assignments mirror the UPDATE below, so the returned plan matches the stored row
    // without a second read.
    plan.status = protocol::EntryWatchStatus::watching;
    plan.triggered_event_id.reset();
    plan.updated_at = now;
    const std::string key = symbol_to_sql(symbol);
    auto updated = c.execute(
        "UPDATE entry_watch_plans SET trigger_price_scaled = ?2, invalidation_price_scaled = ?3, status = "
        "'watching', triggered_event_id = NULL, updated_at = ?4 WHERE symbol = ?1",
        key, plan.draft.trigger_price_scaled, plan.draft.invalidation_price_scaled, timestamp_to_sql(now));
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    // The row count is ignored: unlike activation, resuming does not add a symbol that is missing
    // from the watchlist.
    if (auto observed = set_observed_flag(c, key, true); !observed) {
      return std::unexpected(std::move(observed.error()));
    }
    if (auto cleared = clear_dynamics(c, symbol); !cleared) return std::unexpected(std::move(cleared.error()));
    return std::optional(std::move(plan));
  });
}

// Returns whether a plan existed. The dynamics, and the flag when clear_observed is set, are
// cleared even if none did. The symbol keeps its place in the watchlist either way.
StoreResult<bool> delete_entry_watch_plan(Connection& conn, const protocol::Symbol& symbol, bool clear_observed) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<bool> {
    const std::string key = symbol_to_sql(symbol);
    auto deleted = c.execute("DELETE FROM entry_watch_plans WHERE symbol = ?1", key);
    if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
    if (clear_observed) {
      if (auto observed = set_observed_flag(c, key, false); !observed) {
        return std::unexpected(std::move(observed.error()));
      }
    }
    if (auto cleared = clear_dynamics(c, symbol); !cleared) return std::unexpected(std::move(cleared.error()));
    return *deleted > 0;
  });
}

// Returns false when the symbol has no plan. The event id is always overwritten, so passing
// nullopt removes an earlier link. No check is made on which status may follow which, and the
// observed flag and dynamics stay as they are.
StoreResult<bool> set_entry_watch_status(Connection& conn, const protocol::Symbol& symbol,
                                         protocol::EntryWatchStatus status, std::optional<int64_t> triggered_event_id,
                                         const base::DateTime& now) {
  return write_transaction(conn, [&](Connection& c) -> StoreResult<bool> {
    auto changed = c.execute(
        "UPDATE entry_watch_plans SET status = ?2, triggered_event_id = ?3, updated_at = ?4 WHERE symbol = ?1",
        symbol_to_sql(symbol), enum_to_sql(status), triggered_event_id, timestamp_to_sql(now));
    if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
    return *changed > 0;
  });
}

// Carries the plan over to a held position. Without a plan it succeeds and changes nothing.
StoreResult<void> promote_entry_watch(Connection& conn, const protocol::Symbol& symbol,
                                      const std::optional<protocol::MonitorPlan>& fill_plan,
                                      const base::DateTime& now) {
  auto loaded = load_entry_watch_plan(conn, symbol);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return {};
  const protocol::EntryWatchDraft& d = (*loaded)->draft;
  // A given fill_plan is not written here; it only keeps the plan's own values from being saved as
  // the monitor plan. Without one, the primary period and the invalidation price carry over, with
  // a manual stop basis.
  if (!fill_plan) {
    auto saved = upsert_monitor_plan(conn, protocol::MonitorPlan{symbol, d.primary_period,
                                                                 d.invalidation_price_scaled,
                                                                 protocol::StopBasis::manual, std::nullopt});
    if (!saved) return saved;
  }
  // A reason made only of whitespace counts as missing and gets the default condition; otherwise
  // the text is kept untrimmed.
  const bool blank = base::trim(d.invalidation_reason).empty();
  auto thesis = upsert_position_thesis(
      conn, PositionThesis{symbol, d.primary_period, d.entry_reason, d.purpose, d.target_condition,
                           blank ? std::string(kDefaultThesisInvalidCondition) : d.invalidation_reason, now});
  if (!thesis) return thesis;
  const std::string key = symbol_to_sql(symbol);
  // Removed only after the monitor plan and thesis are stored, so a failure in either returns with
  // the plan still present. From here on the steps match delete_entry_watch_plan with
  // clear_observed set, but without a write_transaction of their own.
  if (auto deleted = conn.execute("DELETE FROM entry_watch_plans WHERE symbol = ?1", key); !deleted) {
    return std::unexpected(StoreError(std::move(deleted.error())));
  }
  if (auto observed = set_observed_flag(conn, key, false); !observed) {
    return std::unexpected(std::move(observed.error()));
  }
  return clear_dynamics(conn, symbol);
}

}  // namespace strovant::store
