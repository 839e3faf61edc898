#include "base/json_read.hpp"

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"

namespace strovant::base {
namespace {

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

bool is_container(const JsonValue& v) { return v.is_array() || v.is_object(); }

}  // namespace

std::string json_one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string json_missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string json_duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string json_unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, json_one_of(expected));
}
std::string json_unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  return fmt::format("unknown variant `{}`, expected {}", text, json_one_of(expected));
}
std::string json_invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// ---- JsonIn ----

std::string JsonIn::unexpected() const {
  switch (value_.kind()) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return value_.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::unsigned_integer: return fmt::format("integer `{}`", value_.as_unsigned());
    case JsonKind::signed_integer: return fmt::format("integer `{}`", value_.as_signed());
    case JsonKind::floating: return fmt::format("floating point `{}`", f64_to_json(value_.as_double()));
    case JsonKind::string: return "string " + debug_quoted(value_.as_string());
    case JsonKind::array: return "sequence";
    case JsonKind::object: return "map";
  }
  return "null";
}

JsonError JsonIn::error_at(std::string message, size_t offset) const {
  if (!ctx_->from_text) return JsonError{std::move(message), 0, 0};
  return json_error_at(std::move(message), ctx_->text, offset);
}

JsonError JsonIn::error(std::string message) const { return error_at(std::move(message), value_.source_end()); }

// A scalar is consumed before it is judged; a container is judged on its first character.
JsonError JsonIn::invalid_type(std::string_view expected) const {
  std::string message = fmt::format("invalid type: {}, expected {}", unexpected(), expected);
  return error_at(std::move(message), is_container(value_) ? value_.source_start() : value_.source_end());
}

JsonError JsonIn::invalid_value(std::string_view expected) const {
  std::string message = fmt::format("invalid value: {}, expected {}", unexpected(), expected);
  return error_at(std::move(message), is_container(value_) ? value_.source_start() : value_.source_end());
}

JsonError JsonIn::syntax_error() const {
  if (ctx_->syntax_error) return *ctx_->syntax_error;
  return error_at("EOF while parsing a value", ctx_->text.size());
}

// ---- readers ----

namespace json_detail {

JsonError place_in_object(JsonIn object, JsonValue member_value, JsonError error) {
  if (!object.from_text() || error.line != 0) return error;
  const std::string_view text = object.context().text;
  const size_t i = skip_space(text, member_value.source_end());
  const bool closes = i < text.size() && text[i] == '}';
  return json_error_at(std::move(error.message), text, closes ? i + 1 : i);
}

JsonError place_in_array(JsonIn array, JsonValue element, JsonError error) {
  if (!array.from_text() || error.line != 0) return error;
  const std::string_view text = array.context().text;
  size_t i = skip_space(text, element.source_end());
  if (i < text.size() && text[i] == ',') {
    i = skip_space(text, i + 1);
  } else if (i < text.size() && text[i] == ']') {
    ++i;
  }
  return json_error_at(std::move(error.message), text, i);
}

JsonError record_invalid_length(JsonIn in, size_t length, std::string_view name, size_t fields) {
  const std::string expected =
      fields == 1 ? fmt::format("struct {} with 1 element", name) : fmt::format("struct {} with {} elements", name, fields);
  return in.error(json_invalid_length(length, expected));
}

JsonError record_too_long(JsonIn in, JsonValue extra) {
  if (in.from_text()) return in.error_at("trailing characters", extra.source_start() + 1);
  return in.error(json_invalid_length(in.value().size(), "fewer elements in array"));
}

JsonStatus read_bool(JsonIn in, bool& out) {
  if (in.value().kind() != JsonKind::boolean) return std::unexpected(in.invalid_type("a boolean"));
  out = in.value().as_bool();
  return {};
}

JsonStatus read_integer(JsonIn in, i128 min, i128 max, std::string_view type_name, i128& out) {
  const JsonValue v = in.value();
  i128 value = 0;
  if (v.kind() == JsonKind::unsigned_integer) {
    value = static_cast<i128>(v.as_unsigned());
  } else if (v.kind() == JsonKind::signed_integer) {
    value = v.as_signed();
  } else {
    return std::unexpected(in.invalid_type(type_name));
  }
  if (value < min || value > max) return std::unexpected(in.invalid_value(type_name));
  out = value;
  return {};
}

JsonStatus read_double(JsonIn in, double& out) {
  if (!in.value().is_number()) return std::unexpected(in.invalid_type("f64"));
  out = in.value().as_double();
  return {};
}

JsonStatus read_string(JsonIn in, std::string& out) {
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a string"));
  out.assign(in.value().as_string());
  return {};
}

JsonStatus read_enum(JsonIn in, std::span<const std::string_view> texts, size_t& index) {
  const JsonValue v = in.value();
  auto match = [&](std::string_view text) -> bool {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) {
        index = i;
        return true;
      }
    }
    return false;
  };
  if (v.is_string()) {
    if (match(v.as_string())) return {};
    return std::unexpected(in.error(json_unknown_variant(v.as_string(), texts)));
  }
  if (v.is_object()) {
    // {"wire": null}: the externally tagged form of a unit variant.
    if (!in.from_text() && v.size() != 1) return std::unexpected(in.invalid_value("map with a single key"));
    const std::string_view text = in.context().text;
    auto it = v.members().begin();
    if (v.size() == 0) {
      if (!v.complete()) return std::unexpected(in.syntax_error());
      return std::unexpected(in.error_at("expected value", v.source_end()));
    }
    const JsonValue::Member m = *it;
    if (!match(m.key)) return std::unexpected(in.at(m.key_node).error(json_unknown_variant(m.key, texts)));
    if (!m.has_value) return std::unexpected(in.syntax_error());
    if (!m.value.is_null()) return std::unexpected(in.at(m.value).invalid_type("unit"));
    if (v.size() > 1) return std::unexpected(in.error_at("expected value", skip_space(text, m.value.source_end())));
    if (!v.complete()) return std::unexpected(in.syntax_error());
    return {};
  }
  if (in.from_text()) return std::unexpected(in.error_at("expected value", v.source_start() + 1));
  return std::unexpected(in.invalid_type("string or map"));
}

JsonStatus read_date(JsonIn in, Date& out) {
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a formatted date string"));
  const auto d = Date::parse(in.value().as_string());
  if (!d) return std::unexpected(in.error("input contains invalid characters"));
  out = *d;
  return {};
}

JsonStatus read_date_time(JsonIn in, DateTime& out) {
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a formatted date and time string"));
  const auto dt = DateTime::parse_iso(in.value().as_string());
  if (!dt) return std::unexpected(in.error("input contains invalid characters"));
  out = *dt;
  return {};
}

}  // namespace json_detail
}  // namespace strovant::base
