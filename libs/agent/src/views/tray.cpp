/*
 * Answers the tray's two reads, a short status and a fuller glance, from agent state kept locked
 * for the whole read. Both take the same path: tray_rows loads the day's dynamics and the observed
 * set, tray_alert_cards narrows them to candidates with labels, and the unread ones among these
 * are counted. That count goes into tray_status, which adds the session phase, the online state
 * and a refresh deadline. Candidates point into the loaded rows, so the rows must stay alive and
 * in place while candidates are used.
 */
#include "agent/views/tray.hpp"

#include <algorithm>

#include "agent/clock.hpp"
#include "agent/market_state.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "chan/signal_kinds.hpp"
#include "market/cache.hpp"
#include "store/monitored_symbols.hpp"
#include "store/position_thesis.hpp"

namespace strovant::agent {
namespace {

using protocol::SessionPhase;
using protocol::TrayStatus;

constexpr int64_t kNanosPerMinute = 60 * base::DateTime::kNanosPerSecond;
// Bounds in minutes since midnight: 570, 690, 780 and 900. Everywhere below, an opening minute
// belongs to its session and a closing minute does not.
constexpr int64_t kMorningOpenMinute = 9 * 60 + 30;
constexpr int64_t kMorningCloseMinute = 11 * 60 + 30;
constexpr int64_t kAfternoonOpenMinute = 13 * 60;
constexpr int64_t kCloseMinute = 15 * 60;

// The end of the session the minute of `now` lies in, in minutes of the day.
std::optional<int64_t> session_end_minute(const base::DateTime& now) {
  // Integer division drops the seconds: 11:29:59 gives 689 and is still in the morning session,
  // 11:30:00 gives 690 and is not.
  const int64_t minute = now.nanos_of_day() / kNanosPerMinute;
  if (minute >= kMorningOpenMinute && minute < kMorningCloseMinute) return kMorningCloseMinute;
  if (minute >= kAfternoonOpenMinute && minute < kCloseMinute) return kCloseMinute;
  return std::nullopt;
}

bool is_fund_or_board(const protocol::Symbol& symbol) {
  return protocol::symbol_is_etf(symbol) || protocol::board_of_symbol(symbol).has_value();
}

bool is_held(const store::MemberDynamic& row) {
  return std::ranges::find(row.memberships, protocol::Membership::holding) != row.memberships.end();
}

// The day's live dynamics with the observed set: what both tray reads start from.
struct TrayRows {
  std::unordered_set<protocol::Symbol> observed;
  std::vector<store::MemberDynamic> rows;
};
// The day is the market clock's latest trade date, not the date of the runtime clock. Either query
// failing returns its error, so no caller sees a partial result.
store::StoreResult<TrayRows> tray_rows(AgentState& state) {
  auto observed = store::observed_symbols(state.app_db);
  if (!observed) return std::unexpected(std::move(observed.error()));
  auto rows = store::live_dynamics_for_day(state.app_db, state.market_db, state.market_clock.latest_trade_date);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return TrayRows{std::move(*observed), std::move(*rows)};
}

// Dereferences each candidate's row pointer, so the rows behind the candidates must still exist.
uint64_t count_unread(std::span<const TrayAlertCandidate> candidates) {
  return static_cast<uint64_t>(
      std::ranges::count_if(candidates, [](const TrayAlertCandidate& c) { return c.row->dynamic.unread; }));
}

}  // namespace

// The calendar outranks the time of day: 10:00 on a non-trading day is closed. On a trading day
// 12:00 (720) is lunch, while 09:00 (540) and 15:00 (900) are both closed.
SessionPhase session_phase_at(bool trading_day, const base::DateTime& now) {
  if (!trading_day) return SessionPhase::closed;
  if (session_end_minute(now)) return SessionPhase::trading;
  const int64_t minute = now.nanos_of_day() / kNanosPerMinute;
  return minute >= kMorningCloseMinute && minute < kAfternoonOpenMinute ? SessionPhase::lunch : SessionPhase::closed;
}

// The caller holds the state lock and supplies the unread count. That count picks the status only
// while a session is running and the market is online; at lunch, after the close or offline it
// shows just in the count fields.
store::StoreResult<TraySnapshot> tray_status(AgentRuntime& runtime, AgentState& state, uint64_t unread) {
  const base::DateTime now = runtime_now(runtime, state);
  // Read after `now`, so the deadline below is never earlier than the session's end.
  const runtime::Instant mono = runtime.clock->mono_now();
  auto trading = trade_calendar_today(state, now);
  if (!trading) return std::unexpected(std::move(trading.error()));

  TraySnapshot out;
  out.session_phase = session_phase_at(*trading, now);
  // session_end_minute looks at the time of day alone, so a non-trading day has to be ruled out
  // here or its 10:00 would count as a running session.
  const std::optional<int64_t> end = *trading ? session_end_minute(now) : std::nullopt;
  if (end && state.market_online) {
    out.status = unread != 0 ? TrayStatus::intraday_unread : TrayStatus::intraday_normal;
    // The wall-clock time left is added to the monotonic reading: at 11:29:30 it is 690 minutes
    // less the time of day, 30 seconds. The deadline is set only in this branch.
    out.refresh_deadline = mono + runtime::Duration(*end * kNanosPerMinute - now.nanos_of_day());
  } else {
    out.status = state.market_online ? TrayStatus::paused_or_closed : TrayStatus::offline;
  }
  // True for the whole of a non-trading day, and from 15:00 on a trading day, whether or not the
  // market is online.
  out.is_post_close = !*trading || now.nanos_of_day() >= kCloseMinute * kNanosPerMinute;
  // Cuts the time to whole seconds.
  out.beijing_now = *base::DateTime::from_nanos_of_day(now.date(), now.seconds_of_day() * base::DateTime::kNanosPerSecond);
  out.unread_count = unread;
  out.has_unread = unread != 0;
  return out;
}

// No value means the event gets no tray card. A symbol both held and observed takes the holding
// label.
std::optional<TrayAlertLabels> tray_alert_labels(const store::DailyStreamEventKind& event, bool held, bool observed) {
  if (!held && !observed) return std::nullopt;
  std::string pool(held ? "持仓" : "观察");
  if (const auto* structure = std::get_if<store::StructureEvent>(&event)) {
    const protocol::SignalKind kind = structure->signal.kind;
    // Buys need the symbol observed, sells need it held. For a symbol that is only held a buy is
    // dropped and a sell passes; one that is both passes either way.
    if (protocol::is_buy(kind) ? !observed : !held) return std::nullopt;
    std::string badge(protocol::period_text(structure->period));
    badge += ' ';
    badge += chan::signal_kind_name(kind);
    return TrayAlertLabels{std::move(pool), std::move(badge)};
  }
  if (const auto* defense = std::get_if<store::DefenseEvent>(&event)) {
    switch (defense->alert.kind) {
      case protocol::DefenseAlertKind::stop_broken:
        if (held) return TrayAlertLabels{std::move(pool), "破止损"};
        return std::nullopt;
      case protocol::DefenseAlertKind::target_reached:
        if (held) return TrayAlertLabels{std::move(pool), "到目标"};
        return std::nullopt;
      // Being held suppresses this alert even when the symbol is also observed, the reverse of the
      // two cases above.
      case protocol::DefenseAlertKind::observation_reached:
        if (observed && !held) return TrayAlertLabels{std::move(pool), "到观察"};
        return std::nullopt;
      case protocol::DefenseAlertKind::watch_invalidated:
        return std::nullopt;
    }
  }
  // Fill entries and signal invalidations end here, so only structure and defense events ever get
  // labels.
  return std::nullopt;
}

// Keeps the order of `rows` and stores pointers to its elements, so the storage behind the span
// must outlive the result and not be reallocated.
std::vector<TrayAlertCandidate> tray_alert_cards(std::span<const store::MemberDynamic> rows,
                                                 const std::unordered_set<protocol::Symbol>& observed) {
  std::vector<TrayAlertCandidate> out;
  for (const store::MemberDynamic& row : rows) {
    const protocol::Symbol& symbol = row.dynamic.symbol;
    if (!is_fund_or_board(symbol)) continue;
    if (auto labels = tray_alert_labels(row.dynamic.event, is_held(row), observed.contains(symbol))) {
      out.push_back(TrayAlertCandidate{&row, std::move(*labels)});
    }
  }
  return out;
}

AgentResult<TraySnapshot> tray_snapshot(AgentRuntime& runtime) {
  auto state = lock_state(runtime);
  auto rows = tray_rows(*state);
  if (!rows) return std::unexpected(AgentError(std::move(rows.error())));
  auto status = tray_status(runtime, *state, count_unread(tray_alert_cards(rows->rows, rows->observed)));
  if (!status) return std::unexpected(AgentError(std::move(status.error())));
  return *status;
}

// Any failed lookup fails the whole glance; no partly filled snapshot is returned.
AgentResult<protocol::TrayGlanceSnapshot> tray_glance_snapshot(AgentRuntime& runtime) {
  constexpr size_t kListedAlerts = 10;
  auto state = lock_state(runtime);
  auto valuation = holdings_with_live_quotes(*state);
  if (!valuation) return std::unexpected(AgentError(std::move(valuation.error())));
  auto rows = tray_rows(*state);
  if (!rows) return std::unexpected(AgentError(std::move(rows.error())));
  const std::vector<TrayAlertCandidate> candidates = tray_alert_cards(rows->rows, rows->observed);

  protocol::TrayGlanceSnapshot out;
  // Counted before the cap below: with 12 unread candidates the count is 12 while 10 cards are
  // listed.
  out.unread_count = count_unread(candidates);
  for (const TrayAlertCandidate& candidate : candidates) {
    // Stopping before the lookups means unlisted candidates cost no database reads.
    if (out.alerts.size() == kListedAlerts) break;
    const store::LiveDynamicRow& row = candidate.row->dynamic;
    auto instrument = market::instrument_or_default(state->market_db, row.symbol);
    if (!instrument) return std::unexpected(AgentError(std::move(instrument.error())));
    auto price = latest_close_pair(*state, row.symbol);
    if (!price) return std::unexpected(AgentError(std::move(price.error())));
    const auto* structure = std::get_if<store::StructureEvent>(&row.event);
    // One of the two pointers is set for each candidate, since tray_alert_labels gives labels to
    // these two event kinds only. The reads through `defense` below depend on that; a new kind
    // with labels needs its own branch here.
    const auto* defense = std::get_if<store::DefenseEvent>(&row.event);
    out.alerts.push_back(protocol::AlertCard{
        .symbol = row.symbol,
        .name = std::move(instrument->name),
        .price_scale = instrument->price_scale,
        .pool_label = candidate.labels.pool_label,
        .badge_label = candidate.labels.badge_label,
        .triggered_at = structure ? structure->signal.triggered_at : defense->alert.triggered_at,
        .summary = structure ? structure->summary : defense->summary,
        .last_price_scaled = *price ? std::optional((*price)->last_scaled) : std::nullopt,
        .unread = row.unread});
  }

  auto status = tray_status(runtime, *state, out.unread_count);
  if (!status) return std::unexpected(AgentError(std::move(status.error())));
  auto bps = store::summary_daily_pnl_bps(*valuation);
  if (!bps) return std::unexpected(AgentError(std::move(bps.error())));
  out.status = status->status;
  out.session_phase = status->session_phase;
  out.beijing_now = status->beijing_now;
  out.clock = state->market_clock;
  out.is_post_close = status->is_post_close;
  out.holding_count = valuation->holding_count;
  out.total_market_value_cents = valuation->total_market_value_cents;
  out.daily_pnl_cents = valuation->daily_pnl_cents;
  out.daily_pnl_bps = *bps;
  out.valuation_complete = valuation->valuation_complete;
  return out;
}

}  // namespace strovant::agent
