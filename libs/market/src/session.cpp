/*
 * Works out session times from a market clock: the labels of bars, when a bar is final, when to
 * poll next, whether bars are missing, and the bar still forming from a live quote. Minute bars
 * are labelled by the end of their interval, in halves from 09:30 to 11:30 and 13:00 to 15:00. The
 * functions keep no state and take the current time from their arguments. latest_final_label sets
 * the border between finished and forming bars, and forming_bar_from_quote gives nothing on the
 * finished side.
 */
#include "market/session.hpp"

#include <algorithm>

#include "base/invariant.hpp"

namespace strovant::market {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;

// This is 65 seconds after 11:30, the same delay bar_final_at gives a closing label, so the two
// must change together; 15:01:05 below follows the same rule.
constexpr int64_t kMorningFinalSecond = 41'465;  // 11:31:05
constexpr int64_t kCloseFinalSecond = 54'065;    // 15:01:05
constexpr int64_t kMorningOpenMinute = 570;      // 09:30
constexpr int64_t kMorningCloseMinute = 690;     // 11:30
constexpr int64_t kAfternoonOpenMinute = 780;    // 13:00
constexpr int64_t kCloseMinute = 900;            // 15:00

DateTime at_second(Date date, int64_t second) {
  auto t = DateTime::from_nanos_of_day(date, second * DateTime::kNanosPerSecond);
  STROVANT_INVARIANT(t.has_value(), "valid session label");
  return *t;
}

DateTime at_minute(Date date, int64_t minute) { return at_second(date, minute * 60); }

Date add_days(Date date, int64_t days) {
  auto d = date.add_days(days);
  STROVANT_INVARIANT(d.has_value(), "valid session label");
  return *d;
}

int64_t minute_of_day(DateTime t) { return static_cast<int64_t>(t.hour()) * 60 + t.minute(); }

int64_t minutes_of(Period period) {
  switch (period) {
    case Period::min30: return 30;
    case Period::min5: return 5;
    case Period::min1: return 1;
    default: break;
  }
  STROVANT_INVARIANT(false, "expected a minute period");
  return 1;
}

bool is_weekday(Date date) { return date.iso_weekday() <= 5; }

}  // namespace

uint32_t minute_period_minutes(Period period) { return static_cast<uint32_t>(minutes_of(period)); }

// For 30 minutes this gives 10:00 to 11:30 and 13:30 to 15:00, 4 + 4 = 240 / 30 labels. The
// opening times 09:30 and 13:00 are not labels. A daily or weekly period trips the invariant in
// minutes_of.
std::vector<DateTime> session_labels(Period period, Date date) {
  const int64_t p = minutes_of(period);
  std::vector<DateTime> labels;
  labels.reserve(static_cast<size_t>(240 / p));
  for (int64_t m = kMorningOpenMinute + p; m <= kMorningCloseMinute; m += p) labels.push_back(at_minute(date, m));
  for (int64_t m = kAfternoonOpenMinute + p; m <= kCloseMinute; m += p) labels.push_back(at_minute(date, m));
  return labels;
}

// A bar labelled 10:00 is final at 10:00:05, one labelled 11:30 at 11:31:05.
DateTime bar_final_at(DateTime label) {
  const int64_t m = minute_of_day(label);
  const int64_t delay = m == kMorningCloseMinute || m == kCloseMinute ? 65 : 5;
  auto t = label.add_seconds(delay);
  STROVANT_INVARIANT(t.has_value(), "valid session label");
  return *t;
}

bool is_daily_bar_final(const protocol::MarketClock& clock) {
  return clock.beijing_time >= at_second(clock.latest_trade_date, kCloseFinalSecond);
}

std::optional<DateTime> latest_final_label(const protocol::MarketClock& clock, Period period) {
  const Date trade_date = clock.latest_trade_date;
  const DateTime now = clock.beijing_time;
  switch (period) {
    case Period::week: {
      // The label carries the trade date, yet it turns final only when the week's Friday closes: in a
      // week whose Friday is a holiday the Thursday's bar still waits until Friday 15:01:05.
      const Date friday = add_days(trade_date, 5 - static_cast<int64_t>(trade_date.iso_weekday()));
      if (now >= at_second(friday, kCloseFinalSecond)) return at_second(trade_date, kCloseSecond);
      return std::nullopt;
    }
    case Period::day:
      if (is_daily_bar_final(clock)) return at_second(trade_date, kCloseSecond);
      return std::nullopt;
    default: {
      const int64_t p = minutes_of(period);
      // Both loops run from late to early, afternoon first, so the first final label found is the
      // latest. At 13:10 with 30 minutes, 13:30 isn't final yet and 11:30 is returned.
      for (int64_t m = kCloseMinute; m >= kAfternoonOpenMinute + p; m -= p) {
        const DateTime label = at_minute(trade_date, m);
        if (bar_final_at(label) <= now) return label;
      }
      for (int64_t m = kMorningCloseMinute; m >= kMorningOpenMinute + p; m -= p) {
        const DateTime label = at_minute(trade_date, m);
        if (bar_final_at(label) <= now) return label;
      }
      return std::nullopt;
    }
  }
}

// Both ends count, and the end lies 65 seconds past the close, so the time in which the last bar
// settles still belongs to the session. The morning starts at the auction.
std::optional<DateTime> current_session_end(DateTime t) {
  const int64_t s = t.seconds_of_day();
  const DateTime morning_end = at_second(t.date(), kMorningFinalSecond);
  if (s >= kAuctionSecond && t <= morning_end) return morning_end;
  const DateTime afternoon_end = at_second(t.date(), kCloseFinalSecond);
  if (s >= kAfternoonOpenSecond && t <= afternoon_end) return afternoon_end;
  return std::nullopt;
}

Date week_start(Date date) { return add_days(date, 1 - static_cast<int64_t>(date.iso_weekday())); }

// Gathers candidate times and keeps the earliest. The next pre-open poll is the fallback; the
// early returns end the search when today doesn't look like a trade day, and five-second polling
// is added while a session runs.
DateTime next_market_poll_at(const protocol::MarketClock& clock, DateTime now) {
  const Date today = now.date();
  const int64_t s = now.seconds_of_day();
  const Date trade_date = clock.latest_trade_date;
  const Date clock_date = clock.beijing_time.date();
  const bool both_closed = clock.sh == protocol::ExchangeState::closed && clock.sz == protocol::ExchangeState::closed;
  const bool past_open = minute_of_day(now) >= kMorningOpenMinute;

  DateTime result = s < kPreOpenPollSecond ? at_second(today, kPreOpenPollSecond)
                                           : at_second(add_days(today, 1), kPreOpenPollSecond);
  auto take = [&](DateTime candidate) { result = std::min(result, candidate); };

  const bool may_trade = trade_date == today || is_weekday(today);
  if (!may_trade && (clock_date != today || past_open || both_closed)) return result;

  if (s < kAuctionSecond) take(at_second(today, kAuctionSecond));
  if (s < kMorningOpenSecond) take(at_second(today, kMorningOpenSecond));

  // On a weekday the opening polls above are kept, but the polls below need the trade date to be
  // today, or a clock from today before the open with an exchange not closed. A weekday holiday
  // thus stops here once past the open.
  if (trade_date != today && (clock_date != today || past_open || both_closed)) return result;

  if (s < kAfternoonPollSecond) take(at_second(today, kAfternoonPollSecond));

  // Moves to the next multiple of five, strictly later: 34,202 gives 34,205 and 34,205 gives
  // 34,210. The session test uses that time, not now, so no five-second poll is set past the
  // session's end.
  const int64_t next_boundary = s - s % 5 + 5;
  const DateTime t5 = next_boundary < 86'400 ? at_second(today, next_boundary) : at_second(add_days(today, 1), 0);
  if (current_session_end(t5)) {
    take(t5);
  } else if (s < kAfternoonOpenSecond) {
    take(at_second(today, kAfternoonOpenSecond));
  }
  return result;
}

uint32_t count_session_labels(Period period, DateTime from, DateTime to, Date date) {
  const int64_t p = minutes_of(period);
  uint32_t count = 0;
  auto consider = [&](int64_t minute) {
    const DateTime label = at_minute(date, minute);
    if (label > from && label <= to) ++count;
  };
  if (period == Period::min1) consider(kMorningOpenMinute);
  for (int64_t m = kMorningOpenMinute + p; m <= kMorningCloseMinute; m += p) consider(m);
  for (int64_t m = kAfternoonOpenMinute + p; m <= kCloseMinute; m += p) consider(m);
  return count;
}

// Counts labels after from and up to and including to, on their two dates, then adds two. With 30
// minutes, 10:00 to 11:30 of one day gives 3 + 2 = 5; the date test keeps that day from being
// counted twice.
uint32_t count_minute_bars_between(Period period, DateTime from, DateTime to) {
  uint32_t count = count_session_labels(period, from, to, from.date());
  if (to.date() != from.date()) count += count_session_labels(period, from, to, to.date());
  return count + 2;
}

// Expects prev before next and trade_days sorted ascending, as trade_dates_from_index_bars returns
// them. Across dates it first looks for a trade day in between and then at the halves: prev must
// be later than 11:30 and next before 13:00.
bool minute_gap_between(Period period, DateTime prev, DateTime next, std::span<const Date> trade_days) {
  const int64_t p = minutes_of(period);
  const int64_t prev_minute = minute_of_day(prev);
  const int64_t next_minute = minute_of_day(next);

  if (prev.date() == next.date()) {
    // Missing bars inside one half-session are not looked for; across lunch one missing bar on either
    // side is tolerated.
    const DateTime morning_close = at_second(prev.date(), kMorningCloseSecond);
    if (prev > morning_close || next <= morning_close) return false;
    // With 5 minutes, 11:25 followed by 13:10 is no gap; 11:20 before lunch or 13:15 after it
    // makes one.
    return prev_minute + p < kMorningCloseMinute || next_minute > kAfternoonOpenMinute + 2 * p;
  }

  const auto first_after = std::upper_bound(trade_days.begin(), trade_days.end(), prev.date());
  if (first_after != trade_days.end() && *first_after < next.date()) return true;
  const bool both_listed = std::binary_search(trade_days.begin(), trade_days.end(), prev.date()) &&
                           std::binary_search(trade_days.begin(), trade_days.end(), next.date());
  if (!both_listed) {
    // Without the calendar, any weekday in between may have traded; three days in a row always hold one.
    const int64_t between = next.date().days() - prev.date().days() - 1;
    if (between >= 3) return true;
    for (int64_t i = 1; i <= between; ++i) {
      if (is_weekday(add_days(prev.date(), i))) return true;
    }
  }
  // Day boundary: prev must close its day and next open its own.
  return prev_minute < kMorningCloseMinute + 1 || next_minute >= kAfternoonOpenMinute;
}

std::optional<protocol::RawBar> forming_bar_from_quote(Period period, const protocol::MarketClock& clock,
                                                       const protocol::Quote& quote,
                                                       const protocol::RawBar* accumulated) {
  const Date trade_date = clock.latest_trade_date;
  const DateTime now = clock.beijing_time;
  if (quote.last_scaled <= 0 || quote.suspended) return std::nullopt;
  if (quote.exchange_at.date() != trade_date || now.date() != trade_date || quote.exchange_at > now) {
    return std::nullopt;
  }
  if (period == Period::week) return std::nullopt;

  DateTime label;
  if (period == Period::day) {
    if (quote.open_scaled <= 0 || quote.low_scaled <= 0) return std::nullopt;
    label = at_second(trade_date, kCloseSecond);
  } else {
    if (!current_session_end(now)) return std::nullopt;
    const int64_t p = minutes_of(period);
    const int64_t m = minute_of_day(quote.exchange_at);
    int64_t minute = 0;
    // A quote on a boundary starts the next bar: with 5 minutes, 09:32 gives 570 + (2 / 5 + 1) * 5
    // = 575, or 09:35, and 09:35 gives 580. At 11:30 and 15:00 the half has no next bar, so those
    // minutes stay with its last one.
    if (m >= kMorningOpenMinute && m < kMorningCloseMinute) {
      minute = kMorningOpenMinute + ((m - kMorningOpenMinute) / p + 1) * p;
    } else if (m == kMorningCloseMinute) {
      minute = kMorningCloseMinute;
    } else if (m >= kAfternoonOpenMinute && m < kCloseMinute) {
      minute = kAfternoonOpenMinute + ((m - kAfternoonOpenMinute) / p + 1) * p;
    } else if (m == kCloseMinute) {
      minute = kCloseMinute;
    } else {
      return std::nullopt;
    }
    label = at_minute(trade_date, minute);
  }

  // A late quote can point to a bar that is already final, which must not be formed again: with 5
  // minutes, one from 09:34 gives none once the clock reads 09:35:05.
  if (auto final_label = latest_final_label(clock, period); final_label && *final_label >= label) return std::nullopt;

  protocol::RawBar bar{.symbol = quote.instrument.symbol, .period = period, .dt = label};
  const int64_t last = quote.last_scaled;
  if (period == Period::day) {
    bar.open_scaled = quote.open_scaled;
    bar.close_scaled = last;
    // Including open and last keeps the bar's range around both, even if the quote's own high or
    // low doesn't cover them.
    bar.high_scaled = std::max({quote.open_scaled, quote.high_scaled, last});
    bar.low_scaled = std::min({quote.open_scaled, quote.low_scaled, last});
    bar.volume_shares = quote.volume_shares;
    bar.amount_cents = quote.amount_cents;
  } else if (accumulated != nullptr && accumulated->symbol == bar.symbol && accumulated->period == period &&
             accumulated->dt == label) {
    bar.open_scaled = accumulated->open_scaled;
    bar.close_scaled = last;
    bar.high_scaled = std::max(accumulated->high_scaled, last);
    bar.low_scaled = std::min(accumulated->low_scaled, last);
    // The daily branch takes the quote's volume and amount as the day's totals, so a minute bar
    // gets its own from the accumulated one.
    bar.volume_shares = accumulated->volume_shares;
    bar.amount_cents = accumulated->amount_cents;
  } else {
    bar.open_scaled = bar.close_scaled = bar.high_scaled = bar.low_scaled = last;
    bar.volume_shares = 0;
  }
  return bar;
}

}  // namespace strovant::market
