// Made-up but well-formed K-line history for tests and demos: deterministic random walks of daily and
// minute bars on every weekday of a date range, labelled as the vendor labels them (a daily bar at
// 15:00:00 of its date, minute bars at the end of their bucket), with weekly bars folded from the days.
//
// Every bar is one the market cache accepts (0 < low <= min(open, close), high >= max(open, close)).
// The same arguments always give the same bars. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::testing {

// The days from `first` to `last` (both included) that are Monday to Friday.
std::vector<base::Date> weekdays_between(base::Date first, base::Date last);

// One daily bar per weekday from `first` to `last`, starting near `start_price_scaled`; daily bars carry an
// amount.
std::vector<protocol::RawBar> daily_series(const protocol::Symbol& symbol, base::Date first, base::Date last,
                                           int64_t start_price_scaled, uint64_t seed = 1);

// Every session label of `period` (30m, 5m or 1m) on each weekday from `first` to `last`; minute bars carry
// no amount.
std::vector<protocol::RawBar> minute_series(const protocol::Symbol& symbol, protocol::Period period,
                                            base::Date first, base::Date last, int64_t start_price_scaled,
                                            uint64_t seed = 1);

// Daily bars (oldest first) folded into one bar per Monday-to-Sunday week, labelled with the week's last
// daily bar: first open, last close, highest high, lowest low, summed volume and amount.
std::vector<protocol::RawBar> weekly_from_daily(const std::vector<protocol::RawBar>& daily);

// A bar of `period` at `label` with the given prices and volume (no amount).
protocol::RawBar make_bar(const protocol::Symbol& symbol, protocol::Period period, base::DateTime label,
                          int64_t open, int64_t close, int64_t high, int64_t low, int64_t volume_shares = 10'000);

}  // namespace strovant::testing
