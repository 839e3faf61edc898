// The exchange day: session times, bar labels, finality, minute-label counts and gaps, the forming bar
// of a live quote, and when the market poll runs next.
//
// All times are Beijing date-times without a zone. Sessions are 09:30-11:30 and 13:00-15:00, with the
// opening auction from 09:15. A bar is named by the end of its bucket (its label, at second 0): the
// 30-minute labels are 10:00 … 11:30 and 13:30 … 15:00, the 5-minute ones 09:35 … 11:30 and 13:05 … 15:00,
// the 1-minute ones 09:31 … 11:30 and 13:01 … 15:00; a daily bar is labelled 15:00:00 of its trade date,
// a weekly bar 15:00:00 of its week's last trading day. A bar labelled t is final at t + 5 s, one minute
// later for the labels 11:30 and 15:00; every caller judges finality through `latest_final_label`.
//
// A minute operation given 1w or 1d, or a time outside the calendar's range, is a programming error and
// stops the process. Otherwise pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"

namespace strovant::market {

// Seconds of the day.
inline constexpr int64_t kPreOpenPollSecond = 33'295;    // 09:14:55
inline constexpr int64_t kAuctionSecond = 33'300;        // 09:15:00
inline constexpr int64_t kMorningOpenSecond = 34'200;    // 09:30:00
inline constexpr int64_t kMorningCloseSecond = 41'400;   // 11:30:00
inline constexpr int64_t kAfternoonPollSecond = 46'795;  // 12:59:55
inline constexpr int64_t kAfternoonOpenSecond = 46'800;  // 13:00:00
inline constexpr int64_t kCloseSecond = 54'000;          // 15:00:00
inline constexpr int64_t kLastSecondOfDay = 86'399;      // 23:59:59

// 30, 5 or 1 for the minute periods.
uint32_t minute_period_minutes(protocol::Period period);
// The labels of a minute period on `date`, in time order (without the 09:30:00 bar a 1m series may hold).
std::vector<base::DateTime> session_labels(protocol::Period period, base::Date date);

// When the bar labelled `label` is final.
base::DateTime bar_final_at(base::DateTime label);
// Whether the trade date's daily bar is final (from 15:01:05).
bool is_daily_bar_final(const protocol::MarketClock& clock);
// The newest final label of `period` on the clock's trade date, or none.
std::optional<base::DateTime> latest_final_label(const protocol::MarketClock& clock, protocol::Period period);
// The finality time of the half-session `t` lies in (11:31:05 for 09:15:00 to 11:31:05, 15:01:05 for
// 13:00:00 to 15:01:05, both ends included), or none.
std::optional<base::DateTime> current_session_end(base::DateTime t);
// The Monday of the week of `date`.
base::Date week_start(base::Date date);
// The next market poll after `now`.
base::DateTime next_market_poll_at(const protocol::MarketClock& clock, base::DateTime now);

// Labels of `date` (09:30:00 too for 1m) later than `from` and not later than `to`.
uint32_t count_session_labels(protocol::Period period, base::DateTime from, base::DateTime to, base::Date date);
// Minute bars to request to cover `from` to `to`: the labels on both end dates, plus 2.
uint32_t count_minute_bars_between(protocol::Period period, base::DateTime from, base::DateTime to);
// Whether bars are missing between two consecutive cached labels; `trade_days` lists the trading days
// from prev's date to next's date, ascending.
bool minute_gap_between(protocol::Period period, base::DateTime prev, base::DateTime next,
                        std::span<const base::Date> trade_days);

// The not yet final bar of `period` that a live quote implies, merged with the minute bar accumulated
// so far for its bucket when there is one; none outside the sessions, for stale or suspended quotes,
// for 1w, and when the bucket's bar is already final.
std::optional<protocol::RawBar> forming_bar_from_quote(protocol::Period period, const protocol::MarketClock& clock,
                                                       const protocol::Quote& quote,
                                                       const protocol::RawBar* accumulated);

}  // namespace strovant::market
