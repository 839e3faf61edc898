// Structure signals, entry-watch plans and trend projections as the UI receives them: a signal in force
// (`ActiveSignal`), its end (`SignalInvalidation`), an activated entry-watch plan (`EntryWatchPlan`) and
// the writers of the draft and projection records parsed from AI replies (protocol/entry_watch.hpp,
// protocol/projection.hpp). Value forms of protocol/payload_market.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/enums.hpp"
#include "protocol/projection.hpp"

namespace strovant::protocol {

struct ActiveSignal {
  std::string signal_key;
  SignalKind kind = SignalKind::b1;
  base::DateTime triggered_at;
  std::optional<int64_t> anchor_price_scaled;

  friend bool operator==(const ActiveSignal&, const ActiveSignal&) = default;
};
constexpr auto json_fields(std::type_identity<ActiveSignal>) {
  using R = ActiveSignal;
  return base::json_record<R>("ActiveSignal", base::field("signal_key", &R::signal_key), base::field("kind", &R::kind),
                              base::field("triggered_at", &R::triggered_at),
                              base::field("anchor_price_scaled", &R::anchor_price_scaled));
}

struct SignalInvalidation {
  std::string signal_key;  // the signal that ended
  base::DateTime invalidated_at;
  std::string reason;

  friend bool operator==(const SignalInvalidation&, const SignalInvalidation&) = default;
};
constexpr auto json_fields(std::type_identity<SignalInvalidation>) {
  using R = SignalInvalidation;
  return base::json_record<R>("SignalInvalidation", base::field("signal_key", &R::signal_key),
                              base::field("invalidated_at", &R::invalidated_at), base::field("reason", &R::reason));
}

// An activated plan: the draft it came from, then its state. Written as one flat object, the draft's ten
// keys first, exactly as the draft alone is written.
struct EntryWatchPlan {
  EntryWatchDraft draft;
  EntryWatchStatus status = EntryWatchStatus::watching;
  std::optional<int64_t> source_message_id;   // the chat message it was activated from
  std::optional<int64_t> triggered_event_id;  // the stream event it triggered
  base::DateTime updated_at;

  friend bool operator==(const EntryWatchPlan&, const EntryWatchPlan&) = default;
};
void json_write(base::JsonWriter& w, const EntryWatchPlan& plan);

void serialize_active_signal(base::JsonWriter& w, const ActiveSignal& signal);
void serialize_signal_invalidation(base::JsonWriter& w, const SignalInvalidation& invalidation);
// "invalidation": the invalidation, or null.
void serialize_invalidation_field(base::JsonWriter& w, const std::optional<SignalInvalidation>& invalidation);
void serialize_primary_signal_field(base::JsonWriter& w, PrimarySignal signal);
void serialize_entry_watch_draft(base::JsonWriter& w, const EntryWatchDraft& draft);
void serialize_entry_watch_plan(base::JsonWriter& w, const EntryWatchPlan& plan);
// "entry_watch_plans": [EntryWatchPlan…]
void serialize_entry_watch_plans_field(base::JsonWriter& w, std::span<const EntryWatchPlan> plans);
// "spec": the projection's structured part, or null.
void serialize_projection_spec_field(base::JsonWriter& w, const std::optional<TrendProjectionSpec>& spec);

}  // namespace strovant::protocol
