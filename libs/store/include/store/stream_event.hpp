// The meaning of one entry of a symbol's daily event stream (`DailyStreamEventKind`) and the JSON
// document that structure, defence and invalidation entries keep in `daily_stream_events.event_json`.
//
// Fill and chat entries only point at rows of other tables (`fill_id`, `message_id` columns) and never
// become a document. The document's member names and nesting are read directly by SQL (`json_extract` on
// `$.kind`, `$.signal.signal_key`, `$.alert.signal_key`, `$.signal_key`, `$.signal.kind`, `$.alert.kind`,
// `$.summary`), so they are part of the database's contract and must not change.
//
// Writing: one compact object, `kind` first, then the kind's members in declaration order, an absent
// anchor as null. Reading: `kind` may stand anywhere; members of other kinds and unknown members are
// skipped (at the top and inside `signal` / `alert`); a defined member given twice, a wrong JSON type or an
// unknown text refuses the whole document; only white space may follow it.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/json_read.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/payload_stream.hpp"
#include "protocol/period.hpp"

namespace strovant::store {

enum class StreamEventKind : uint8_t { structure, defense, invalidation, fill, chat };
inline constexpr std::string_view kStreamEventKindTexts[] = {"structure", "defense", "invalidation", "fill", "chat"};
constexpr std::span<const std::string_view> wire_texts(StreamEventKind) {
  return kStreamEventKindTexts;
}

// A structure signal raised on one period.
struct StructureEvent {
  protocol::Period period = protocol::Period::day;
  protocol::ActiveSignal signal;
  std::string summary;
  friend bool operator==(const StructureEvent&, const StructureEvent&) = default;
};
constexpr auto json_fields(std::type_identity<StructureEvent>) {
  using R = StructureEvent;
  return base::json_record<R>("variant DailyStreamEventKind::Structure", base::field("period", &R::period),
                              base::field("signal", &R::signal), base::field("summary", &R::summary));
}

// A defence alert of a held position or an entry-watch plan.
struct DefenseEvent {
  protocol::Period period = protocol::Period::day;
  protocol::DefenseAlert alert;
  std::string summary;
  friend bool operator==(const DefenseEvent&, const DefenseEvent&) = default;
};
constexpr auto json_fields(std::type_identity<DefenseEvent>) {
  using R = DefenseEvent;
  return base::json_record<R>("variant DailyStreamEventKind::Defense", base::field("period", &R::period),
                              base::field("alert", &R::alert), base::field("summary", &R::summary));
}

// A booked fill (`fills.id`).
struct FillEventRef {
  int64_t fill_id = 0;
  friend bool operator==(const FillEventRef&, const FillEventRef&) = default;
};
constexpr auto json_fields(std::type_identity<FillEventRef>) {
  return base::json_record<FillEventRef>("variant DailyStreamEventKind::Fill",
                                         base::field("fill_id", &FillEventRef::fill_id));
}

// A chat message (`chat_messages.id`).
struct ChatEventRef {
  int64_t message_id = 0;
  friend bool operator==(const ChatEventRef&, const ChatEventRef&) = default;
};
constexpr auto json_fields(std::type_identity<ChatEventRef>) {
  return base::json_record<ChatEventRef>("variant DailyStreamEventKind::Chat",
                                         base::field("message_id", &ChatEventRef::message_id));
}

// The alternatives in kind order; an invalidation is the `SignalInvalidation` itself.
using DailyStreamEventKind =
    std::variant<StructureEvent, DefenseEvent, protocol::SignalInvalidation, FillEventRef, ChatEventRef>;

inline StreamEventKind stream_event_kind(const DailyStreamEventKind& event) {
  return static_cast<StreamEventKind>(event.index());
}

// The trigger time of a structure signal or a defence alert; none for the other kinds.
std::optional<base::DateTime> monitor_card_time(const DailyStreamEventKind& event);
// The key of a structure signal or a defence alert; none for the other kinds.
std::optional<std::string_view> monitor_card_key(const DailyStreamEventKind& event);

// The document of a structure, defence or invalidation entry; none for a fill or a chat entry, which are
// stored as their id columns.
std::optional<std::string> stream_event_json(const DailyStreamEventKind& event);

// Reads one document as a whole text; errors carry " at line L column C".
std::expected<DailyStreamEventKind, base::JsonError> read_stream_event_json(std::string_view text);
// The reading rule for a value inside a larger document.
base::JsonStatus read_stream_event(base::JsonIn in, DailyStreamEventKind& out);

// A `SignalKind` from an already parsed JSON value (a `$.signal.kind` extracted by SQL): only a string
// holding one of the seven texts is a kind.
std::expected<protocol::SignalKind, base::JsonError> signal_kind_from_value(base::JsonValue value);

// Conditions on an entry aliased `c` of `daily_stream_events`, for composing queries.
// Signal entry: a structure or defence document.
inline constexpr std::string_view kSignalEntryCondition =
    "json_extract(c.event_json, '$.kind') IN ('structure', 'defense')";
// Not invalidated: no invalidation of the entry's key for the same symbol on the same trade date, whatever
// its time.
inline constexpr std::string_view kNotInvalidatedCondition =
    "NOT EXISTS (SELECT 1 FROM daily_stream_events i WHERE i.symbol = c.symbol AND i.trade_date = c.trade_date "
    "AND json_extract(i.event_json, '$.kind') = 'invalidation' AND json_extract(i.event_json, '$.signal_key') = "
    "COALESCE(json_extract(c.event_json, '$.signal.signal_key'), json_extract(c.event_json, "
    "'$.alert.signal_key')))";

}  // namespace strovant::store
