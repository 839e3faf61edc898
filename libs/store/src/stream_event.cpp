/*
 * Converts a daily stream event to and from a flat JSON object in which "kind" names the variant
 * alternative and the record's own members sit beside it. Writing emits the tag and then the held
 * record's fields; fill and chat events produce no JSON. Reading finds the one tag first, then
 * reads the same object again as the record that the tag selects. The text entry point parses,
 * reads through that path and reports leftover text last.
 */
#include "store/stream_event.hpp"

#include "base/json_value.hpp"
#include "base/json_write.hpp"
#include "base/wire_text.hpp"

namespace strovant::store {

namespace {

template <typename Record>
void write_members(base::JsonWriter& w, const Record& record) {
  static constexpr auto rec = json_fields(std::type_identity<Record>{});
  std::apply([&](const auto&... f) { (w.field(f.key, record.*(f.member)), ...); }, rec.fields);
}

// Reads into a local record, so a failed read leaves `out` as it was.
template <typename Record>
base::JsonStatus read_as(base::JsonIn in, DailyStreamEventKind& out) {
  Record record{};
  if (auto st = in.read(record); !st) return st;
  out = std::move(record);
  return {};
}

}  // namespace

std::optional<base::DateTime> monitor_card_time(const DailyStreamEventKind& event) {
  if (const auto* s = std::get_if<StructureEvent>(&event)) return s->signal.triggered_at;
  if (const auto* d = std::get_if<DefenseEvent>(&event)) return d->alert.triggered_at;
  return std::nullopt;
}

// The result is a view, not a copy, so use it while the event is alive and unchanged.
std::optional<std::string_view> monitor_card_key(const DailyStreamEventKind& event) {
  if (const auto* s = std::get_if<StructureEvent>(&event)) return s->signal.signal_key;
  if (const auto* d = std::get_if<DefenseEvent>(&event)) return d->alert.signal_key;
  return std::nullopt;
}

std::optional<std::string> stream_event_json(const DailyStreamEventKind& event) {
  const StreamEventKind kind = stream_event_kind(event);
  if (kind == StreamEventKind::fill || kind == StreamEventKind::chat) return std::nullopt;
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.field("kind", kind);
  std::visit(
      [&](const auto& members) {
        using T = std::decay_t<decltype(members)>;
        // The visitor is compiled for each alternative, even the two that returned above, so this
        // compile-time test keeps write_members from being instantiated for them.
        if constexpr (!std::is_same_v<T, FillEventRef> && !std::is_same_v<T, ChatEventRef>) write_members(w, members);
      },
      event);
  w.end_object();
  return out;
}

base::JsonStatus read_stream_event(base::JsonIn in, DailyStreamEventKind& out) {
  const base::JsonValue value = in.value();
  if (!value.is_object()) return std::unexpected(in.invalid_type("internally tagged enum DailyStreamEventKind"));
  // The whole object is read before its tag is looked at, so a syntax error inside it comes first.
  if (!value.complete()) return std::unexpected(in.syntax_error());
  std::optional<base::JsonValue> tag;
  // The scan goes on after the first match: {"kind":"a","kind":"a"} is refused at the second key
  // instead of one value silently winning.
  for (const auto& member : value.members()) {
    if (member.key != "kind") continue;
    if (tag) return std::unexpected(in.at(member.key_node).error(base::json_duplicate_field("kind")));
    tag = member.value;
  }
  if (!tag) return std::unexpected(in.error(base::json_missing_field("kind")));
  StreamEventKind kind = StreamEventKind::structure;
  if (auto st = in.at(*tag).read(kind); !st) return st;
  switch (kind) {
    // The record reader receives the whole object, so it meets the "kind" member as well.
    case StreamEventKind::structure: return read_as<StructureEvent>(in, out);
    case StreamEventKind::defense: return read_as<DefenseEvent>(in, out);
    case StreamEventKind::invalidation: return read_as<protocol::SignalInvalidation>(in, out);
    case StreamEventKind::fill: return read_as<FillEventRef>(in, out);
    case StreamEventKind::chat: return read_as<ChatEventRef>(in, out);
  }
  return {};
}

std::expected<DailyStreamEventKind, base::JsonError> read_stream_event_json(std::string_view text) {
  const base::JsonDocument doc = base::parse_json_prefix(text);
  // The context points at the syntax error held by `doc`, so `doc` must outlive the read.
  const base::JsonReadContext ctx{text, true, doc.syntax_error() ? &*doc.syntax_error() : nullptr};
  if (doc.node_count() == 0) {
    return std::unexpected(doc.syntax_error() ? *doc.syntax_error()
                                              : base::JsonError{"EOF while parsing a value", 0, 0});
  }
  DailyStreamEventKind out;
  if (auto st = read_stream_event(base::JsonIn(doc.root(), ctx), out); !st) return std::unexpected(st.error());
  // Checked last, so an error inside the document is reported ahead of trailing text.
  if (doc.syntax_error()) return std::unexpected(*doc.syntax_error());  // text after the document
  return out;
}

std::expected<protocol::SignalKind, base::JsonError> signal_kind_from_value(base::JsonValue value) {
  const base::JsonReadContext ctx;
  const base::JsonIn in(value, ctx);
  if (!value.is_string()) return std::unexpected(in.invalid_type("a signal kind text"));
  if (auto kind = base::parse_wire_text<protocol::SignalKind>(value.as_string())) return *kind;
  return std::unexpected(
      in.error(base::json_unknown_variant(value.as_string(), base::wire_texts_of<protocol::SignalKind>())));
}

}  // namespace strovant::store
