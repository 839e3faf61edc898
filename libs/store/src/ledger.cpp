/*
 * Holds the arithmetic of a position: how buys, sells and dividends change shares, cost and
 * realized profit, and what a holding is worth on a day. apply_fill and apply_dividend each change
 * a running PositionLedger by one event. replay_position and advance_position_to move a ledger
 * forward through apply_events_through, the first for the final state, the second for one day's
 * value and profit. Money is kept in whole cents and products are formed in 128 bits, so a result
 * that does not fit is reported as Overflow and not wrapped.
 */
#include "store/ledger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "protocol/decimal.hpp"
#include "protocol/symbol.hpp"

namespace strovant::store {

namespace {

using base::checked_add;
using base::checked_mul;
using base::narrow_i64;

// Returns the bare unexpected value, which converts to a StoreResult of whatever type the calling
// function returns.
std::unexpected<StoreError> overflow() {
  return std::unexpected(StoreError::overflow());
}

// round(n / d) narrowed to 64 bits; Overflow when either step fails.
StoreResult<int64_t> rounded_quotient(i128 n, i128 d) {
  const auto q = div_round_half_away(n, d);
  if (!q) return overflow();
  const auto narrowed = narrow_i64(*q);
  if (!narrowed) return overflow();
  return *narrowed;
}

}  // namespace

// Price times shares divided by this gives cents, so an ETF price counts tenths of a cent and
// other prices count cents. At a scaled price of 1234, 100 shares come to 123400 cents for a stock
// and 12340 for an ETF.
int64_t amount_divisor(const protocol::Symbol& symbol) {
  return protocol::symbol_is_etf(symbol) ? 10 : 1;
}

// Checks a fill by itself, without regard to what is held. Buys on the star board need 200 shares
// and then any number, so 201 passes; others need multiples of 100, so 250 fails.
StoreResult<void> validate_fill(const FillRecord& fill) {
  const bool tradable = protocol::symbol_is_etf(fill.symbol) || protocol::board_of_symbol(fill.symbol);
  if (!tradable || fill.price_scaled < 1 || fill.shares < 1) {
    return invalid_input(
        fmt::format("{}: a fill requires a stock or ETF, a positive price and positive shares", fill.symbol));
  }
  // A sell may be of any positive size, so odd counts left by bonus shares can be sold.
  if (fill.side == Side::sell) return {};
  const bool star = protocol::board_of_symbol(fill.symbol) == protocol::Board::star;
  const int64_t minimum = star ? 200 : 100;
  const int64_t step = star ? 1 : 100;
  if (fill.shares < minimum || fill.shares % step != 0) {
    return invalid_input(fmt::format("{}: buy requires at least {} shares in steps of {}, got {}", fill.symbol,
                                     minimum, step, fill.shares));
  }
  return {};
}

// Reads a decimal exactly, as units over a power of ten, with trailing zeros dropped. "1.250" has
// two useful decimals and becomes 125 over 100.
StoreResult<DecimalRatio> parse_decimal_ratio(std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  // At least one decimal is used even for whole numbers, so "3" becomes 30 over 10. apply_dividend
  // divides the divisor by 10 and needs it to be no smaller.
  size_t decimals = 1;
  if (const size_t dot = trimmed.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = trimmed.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    decimals = std::max<size_t>(fraction.size(), 1);
  }
  // 10^19 is the largest power of ten an unsigned 64-bit divisor holds.
  if (decimals > 19) return invalid_input(fmt::format("invalid dividend rate: {}", text));
  uint64_t divisor = 1;
  for (size_t i = 0; i < decimals; ++i) divisor *= 10;
  auto units = protocol::parse_scaled_decimal(text, divisor);
  if (!units) return std::unexpected(StoreError(std::move(units.error())));
  if (*units < 0) return invalid_input(fmt::format("invalid dividend rate: {}", text));
  return DecimalRatio{*units, divisor};
}

StoreResult<base::Date> previous_calendar_day(base::Date date) {
  if (auto before = date.pred()) return *before;
  return invalid_input(fmt::format("no date before {}", date.to_string()));
}

// The ledger must already be on the fill's day, since bought_today limits what can be sold. An
// overflow may be found after some fields have changed, so a ledger that returned an error must
// not be carried on.
StoreResult<FillEffect> apply_fill(PositionLedger& ledger, const FillRecord& fill) {
  if (auto valid = validate_fill(fill); !valid) return std::unexpected(std::move(valid.error()));
  if (fill.side == Side::sell) {
    const int64_t available = ledger.shares - ledger.bought_today;
    if (fill.shares > available) {
      return std::unexpected(StoreError(SellLimit{fill.symbol, fill.trade_date, fill.shares, available}));
    }
  }
  auto amount = rounded_quotient(static_cast<i128>(fill.price_scaled) * fill.shares, amount_divisor(fill.symbol));
  if (!amount) return std::unexpected(std::move(amount.error()));

  if (fill.side == Side::sell) {
    // The cost leaves in proportion to the shares sold; the rounding remainder stays with the shares kept,
    // so selling everything releases exactly the whole cost. `available` >= shares >= 1 keeps `held` > 0.
    const int64_t held = ledger.shares;
    // Take 300 shares costing 1000 cents and a sale of 100 for 400 cents. The 200 kept carry 1000
    // * 200 / 300, rounded to 667, so 333 is released and 67 is realized.
    const int64_t kept = held - fill.shares;
    const auto kept_cost_product = checked_mul(ledger.cost_cents, kept);
    if (!kept_cost_product) return overflow();
    const auto kept_cost = div_round_half_away(*kept_cost_product, held);
    if (!kept_cost) return overflow();
    const i128 released = ledger.cost_cents - *kept_cost;
    const i128 delta = static_cast<i128>(*amount) - released;
    ledger.shares = kept;
    ledger.cost_cents = *kept_cost;
    const auto realized = checked_add(ledger.realized_cents, delta);
    if (!realized) return overflow();
    ledger.realized_cents = *realized;
    if (kept == 0) ledger.opening_fill_id.reset();
    const auto narrowed = narrow_i64(delta);
    if (!narrowed) return overflow();
    return FillEffect{*narrowed, *amount};
  }

  // The buy that starts from zero shares marks the holding period; a sell down to zero clears the
  // mark again.
  if (ledger.shares == 0) ledger.opening_fill_id = fill.id;
  int64_t shares = 0;
  if (__builtin_add_overflow(ledger.shares, fill.shares, &shares)) return overflow();
  ledger.shares = shares;
  // Needs no overflow check: a sell never reaches into today's shares, so this count cannot exceed
  // the total checked just above.
  ledger.bought_today += fill.shares;
  ledger.cost_cents += *amount;
  if (!narrow_i64(ledger.cost_cents)) return overflow();
  return FillEffect{std::nullopt, *amount};
}

StoreResult<DividendTerms> dividend_terms(const DividendRow& row) {
  const double bonus = row.bonus_shares_per_ten;
  // NaN compares false with everything, so the test for a negative value alone would let it
  // through.
  if (!std::isfinite(bonus) || bonus < 0) {
    return invalid_input(fmt::format("invalid bonus shares: {}", base::f64_to_string(bonus)));
  }
  auto cash = parse_decimal_ratio(row.cash_yuan_per_ten);
  if (!cash) return std::unexpected(std::move(cash.error()));
  // -0 is written "-0.000000000000" and reads as 0.
  auto bonus_ratio = parse_decimal_ratio(base::f64_to_fixed(bonus, 12));
  if (!bonus_ratio) return std::unexpected(std::move(bonus_ratio.error()));
  return DividendTerms{*cash, *bonus_ratio};
}

StoreResult<int64_t> apply_dividend(PositionLedger& ledger, const DividendRow& row) {
  // Returns before the terms are parsed, so a bad dividend row matters only while shares are held.
  if (ledger.shares == 0) return 0;
  auto terms = dividend_terms(row);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // Yuan per ten shares to cents per share is a factor of 10; the divisor is never below 10.
  auto cash = rounded_quotient(static_cast<i128>(terms->cash.units) * ledger.shares,
                               static_cast<i128>(terms->cash.divisor / 10));
  if (!cash) return std::unexpected(std::move(cash.error()));
  // Fractions of a bonus share are dropped; bonus shares carry no cost and may be sold at once.
  const i128 bonus = static_cast<i128>(terms->bonus.units) * ledger.shares /
                     (static_cast<i128>(terms->bonus.divisor) * 10);
  const auto bonus_shares = narrow_i64(bonus);
  if (!bonus_shares) return overflow();
  // The cash above was worked out on the shares held before the bonus. For 3 bonus shares per ten
  // on 155 shares, the units are 30 over 10, and 30 * 155 / 100 is cut from 46.5 to 46.
  if (*bonus_shares != 0) {
    int64_t shares = 0;
    if (__builtin_add_overflow(ledger.shares, *bonus_shares, &shares)) return overflow();
    ledger.shares = shares;
  }
  // Dividend cash is booked as realized profit and leaves the cost alone. At 2.5 yuan per ten,
  // 1000 shares give 25 * 1000 / 1 = 25000 cents.
  const auto realized = checked_add(ledger.realized_cents, *cash);
  if (!realized) return overflow();
  ledger.realized_cents = *realized;
  return *cash;
}

// The reverse of the amount calculation, giving a price in the same scale as a fill's. `shares`
// must not be zero, and callers test for a holding first. An ETF cost of 12340 cents over 100
// shares gives 1234.
StoreResult<int64_t> average_price_scaled(i128 cost_cents, int64_t shares, const protocol::Symbol& symbol) {
  const auto scaled = checked_mul(cost_cents, amount_divisor(symbol));
  if (!scaled) return overflow();
  return rounded_quotient(*scaled, shares);
}

namespace detail {
// Frees the shares bought on the previous day for selling. Calling it again for the same day
// changes nothing, so several buys on one day add up.
void enter_day(PositionLedger& ledger, base::Date date) {
  if (ledger.current_day != date) {
    ledger.current_day = date;
    ledger.bought_today = 0;
  }
}
}  // namespace detail

// Days must be passed in ascending order, because each result is measured against last_value_cents
// from the call before. live_price is optional and is used only when the day has no close of its
// own.
StoreResult<DayMark> advance_position_to(PositionLedger& ledger, base::Date day,
                                         std::optional<int64_t> live_price) {
  DayMark mark;
  // Set before the events are applied, so a day that begins with a holding and ends without one
  // still counts as active.
  mark.active = ledger.shares != 0;
  i128 cash_flow = 0;
  auto applied = apply_events_through(
      ledger, day, [&](int64_t cash) { cash_flow += cash; },
      [&](const FillRecord& fill, const FillEffect& effect) {
        if (fill.side == Side::sell) {
          cash_flow += effect.amount_cents;
        } else {
          cash_flow -= effect.amount_cents;
          // The events may include fills from days since the last call. Those count in the cash
          // flow, but only buys dated on this day count in the day's buy amount.
          if (fill.trade_date == day) mark.day_buy_amount_cents += effect.amount_cents;
        }
        mark.active = true;
      });
  if (!applied) return std::unexpected(std::move(applied.error()));

  if (ledger.shares != 0) {
    // Finds the last close on or before the day, which requires the closes to be sorted by date.
    // The order of choice is that day's close, then a positive live price, then an older close.
    const auto after = std::upper_bound(ledger.closes.begin(), ledger.closes.end(), day,
                                        [](base::Date d, const DailyClose& c) { return d < c.trade_date; });
    const DailyClose* close = after == ledger.closes.begin() ? nullptr : &*(after - 1);
    int64_t price = 0;
    if (close && close->trade_date == day) {
      price = close->close_scaled;
    } else if (live_price && *live_price > 0) {
      price = *live_price;
    } else if (!close) {
      return std::unexpected(StoreError(MissingMark{ledger.symbol, day}));
    } else {
      // A close older than the last fill or ex-right event no longer values the position.
      std::optional<base::Date> last_event = ledger.last_fill_date;
      const auto rows_after = std::upper_bound(
          ledger.all_dividends.begin(), ledger.all_dividends.end(), day,
          [](base::Date d, const DividendRow& row) { return d < row.ex_date; });
      if (rows_after != ledger.all_dividends.begin()) {
        const base::Date ex = (rows_after - 1)->ex_date;
        if (!last_event || ex > *last_event) last_event = ex;
      }
      // With a close from Monday and an ex date on Tuesday, a mark for Wednesday fails with
      // MissingMark, as Monday's price does not reflect the changed share count.
      if (last_event && close->trade_date < *last_event) {
        return std::unexpected(StoreError(MissingMark{ledger.symbol, day}));
      }
      price = close->close_scaled;
    }
    auto value = rounded_quotient(static_cast<i128>(price) * ledger.shares, amount_divisor(ledger.symbol));
    if (!value) return std::unexpected(std::move(value.error()));
    mark.marked = true;
    mark.mark_price_scaled = price;
    mark.market_value_cents = *value;
  }
  // Profit is the change in value plus the cash that came in or went out. From a value of 10000,
  // buying for 2000 and ending at 12500 gives -2000 + 12500 - 10000 = 500.
  mark.day_pnl_cents = cash_flow + mark.market_value_cents - ledger.last_value_cents;
  ledger.last_value_cents = mark.market_value_cents;
  return mark;
}

StoreResult<Position> replay_position(std::span<const FillRecord> fills, std::span<const DividendRow> dividends,
                                      base::Date date) {
  // With no fills and no dividends a default symbol is used, and the replay has no events to apply
  // to it.
  const protocol::Symbol symbol = !fills.empty()       ? fills.front().symbol
                                  : !dividends.empty() ? dividends.front().symbol
                                                       : protocol::Symbol();
  PositionLedger ledger(symbol, fills, dividends);
  auto applied = apply_events_through(ledger, date, [](int64_t) {}, [](const FillRecord&, const FillEffect&) {});
  if (!applied) return std::unexpected(std::move(applied.error()));
  // Copies only the Position part of the ledger; the event lists used for the replay stay behind.
  return static_cast<const Position&>(ledger);
}

}  // namespace strovant::store
