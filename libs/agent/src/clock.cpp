/*
 * Keeps market time and answers questions that depend on it. An anchor ties a market time to a
 * monotonic instant, and the current time is that market time plus the monotonic time since, so
 * changes to the system clock do not move it. The same anchor holds a wall and monotonic pair for
 * noticing such changes. Trading-day and monthly profit queries combine the exchange clock with
 * the stored calendar, and the overloads at the end take their inputs from the runtime or the
 * state.
 */
#include "agent/clock.hpp"

#include <chrono>

#include "agent/runtime.hpp"
#include "base/invariant.hpp"
#include "market/session.hpp"
#include "store/account.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {

namespace {

// An instant at or before the anchor counts as zero, so market time never runs back past its
// anchor.
int64_t elapsed_nanos(runtime::Instant now, runtime::Instant since) {
  if (now <= since) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
}

// Trading day by the market cache's calendar alone.
store::StoreResult<bool> calendar_lists(store::Connection& market_db, base::Date date) {
  auto days = store::trading_days_between(market_db, date, date);
  if (!days) return std::unexpected(std::move(days.error()));
  return !days->empty();
}

bool both_exchanges_closed(const protocol::MarketClock& clock) {
  return clock.sh == protocol::ExchangeState::closed && clock.sz == protocol::ExchangeState::closed;
}

// These two kinds let the monthly result be computed again without a valuation date; other store
// errors are passed on.
bool falls_back_to_calendar(const store::StoreError& error) {
  return error.kind() == store::StoreError::Kind::MissingMark ||
         error.kind() == store::StoreError::Kind::MissingTradingDay;
}

}  // namespace

// Cuts the time down to a multiple of 100 ns: 123456789 becomes 123456700. The result stays within
// the same day, so the dereference always has a value.
base::DateTime beijing_now(const runtime::Clock& clock) {
  const base::DateTime wall = clock.wall_now();
  const int64_t nanos = wall.nanos_of_day();
  return *base::DateTime::from_nanos_of_day(wall.date(), nanos - nanos % 100);
}

// Going back by the fraction cannot leave the current second, so value() does not fail:
// 10:15:30.75 becomes 10:15:30.
base::DateTime whole_seconds(base::DateTime t) { return t.add_nanos(-t.nanos_of_second()).value(); }

// The first two readings are taken back to back because clock_drifted compares the advance of one
// with the other. The later instant belongs to the market time and is the one runtime_now counts
// from.
ClockAnchor anchor_clock(const runtime::Clock& clock, base::DateTime market_time) {
  const base::DateTime system_time = beijing_now(clock);
  const runtime::Instant system_instant = clock.mono_now();
  const runtime::Instant anchored_at = clock.mono_now();
  return ClockAnchor{anchored_at, system_time, system_instant, market_time};
}

// Without an anchor this is the system's own time. With one set at 09:30:00, five monotonic
// seconds later gives 09:30:05, whatever the wall clock shows.
base::DateTime runtime_now(const runtime::Clock& clock, const std::optional<ClockAnchor>& anchor) {
  if (!anchor) return beijing_now(clock);
  const int64_t elapsed = elapsed_nanos(clock.mono_now(), anchor->anchored_at);
  // Only a monotonic clock running for centuries past the last date could overflow; stay at the end.
  return anchor->market_time.add_nanos(elapsed).value_or(base::DateTime::max());
}

// Compares how far both clocks moved since the anchor. If the wall clock advanced 65 s and the
// monotonic one 5 s, the difference is 60 s; a jump backwards counts the same, and a difference
// equal to the limit is not yet drift.
bool clock_drifted(const runtime::Clock& clock, const ClockAnchor& anchor) {
  const int64_t wall = beijing_now(clock).nanos_since(anchor.system_time);
  const int64_t mono = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.mono_now() - anchor.system_instant)
                           .count();
  // The difference of two 64-bit values may not fit in 64 bits, nor may its negation, so both are
  // done in 128.
  __int128 diff = static_cast<__int128>(wall) - mono;
  if (diff < 0) diff = -diff;
  return diff > kClockDriftLimitNanos;
}

store::StoreResult<bool> trade_calendar_today(const std::optional<ClockAnchor>& anchor,
                                              const protocol::MarketClock& market_clock,
                                              store::Connection& market_db, base::DateTime at) {
  const base::Date date = at.date();
  // Without an anchor the exchange clock is not consulted.
  if (!anchor) return calendar_lists(market_db, date);
  if (date == market_clock.latest_trade_date) return true;
  if (date != market_clock.beijing_time.date()) return calendar_lists(market_db, date);
  // The exchange clock's own date, not yet its trade date: before the opening the calendar cannot know the
  // day yet, so an exchange that is not reported closed makes it one.
  const uint32_t minute_of_day = at.hour() * 60 + at.minute();
  // 570 is 09:30. At 09:29 the value is 569 and one exchange not reported closed is enough; from
  // 09:30 on the calendar decides.
  if (minute_of_day < 570 && !both_exchanges_closed(market_clock)) return true;
  return calendar_lists(market_db, date);
}

// The flag in the result is true when the month was valued as of a date, and false when that
// date's data was missing and the month was computed without one.
store::StoreResult<SettledPnlMonth> month_pnl_as_of_close(const protocol::MarketClock& market_clock,
                                                          store::Connection& app_db, store::Connection& market_db,
                                                          int32_t year, uint32_t month) {
  const base::Date trade_date = market_clock.latest_trade_date;
  const auto close = base::DateTime::from_hms(trade_date, 15, 0, 0);
  STROVANT_INVARIANT(close.has_value(), "15:00 of the trade date is a date-time");
  const base::DateTime final_at = market::bar_final_at(*close);
  // The trade date counts only once the clock reaches the time its 15:00 bar is final. Before that
  // the valuation stops at the previous date, so an unfinished day does not enter the month.
  std::optional<base::Date> as_of = trade_date;
  if (market_clock.beijing_time < final_at) as_of = trade_date.pred();  // none only before the first date

  auto valued = store::compute_daily_pnl_month(app_db, market_db, year, month, as_of);
  if (valued) return SettledPnlMonth{std::move(*valued), true};
  if (!falls_back_to_calendar(valued.error())) return std::unexpected(std::move(valued.error()));
  auto bare = store::compute_daily_pnl_month(app_db, market_db, year, month, std::nullopt);
  if (!bare) return std::unexpected(std::move(bare.error()));
  return SettledPnlMonth{std::move(*bare), false};
}

base::DateTime beijing_now(const AgentRuntime& runtime) { return beijing_now(*runtime.clock); }

ClockAnchor anchor_clock(const AgentRuntime& runtime, base::DateTime market_time) {
  return anchor_clock(*runtime.clock, market_time);
}

base::DateTime runtime_now(const AgentRuntime& runtime, const AgentState& state) {
  return runtime_now(*runtime.clock, state.clock_anchor);
}

bool clock_drifted(const AgentRuntime& runtime, const ClockAnchor& anchor) {
  return clock_drifted(*runtime.clock, anchor);
}

store::StoreResult<bool> trade_calendar_today(AgentState& state, base::DateTime at) {
  return trade_calendar_today(state.clock_anchor, state.market_clock, state.market_db, at);
}

// The clock and both databases come from the same state, which the caller must keep unchanged
// during the call.
store::StoreResult<SettledPnlMonth> month_pnl_as_of_close(AgentState& state, int32_t year, uint32_t month) {
  return month_pnl_as_of_close(state.market_clock, state.app_db, state.market_db, year, month);
}

}  // namespace strovant::agent
