// The account as the account screens, the wallet bar and the tray see it, derived from the fills ledger and
// the market cache: the holdings valued for one day (`holding_details`) and the profit-and-loss calendar of
// one month (`compute_daily_pnl_month`).
//
// A security's result for a day is the day's cash flow (sells less buys plus cash dividends) plus its market
// value at the day's mark less its value at the previous mark (store/ledger.hpp), so a security bought today
// counts from its purchase amount and one sold out today still counts although it is no longer held.
//
// Both only read. Each opens a deferred transaction on the application database, then on the market cache,
// so that one call sees one state of both files; neither may be called inside an open transaction of either
// connection. Connections are used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/ledger.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// The records the account screens receive (protocol/payload_account.hpp).
using protocol::HoldingDetailRow;
using protocol::PnlAttribution;
using protocol::PnlDay;
using protocol::PnlMonth;

struct HoldingsValuation {
  i128 day_base_cents = 0;  // over securities with both marks: yesterday's value plus today's buys
  std::vector<HoldingDetailRow> rows;  // in symbol order
  uint64_t holding_count = 0;
  int64_t total_market_value_cents = 0;  // an unmarked row counts 0
  int64_t daily_pnl_cents = 0;           // every security with both marks, held or sold out today
  int64_t floating_pnl_cents = 0;        // the marked rows
  int64_t realized_pnl_cents = 0;        // every security that has fills
  bool valuation_complete = true;        // no security missed its mark for the day or the day before

  friend bool operator==(const HoldingsValuation&, const HoldingsValuation&) = default;
};

// Values every security held on `day` from its fills, ex-right rows and closes. A quote of the day (its
// `exchange_at` on `day`; of two, the later) supplies the day's live price and the previous close; on an
// ex-date the quote's previous close is an ex-right reference, not yesterday's real close, and is not used.
StoreResult<HoldingsValuation> holding_details(Connection& app, Connection& market, base::Date day,
                                               std::span<const protocol::Quote> quotes);

// The month's calendar with the account's result of every settled trading day: a trading day of the month
// on or before `settled_until`. Without `settled_until` only the calendar is built. Days between two settled
// days (weekends, holidays) fall into the next settled day. A fill of the month dated on a day that is not
// a settled trading day fails with MissingTradingDay; a held security without a usable close fails the
// month with MissingMark. "invalid month: {year}-{month}" for a month outside 1-12 or a year outside the
// date range.
StoreResult<PnlMonth> compute_daily_pnl_month(Connection& app, Connection& market, int32_t year, uint32_t month,
                                              std::optional<base::Date> settled_until);

}  // namespace strovant::store
