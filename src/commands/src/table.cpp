#include "commands/table.hpp"

#include <vector>

#include "commands/agent_commands.hpp"
#include "commands/shell_commands.hpp"

namespace strovant::commands {

namespace {

std::vector<Command> build_table() {
  return {
      shell_snapshot_command(),
      search_securities_command(),
      record_search_view_command(),
      add_watchlist_command(),
      remove_watchlist_command(),
      reorder_watchlist_command(),
      set_watchlist_observed_command(),
      scan_selection_command(),
      selection_index_status_command(),
      sync_selection_index_command(),
      account_page_snapshot_command(),
      daily_pnl_month_command(),
      load_stock_command(),
      stock_stream_snapshot_command(),
      mark_stock_read_command(),
      tray_glance_snapshot_command(),
      mark_all_alerts_read_command(),
      tray_wake_main_command(),
      tray_resize_command(),
      insert_fill_command(),
      update_fill_command(),
      delete_fill_command(),
      save_monitor_plan_command(),
      save_position_thesis_command(),
      activate_entry_watch_command(),
      resume_entry_watch_command(),
      delete_entry_watch_command(),
      import_holdings_command(),
      ai_parse_holdings_command(),
      ai_draft_position_thesis_command(),
      chart_payload_command(),
      index_snapshots_command(),
      start_stock_chat_command(),
      review_stock_event_command(),
      monitor_reviews_command(),
      start_monitor_review_command(),
      trend_projection_command(),
      start_trend_projection_command(),
      start_account_review_command(),
      stop_ai_chat_command(),
      update_status_command(),
      check_app_update_command(),
      install_app_update_command(),
      save_settings_command(),
      clear_market_cache_command(),
      backup_app_command(),
      restore_app_command(),
      quit_app_command(),
  };
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

agent::IpcError command_unavailable(std::string_view name) {
  return {"command_unavailable", fmt::format("{} is not available in this build", name)};
}

}  // namespace strovant::commands
