// The tray's summaries of the program's state: the session phase of a moment, the tray status (in session
// or not, connected or not, unread alerts or not) with the deadline at which it next changes by itself,
// the labels of a tray alert card, and the glance window's snapshot with its newest alert cards.
//
// Thread contract: `tray_snapshot` and `tray_glance_snapshot` take the state mutex themselves and hold it
// for the whole computation, so the unread count, the alerts and the status belong together; `tray_status`
// and `tray_alert_cards` run with the caller holding it; `session_phase_at` and `tray_alert_labels` are
// pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_snapshot.hpp"
#include "runtime/clock.hpp"
#include "store/error.hpp"
#include "store/stock_rows.hpp"
#include "store/stream_event.hpp"

namespace strovant::agent {

// "trading" 09:30:00-11:29:59 and 13:00:00-14:59:59 of a trading day, "lunch" 11:30:00-12:59:59 of one,
// "closed" at every other time and all day on a day without trading.
protocol::SessionPhase session_phase_at(bool trading_day, const base::DateTime& now);

struct TraySnapshot {
  // When the session in progress ends by the runtime clock (11:30:00 or 15:00:00), as a monotonic
  // instant never earlier than that end; present only in a session of a trading day while the market
  // connection is up. The shell refreshes the tray once it has passed.
  std::optional<runtime::Instant> refresh_deadline;
  uint64_t unread_count = 0;
  bool has_unread = false;
  protocol::SessionPhase session_phase = protocol::SessionPhase::closed;
  protocol::TrayStatus status = protocol::TrayStatus::paused_or_closed;
  base::DateTime beijing_now;  // the runtime clock, whole seconds
  bool is_post_close = false;  // a day without trading, or a trading day from 15:00:00 on

  friend bool operator==(const TraySnapshot&, const TraySnapshot&) = default;
};

// The status for `unread` alerts, read at the runtime clock's now; a trade calendar error is the answer.
store::StoreResult<TraySnapshot> tray_status(AgentRuntime& runtime, AgentState& state, uint64_t unread);

// The pool label ("持仓" or "观察") and badge ("30m 一买", "破止损", "到目标", "到观察") of an alert, or none
// when the tray does not show it: buys only for observed symbols, sells, stop and target only for held
// ones, an observation only for an observed symbol not held; other events never.
struct TrayAlertLabels {
  std::string pool_label;
  std::string badge_label;
  friend bool operator==(const TrayAlertLabels&, const TrayAlertLabels&) = default;
};
std::optional<TrayAlertLabels> tray_alert_labels(const store::DailyStreamEventKind& event, bool held, bool observed);

// A live dynamic the tray shows, with its labels.
struct TrayAlertCandidate {
  const store::MemberDynamic* row;
  TrayAlertLabels labels;
};
// The rows of funds and board stocks that get labels, in row order (index rows are never shown).
std::vector<TrayAlertCandidate> tray_alert_cards(std::span<const store::MemberDynamic> rows,
                                                 const std::unordered_set<protocol::Symbol>& observed);

// The tray status with the unread alerts of the trade date counted.
AgentResult<TraySnapshot> tray_snapshot(AgentRuntime& runtime);

// The glance window: status, clock, account totals with the day's result in basis points, the unread count
// and the first 10 alert cards.
AgentResult<protocol::TrayGlanceSnapshot> tray_glance_snapshot(AgentRuntime& runtime);

}  // namespace strovant::agent
