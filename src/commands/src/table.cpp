/*
 * Holds the list of commands a call can be matched against and the lookup by name. Rows made by
 * the factories from shell_commands carry real bodies; every other row is a placeholder that
 * answers the command_unavailable error record. A placeholder therefore differs from an unknown
 * name, for which find_command gives nullptr.
 */
#include "commands/table.hpp"

#include <vector>

#include "commands/shell_commands.hpp"

namespace strovant::commands {

namespace {

// A row whose body is not in this build: the name is matched, the call answers the error record.
Command unavailable(std::string_view name, Mode mode) {
  // The lambda keeps only a view of the name, so the characters must outlive the table; the string
  // literals passed by build_table do.
  return {name, mode, [name](const Services&, const Call&) { return Answer::failure(command_unavailable(name)); }};
}

std::vector<Command> build_table() {
  using M = Mode;
  // Names must be unique, because the search returns the first match and a later row with the same
  // name would never be reached.
  return {
      unavailable("shell_snapshot", M::pool),
      unavailable("search_securities", M::async),
      unavailable("record_search_view", M::pool),
      unavailable("add_watchlist", M::pool),
      unavailable("remove_watchlist", M::pool),
      unavailable("reorder_watchlist", M::pool),
      unavailable("set_watchlist_observed", M::pool),
      unavailable("scan_selection", M::pool),
      unavailable("selection_index_status", M::pool),
      unavailable("sync_selection_index", M::pool),
      unavailable("account_page_snapshot", M::pool),
      unavailable("daily_pnl_month", M::pool),
      unavailable("load_stock", M::async),
      unavailable("stock_stream_snapshot", M::pool),
      unavailable("mark_stock_read", M::pool),
      unavailable("tray_glance_snapshot", M::pool),
      unavailable("mark_all_alerts_read", M::pool),
      tray_wake_main_command(),
      tray_resize_command(),
      unavailable("insert_fill", M::pool),
      unavailable("update_fill", M::pool),
      unavailable("delete_fill", M::pool),
      unavailable("save_monitor_plan", M::pool),
      unavailable("save_position_thesis", M::pool),
      unavailable("activate_entry_watch", M::pool),
      unavailable("resume_entry_watch", M::pool),
      unavailable("delete_entry_watch", M::pool),
      unavailable("import_holdings", M::pool),
      unavailable("ai_parse_holdings", M::async),
      unavailable("ai_draft_position_thesis", M::async),
      unavailable("chart_payload", M::pool),
      unavailable("index_snapshots", M::pool),
      unavailable("start_stock_chat", M::ai_start),
      unavailable("review_stock_event", M::ai_start),
      unavailable("monitor_reviews", M::pool),
      unavailable("start_monitor_review", M::ai_start),
      unavailable("trend_projection", M::pool),
      unavailable("start_trend_projection", M::ai_start),
      unavailable("start_account_review", M::ai_start),
      stop_ai_chat_command(),
      update_status_command(),
      check_app_update_command(),
      install_app_update_command(),
      unavailable("save_settings", M::pool),
      unavailable("clear_market_cache", M::pool),
      unavailable("backup_app", M::pool),
      unavailable("restore_app", M::pool),
      quit_app_command(),
  };
}

}  // namespace

std::span<const Command> command_table() {
  // Built once, on first use, and not changed afterwards. Initialisation of a local static is
  // thread-safe, and the fixed vector keeps the span and the pointers from find_command valid
  // until static destruction.
  static const std::vector<Command> table = build_table();
  return table;
}

// Matches the exact, case-sensitive name by a linear scan; callers must handle nullptr.
const Command* find_command(std::string_view name) {
  for (const Command& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// For "backup_app" the text is "backup_app is not available in this build".
agent::IpcError command_unavailable(std::string_view name) {
  return {"command_unavailable", fmt::format("{} is not available in this build", name)};
}

}  // namespace strovant::commands
