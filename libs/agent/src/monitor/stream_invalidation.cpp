/*
 * Decides which alerts of a symbol's trade day no longer hold and records an invalidation for
 * each. run_stream_invalidation loads the day's rows, decide_invalidations picks the entries to
 * end, and the store writes the result. Structure entries are judged by the holding state and the
 * signal analysis, defence entries by the current lines, shares, quote and entry plan in the
 * context. The deciding part writes nothing, so it depends on the rows and context alone.
 */
#include "agent/monitor/stream_invalidation.hpp"

#include <set>
#include <string>
#include <variant>

#include "chan/signal_invalidation.hpp"
#include "store/live_dynamics.hpp"
#include "store/stream_events.hpp"

namespace strovant::agent {

namespace {

using protocol::DefenseAlertKind;

std::optional<protocol::SignalInvalidation> decide_structure(const protocol::Symbol& symbol,
                                                             const store::StructureEvent& event,
                                                             const InvalidationContext& context) {
  const protocol::ActiveSignal& signal = event.signal;
  // A signal that is not a buy matters only while the position is held, so it ends with the
  // holding, before any bars are looked at. Buy signals go on to the analysis in either case.
  if (!protocol::is_buy(signal.kind) && !context.held) {
    return protocol::SignalInvalidation{signal.signal_key, context.market_time, std::string(kHoldingEndedReason)};
  }
  const chan::NestSignal nest{.anchor_price_scaled = signal.anchor_price_scaled,
                              .key = signal.signal_key,
                              .at = signal.triggered_at,
                              .kind = signal.kind,
                              .level = event.period};
  // A missing bar set is passed on as an empty one, so the check can still judge by the accepted
  // quote.
  static const market::LevelBars kNoBars;
  auto answer = chan::check_signal_invalidation(symbol, event.period, nest,
                                                context.bars != nullptr ? *context.bars : kNoBars, context.accepted);
  if (!answer) return std::nullopt;
  // The entry's own key names it, whatever key the analysis writes.
  return protocol::SignalInvalidation{signal.signal_key, answer->invalidated_at, std::move(answer->reason)};
}

// Answers nothing while the alert still stands. Stop and target alerts end either because their
// line is gone or because the price has moved back across it; the two plan alerts end when the
// plan is missing or has left the status that raised them.
std::optional<protocol::SignalInvalidation> decide_defense(const store::DefenseEvent& event,
                                                           const InvalidationContext& context) {
  const protocol::DefenseAlert& alert = event.alert;
  auto ended = [&](std::string_view reason, const base::DateTime& at) {
    return protocol::SignalInvalidation{alert.signal_key, at, std::string(reason)};
  };
  const protocol::Quote* fresh = context.fresh;
  // Strictly later, so the very quote that raised the alert cannot also end it.
  const bool later_quote = fresh != nullptr && fresh->exchange_at > alert.triggered_at;
  switch (alert.kind) {
    case DefenseAlertKind::stop_broken:
      // The line is checked before the price. If the position is closed or the stop has moved from
      // 1000 to 1010, the alert at 1000 is lifted at market time, even without a fresh quote.
      if (!context.defense.active || !context.defense.stop || context.shares <= 0 ||
          alert.line_price_scaled != *context.defense.stop) {
        return ended(kDefenseLiftedReason, context.market_time);
      }
      // Equality keeps the alert, matching the inclusive test that raised it: for a stop at 1000,
      // a later quote of 1000 changes nothing and 1001 ends it at that quote's exchange time.
      if (later_quote && fresh->last_scaled > alert.line_price_scaled) {
        return ended(kLeftTouchZoneReason, fresh->exchange_at);
      }
      return std::nullopt;
    case DefenseAlertKind::target_reached:
      if (!context.defense.active || !context.defense.target || context.shares <= 0 ||
          alert.line_price_scaled != *context.defense.target) {
        return ended(kDefenseLiftedReason, context.market_time);
      }
      // Mirror of the stop: a later price strictly below the target ends the alert.
      if (later_quote && fresh->last_scaled < alert.line_price_scaled) {
        return ended(kLeftTouchZoneReason, fresh->exchange_at);
      }
      return std::nullopt;
    case DefenseAlertKind::observation_reached:
      if (context.plan == nullptr || context.plan->status != protocol::EntryWatchStatus::opportunity_hit) {
        return ended(kWatchEndedReason, context.market_time);
      }
      return std::nullopt;
    case DefenseAlertKind::watch_invalidated:
      if (context.plan == nullptr || context.plan->status != protocol::EntryWatchStatus::broken) {
        return ended(kWatchEndedReason, context.market_time);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Each decision points into rows, so the rows must outlive the returned list.
std::vector<InvalidationDecision> decide_invalidations(const protocol::Symbol& symbol,
                                                       std::span<const store::StreamEventRow> rows,
                                                       const InvalidationContext& context) {
  std::set<std::string, std::less<>> ended;
  // All ended keys are gathered first, so an entry is skipped wherever its invalidation row stands
  // in the list, and a repeated run does not end it again.
  for (const store::StreamEventRow& row : rows) {
    if (const auto* inv = std::get_if<protocol::SignalInvalidation>(&row.event)) ended.insert(inv->signal_key);
  }
  std::vector<InvalidationDecision> out;
  for (const store::StreamEventRow& row : rows) {
    std::optional<protocol::SignalInvalidation> decision;
    if (const auto* s = std::get_if<store::StructureEvent>(&row.event)) {
      if (ended.contains(s->signal.signal_key)) continue;
      decision = decide_structure(symbol, *s, context);
    } else if (const auto* d = std::get_if<store::DefenseEvent>(&row.event)) {
      if (ended.contains(d->alert.signal_key)) continue;
      decision = decide_defense(*d, context);
    }
    if (decision) out.push_back(InvalidationDecision{&row, std::move(*decision)});
  }
  return out;
}

AgentResult<void> run_stream_invalidation(store::Connection& app, const protocol::Symbol& symbol,
                                          base::Date trade_date, const InvalidationContext& context) {
  auto rows = store::load_stream_events(app, symbol, trade_date);
  if (!rows) return std::unexpected(AgentError(std::move(rows.error())));
  // The first failed write is returned at once, and the decisions after it are not attempted in
  // this run.
  for (const InvalidationDecision& d : decide_invalidations(symbol, *rows, context)) {
    if (auto recorded = store::record_invalidation_event(app, *d.row, d.invalidation); !recorded) {
      return std::unexpected(AgentError(std::move(recorded.error())));
    }
  }
  return {};
}

}  // namespace strovant::agent
