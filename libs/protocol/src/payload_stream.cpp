/*
 * Writes the entries of a stock's stream, along with chat messages, date summaries and alerts. An
 * entry is one flat object: the common keys id, occurred_at and kind come first, then std::visit
 * lets EventKeys add the keys of the event the variant holds. A reader picks the remaining keys by
 * kind.
 */
#include "protocol/payload_stream.hpp"

#include "payload_detail.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {
namespace {

// Adds its keys to the object that is already open, so structure and defense events carry the
// review fields beside their own.
void write_review(base::JsonWriter& w, const StreamReview& review) {
  w.field("summary", review.summary);
  w.field("invalidated", review.invalidated);
  serialize_invalidation_field(w, review.invalidation);
  w.field("ai_review_action", review.ai_review_action);
}

// There is one overload for each event type and no catch-all, so a new alternative in the variant
// does not compile until its keys are written here.
struct EventKeys {
  base::JsonWriter& w;

  void operator()(const StructureStreamEvent& e) const {
    w.field("period", e.period);
    w.field("signal", e.signal);
    write_review(w, e.review);
  }
  void operator()(const DefenseStreamEvent& e) const {
    w.field("period", e.period);
    w.field("alert", e.alert);
    write_review(w, e.review);
  }
  // This "invalidation" is the event itself, whereas write_review uses the same key for an
  // optional part of a review; kind tells them apart.
  void operator()(const InvalidationStreamEvent& e) const { w.field("invalidation", e.invalidation); }
  void operator()(const FillStreamEvent& e) const { w.field("fill", e.fill); }
  void operator()(const ChatStreamEvent& e) const { w.field("message", e.message); }
};

}  // namespace

std::string_view stream_entry_kind(const StreamEntry& entry) {
  static constexpr std::string_view kKinds[] = {"structure", "defense", "invalidation", "fill", "chat"};
  // The assertion compares counts alone. The names must also follow the order of the variant's
  // alternatives, since index 1, for example, always reads as "defense".
  static_assert(std::size(kKinds) == std::variant_size_v<decltype(StreamEntry::event)>);
  return kKinds[entry.event.index()];
}

void json_write(base::JsonWriter& w, const StreamEntry& entry) {
  w.begin_object();
  w.field("id", entry.id);
  w.field("occurred_at", entry.occurred_at);
  w.field("kind", stream_entry_kind(entry));
  std::visit(EventKeys{w}, entry.event);
  w.end_object();
}

void serialize_chat_message(base::JsonWriter& w, const ChatMessageView& message) { w.value(message); }
void serialize_review_messages_field(base::JsonWriter& w, std::span<const ChatMessageView> messages) {
  detail::write_list_field(w, "review_messages", messages);
}
void serialize_position_action_draft(base::JsonWriter& w, const PositionActionDraft& draft) { w.value(draft); }
void serialize_chat_finish(base::JsonWriter& w, ChatFinish finish) { w.value(finish); }
void serialize_finish_field(base::JsonWriter& w, std::optional<ChatFinish> finish) { w.field("finish", finish); }
void serialize_stream_entry(base::JsonWriter& w, const StreamEntry& entry) { w.value(entry); }
void serialize_stream_entries_field(base::JsonWriter& w, std::span<const StreamEntry> entries) {
  detail::write_list_field(w, "entries", entries);
}
void serialize_date_summaries_field(base::JsonWriter& w, std::span<const DateSummary> summaries) {
  detail::write_list_field(w, "date_summaries", summaries);
}
void serialize_alerts_field(base::JsonWriter& w, std::span<const AlertCard> alerts) {
  detail::write_list_field(w, "alerts", alerts);
}

}  // namespace strovant::protocol
