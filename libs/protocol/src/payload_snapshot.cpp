#include "protocol/payload_snapshot.hpp"

#include "payload_detail.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {

void json_write(base::JsonWriter& w, const ShellSnapshot& snapshot) {
  w.begin_object();
  serialize_clock_field(w, snapshot.clock);
  w.field("beijing_now", snapshot.beijing_now);
  serialize_session_phase_field(w, snapshot.session_phase);
  serialize_settings_field(w, snapshot.settings);
  serialize_wallet_field(w, "wallet", snapshot.wallet);
  w.field("valuation_complete", snapshot.valuation_complete);
  serialize_tab_counts_field(w, snapshot.tab_counts);
  serialize_stock_rows_field(w, "all", snapshot.all);
  serialize_stock_rows_field(w, "watchlist", snapshot.watchlist);
  serialize_stock_rows_field(w, "holdings", snapshot.holdings);
  serialize_search_history_field(w, snapshot.search_history);
  serialize_entry_watch_plans_field(w, snapshot.entry_watch_plans);
  w.end_object();
}

void serialize_stock_rows_field(base::JsonWriter& w, std::string_view key, std::span<const StockRow> rows) {
  detail::write_list_field(w, key, rows);
}
void serialize_tab_counts_field(base::JsonWriter& w, const TabCounts& counts) { w.field("tab_counts", counts); }
void serialize_settings_field(base::JsonWriter& w, const AppSettings& settings) {
  w.key("settings").begin_object();
  w.field("theme", settings.theme);
  serialize_opt_string_field(w, "webhook_url", settings.webhook_url);
  w.field("auto_ai_review", settings.auto_ai_review);
  w.field("desktop_notifications", settings.desktop_notifications);
  w.field("enabled_boards", settings.enabled_boards);
  w.end_object();
}
void serialize_search_history_field(base::JsonWriter& w, std::span<const SearchHistoryEntry> entries) {
  detail::write_list_field(w, "search_history", entries);
}
void serialize_shell_snapshot(base::JsonWriter& w, const ShellSnapshot& snapshot) { w.value(snapshot); }

}  // namespace strovant::protocol
