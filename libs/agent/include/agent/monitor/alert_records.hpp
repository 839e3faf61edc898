// The two records that carry an alert through a monitor tick. A `MonitorCard` is a candidate entry of a
// symbol's daily event stream, built in memory by the alert pass and recorded at most once; an
// `AlertRecord` is what the pass hands to the tick for every card recorded for the first time, and what
// the tick delivers (webhook, notification, automatic review).
//
// The card's kind text is stored beside its key in `alert_dedup.kind`, so the texts never change.
//
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "protocol/symbol.hpp"
#include "store/stream_event.hpp"

namespace strovant::agent {

// "buy" and "sell" for structure cards, "stop" and "target" for a held position's defence, "watch_hit" and
// "watch_invalidated" for an entry-watch plan.
enum class AlertKind : uint8_t { buy, sell, stop, target, watch_hit, watch_invalidated };
inline constexpr std::string_view kAlertKindTexts[] = {"buy", "sell", "stop", "target", "watch_hit",
                                                       "watch_invalidated"};
constexpr std::span<const std::string_view> wire_texts(AlertKind) { return kAlertKindTexts; }
constexpr std::string_view alert_kind_text(AlertKind kind) { return kAlertKindTexts[static_cast<size_t>(kind)]; }

// One candidate stream entry. Invariant: `body` is a structure or a defence event.
struct MonitorCard {
  std::string dedup_key;  // stored as `alert_dedup.signal_key`
  AlertKind kind = AlertKind::buy;
  store::DailyStreamEventKind body;

  friend bool operator==(const MonitorCard&, const MonitorCard&) = default;
};

// The card's event time: the signal's or the alert's trigger time. It orders the cards of a pass and is
// the time of the stored entry.
base::DateTime card_time(const MonitorCard& card);
// The card's message: its summary.
const std::string& card_summary(const MonitorCard& card);

// One new alert of a tick.
struct AlertRecord {
  protocol::Symbol symbol;
  std::string message;                // the card's summary
  std::optional<std::string> title;   // "{name} ({code})", only with desktop notifications on
  int64_t event_id = 0;               // the stored stream entry
  base::Date trade_date;
  bool auto_review = false;           // automatic review on, and the symbol observed or held

  friend bool operator==(const AlertRecord&, const AlertRecord&) = default;
};

}  // namespace strovant::agent
