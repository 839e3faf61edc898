// The K-line endpoints' replies: JSON pages of unadjusted bars of one symbol and period, tested for
// consistency and strict time order, with the ex-right events that daily and weekly pages attach to
// their bars.
//
//   {"code":0,"msg":"","data":{"sh600000":{"qfqday":[["2024-05-06","7.10","7.20","7.25","7.05","1234",…]]}}}
//
// A bar is an array of strings or numbers: 0 time ("%Y-%m-%d" daily and weekly, "%Y%m%d%H%M" minutes),
// 1 open, 2 close, 3 high, 4 low, 5 volume (lots; shares on the star board), 6 an optional ex-right
// object {cqr, fh_sh, FHcontent}, 8 the amount in 10 000 yuan (daily and weekly only, required).
// One bad bar fails the whole page.
//
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "market/error.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/market_cache.hpp"

namespace strovant::market {

struct KlinePage {
  std::vector<protocol::RawBar> bars;         // strictly increasing `dt`
  std::vector<store::DividendRow> dividends;  // in bar order

  friend bool operator==(const KlinePage&, const KlinePage&) = default;
};

// `key` is the request's: "qfqday" (read from "day" when the reply has no "qfqday" array), "day",
// "week", "m30", "m5" or "m1". Errors name the feed "newfqkline" for 1w and 1d, "mkline" for minutes.
std::expected<KlinePage, MarketError> parse_kline_reply(std::string_view body, const protocol::Symbol& symbol,
                                                        protocol::Period period, std::string_view key);

// Bonus and transferred shares per ten shares in an ex-right description such as "10送3股,10转增2股派1元"
// (5): segments cut at ",", ";", "，", "；" that begin "10转增", "10送" or "10转" count; others are ignored.
std::expected<double, MarketError> parse_bonus_shares(std::string_view content);

// 2024-03-01: the first date of cached daily and weekly history and of the trading calendar.
base::Date daily_origin();

// The trading days among the Shanghai composite's daily bars from `daily_origin` to the clock's latest
// trade date, ascending and without repeats; just that trade date when no bar qualifies (nothing when
// it is before the origin).
std::vector<base::Date> trade_dates_from_index_bars(std::span<const protocol::RawBar> bars,
                                                    const protocol::MarketClock& clock);

}  // namespace strovant::market
