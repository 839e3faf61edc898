/*
 * Reads parsed JSON values into plain C++ values and words the refusal when one does not fit. Each
 * reader checks the kind of the value first, then its range or text, and returns either success or
 * an error. When the value came from a text, the error is placed by an offset into it; otherwise
 * its line stays 0. The placing helpers for objects and arrays fill in a position only where the
 * error has none yet, so the innermost position is kept.
 */
#include "base/json_read.hpp"

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"

namespace strovant::base {
namespace {

// The four blanks JSON allows, far fewer than the Unicode set of is_white_space.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

bool is_container(const JsonValue& v) { return v.is_array() || v.is_object(); }

}  // namespace

// Three names give "one of `a`, `b`, `c`". An empty list would leave "one of " with nothing after
// it, so callers that may have no names handle that case first.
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
    // Goes through the JSON number form, so that 1.0 is shown with its fraction and stays distinct
    // from the integer 1.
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
  // A fault recorded while parsing takes precedence; without one the text is taken to have ended
  // too early.
  if (ctx_->syntax_error) return *ctx_->syntax_error;
  return error_at("EOF while parsing a value", ctx_->text.size());
}

// ---- readers ----

namespace json_detail {

// Places an error just past the closing brace if the member was the last one, otherwise on
// whatever follows its value. In {"a":1} the value ends at offset 6, where the brace stands, so
// the offset is 7; with a comma there it stays 6.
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
  // Unlike in an object, a comma is passed over together with the blanks after it: in [1, 2] an
  // error for the first element lands on the 2, at offset 4. For the last element it lands just
  // past the bracket.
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
  // Points just past the first character of the surplus element. Without a text, the message gives
  // the array's full length instead.
  if (in.from_text()) return in.error_at("trailing characters", extra.source_start() + 1);
  return in.error(json_invalid_length(in.value().size(), "fewer elements in array"));
}

JsonStatus read_bool(JsonIn in, bool& out) {
  if (in.value().kind() != JsonKind::boolean) return std::unexpected(in.invalid_type("a boolean"));
  out = in.value().as_bool();
  return {};
}

// The 128-bit type holds both the signed and the unsigned 64-bit range, so the limits compare
// without wrapping. A number of floating kind is refused as a wrong type, not rounded, while 300
// against limits 0 to 255 is a wrong value.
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

// Accepts a plain string or an object with one key whose value is null. The index may already be
// set when a later check of the object fails, so it has meaning only on success.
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
    // An empty object can be one that broke off before its first key; the recorded syntax fault is
    // then the better answer.
    if (v.size() == 0) {
      if (!v.complete()) return std::unexpected(in.syntax_error());
      return std::unexpected(in.error_at("expected value", v.source_end()));
    }
    const JsonValue::Member m = *it;
    // From here the checks follow the order of the text: key, presence of a value, null, further
    // members, proper close. The first fault from the left is therefore the one reported.
    if (!match(m.key)) return std::unexpected(in.at(m.key_node).error(json_unknown_variant(m.key, texts)));
    if (!m.has_value) return std::unexpected(in.syntax_error());
    if (!m.value.is_null()) return std::unexpected(in.at(m.value).invalid_type("unit"));
    // Lands on the first non-blank character after the null, such as the comma in
    // {"wire":null,"x":1}.
    if (v.size() > 1) return std::unexpected(in.error_at("expected value", skip_space(text, m.value.source_end())));
    if (!v.complete()) return std::unexpected(in.syntax_error());
    return {};
  }
  // With a text, the error says only that a value was expected, one past the first character;
  // without a text it names the type found.
  if (in.from_text()) return std::unexpected(in.error_at("expected value", v.source_start() + 1));
  return std::unexpected(in.invalid_type("string or map"));
}

namespace {

// Why a date ("%Y-%m-%d") or date-time ("%Y-%m-%dT%H:%M:%S%.f") text does not read, in the words the UI
// shows for such a refusal: the first fault met walking the form from the left — text cut short, a
// character that does not fit, a field out of its range, or text left over. Blanks may stand before each
// number and after each field; a field may have fewer digits than its width.
class DateTextWalk {
 public:
  explicit DateTextWalk(std::string_view s) : s_(s) {}

  // The fault, or none when the text reads as a real day (and time).
  std::optional<std::string_view> fault(bool with_time) {
    int64_t year = 0, month = 0, day = 0;
    // Each step consumes its part from the front of s_ and returns false once it has set fault_,
    // so the chain stops at the first fault. The walk uses up its text, so an object serves for
    // one call.
    if (!year_field(year) || !space() || !literal("-") || !number(1, 12, month) || !space() || !literal("-") ||
        !number(1, 31, day) || !space()) {
      return fault_;
    }
    if (with_time) {
      int64_t h = 0, m = 0, sec = 0;
      if (!literal("T") || !number(0, 23, h) || !space() || !literal(":") || !number(0, 59, m) || !space() ||
          !literal(":") || !number(0, 60, sec) || !fraction() || !space()) {
        return fault_;
      }
    }
    // Left-over text is reported before the day is tested: "2023-02-30x" is trailing input, not
    // out of range.
    if (!s_.empty()) return kTooLong;
    // A form that reads but names no day (2023-02-30) is out of range.
    if (!Date::from_ymd(year, month, day)) {
      return kOutOfRange;
    }
    return std::nullopt;
  }

  static constexpr std::string_view kOutOfRange = "input is out of range";
  static constexpr std::string_view kInvalid = "input contains invalid characters";
  static constexpr std::string_view kTooShort = "premature end of input";
  static constexpr std::string_view kTooLong = "trailing input";

 private:
  // Returns false so that a step can record its reason and stop the chain in one statement.
  bool fail(std::string_view why) {
    fault_ = why;
    return false;
  }
  // Cannot fail; it returns true merely to fit into the chains in fault().
  bool space() {
    s_ = trim_start(s_);
    return true;
  }
  bool literal(std::string_view text) {
    // Running out of text is told apart from a wrong character: "2024-01" ends too early where the
    // second "-" is due.
    if (s_.size() < text.size()) return fail(kTooShort);
    if (!s_.starts_with(text)) return fail(kInvalid);
    s_.remove_prefix(text.size());
    return true;
  }
  // Between `min_digits` and `max_digits` digits.
  bool digits(size_t min_digits, size_t max_digits, int64_t& out) {
    if (s_.size() < min_digits) return fail(kTooShort);
    int64_t n = 0;
    size_t i = 0;
    for (; i < s_.size() && i < max_digits; ++i) {
      if (!is_ascii_digit(s_[i])) {
        // Before the minimum is reached a non-digit is a fault; after it, the character ends the
        // number and is left for the next step.
        if (i < min_digits) return fail(kInvalid);
        break;
      }
      // Tests before multiplying, so that n * 10 plus the digit stays within int64. This matters
      // for a signed year, whose length has no limit.
      if (n > (INT64_MAX - (s_[i] - '0')) / 10) return fail(kOutOfRange);
      n = n * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(i);
    out = n;
    return true;
  }
  bool number(int64_t lo, int64_t hi, int64_t& out) {
    s_ = trim_start(s_);
    // Takes two digits at most: for a month "123" it reads 12, and the 3 then fails as an invalid
    // character where "-" is due.
    if (!digits(1, 2, out)) return false;
    if (out < lo || out > hi) return fail(kOutOfRange);
    return true;
  }
  // Four digits, or a sign and any number of them.
  bool year_field(int64_t& out) {
    s_ = trim_start(s_);
    const bool sign = !s_.empty() && (s_[0] == '+' || s_[0] == '-');
    const bool negative = sign && s_[0] == '-';
    if (sign) s_.remove_prefix(1);
    // Without a sign the fifth digit is left over, so "20245-01-01" fails at the "-", while
    // "+20245-01-01" reads on.
    if (!digits(1, sign ? SIZE_MAX : 4, out)) return false;
    if (negative) out = -out;
    if (out > INT32_MAX || out < INT32_MIN) return fail(kOutOfRange);
    return true;
  }
  // An optional '.' and 1 to 9 digits; further digits are passed over.
  bool fraction() {
    if (!s_.starts_with('.')) return true;
    s_.remove_prefix(1);
    // The value is dropped because the walk looks for faults only.
    int64_t ignored = 0;
    if (!digits(1, 9, ignored)) return false;
    while (!s_.empty() && is_ascii_digit(s_[0])) s_.remove_prefix(1);
    return true;
  }

  std::string_view s_;
  std::string_view fault_ = kInvalid;
};

// The reason for a text the strict reading refused; one this walk accepts is refused for its characters.
std::string date_text_fault(std::string_view text, bool with_time) {
  // The walk is looser than the strict reading. "2024-3-1" passes here, yet Date::parse wants ten
  // characters, so the fallback text is used.
  return std::string(DateTextWalk(text).fault(with_time).value_or(DateTextWalk::kInvalid));
}

}  // namespace

JsonStatus read_date(JsonIn in, Date& out) {
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a formatted date string"));
  // The strict form decides; the walk runs after a refusal, just to find the words for it.
  const auto d = Date::parse(in.value().as_string());
  if (!d) return std::unexpected(in.error(date_text_fault(in.value().as_string(), false)));
  out = *d;
  return {};
}

JsonStatus read_date_time(JsonIn in, DateTime& out) {
  if (!in.value().is_string()) return std::unexpected(in.invalid_type("a formatted date and time string"));
  const auto dt = DateTime::parse_iso(in.value().as_string());
  // A second of 60 passes the walk but not from_hms, so such a text is reported as having invalid
  // characters.
  if (!dt) return std::unexpected(in.error(date_text_fault(in.value().as_string(), true)));
  out = *dt;
  return {};
}

}  // namespace json_detail
}  // namespace strovant::base
