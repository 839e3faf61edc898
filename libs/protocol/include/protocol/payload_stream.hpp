// A security's daily stream, the tray's alert cards and chat messages as the UI receives them.
//
// A stream entry is one time line item: a structure signal, a defence alert, the end of a signal, a fill
// or a chat turn. Every entry starts with `id`, `occurred_at` and `kind`; the keys after those depend on
// the kind, and only structure and defence entries carry the review keys (`summary`, `invalidated`,
// `invalidation`, `ai_review_action`). Value forms of protocol/payload_market.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/date_time.hpp"
#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "protocol/entry_watch.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/period.hpp"
#include "protocol/position_action.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

enum class MessageRole : uint8_t { user, assistant };
inline constexpr std::string_view kMessageRoleTexts[] = {"user", "assistant"};
constexpr std::span<const std::string_view> wire_texts(MessageRole) { return kMessageRoleTexts; }

// The fill the user booked from a proposed position action.
struct ConfirmedFill {
  int64_t fill_id = 0;
  Side side = Side::buy;
  int64_t shares = 0;
  int64_t price_scaled = 0;

  friend bool operator==(const ConfirmedFill&, const ConfirmedFill&) = default;
};
constexpr auto json_fields(std::type_identity<ConfirmedFill>) {
  using R = ConfirmedFill;
  return base::json_record<R>("ConfirmedFill", base::field("fill_id", &R::fill_id), base::field("side", &R::side),
                              base::field("shares", &R::shares), base::field("price_scaled", &R::price_scaled));
}

struct ChatMessageView {
  int64_t id = 0;
  MessageRole role = MessageRole::user;
  std::string content;
  std::optional<int64_t> thinking_ms;
  std::optional<ChatFinish> finish;
  std::optional<PositionActionDraft> position_action;  // proposed by the assistant
  std::optional<ConfirmedFill> confirmed_fill;          // booked by the user from that proposal
  std::optional<EntryWatchDraft> entry_watch;           // proposed by the assistant
  bool entry_watch_activated = false;
  base::DateTime created_at;

  friend bool operator==(const ChatMessageView&, const ChatMessageView&) = default;
};
constexpr auto json_fields(std::type_identity<ChatMessageView>) {
  using R = ChatMessageView;
  return base::json_record<R>(
      "ChatMessageView", base::field("id", &R::id), base::field("role", &R::role), base::field("content", &R::content),
      base::field("thinking_ms", &R::thinking_ms), base::field("finish", &R::finish),
      base::field("position_action", &R::position_action), base::field("confirmed_fill", &R::confirmed_fill),
      base::field("entry_watch", &R::entry_watch), base::field("entry_watch_activated", &R::entry_watch_activated),
      base::field("created_at", &R::created_at));
}

// A defence alert of a held position or an entry plan.
struct DefenseAlert {
  std::string signal_key;
  DefenseAlertKind kind = DefenseAlertKind::stop_broken;
  base::DateTime triggered_at;
  int64_t line_price_scaled = 0;  // the price line that was reached
  int64_t last_price_scaled = 0;  // the last price at that moment

  friend bool operator==(const DefenseAlert&, const DefenseAlert&) = default;
};
constexpr auto json_fields(std::type_identity<DefenseAlert>) {
  using R = DefenseAlert;
  return base::json_record<R>("DefenseAlert", base::field("signal_key", &R::signal_key), base::field("kind", &R::kind),
                              base::field("triggered_at", &R::triggered_at),
                              base::field("line_price_scaled", &R::line_price_scaled),
                              base::field("last_price_scaled", &R::last_price_scaled));
}

// Whether the UI offers an AI review of a structure or defence entry.
enum class AiReviewAction : uint8_t { hidden, available };
inline constexpr std::string_view kAiReviewActionTexts[] = {"hidden", "available"};
constexpr std::span<const std::string_view> wire_texts(AiReviewAction) { return kAiReviewActionTexts; }

// The review keys of structure and defence entries.
struct StreamReview {
  std::string summary;
  bool invalidated = false;  // the entry's signal has since ended
  std::optional<SignalInvalidation> invalidation;
  AiReviewAction ai_review_action = AiReviewAction::hidden;

  friend bool operator==(const StreamReview&, const StreamReview&) = default;
};

struct StructureStreamEvent {
  Period period = Period::day;
  ActiveSignal signal;
  StreamReview review;
  friend bool operator==(const StructureStreamEvent&, const StructureStreamEvent&) = default;
};
struct DefenseStreamEvent {
  Period period = Period::day;
  DefenseAlert alert;
  StreamReview review;
  friend bool operator==(const DefenseStreamEvent&, const DefenseStreamEvent&) = default;
};
struct InvalidationStreamEvent {
  SignalInvalidation invalidation;
  friend bool operator==(const InvalidationStreamEvent&, const InvalidationStreamEvent&) = default;
};
struct FillStreamEvent {
  FillRow fill;
  friend bool operator==(const FillStreamEvent&, const FillStreamEvent&) = default;
};
struct ChatStreamEvent {
  ChatMessageView message;
  friend bool operator==(const ChatStreamEvent&, const ChatStreamEvent&) = default;
};

// One entry of a security's daily stream; the event's variant decides `kind` and the keys after it.
struct StreamEntry {
  int64_t id = 0;  // the stream event's identifier
  base::DateTime occurred_at;
  std::variant<StructureStreamEvent, DefenseStreamEvent, InvalidationStreamEvent, FillStreamEvent, ChatStreamEvent>
      event;

  friend bool operator==(const StreamEntry&, const StreamEntry&) = default;
};
// "structure", "defense", "invalidation", "fill" or "chat"
std::string_view stream_entry_kind(const StreamEntry& entry);
void json_write(base::JsonWriter& w, const StreamEntry& entry);

// One trade date of a security's stream.
struct DateSummary {
  base::Date trade_date;
  uint64_t fill_count = 0;
  uint64_t signal_count = 0;
  uint64_t chat_count = 0;
  std::string preview;

  friend bool operator==(const DateSummary&, const DateSummary&) = default;
};
constexpr auto json_fields(std::type_identity<DateSummary>) {
  using R = DateSummary;
  return base::json_record<R>("DateSummary", base::field("trade_date", &R::trade_date),
                              base::field("fill_count", &R::fill_count), base::field("signal_count", &R::signal_count),
                              base::field("chat_count", &R::chat_count), base::field("preview", &R::preview));
}

// One alert card of the tray's glance window.
struct AlertCard {
  Symbol symbol;
  std::string name;
  uint64_t price_scale = 100;
  std::string pool_label;   // the pool the security is in (held or observed)
  std::string badge_label;  // the alert's badge text
  base::DateTime triggered_at;
  std::string summary;
  std::optional<int64_t> last_price_scaled;
  bool unread = false;

  friend bool operator==(const AlertCard&, const AlertCard&) = default;
};
constexpr auto json_fields(std::type_identity<AlertCard>) {
  using R = AlertCard;
  return base::json_record<R>("AlertCard", base::field("symbol", &R::symbol), base::field("name", &R::name),
                              base::field("price_scale", &R::price_scale), base::field("pool_label", &R::pool_label),
                              base::field("badge_label", &R::badge_label),
                              base::field("triggered_at", &R::triggered_at), base::field("summary", &R::summary),
                              base::field("last_price_scaled", &R::last_price_scaled),
                              base::field("unread", &R::unread));
}

void serialize_chat_message(base::JsonWriter& w, const ChatMessageView& message);
// "review_messages": [ChatMessageView…]
void serialize_review_messages_field(base::JsonWriter& w, std::span<const ChatMessageView> messages);
void serialize_position_action_draft(base::JsonWriter& w, const PositionActionDraft& draft);
// The finish alone, as the "finished" chat event writes it.
void serialize_chat_finish(base::JsonWriter& w, ChatFinish finish);
// "finish": the finish, or null.
void serialize_finish_field(base::JsonWriter& w, std::optional<ChatFinish> finish);
void serialize_stream_entry(base::JsonWriter& w, const StreamEntry& entry);
// "entries": [StreamEntry…]
void serialize_stream_entries_field(base::JsonWriter& w, std::span<const StreamEntry> entries);
// "date_summaries": [DateSummary…]
void serialize_date_summaries_field(base::JsonWriter& w, std::span<const DateSummary> summaries);
// "alerts": [AlertCard…]
void serialize_alerts_field(base::JsonWriter& w, std::span<const AlertCard> alerts);

}  // namespace strovant::protocol
