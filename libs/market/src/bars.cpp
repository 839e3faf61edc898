/*
 * Scales raw bars by cumulative factors into the price terms of the newest factor, folds daily
 * bars into weeks, and makes the current day's bar from a live quote. Adjusted prices come from
 * `adjust_bar`, which multiplies by the factor of the bar's date over the newest factor. A week
 * inside which the factor changes has no single ratio, so `adjust_bars` refuses it and
 * `adjust_weekly_bars` rebuilds it from its days. Factors are found by binary search, so both
 * check their order before the first lookup.
 */
#include "market/bars.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "market/session.hpp"

namespace strovant::market {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;
using protocol::RawBar;
using store::AdjFactor;

// 2^63: the first double a signed 64-bit integer cannot hold.
constexpr double kTwoPow63 = 9223372036854775808.0;

std::unexpected<MarketError> fail(std::string detail) {
  return std::unexpected(MarketError::payload(kFeedAdjustment, std::move(detail)));
}

// An empty list passes and later means a factor of 1. Equal dates are rejected, because a lookup
// could not tell which of the two is in force.
bool factors_are_ordered(std::span<const AdjFactor> factors, const protocol::Symbol& symbol) {
  for (size_t i = 0; i < factors.size(); ++i) {
    const double f = factors[i].adj_factor;
    if (factors[i].symbol != symbol || !std::isfinite(f) || !(f > 0)) return false;
    if (i > 0 && factors[i].trade_date <= factors[i - 1].trade_date) return false;
  }
  return true;
}

// Addition can only overflow when both operands have the same sign, so the sign of `b` alone tells
// which limit was crossed.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// `second` must lie within the day, since the result is dereferenced without a check.
DateTime at_second(Date date, int64_t second) {
  return *DateTime::from_nanos_of_day(date, second * DateTime::kNanosPerSecond);
}

}  // namespace

// A factor is in force from its own date until the next one. With 1.0 from the 1st and 1.25 from
// the 10th, the 9th gives 1.0 and the 10th gives 1.25; a date before the first row gives 1.
double factor_at(std::span<const AdjFactor> factors, Date date) {
  const auto after = std::upper_bound(factors.begin(), factors.end(), date,
                                      [](Date d, const AdjFactor& f) { return d < f.trade_date; });
  return after == factors.begin() ? 1.0 : std::prev(after)->adj_factor;
}

double newest_factor(std::span<const AdjFactor> factors) {
  return factors.empty() ? 1.0 : factors.back().adj_factor;
}

std::expected<AdjustedPrices, MarketError> adjust_bar(const RawBar& bar, std::span<const AdjFactor> factors) {
  // Dividing by the newest factor leaves the latest prices as they are and scales the older ones:
  // 1.0 / 1.25 turns a raw 1000 into 800.
  const double ratio = factor_at(factors, bar.dt.date()) / newest_factor(factors);
  // Returning the integers untouched avoids a round trip through double, which is not exact above
  // 2^53, and the lower limit tested below.
  if (ratio == 1.0) return AdjustedPrices{bar.open_scaled, bar.close_scaled, bar.high_scaled, bar.low_scaled};
  int64_t out[4];
  const int64_t in[4] = {bar.open_scaled, bar.close_scaled, bar.high_scaled, bar.low_scaled};
  for (int k = 0; k < 4; ++k) {
    const double value = std::round(static_cast<double>(in[k]) * ratio);
    // Checked before the conversion, which would be undefined outside the range.
    if (!std::isfinite(value) || value >= kTwoPow63 || value < 1) {
      return fail(fmt::format("unrepresentable price at {}", bar.dt.display_seconds()));
    }
    out[k] = static_cast<int64_t>(value);
  }
  return AdjustedPrices{out[0], out[1], out[2], out[3]};
}

// Compares the factor on the week's Monday with the one on the bar's date. A change that takes
// effect on the Monday itself does not count, since both lookups already see it.
bool factor_changes_within_week(Date date, std::span<const AdjFactor> factors) {
  return factor_at(factors, week_start(date)) != factor_at(factors, date);
}

// Works on a whole series or not at all: the first bar that cannot be adjusted discards the
// result. Only the four prices change; volume and amount are copied as they are.
std::expected<std::vector<RawBar>, MarketError> adjust_bars(std::span<const RawBar> bars,
                                                           std::span<const AdjFactor> factors) {
  std::vector<RawBar> out;
  if (bars.empty()) return out;
  const protocol::Symbol& symbol = bars.front().symbol;
  if (!factors_are_ordered(factors, symbol)) return fail("expected ordered factors for one symbol");
  out.reserve(bars.size());
  for (const RawBar& bar : bars) {
    if (bar.symbol != symbol) return fail("expected one symbol's raw bars");
    if (bar.period == Period::week && factor_changes_within_week(bar.dt.date(), factors)) {
      return fail("ex-right week requires daily constituents");
    }
    const auto prices = adjust_bar(bar, factors);
    if (!prices) return std::unexpected(prices.error());
    RawBar adjusted = bar;
    adjusted.open_scaled = prices->open_scaled;
    adjusted.close_scaled = prices->close_scaled;
    adjusted.high_scaled = prices->high_scaled;
    adjusted.low_scaled = prices->low_scaled;
    out.push_back(std::move(adjusted));
  }
  return out;
}

// The daily bars are checked in full before use, because the days of a week are found in them by
// binary search.
std::expected<std::vector<RawBar>, MarketError> adjust_weekly_bars(std::span<const RawBar> weekly,
                                                                  std::span<const RawBar> daily,
                                                                  std::span<const AdjFactor> factors) {
  std::vector<RawBar> out;
  if (weekly.empty()) return out;
  const protocol::Symbol& symbol = weekly.front().symbol;
  if (!factors_are_ordered(factors, symbol)) return fail("expected ordered factors for one symbol");
  for (size_t i = 0; i < daily.size(); ++i) {
    if (daily[i].period != Period::day || daily[i].symbol != symbol ||
        (i > 0 && daily[i].dt.date() <= daily[i - 1].dt.date())) {
      return fail("expected one ordered daily series");
    }
  }
  out.reserve(weekly.size());
  for (const RawBar& week : weekly) {
    if (week.symbol != symbol || week.period != Period::week) return fail("expected one symbol's weekly bars");
    RawBar adjusted = week;
    const Date date = week.dt.date();
    if (!factor_changes_within_week(date, factors)) {
      const auto prices = adjust_bar(week, factors);
      if (!prices) return std::unexpected(prices.error());
      adjusted.open_scaled = prices->open_scaled;
      adjusted.close_scaled = prices->close_scaled;
      adjusted.high_scaled = prices->high_scaled;
      adjusted.low_scaled = prices->low_scaled;
      out.push_back(std::move(adjusted));
      continue;
    }
    const Date monday = week_start(date);
    // The two searches bound the days from Monday to the weekly bar's own date, both included.
    const auto first = std::lower_bound(daily.begin(), daily.end(), monday,
                                        [](const RawBar& bar, Date d) { return bar.dt.date() < d; });
    const auto last = std::upper_bound(first, daily.end(), date,
                                       [](Date d, const RawBar& bar) { return d < bar.dt.date(); });
    if (first == last) return fail(fmt::format("missing daily constituents for week ending {}", date.to_string()));
    const RawBar& tail = *std::prev(last);
    // Raw prices are compared with raw prices, before any scaling: the days must open where the
    // week opened and end at its label and close.
    if (first->open_scaled != week.open_scaled || tail.dt != week.dt || tail.close_scaled != week.close_scaled) {
      return fail(fmt::format("incomplete daily constituents for week ending {}", date.to_string()));
    }
    for (auto it = first; it != last; ++it) {
      const auto prices = adjust_bar(*it, factors);
      if (!prices) return std::unexpected(prices.error());
      // The first day must overwrite the copied high and low, which are still raw. A raw high of
      // 1000 would otherwise win over adjusted highs of 800 and 820.
      if (it == first) {
        adjusted.open_scaled = prices->open_scaled;
        adjusted.high_scaled = prices->high_scaled;
        adjusted.low_scaled = prices->low_scaled;
      } else {
        adjusted.high_scaled = std::max(adjusted.high_scaled, prices->high_scaled);
        adjusted.low_scaled = std::min(adjusted.low_scaled, prices->low_scaled);
      }
      // Overwritten on each pass, so the last day's close remains.
      adjusted.close_scaled = prices->close_scaled;
    }
    out.push_back(std::move(adjusted));
  }
  return out;
}

// Expects daily bars in ascending order, as a new week starts wherever the Monday differs from
// that of the last week built.
std::vector<RawBar> aggregate_weekly_bars(std::span<const RawBar> daily, const protocol::MarketClock& clock) {
  DateTime bound;
  if (const auto final_label = latest_final_label(clock, Period::week)) {
    bound = *final_label;
  } else {
    // Without a final label the limit is the end of the Sunday before the current week, so on a
    // Wednesday the bars of Monday to Wednesday stay out.
    const Date sunday = *week_start(clock.latest_trade_date).pred();
    bound = at_second(sunday, kLastSecondOfDay);
  }
  std::vector<RawBar> weeks;
  for (const RawBar& bar : daily) {
    if (bar.dt > bound) continue;
    // Two dates share an ISO week exactly when they share its Monday.
    if (!weeks.empty() && week_start(weeks.back().dt.date()) == week_start(bar.dt.date())) {
      RawBar& week = weeks.back();
      // The label moves along with the days, so a week carries the time of its last bar.
      week.dt = bar.dt;
      week.close_scaled = bar.close_scaled;
      week.high_scaled = std::max(week.high_scaled, bar.high_scaled);
      week.low_scaled = std::min(week.low_scaled, bar.low_scaled);
      week.volume_shares = saturating_add(week.volume_shares, bar.volume_shares);
      // A missing amount is skipped and not counted as a break: 100, none and 200 add up to 300.
      // The week has no amount only if none of its days has one.
      if (!week.amount_cents) {
        week.amount_cents = bar.amount_cents;
      } else if (bar.amount_cents) {
        week.amount_cents = saturating_add(*week.amount_cents, *bar.amount_cents);
      }
      continue;
    }
    // The open is never updated afterwards, so it stays that of the week's first bar.
    RawBar week = bar;
    week.period = Period::week;
    weeks.push_back(std::move(week));
  }
  return weeks;
}

// Gives no bar when the quote cannot stand for the day or does not connect to the stored history;
// an error is returned only when a store read fails.
store::StoreResult<std::optional<RawBar>> daily_bar_from_quote(store::Connection& market,
                                                               const protocol::Quote& quote,
                                                               const protocol::MarketClock& clock,
                                                               std::optional<Date> previous_trading_day) {
  const Date date = quote.exchange_at.date();
  if (date != clock.latest_trade_date || quote.suspended) return std::nullopt;
  const int64_t open = quote.open_scaled;
  const int64_t last = quote.last_scaled;
  if (open <= 0 || quote.high_scaled <= 0 || quote.low_scaled <= 0 || last <= 0) return std::nullopt;
  // The high and low must enclose both the open and the last price, and the totals must not be
  // negative.
  if (std::min(open, last) < quote.low_scaled || quote.volume_shares < 0 || quote.amount_cents < 0 ||
      quote.high_scaled < std::max(open, last)) {
    return std::nullopt;
  }
  if (!previous_trading_day) return std::nullopt;
  const protocol::Symbol& symbol = quote.instrument.symbol;
  const auto factors = store::load_adj_factors(market, symbol);
  if (!factors) return std::unexpected(factors.error());
  if (factors->empty()) return std::nullopt;
  const auto rows = store::last_two_daily_bars(market, symbol, *previous_trading_day);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty() || rows->front().dt.date() != *previous_trading_day) return std::nullopt;
  // The quote must continue from the stored close of the previous trading day. A stored 1000
  // against a quoted 950 gives no bar, since the two days are then not on one price basis.
  if (quote.previous_close_scaled <= 0 || quote.previous_close_scaled != rows->front().close_scaled) {
    return std::nullopt;
  }
  // The bar is labelled with the closing second of its day and not with the time of the quote.
  return RawBar{.symbol = symbol,
                .period = Period::day,
                .dt = at_second(date, kCloseSecond),
                .open_scaled = open,
                .close_scaled = last,
                .high_scaled = quote.high_scaled,
                .low_scaled = quote.low_scaled,
                .volume_shares = quote.volume_shares,
                .amount_cents = quote.amount_cents};
}

// A symbol without a quote has no forming bar, while missing accumulated data is passed on as a
// null pointer.
std::optional<RawBar> forming_bar_for(const LiveQuotes& quotes, const MinuteAccumulators& accumulators,
                                      const protocol::MarketClock& clock, const protocol::Symbol& symbol,
                                      Period period) {
  const auto quote = quotes.find(symbol);
  if (quote == quotes.end()) return std::nullopt;
  const auto accumulated = accumulators.find({symbol, period});
  return forming_bar_from_quote(period, clock, quote->second,
                                accumulated == accumulators.end() ? nullptr : &accumulated->second);
}

}  // namespace strovant::market
