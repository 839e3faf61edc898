// The rows of the commands served by the shared runtime's bodies, grouped as the page uses them.
//
//   market    shell_snapshot, index_snapshots, search_securities, record_search_view, chart_payload,
//             load_stock, stock_stream_snapshot
//   ai        start_stock_chat, review_stock_event, start_monitor_review, start_trend_projection,
//             start_account_review (each answers the new turn's request id at once), monitor_reviews,
//             trend_projection
//   personal  save_position_thesis, import_holdings, insert_fill, update_fill, delete_fill,
//             save_monitor_plan, activate_entry_watch, resume_entry_watch, delete_entry_watch, save_settings,
//             add_watchlist, remove_watchlist, reorder_watchlist, set_watchlist_observed, mark_stock_read,
//             mark_all_alerts_read
//   views     account_page_snapshot, daily_pnl_month, tray_glance_snapshot
//   upkeep    clear_market_cache, backup_app, restore_app
//   selection scan_selection, selection_index_status, sync_selection_index (answers the status at once;
//             the sync runs on)
//   one-shots ai_draft_position_thesis, ai_parse_holdings (wait for the gateway on the call's task)
//
// The handlers add nothing to their bodies but argument decoding and the answer's JSON: every state
// change is announced by the body itself, and a failed body announces nothing. chart_payload is the one
// command of two blocking steps: when the cache can already serve the chart it answers from the cache and
// refreshes the history in the background; otherwise it waits for that refresh between the steps.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/frame.hpp"
#include "protocol/args.hpp"
#include "protocol/enums.hpp"

namespace strovant::commands {

// The month argument of account_page_snapshot: the two-element array [year, month].
struct MonthArg {
  int32_t year = 1970;
  uint32_t month = 1;
};
base::JsonStatus json_read(base::JsonIn in, MonthArg& out);

// The query of scan_selection: all four fields required, none nullable; any JSON number is a percentage.
struct SelectionQueryArg {
  protocol::SelectionScope scope = protocol::SelectionScope::all;
  std::vector<protocol::LevelBuyRule> level_rules;
  protocol::SelectionStage stage = protocol::SelectionStage::all;
  double max_defense_pct = 0;
};
constexpr auto json_fields(std::type_identity<SelectionQueryArg>) {
  using R = SelectionQueryArg;
  return base::json_record<R>("SelectionQuery", base::field("scope", &R::scope),
                              base::field("level_rules", &R::level_rules), base::field("stage", &R::stage),
                              base::field("max_defense_pct", &R::max_defense_pct));
}

Command shell_snapshot_command();
Command index_snapshots_command();
Command search_securities_command();
Command record_search_view_command();
Command chart_payload_command();
Command load_stock_command();
Command stock_stream_snapshot_command();

Command start_stock_chat_command();
Command review_stock_event_command();
Command start_monitor_review_command();
Command start_trend_projection_command();
Command start_account_review_command();
Command monitor_reviews_command();
Command trend_projection_command();

Command save_position_thesis_command();
Command import_holdings_command();
Command insert_fill_command();
Command update_fill_command();
Command delete_fill_command();
Command save_monitor_plan_command();
Command activate_entry_watch_command();
Command resume_entry_watch_command();
Command delete_entry_watch_command();
Command save_settings_command();
Command add_watchlist_command();
Command remove_watchlist_command();
Command reorder_watchlist_command();
Command set_watchlist_observed_command();
Command mark_stock_read_command();
Command mark_all_alerts_read_command();

Command account_page_snapshot_command();
Command daily_pnl_month_command();
Command tray_glance_snapshot_command();

Command clear_market_cache_command();
Command backup_app_command();
Command restore_app_command();

Command scan_selection_command();
Command selection_index_status_command();
Command sync_selection_index_command();
Command ai_draft_position_thesis_command();
Command ai_parse_holdings_command();

}  // namespace strovant::commands
