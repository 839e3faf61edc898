/*
 * Reads vendor JSON through the shared parser and writes values back as compact text. Parse
 * failures become MarketError values that keep the message, line and column. Lookup and writing
 * settle a repeated member name the same way, so a member found by json_member matches the one
 * compact_json prints.
 */
#include "json_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/json_write.hpp"
#include "base/number_text.hpp"

namespace strovant::market {
namespace {

MarketError from_json_error(base::JsonError error) {
  return MarketError::json(std::move(error.message), error.line, error.column);
}

// Appends to out and calls itself for nested values, so the stack depth follows the nesting of the
// document.
void append_compact(std::string& out, base::JsonValue value) {
  switch (value.kind()) {
    case base::JsonKind::null: out += "null"; return;
    case base::JsonKind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case base::JsonKind::unsigned_integer:
    case base::JsonKind::signed_integer:
    case base::JsonKind::floating: {
      // JSON has no text for infinity or NaN, so null takes their place. The kind is tested first,
      // which keeps as_double away from integers.
      if (value.kind() == base::JsonKind::floating && !std::isfinite(value.as_double())) {
        out += "null";
      } else {
        out += json_number_text(value);
      }
      return;
    }
    case base::JsonKind::string: base::append_json_string(out, value.as_string()); return;
    case base::JsonKind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, element.value);
      }
      out += ']';
      return;
    }
    case base::JsonKind::object: {
      // A map keyed by name: sorted, the last of a repeated name kept.
      // Sorted by name, document order within a name, so the last of a repeated name comes last.
      std::vector<std::pair<base::JsonValue::Member, size_t>> sorted;
      // The size before each append serves as the member's position: 0, 1, 2 and so on.
      for (const auto& m : value.members()) sorted.emplace_back(m, sorted.size());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // std::sort does not keep equal elements in order, so the position breaks ties between
        // equal names.
        return a.first.key != b.first.key ? a.first.key < b.first.key : a.second < b.second;
      });
      std::vector<base::JsonValue::Member> members;
      for (const auto& [m, index] : sorted) members.push_back(m);
      out += '{';
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        // Equal names are now neighbours, and an entry is skipped while the next has its name.
        // {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and is written as {"a":2,"b":3}.
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (!first) out += ',';
        first = false;
        base::append_json_string(out, members[i].key);
        out += ':';
        append_compact(out, members[i].value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::expected<base::JsonDocument, MarketError> parse_vendor_json(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return std::unexpected(from_json_error(std::move(doc.error())));
  return std::move(*doc);
}

std::optional<base::JsonValue> json_member(base::JsonValue object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  std::optional<base::JsonValue> found;
  for (const auto& m : object.members()) {
    // No early exit, as a later member of the same name must replace this one. A member whose
    // value is null still counts as found.
    if (m.key == key) found = m.value;
  }
  return found;
}

std::string json_number_text(base::JsonValue number) {
  // Integers bypass double, which cannot hold 9007199254740993 exactly.
  if (number.kind() == base::JsonKind::floating) return base::f64_to_json(number.as_double());
  return number.number_text();
}

std::string compact_json(base::JsonValue value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::expected<std::string, MarketError> decode_json_string_body(std::string_view body) {
  std::string literal;
  literal.reserve(body.size() + 2);
  literal += '"';
  literal += body;
  literal += '"';
  auto doc = parse_vendor_json(literal);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->root().is_string()) return std::unexpected(MarketError::json("expected a JSON string"));
  return std::string(doc->root().as_string());
}

}  // namespace strovant::market
