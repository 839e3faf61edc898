// The runtime clock: the program's "now" is the exchange's Beijing time, not the computer's.
//
// An accepted market poll anchors the clock to the exchange time it reported; from then on the runtime
// clock runs on the monotonic clock from that anchor, so a wrong or changing system clock moves neither
// session boundaries, bar finality nor the trade date. Without an anchor (before the first accepted poll,
// after a re-poll drops it) the system clock in Beijing time stands in. A drift check compares how far the
// wall clock and the monotonic clock have run since the anchor, so the loops can re-poll and re-anchor
// after the system time was changed.
//
// Also here: whether a date is a trading day (answering the morning of a new day before the calendar knows
// it) and the settled as-of day of the month's profit-and-loss calendar.
//
// The runtime's code reaches all of this through the runtime and its held state (the forms taking an
// `AgentRuntime` and an `AgentState`); the forms taking a `runtime::Clock` and the state's pieces are the
// pure cores they call, for tests and for code that has no runtime.
#pragma once

#include <cstdint>
#include <optional>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_account.hpp"
#include "runtime/clock.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::agent {

class AgentRuntime;
struct AgentState;

// Ties the runtime clock to the exchange clock of one accepted poll.
struct ClockAnchor {
  runtime::Instant anchored_at;     // taken last; the runtime clock counts from it
  base::DateTime system_time;       // the Beijing wall-clock time when anchoring
  runtime::Instant system_instant;  // taken right after `system_time`; the drift check counts from it
  base::DateTime market_time;       // the exchange's Beijing time the anchor was made for

  friend bool operator==(const ClockAnchor&, const ClockAnchor&) = default;
};

// More than this between wall-clock and monotonic time elapsed since the anchor is a clock jump.
inline constexpr int64_t kClockDriftLimitNanos = 5'000'000'000;

// The system clock as Beijing time (UTC + 8 h) at 100-nanosecond resolution (finer digits are dropped),
// the resolution stored and compared times have.
base::DateTime beijing_now(const runtime::Clock& clock);

// `t` with the fraction of its second dropped: the shell's "now" and the monitor's tick times.
base::DateTime whole_seconds(base::DateTime t);

// An anchor for the exchange time `market_time`, read now.
ClockAnchor anchor_clock(const runtime::Clock& clock, base::DateTime market_time);

// The runtime's current time: the anchor's exchange time plus the monotonic time since it (none when the
// monotonic clock reads earlier), or `beijing_now` without an anchor. Never fails.
base::DateTime runtime_now(const runtime::Clock& clock, const std::optional<ClockAnchor>& anchor);

// True when the wall clock and the monotonic clock have run apart by more than 5 s since the anchor.
bool clock_drifted(const runtime::Clock& clock, const ClockAnchor& anchor);

// Whether the date of `at` is a trading day. The exchange clock's own trade date is one; so is the morning
// (before 09:30) of the exchange clock's date while an exchange is not reported closed — the calendar learns
// a new day only from its first daily bar. Otherwise the market cache's calendar decides; its error is the
// answer. `market_db` is the market-cache connection.
store::StoreResult<bool> trade_calendar_today(const std::optional<ClockAnchor>& anchor,
                                              const protocol::MarketClock& market_clock,
                                              store::Connection& market_db, base::DateTime at);

// A month's profit-and-loss calendar and whether it is valued as of the settled day (false: the calendar
// alone, because a mark or a trading day was missing).
struct SettledPnlMonth {
  protocol::PnlMonth month;
  bool complete = false;
};

// The month's calendar valued through the last settled day: the trade date once its 15:00 bar is final
// (15:01:05), the calendar day before it until then. A missing mark or trading day falls back to the bare
// calendar; every other store error is the answer.
store::StoreResult<SettledPnlMonth> month_pnl_as_of_close(const protocol::MarketClock& market_clock,
                                                          store::Connection& app_db, store::Connection& market_db,
                                                          int32_t year, uint32_t month);

// ---- through the runtime; `state` is the held state of `runtime` ----

base::DateTime beijing_now(const AgentRuntime& runtime);
ClockAnchor anchor_clock(const AgentRuntime& runtime, base::DateTime market_time);
base::DateTime runtime_now(const AgentRuntime& runtime, const AgentState& state);
bool clock_drifted(const AgentRuntime& runtime, const ClockAnchor& anchor);
store::StoreResult<bool> trade_calendar_today(AgentState& state, base::DateTime at);
store::StoreResult<SettledPnlMonth> month_pnl_as_of_close(AgentState& state, int32_t year, uint32_t month);

}  // namespace strovant::agent
