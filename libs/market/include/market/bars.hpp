// The bars that analysis and charts use, made from stored raw bars and live quotes: forward adjustment
// with a security's factors, weekly bars rebuilt from their days when an ex-right date falls inside the
// week, daily bars folded into ISO weeks, today's daily bar from a closing quote, and the forming bar.
//
// Adjustment scales the four prices by (factor in force at the bar's date / newest factor), rounding half
// away from zero; symbol, period, label, volume and amount never change. The factor in force at a date is
// that of the last factor dated on or before it (1.0 before the first); the newest factor is 1.0 for an
// empty list. A weekly bar whose week holds an ex-date cannot be scaled as a whole (its open and its close
// need different ratios), hence the rebuild from the daily bars.
//
// Adjustment failures are `MarketError` payloads of the feed "adjustment factors" and end the whole call.
// The runtime's state (live quotes, minute accumulators, the market connection) is passed in by the caller,
// who holds the state lock around these calls. Otherwise pure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "market/error.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/market_cache.hpp"
#include "store/sqlite.hpp"

namespace strovant::market {

// The runtime's live quotes, one per security.
using LiveQuotes = std::unordered_map<protocol::Symbol, protocol::Quote>;
// The newest not yet final minute bar of the trade date per (security, minute period), as last fetched.
using MinuteAccumulators = std::map<std::pair<protocol::Symbol, protocol::Period>, protocol::RawBar>;

// Adjusted open, close, high and low, in the bar's order of prices.
struct AdjustedPrices {
  int64_t open_scaled = 0;
  int64_t close_scaled = 0;
  int64_t high_scaled = 0;
  int64_t low_scaled = 0;
  friend bool operator==(const AdjustedPrices&, const AdjustedPrices&) = default;
};

// The factor in force at `date`, and the newest factor.
double factor_at(std::span<const store::AdjFactor> factors, base::Date date);
double newest_factor(std::span<const store::AdjFactor> factors);

// The bar's adjusted prices; a ratio of exactly 1 returns them unchanged and cannot fail. A result below
// 1, not finite or beyond the 64-bit range fails with "unrepresentable price at {label}".
std::expected<AdjustedPrices, MarketError> adjust_bar(const protocol::RawBar& bar,
                                                      std::span<const store::AdjFactor> factors);
// Every bar adjusted, in the same order. Weekly bars of a week with an ex-date are refused: they need
// `adjust_weekly_bars`.
std::expected<std::vector<protocol::RawBar>, MarketError> adjust_bars(std::span<const protocol::RawBar> bars,
                                                                     std::span<const store::AdjFactor> factors);
// Weekly bars adjusted; a week with an ex-date is rebuilt from its adjusted `daily` bars (1d, oldest first).
std::expected<std::vector<protocol::RawBar>, MarketError> adjust_weekly_bars(
    std::span<const protocol::RawBar> weekly, std::span<const protocol::RawBar> daily,
    std::span<const store::AdjFactor> factors);
// Whether the factor in force changes after the Monday of the date's week, up to the date.
bool factor_changes_within_week(base::Date date, std::span<const store::AdjFactor> factors);

// Daily bars of one security (oldest first) folded into ISO-week bars. The week in progress is left out
// until its weekly bar is final by the clock.
std::vector<protocol::RawBar> aggregate_weekly_bars(std::span<const protocol::RawBar> daily,
                                                    const protocol::MarketClock& clock);

// Today's daily bar from a quote taken after the close, or none when the quote is not of the trade date,
// is suspended or inconsistent, the security has no factors yet, or the quote's previous close is not the
// close cached for `previous_trading_day` (an ex-right day, or a gap in the cache).
store::StoreResult<std::optional<protocol::RawBar>> daily_bar_from_quote(
    store::Connection& market, const protocol::Quote& quote, const protocol::MarketClock& clock,
    std::optional<base::Date> previous_trading_day);

// The forming bar of `period` from the security's live quote and its minute accumulator; none without a
// live quote.
std::optional<protocol::RawBar> forming_bar_for(const LiveQuotes& quotes, const MinuteAccumulators& accumulators,
                                                const protocol::MarketClock& clock,
                                                const protocol::Symbol& symbol, protocol::Period period);

}  // namespace strovant::market
