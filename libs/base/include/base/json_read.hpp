// The strict JSON reader: records, enumerations, integers and strings read by the rules below, with error
// texts byte for byte in the form the UI, stored rows and the gateway expect ("missing field `x`", …).
//
//   auto plan = base::read_json<MonitorPlan>(args.find("plan").value());   // a parsed value: no position
//   auto spec = base::read_json_text<RawProjectionSpec>(body);              // text: " at line L column C"
//
// Rules (records declare their fields in base/json_record.hpp):
// - A record is a JSON object, or the positional array of its fields in declaration order. Keys compare
//   exactly; a key given twice fails "duplicate field `k`"; unknown keys are skipped (refused with
//   "unknown field `k`, expected …" by a `.strict()` record); after the whole object the first absent
//   required field in declaration order fails "missing field `k`". An array of the wrong length fails
//   "invalid length N, expected struct Name with M elements" (or, longer, "…expected fewer elements in
//   array"; read from text, "trailing characters").
// - An enumeration is its exact wire text, or the one-key object {"text": null}; another text fails
//   "unknown variant `1D`, expected one of `1w`, `1d`, `30m`, `5m`, `1m`".
// - An integer is a JSON integer within the type's range: "1.0" and "1e2" fail with an invalid-type error,
//   9223372036854775808 for an i64 with an invalid-value error.
// - Wrong JSON types fail "invalid type: string \"x\", expected i64" and the like.
// - From text, the value must be the whole text (white space aside): else "trailing characters"; syntax
//   errors use the syntax-error texts of base/json_value.hpp; a type error met before a later syntax error is reported first.
//
// A type with a rule of its own declares, next to itself, `base::JsonStatus json_read(base::JsonIn, T&)`
// (found by argument-dependent lookup) and reports with the `JsonIn` error helpers.
//
// Reading has no state beyond its arguments; concurrent reads are safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "base/int128.hpp"
#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "base/wire_text.hpp"

namespace strovant::base {

using JsonStatus = std::expected<void, JsonError>;

// The reader's message texts, for readers with rules of their own.
std::string json_missing_field(std::string_view key);
std::string json_duplicate_field(std::string_view key);
std::string json_unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string json_unknown_variant(std::string_view text, std::span<const std::string_view> expected);
std::string json_invalid_length(size_t length, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string json_one_of(std::span<const std::string_view> names);

struct JsonReadContext {
  std::string_view text;  // the source text when reading from text (positions are reported)
  bool from_text = false;
  const JsonError* syntax_error = nullptr;  // where the text stopped being JSON, if it did
};

// One value being read, with what is needed to report errors with the reader's texts and positions.
class JsonIn {
 public:
  JsonIn(JsonValue value, const JsonReadContext& context) : value_(value), ctx_(&context) {}

  JsonValue value() const { return value_; }
  bool from_text() const { return ctx_->from_text; }
  JsonIn at(JsonValue v) const { return JsonIn(v, *ctx_); }

  template <typename T>
  JsonStatus read(T& out) const;

  // "invalid type: <this value>, expected <expected>"
  JsonError invalid_type(std::string_view expected) const;
  // "invalid value: <this value>, expected <expected>"
  JsonError invalid_value(std::string_view expected) const;
  // A visitor's own refusal of this value, placed after it.
  JsonError error(std::string message) const;
  // A refusal formed after the value was read whole (a symbol's validity); the enclosing object or array
  // places it (see place_in_object / place_in_array).
  static JsonError custom(std::string message) { return JsonError{std::move(message), 0, 0}; }
  // The description of the value in an invalid-type text: "integer `5`", "string \"x\"", "map", …
  std::string unexpected() const;

  // Internal: positions and the syntax error of a text cut short.
  JsonError error_at(std::string message, size_t offset) const;
  JsonError syntax_error() const;
  const JsonReadContext& context() const { return *ctx_; }

 private:
  JsonValue value_;
  const JsonReadContext* ctx_;
};

namespace json_detail {

JsonStatus read_bool(JsonIn in, bool& out);
JsonStatus read_integer(JsonIn in, i128 min, i128 max, std::string_view type_name, i128& out);
JsonStatus read_double(JsonIn in, double& out);
JsonStatus read_string(JsonIn in, std::string& out);
JsonStatus read_enum(JsonIn in, std::span<const std::string_view> texts, size_t& index);
JsonStatus read_date(JsonIn in, Date& out);
JsonStatus read_date_time(JsonIn in, DateTime& out);

// Gives an error from inside a member or element its position in the enclosing text: past the white
// space after the value, and past a closing '}' (object) or a following ',' or ']' (array) there.
JsonError place_in_object(JsonIn object, JsonValue member_value, JsonError error);
JsonError place_in_array(JsonIn array, JsonValue element, JsonError error);

// Walks an object's members for a record: matches keys, refuses duplicates (and unknown keys when
// strict), and calls `read_member(field_index, value)` for each declared field.
template <typename ReadMember>
JsonStatus walk_record_object(JsonIn in, std::span<const std::string_view> keys, bool strict, bool* seen,
                              ReadMember&& read_member);

JsonError record_invalid_length(JsonIn in, size_t length, std::string_view name, size_t fields);
JsonError record_too_long(JsonIn in, JsonValue extra);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept HasJsonRead = requires(JsonIn in, T& out) {
  { json_read(in, out) } -> std::same_as<JsonStatus>;
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_signed_v<T>) return "isize";
  else return "usize";
}

template <typename T>
JsonStatus read_value(JsonIn in, T& out);

template <typename T, typename... F, size_t... I>
JsonStatus read_field_at(JsonIn in, const JsonRecord<T, F...>& rec, T& out, size_t j, std::index_sequence<I...>) {
  JsonStatus st;
  ((I == j ? (void)(st = read_value(in, out.*(std::get<I>(rec.fields).member))) : (void)0), ...);
  return st;
}

template <typename T, typename... F>
JsonStatus read_record(JsonIn in, const JsonRecord<T, F...>& rec, T& out) {
  constexpr size_t N = sizeof...(F);
  using Seq = std::index_sequence_for<F...>;
  const std::array<std::string_view, N> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, rec.fields);
  const std::array<bool, N> defaulted = std::apply(
      [](const auto&... f) { return std::array<bool, N>{f.defaulted_when_absent...}; }, rec.fields);
  const std::array<bool, N> optional = std::apply(
      [&](const auto&... f) {
        return std::array<bool, N>{IsOptional<std::remove_cvref_t<decltype(out.*(f.member))>>::value...};
      },
      rec.fields);
  const JsonValue v = in.value();
  if (v.is_object()) {
    std::array<bool, N> seen{};
    auto st = walk_record_object(in, keys, rec.deny_unknown_fields, seen.data(), [&](size_t j, JsonValue member) {
      return read_field_at(in.at(member), rec, out, j, Seq{});
    });
    if (!st) return st;
    for (size_t j = 0; j < N; ++j) {
      if (!seen[j] && !optional[j] && !defaulted[j]) return std::unexpected(in.error(json_missing_field(keys[j])));
    }
    return {};
  }
  if (v.is_array()) {
    size_t j = 0;
    for (const auto& element : v.elements()) {
      if (j == N) return std::unexpected(record_too_long(in, element.value));
      if (auto st = read_field_at(in.at(element.value), rec, out, j, Seq{}); !st) {
        return std::unexpected(place_in_array(in, element.value, std::move(st.error())));
      }
      ++j;
    }
    if (!in.value().complete()) return std::unexpected(in.syntax_error());
    // The positional form has every field, optional ones as null; only defaulted fields may run short.
    for (; j < N; ++j) {
      if (!defaulted[j]) return std::unexpected(record_invalid_length(in, j, rec.name, N));
    }
    return {};
  }
  return std::unexpected(in.invalid_type("struct " + std::string(rec.name)));
}

template <typename T>
JsonStatus read_value(JsonIn in, T& out) {
  if constexpr (HasJsonRead<T>) {
    return json_read(in, out);
  } else if constexpr (JsonRecordType<T>) {
    static constexpr auto rec = json_fields(std::type_identity<T>{});
    return read_record(in, rec, out);
  } else if constexpr (IsOptional<T>::value) {
    if (in.value().is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto st = read_value(in, inner); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (IsVector<T>::value) {
    // A list: a JSON array read element by element, in order.
    const JsonValue v = in.value();
    if (!v.is_array()) return std::unexpected(in.invalid_type("a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v.elements()) {
      typename T::value_type item{};
      if (auto st = read_value(in.at(element.value), item); !st) {
        return std::unexpected(place_in_array(in, element.value, std::move(st.error())));
      }
      out.push_back(std::move(item));
    }
    if (!v.complete()) return std::unexpected(in.syntax_error());
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(in, out);
  } else if constexpr (std::is_integral_v<T>) {
    i128 v = 0;
    if (auto st = read_integer(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), v);
        !st) {
      return st;
    }
    out = static_cast<T>(v);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (auto st = read_double(in, d); !st) return st;
    out = static_cast<T>(d);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(in, out);
  } else if constexpr (WireEnum<T>) {
    size_t index = 0;
    if (auto st = read_enum(in, wire_texts_of<T>(), index); !st) return st;
    out = static_cast<T>(index);
    return {};
  } else if constexpr (std::is_same_v<T, Date>) {
    return read_date(in, out);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return read_date_time(in, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading rule for this type");
  }
}

}  // namespace json_detail

template <typename T>
JsonStatus JsonIn::read(T& out) const {
  return json_detail::read_value(*this, out);
}

// Reads a value of an already parsed document (IPC arguments): errors carry no position.
template <typename T>
std::expected<T, JsonError> read_json(JsonValue value) {
  const JsonReadContext ctx;
  T out{};
  if (auto st = json_detail::read_value(JsonIn(value, ctx), out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// Reads the whole text as one value of T (stored documents, gateway replies, reply blocks).
template <typename T>
std::expected<T, JsonError> read_json_text(std::string_view text) {
  const JsonDocument doc = parse_json_prefix(text);
  const JsonReadContext ctx{text, true, doc.syntax_error() ? &*doc.syntax_error() : nullptr};
  if (doc.node_count() == 0) {
    return std::unexpected(doc.syntax_error() ? *doc.syntax_error() : JsonError{"EOF while parsing a value", 0, 0});
  }
  T out{};
  if (auto st = json_detail::read_value(JsonIn(doc.root(), ctx), out); !st) return std::unexpected(std::move(st.error()));
  if (doc.syntax_error()) return std::unexpected(*doc.syntax_error());  // text after the value
  return out;
}

// ---- template definitions ----

template <typename ReadMember>
JsonStatus json_detail::walk_record_object(JsonIn in, std::span<const std::string_view> keys, bool strict, bool* seen,
                                           ReadMember&& read_member) {
  const JsonValue object = in.value();
  for (const JsonValue::Member& m : object.members()) {
    const std::string_view key = m.key;
    const JsonValue value = m.value;
    size_t j = 0;
    while (j < keys.size() && keys[j] != key) ++j;
    const JsonIn key_in = in.at(m.key_node);
    if (j == keys.size()) {
      if (strict) return std::unexpected(key_in.error(json_unknown_field(key, keys)));
    } else if (seen[j]) {
      return std::unexpected(key_in.error(json_duplicate_field(key)));
    }
    if (!m.has_value) return std::unexpected(in.syntax_error());
    if (j == keys.size()) continue;
    seen[j] = true;
    if (auto st = read_member(j, value); !st) return std::unexpected(place_in_object(in, value, std::move(st.error())));
  }
  if (!object.complete()) return std::unexpected(in.syntax_error());
  return {};
}

}  // namespace strovant::base
