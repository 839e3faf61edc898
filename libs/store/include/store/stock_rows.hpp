// The stock lists of the main window and the tray: the rows of the three tabs (all, watchlist, holdings)
// without prices, the tabs' counts, and the day's live dynamics of watched or held securities.
//
// A row shows its symbol's live dynamic only when it is of the snapshot's trade date and fits the row:
// structure cards for held symbols and for watched ones not waiting on an entry-watch plan, holding alerts
// only for held symbols, entry-watch alerts only for observed, not held symbols whose plan is in the
// matching state. Otherwise the row carries the market-state label ("监控中" or "已收盘").
//
// Each call keeps one read transaction open on each database it reads, so the watchlist, the ledger, the
// dynamics and the instrument names come from one state of each file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/payload_snapshot.hpp"
#include "store/error.hpp"
#include "store/live_dynamics.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

using StockMembership = protocol::Membership;

enum class StockListKind : uint8_t {
  all,        // the watchlist, then the held securities not in it
  watchlist,  // the watchlist only
  holdings,   // the held securities only
};
inline constexpr std::string_view kStockListKindTexts[] = {"all", "watchlist", "holdings"};
constexpr std::span<const std::string_view> wire_texts(StockListKind) {
  return kStockListKindTexts;
}

// A live dynamic with the lists its symbol is in.
struct MemberDynamic {
  LiveDynamicRow dynamic;
  std::vector<StockMembership> memberships;
  friend bool operator==(const MemberDynamic&, const MemberDynamic&) = default;
};

// The rows of one tab, those with a shown dynamic first (newest first), the others in list order.
StoreResult<std::vector<protocol::StockRow>> stock_list_rows(Connection& app, Connection& market, StockListKind kind,
                                                             const base::DateTime& now, base::Date trade_date);

// Every live dynamic of a watched or held symbol, counted once per tab it is listed in, whatever its day or
// read state.
StoreResult<protocol::TabCounts> stock_tab_counts(Connection& app, Connection& market, base::Date trade_date);

// The live dynamics of `trade_date` of watched or held symbols, newest first, then by symbol.
StoreResult<std::vector<MemberDynamic>> live_dynamics_for_day(Connection& app, Connection& market,
                                                              base::Date trade_date);

}  // namespace strovant::store
