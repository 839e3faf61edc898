/*
 * Builds the large JSON documents: the shell, a stock's stream, the account page and the tray
 * glance. Each json_write opens an object, calls the field writers of the market, signal and
 * stream payloads for the nested parts, and closes it again. The helpers defined here cover stock
 * rows, tab counts, settings and search history. A snapshot is read and never changed, and lists
 * keep the order in which it holds them.
 */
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
  // The same wallet writer serves the account page under the key "overview", so a change to its
  // layout reaches both documents.
  serialize_wallet_field(w, "wallet", snapshot.wallet);
  w.field("valuation_complete", snapshot.valuation_complete);
  serialize_tab_counts_field(w, snapshot.tab_counts);
  // The three lists are written independently: a stock that is in more than one of them is written
  // in full in each.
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
// The settings are listed by hand, so a new member of AppSettings stays out of the output until a
// line is added here.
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

void json_write(base::JsonWriter& w, const StockStreamSnapshot& snapshot) {
  w.begin_object();
  // Turns a quote that may be empty into the pointer serialize_quote_field expects; null there
  // becomes a JSON null. The pointer refers into the snapshot, which outlives the call.
  serialize_quote_field(w, snapshot.quote ? &*snapshot.quote : nullptr);
  w.field("hud", snapshot.hud);
  w.field("entry_watch", snapshot.entry_watch);
  w.field("trade_date", snapshot.trade_date);
  w.field("latest_trade_date", snapshot.latest_trade_date);
  serialize_date_summaries_field(w, snapshot.date_summaries);
  serialize_stream_entries_field(w, snapshot.entries);
  w.end_object();
}

void json_write(base::JsonWriter& w, const AccountPageSnapshot& snapshot) {
  w.begin_object();
  serialize_wallet_field(w, "overview", snapshot.overview);
  w.field("valuation_complete", snapshot.valuation_complete);
  // serialize_pnl_month takes no key, so the key has to be written just before it.
  w.key("calendar");
  serialize_pnl_month(w, snapshot.calendar);
  w.field("calendar_complete", snapshot.calendar_complete);
  // The span is spelled out because write_list_field deduces T from a std::span, and deduction
  // does not look through a conversion from another container.
  detail::write_list_field(w, "holdings", std::span<const HoldingView>(snapshot.holdings));
  serialize_fills_field(w, snapshot.fills);
  serialize_review_messages_field(w, snapshot.review_messages);
  w.end_object();
}

void json_write(base::JsonWriter& w, const TrayGlanceSnapshot& snapshot) {
  w.begin_object();
  w.field("status", snapshot.status);
  serialize_session_phase_field(w, snapshot.session_phase);
  w.field("beijing_now", snapshot.beijing_now);
  serialize_clock_field(w, snapshot.clock);
  w.field("is_post_close", snapshot.is_post_close);
  w.field("holding_count", snapshot.holding_count);
  w.field("total_market_value_cents", snapshot.total_market_value_cents);
  w.field("daily_pnl_cents", snapshot.daily_pnl_cents);
  // The basis points are optional while the amount in cents above is written unconditionally, so a
  // reader must be ready for a profit without a rate.
  serialize_opt_i64_field(w, "daily_pnl_bps", snapshot.daily_pnl_bps);
  w.field("valuation_complete", snapshot.valuation_complete);
  w.field("unread_count", snapshot.unread_count);
  serialize_alerts_field(w, snapshot.alerts);
  w.end_object();
}

}  // namespace strovant::protocol
