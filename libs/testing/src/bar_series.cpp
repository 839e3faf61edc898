/*
 * Builds repeatable price bars for tests from a seeded random walk, and folds days into weeks. One
 * `Walk` is carried through a whole series, so each bar opens at the price where the one before it
 * closed, across days as well. The daily and minute builders visit the weekdays of a range and
 * know nothing of holidays. `weekly_from_daily` stands apart from the walk and works on any daily
 * bars in date order.
 */
#include "testing/bar_series.hpp"

#include <algorithm>

#include "base/invariant.hpp"
#include "market/session.hpp"

namespace strovant::testing {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;
using protocol::RawBar;

// A small linear congruential generator: the same seed walks the same prices on every machine.
struct Walk {
  uint64_t state;
  int64_t price;

  // The low bits of a generator modulo a power of two repeat after short cycles, so the shift
  // drops 33 of them and returns the upper 31.
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
  // A step of at most ±0.6 % around the current price, never below 1.
  int64_t step() {
    // The modulus makes the range symmetric: a price of 1000 gives a span of 6, a draw of 0 to 12
    // and a move of -6 to +6. Small prices would round to a span of 0 and stand still, hence the
    // minimum of 1.
    const int64_t span = std::max<int64_t>(price * 6 / 1000, 1);
    const int64_t move = static_cast<int64_t>(next() % static_cast<uint64_t>(2 * span + 1)) - span;
    price = std::max<int64_t>(price + move, 2);
    return price;
  }
  int64_t wick() {
    const int64_t span = std::max<int64_t>(price * 3 / 1000, 1);
    return static_cast<int64_t>(next() % static_cast<uint64_t>(span + 1));
  }
};

// Takes four draws in a fixed order: close, upper wick, lower wick, volume. Reordering them or
// adding one changes the later bars of every seed.
RawBar walk_bar(Walk& walk, const protocol::Symbol& symbol, Period period, DateTime label) {
  const int64_t open = walk.price;
  const int64_t close = walk.step();
  const int64_t high = std::max(open, close) + walk.wick();
  const int64_t low = std::max<int64_t>(std::min(open, close) - walk.wick(), 1);
  // 50 to 999 lots of 100, so 5,000 to 99,900 shares.
  const int64_t volume = static_cast<int64_t>(100 * (50 + walk.next() % 950));
  return make_bar(symbol, period, label, open, close, high, low, volume);
}

DateTime at_close(Date date) {
  auto t = DateTime::from_hms(date, 15, 0, 0);
  STROVANT_INVARIANT(t.has_value(), "a daily label exists");
  return *t;
}

}  // namespace

std::vector<Date> weekdays_between(Date first, Date last) {
  std::vector<Date> out;
  for (Date d = first; d <= last;) {
    if (d.iso_weekday() <= 5) out.push_back(d);
    auto n = d.succ();
    if (!n) break;
    d = *n;
  }
  return out;
}

RawBar make_bar(const protocol::Symbol& symbol, Period period, DateTime label, int64_t open, int64_t close,
                int64_t high, int64_t low, int64_t volume_shares) {
  return RawBar{.symbol = symbol,
                .period = period,
                .dt = label,
                .open_scaled = open,
                .close_scaled = close,
                .high_scaled = high,
                .low_scaled = low,
                .volume_shares = volume_shares,
                .amount_cents = std::nullopt};
}

std::vector<RawBar> daily_series(const protocol::Symbol& symbol, Date first, Date last, int64_t start_price_scaled,
                                 uint64_t seed) {
  Walk walk{seed, start_price_scaled};
  // Turnover is multiplied out before dividing by this scale: 10,000 shares at 1050 with a scale
  // of 100 make 10,500,000 cents.
  const int64_t scale = static_cast<int64_t>(protocol::price_scale_of(symbol));
  std::vector<RawBar> out;
  for (Date d : weekdays_between(first, last)) {
    RawBar bar = walk_bar(walk, symbol, Period::day, at_close(d));
    // Turnover in cents: shares times the close in yuan.
    bar.amount_cents = bar.volume_shares * bar.close_scaled * 100 / scale;
    out.push_back(bar);
  }
  return out;
}

std::vector<RawBar> minute_series(const protocol::Symbol& symbol, Period period, Date first, Date last,
                                  int64_t start_price_scaled, uint64_t seed) {
  Walk walk{seed, start_price_scaled};
  std::vector<RawBar> out;
  for (Date d : weekdays_between(first, last)) {
    for (DateTime label : market::session_labels(period, d)) out.push_back(walk_bar(walk, symbol, period, label));
  }
  return out;
}

// Expects days in ascending order: a bar is opened whenever the Monday changes, so a week met
// twice would give two bars.
std::vector<RawBar> weekly_from_daily(const std::vector<RawBar>& daily) {
  std::vector<RawBar> out;
  std::optional<Date> week;
  for (const RawBar& day : daily) {
    const Date monday = market::week_start(day.dt.date());
    if (!week || *week != monday) {
      week = monday;
      RawBar bar = day;
      bar.period = Period::week;
      out.push_back(bar);
      continue;
    }
    RawBar& bar = out.back();
    // The label follows the latest day folded in, while open stays that of the first.
    bar.dt = day.dt;
    bar.close_scaled = day.close_scaled;
    bar.high_scaled = std::max(bar.high_scaled, day.high_scaled);
    bar.low_scaled = std::min(bar.low_scaled, day.low_scaled);
    bar.volume_shares += day.volume_shares;
    if (bar.amount_cents && day.amount_cents) *bar.amount_cents += *day.amount_cents;
  }
  return out;
}

}  // namespace strovant::testing
