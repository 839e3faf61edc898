// The snapshot results of the UI's screens: the shell snapshot (the workbench's frame: clock, settings,
// account totals, the security lists with their tab counts, the search history and the entry-watch
// plans), one security's stream snapshot with its head-up card, the account page and the tray glance,
// with the records only they carry. Value forms of protocol/payload_market.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <array>
#include <vector>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/payload_stream.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// A list the security is in. Singular "holding", while the snapshot's list is `holdings`.
enum class Membership : uint8_t { watchlist, holding };
inline constexpr std::string_view kMembershipTexts[] = {"watchlist", "holding"};
constexpr std::span<const std::string_view> wire_texts(Membership) { return kMembershipTexts; }

// One security in a list of the workbench.
struct StockRow {
  Symbol symbol;
  std::string name;
  uint64_t price_scale = 100;
  std::optional<int64_t> last_scaled;         // none without a live price
  std::optional<int64_t> change_bps;          // none without a live price
  std::optional<int64_t> amount_cents;        // none without a live price
  std::optional<int64_t> floating_pnl_cents;  // none without holding figures
  std::optional<int64_t> floating_pnl_bps;    // none without holding figures
  std::vector<Membership> memberships;        // in the row's order; empty for neither list
  bool observed = false;
  bool unread = false;
  std::optional<base::DateTime> dynamic_updated_at;  // the latest live dynamics item
  bool highlight_active = false;
  std::string status;
  std::string summary;

  friend bool operator==(const StockRow&, const StockRow&) = default;
};
constexpr auto json_fields(std::type_identity<StockRow>) {
  using R = StockRow;
  return base::json_record<R>(
      "StockRow", base::field("symbol", &R::symbol), base::field("name", &R::name),
      base::field("price_scale", &R::price_scale), base::field("last_scaled", &R::last_scaled),
      base::field("change_bps", &R::change_bps), base::field("amount_cents", &R::amount_cents),
      base::field("floating_pnl_cents", &R::floating_pnl_cents), base::field("floating_pnl_bps", &R::floating_pnl_bps),
      base::field("memberships", &R::memberships), base::field("observed", &R::observed),
      base::field("unread", &R::unread), base::field("dynamic_updated_at", &R::dynamic_updated_at),
      base::field("highlight_active", &R::highlight_active), base::field("status", &R::status),
      base::field("summary", &R::summary));
}

struct TabCounts {
  uint64_t all = 0;
  uint64_t watchlist = 0;
  uint64_t holdings = 0;

  friend bool operator==(const TabCounts&, const TabCounts&) = default;
};
constexpr auto json_fields(std::type_identity<TabCounts>) {
  using R = TabCounts;
  return base::json_record<R>("TabCounts", base::field("all", &R::all), base::field("watchlist", &R::watchlist),
                              base::field("holdings", &R::holdings));
}

// The user's settings. The defaults are those of a database without a settings row; read as a command
// argument, an absent `desktop_notifications` or `enabled_boards` keeps its default, while null is refused.
struct AppSettings {
  Theme theme = Theme::system;
  std::optional<std::string> webhook_url;  // as the user typed it; none when no webhook is set
  bool auto_ai_review = true;
  bool desktop_notifications = true;
  std::vector<Board> enabled_boards = {Board::sh_main, Board::sz_main, Board::chinext, Board::star};

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
constexpr auto json_fields(std::type_identity<AppSettings>) {
  using R = AppSettings;
  return base::json_record<R>("AppSettings", base::field("theme", &R::theme),
                              base::field("webhook_url", &R::webhook_url),
                              base::field("auto_ai_review", &R::auto_ai_review),
                              base::field("desktop_notifications", &R::desktop_notifications).defaulted(),
                              base::field("enabled_boards", &R::enabled_boards).defaulted());
}

// A security the user looked up.
struct SearchHistoryEntry {
  Instrument instrument;
  base::DateTime viewed_at;
  bool watched = false;  // the security is in the watchlist

  friend bool operator==(const SearchHistoryEntry&, const SearchHistoryEntry&) = default;
};
constexpr auto json_fields(std::type_identity<SearchHistoryEntry>) {
  using R = SearchHistoryEntry;
  return base::json_record<R>("SearchHistoryEntry", base::field("instrument", &R::instrument),
                              base::field("viewed_at", &R::viewed_at), base::field("watched", &R::watched));
}

// The result of the shell snapshot command, keys in this order.
struct ShellSnapshot {
  MarketClock clock;
  base::DateTime beijing_now;
  SessionPhase session_phase = SessionPhase::closed;
  AppSettings settings;
  Wallet wallet;
  bool valuation_complete = false;
  TabCounts tab_counts;
  std::vector<StockRow> all;
  std::vector<StockRow> watchlist;
  std::vector<StockRow> holdings;
  std::vector<SearchHistoryEntry> search_history;
  std::vector<EntryWatchPlan> entry_watch_plans;

  friend bool operator==(const ShellSnapshot&, const ShellSnapshot&) = default;
};
void json_write(base::JsonWriter& w, const ShellSnapshot& snapshot);

// Under the caller's key: "all", "watchlist" or "holdings".
void serialize_stock_rows_field(base::JsonWriter& w, std::string_view key, std::span<const StockRow> rows);
void serialize_tab_counts_field(base::JsonWriter& w, const TabCounts& counts);
void serialize_settings_field(base::JsonWriter& w, const AppSettings& settings);
// "search_history": [SearchHistoryEntry…]
void serialize_search_history_field(base::JsonWriter& w, std::span<const SearchHistoryEntry> entries);
void serialize_shell_snapshot(base::JsonWriter& w, const ShellSnapshot& snapshot);

// ---- the stock stream snapshot ----

// One level of a security's head-up card.
struct PeriodChainEntry {
  std::optional<int64_t> centre_zd_scaled;
  std::optional<int64_t> centre_zg_scaled;
  std::optional<int64_t> auto_stop_scaled;  // the defence price this level offers
  std::optional<ActiveSignal> active_signal;
  std::string summary;
  std::optional<std::string> stroke_detail;
  bool highlight_active = false;
  Period period = Period::day;

  friend bool operator==(const PeriodChainEntry&, const PeriodChainEntry&) = default;
};
constexpr auto json_fields(std::type_identity<PeriodChainEntry>) {
  using R = PeriodChainEntry;
  return base::json_record<R>(
      "PeriodChainEntry", base::field("period", &R::period), base::field("summary", &R::summary),
      base::field("active_signal", &R::active_signal), base::field("highlight_active", &R::highlight_active),
      base::field("centre_zd_scaled", &R::centre_zd_scaled), base::field("centre_zg_scaled", &R::centre_zg_scaled),
      base::field("stroke_detail", &R::stroke_detail), base::field("auto_stop_scaled", &R::auto_stop_scaled));
}

// The board benchmark index of a security, as its card shows it.
struct BenchmarkContext {
  Symbol symbol;  // the benchmark index
  std::string name;
  std::optional<int64_t> change_bps;
  std::string summary;

  friend bool operator==(const BenchmarkContext&, const BenchmarkContext&) = default;
};
constexpr auto json_fields(std::type_identity<BenchmarkContext>) {
  using R = BenchmarkContext;
  return base::json_record<R>("BenchmarkContext", base::field("symbol", &R::symbol), base::field("name", &R::name),
                              base::field("change_bps", &R::change_bps), base::field("summary", &R::summary));
}

// The head-up card of a security: its five levels, its benchmark, its holding and defence line.
struct HoldingStructureCard {
  std::array<PeriodChainEntry, 5> period_chain;  // 1w, 1d, 30m, 5m, 1m
  BenchmarkContext benchmark;
  std::optional<HoldingDetailRow> holding;
  std::optional<DefenseView> defense;
  Instrument instrument;

  friend bool operator==(const HoldingStructureCard&, const HoldingStructureCard&) = default;
};
constexpr auto json_fields(std::type_identity<HoldingStructureCard>) {
  using R = HoldingStructureCard;
  return base::json_record<R>("HoldingStructureCard", base::field("instrument", &R::instrument),
                              base::field("period_chain", &R::period_chain), base::field("benchmark", &R::benchmark),
                              base::field("holding", &R::holding), base::field("defense", &R::defense));
}

// The result of the stock stream snapshot command, keys in this order.
struct StockStreamSnapshot {
  std::optional<Quote> quote;
  HoldingStructureCard hud;
  std::optional<EntryWatchPlan> entry_watch;  // only for a security not held
  base::Date trade_date;                      // the day shown
  base::Date latest_trade_date;
  std::vector<DateSummary> date_summaries;  // oldest first, ending with the latest trade date
  std::vector<StreamEntry> entries;         // the day shown, in stream order

  friend bool operator==(const StockStreamSnapshot&, const StockStreamSnapshot&) = default;
};
void json_write(base::JsonWriter& w, const StockStreamSnapshot& snapshot);

// ---- the account page ----

// The result of the account page command, keys in this order.
struct AccountPageSnapshot {
  Wallet overview;
  bool valuation_complete = false;
  PnlMonth calendar;
  bool calendar_complete = false;  // valued through the settled day
  std::vector<HoldingView> holdings;
  std::vector<FillRow> fills;                    // newest first
  std::vector<ChatMessageView> review_messages;  // the account thread of the latest trade date

  friend bool operator==(const AccountPageSnapshot&, const AccountPageSnapshot&) = default;
};
void json_write(base::JsonWriter& w, const AccountPageSnapshot& snapshot);

// ---- the tray glance ----

// The result of the tray glance command, keys in this order.
struct TrayGlanceSnapshot {
  TrayStatus status = TrayStatus::paused_or_closed;
  SessionPhase session_phase = SessionPhase::closed;
  base::DateTime beijing_now;  // whole seconds
  MarketClock clock;
  bool is_post_close = false;
  uint64_t holding_count = 0;
  int64_t total_market_value_cents = 0;
  int64_t daily_pnl_cents = 0;
  std::optional<int64_t> daily_pnl_bps;
  bool valuation_complete = false;
  uint64_t unread_count = 0;
  std::vector<AlertCard> alerts;  // at most 10

  friend bool operator==(const TrayGlanceSnapshot&, const TrayGlanceSnapshot&) = default;
};
void json_write(base::JsonWriter& w, const TrayGlanceSnapshot& snapshot);

}  // namespace strovant::protocol
