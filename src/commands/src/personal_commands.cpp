/*
 * Builds the commands that change or show the user's own records, the watchlist, the account page
 * and the app's stored data. A factory pairs a name and a mode with a body that hands decoded
 * arguments to one agent function, and keeps no state of its own. The req and opt descriptors bind
 * by position to the body's parameters after the runtime, so both lists must stay in the same
 * order. A malformed argument ends the call before the body runs; only an opt argument may be left
 * out.
 */
#include <vector>

#include "agent/runtime.hpp"
#include "agent/views/maintenance.hpp"
#include "agent/views/personal.hpp"
#include "agent/views/snapshots.hpp"
#include "agent/views/tray.hpp"
#include "commands/agent_commands.hpp"

namespace strovant::commands {

using protocol::Symbol;

// ---- the user's own records ----

Command save_position_thesis_command() {
  // The thesis arrives as one record, updated_at included: it is refused without that field, so
  // the sender supplies the time.
  return agent_command(
      "save_position_thesis", Mode::pool,
      [](agent::AgentRuntime& rt, protocol::PositionThesis thesis) { return agent::save_position_thesis(rt, thesis); },
      req<protocol::PositionThesis>("thesis"));
}

Command import_holdings_command() {
  return agent_command(
      "import_holdings", Mode::pool,
      [](agent::AgentRuntime& rt, std::vector<store::HoldingsImportRow> rows, protocol::HoldingsImportMode mode) {
        return agent::import_holdings(rt, rows, mode);
      },
      req<std::vector<store::HoldingsImportRow>>("rows"), req<protocol::HoldingsImportMode>("mode"));
}

// The fill must carry an id even though it is being inserted; a record without one is refused. The
// plan and the source message are independent options, so either may be given alone.
Command insert_fill_command() {
  return agent_command(
      "insert_fill", Mode::pool,
      [](agent::AgentRuntime& rt, store::FillRecord fill, std::optional<protocol::MonitorPlan> plan,
         std::optional<int64_t> source_message_id) { return agent::insert_fill(rt, fill, plan, source_message_id); },
      req<store::FillRecord>("fill"), opt<protocol::MonitorPlan>("plan"), opt<int64_t>("sourceMessageId"));
}

Command update_fill_command() {
  return agent_command(
      "update_fill", Mode::pool, [](agent::AgentRuntime& rt, store::FillRecord fill) { return agent::update_fill(rt, fill); },
      req<store::FillRecord>("fill"));
}

Command delete_fill_command() {
  return agent_command(
      "delete_fill", Mode::pool, [](agent::AgentRuntime& rt, int64_t id) { return agent::delete_fill(rt, id); },
      req<int64_t>("id"));
}

Command save_monitor_plan_command() {
  return agent_command(
      "save_monitor_plan", Mode::pool,
      [](agent::AgentRuntime& rt, protocol::MonitorPlan plan) { return agent::save_monitor_plan(rt, plan); },
      req<protocol::MonitorPlan>("plan"));
}

Command activate_entry_watch_command() {
  return agent_command(
      "activate_entry_watch", Mode::pool,
      [](agent::AgentRuntime& rt, protocol::EntryWatchDraft draft, std::optional<int64_t> source_message_id) {
        return agent::activate_entry_watch(rt, draft, source_message_id);
      },
      req<protocol::EntryWatchDraft>("draft"), opt<int64_t>("sourceMessageId"));
}

// A price left out or sent as null reaches the body as an empty optional, while 9.5 is refused
// because the scaled price must be an integer.
Command resume_entry_watch_command() {
  return agent_command(
      "resume_entry_watch", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol, std::optional<int64_t> invalidation) {
        return agent::resume_entry_watch(rt, symbol, invalidation);
      },
      req<Symbol>("symbol"), opt<int64_t>("invalidationPriceScaled"));
}

// clearObserved has no default: leaving it out or sending null is refused, so the caller has to
// choose.
Command delete_entry_watch_command() {
  return agent_command(
      "delete_entry_watch", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol, bool clear_observed) {
        return agent::delete_entry_watch(rt, symbol, clear_observed);
      },
      req<Symbol>("symbol"), req<bool>("clearObserved"));
}

// Settings are sent whole, not as a patch: {"theme":"dark"} is refused for the missing
// auto_ai_review.
Command save_settings_command() {
  return agent_command(
      "save_settings", Mode::pool,
      [](agent::AgentRuntime& rt, protocol::AppSettings settings) { return agent::save_settings(rt, settings); },
      req<protocol::AppSettings>("settings"));
}

// ---- the watchlist and the read marks ----

Command add_watchlist_command() {
  return agent_command(
      "add_watchlist", Mode::pool, [](agent::AgentRuntime& rt, Symbol symbol) { return agent::add_watchlist(rt, symbol); },
      req<Symbol>("symbol"));
}

Command remove_watchlist_command() {
  return agent_command(
      "remove_watchlist", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol) { return agent::remove_watchlist(rt, symbol); }, req<Symbol>("symbol"));
}

// One bad symbol refuses the whole list, so the body never sees a shortened order.
Command reorder_watchlist_command() {
  return agent_command(
      "reorder_watchlist", Mode::pool,
      [](agent::AgentRuntime& rt, std::vector<Symbol> symbols) { return agent::reorder_watchlist(rt, symbols); },
      req<std::vector<Symbol>>("symbols"));
}

Command set_watchlist_observed_command() {
  return agent_command(
      "set_watchlist_observed", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol, bool observed) {
        return agent::set_watchlist_observed(rt, symbol, observed);
      },
      req<Symbol>("symbol"), req<bool>("observed"));
}

Command mark_stock_read_command() {
  return agent_command(
      "mark_stock_read", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol) { return agent::mark_stock_read(rt, symbol); }, req<Symbol>("symbol"));
}

Command mark_all_alerts_read_command() {
  return agent_command("mark_all_alerts_read", Mode::pool,
                       [](agent::AgentRuntime& rt) { return agent::mark_all_alerts_read(rt); });
}

// ---- the account page and the tray ----

base::JsonStatus json_read(base::JsonIn in, MonthArg& out) {
  // Reads a month as a two-element array, so [2025,3] gives year 2025 and month 3. The same
  // expected text serves the wrong-type and the too-short errors.
  static constexpr std::string_view kExpected = "a tuple of size 2";
  const base::JsonValue v = in.value();
  if (!v.is_array()) return std::unexpected(in.invalid_type(kExpected));
  size_t i = 0;
  // Elements are decoded as they are met, so the first bad one decides the error: [2025,-1,5]
  // reports the -1 and never reaches the extra element. The year is already written to out by
  // then, so out must not be used after an error.
  for (const auto& element : v.elements()) {
    base::JsonStatus st;
    if (i == 0) {
      st = in.at(element.value).read(out.year);
    } else if (i == 1) {
      st = in.at(element.value).read(out.month);
    } else {
      // The message gives the full array size, not the index: [2025,3,1] answers "invalid length
      // 3".
      return std::unexpected(in.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
    }
    if (!st) return st;
    ++i;
  }
  // An empty array ends here with i at 0, and [2025] with i at 1.
  if (i < 2) return std::unexpected(in.error(fmt::format("invalid length {}, expected {}", i, kExpected)));
  return {};
}

Command account_page_snapshot_command() {
  return agent_command(
      "account_page_snapshot", Mode::pool,
      [](agent::AgentRuntime& rt, std::optional<MonthArg> month) {
        // A month left out stays an empty optional and is passed on as such, for
        // account_page_snapshot to handle.
        std::optional<agent::YearMonth> shown;
        if (month) shown = agent::YearMonth{month->year, month->month};
        return agent::account_page_snapshot(rt, shown);
      },
      opt<MonthArg>("month"));
}

// Year and month come as two named arguments here, not as the array that account_page_snapshot
// takes, and both are required.
Command daily_pnl_month_command() {
  return agent_command(
      "daily_pnl_month", Mode::pool,
      [](agent::AgentRuntime& rt, int32_t year, uint32_t month) { return agent::daily_pnl_month(rt, year, month); },
      req<int32_t>("year"), req<uint32_t>("month"));
}

Command tray_glance_snapshot_command() {
  return agent_command("tray_glance_snapshot", Mode::pool,
                       [](agent::AgentRuntime& rt) { return agent::tray_glance_snapshot(rt); });
}

// ---- maintenance ----

Command clear_market_cache_command() {
  return agent_command("clear_market_cache", Mode::pool,
                       [](agent::AgentRuntime& rt) { return agent::clear_market_cache(rt); });
}

Command backup_app_command() {
  return agent_command(
      "backup_app", Mode::pool, [](agent::AgentRuntime& rt, std::string path) { return agent::backup_app(rt, path); },
      req<std::string>("path"));
}

Command restore_app_command() {
  return agent_command(
      "restore_app", Mode::pool, [](agent::AgentRuntime& rt, std::string path) { return agent::restore_app(rt, path); },
      req<std::string>("path"));
}

}  // namespace strovant::commands
