/*
 * Writes signals, their invalidations and entry watch plans as JSON, with one json_write for the
 * plan and thin serialize_ functions that fix the key names used by the stream and snapshot
 * writers.
 */
#include "protocol/payload_signal.hpp"

#include "payload_detail.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {

void json_write(base::JsonWriter& w, const EntryWatchPlan& plan) {
  w.begin_object();
  // No key is written for the draft, so its fields land directly in the plan's own object, which
  // must already be open. A draft field that shared a name with one below, such as "status", would
  // appear twice in that object.
  base::write_fields(w, plan.draft);
  w.field("status", plan.status);
  w.field("source_message_id", plan.source_message_id);
  w.field("triggered_event_id", plan.triggered_event_id);
  w.field("updated_at", plan.updated_at);
  w.end_object();
}

void serialize_active_signal(base::JsonWriter& w, const ActiveSignal& signal) { w.value(signal); }
void serialize_signal_invalidation(base::JsonWriter& w, const SignalInvalidation& invalidation) {
  w.value(invalidation);
}
void serialize_invalidation_field(base::JsonWriter& w, const std::optional<SignalInvalidation>& invalidation) {
  w.field("invalidation", invalidation);
}
void serialize_primary_signal_field(base::JsonWriter& w, PrimarySignal signal) { w.field("primary_signal", signal); }
void serialize_entry_watch_draft(base::JsonWriter& w, const EntryWatchDraft& draft) { w.value(draft); }
void serialize_entry_watch_plan(base::JsonWriter& w, const EntryWatchPlan& plan) { w.value(plan); }
void serialize_entry_watch_plans_field(base::JsonWriter& w, std::span<const EntryWatchPlan> plans) {
  detail::write_list_field(w, "entry_watch_plans", plans);
}
void serialize_projection_spec_field(base::JsonWriter& w, const std::optional<TrendProjectionSpec>& spec) {
  w.field("spec", spec);
}

}  // namespace strovant::protocol
