// Helpers of the payload tests: small values, field writers run inside an object, and a comparison of
// JSON texts that takes floats by value, so that golden texts do not depend on how a shortest form is
// spelled ("1e16" and "1e+16", "1.0" and "1" read as the same double).
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "base/json_value.hpp"
#include "base/json_write.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol::testing {

inline Symbol sym(std::string_view text) { return *parse_symbol(text); }

inline base::Date date(int y, int m, int d) { return *base::Date::from_ymd(y, m, d); }

inline base::DateTime at(int y, int m, int d, int hh, int mm, int ss, int64_t nanos = 0) {
  return *base::DateTime::from_hms(date(y, m, d), hh, mm, ss, nanos);
}

// The entries a field writer appends, inside the object it expects to be open: {"k":…}.
template <typename Fn>
std::string in_object(Fn&& fn) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  fn(w);
  w.end_object();
  return out;
}

// No white space between tokens (white space inside strings is content).
inline bool is_compact(std::string_view json) {
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      return false;
    }
  }
  return true;
}

// The document again: keys in their order, strings re-escaped, numbers as the exact bits of their double
// (hexadecimal), except integers too long for a double, which keep their digits.
inline void canonical(base::JsonValue v, std::string& out) {
  switch (v.kind()) {
    case base::JsonKind::null: out += "null"; break;
    case base::JsonKind::boolean: out += v.as_bool() ? "true" : "false"; break;
    case base::JsonKind::unsigned_integer:
    case base::JsonKind::signed_integer:
      // Beyond 2^53 an integer is compared by its digits; below, by value like any number, so that a
      // writer spelling 2.0 as "2" still matches.
      if (v.number_text().size() > 15) {
        out += v.number_text();
        break;
      }
      [[fallthrough]];
    case base::JsonKind::floating: {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.as_double(), std::chars_format::hex);
      out += "f:";
      out.append(buf, end);
      break;
    }
    case base::JsonKind::string: base::append_json_string(out, v.as_string()); break;
    case base::JsonKind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out += ',';
        first = false;
        canonical(e.value, out);
      }
      out += ']';
      break;
    }
    case base::JsonKind::object: {
      out += '{';
      bool first = true;
      for (const auto& m : v.members()) {
        if (!first) out += ',';
        first = false;
        base::append_json_string(out, m.key);
        out += ':';
        canonical(m.value, out);
      }
      out += '}';
      break;
    }
  }
}

inline std::string canonical(std::string_view json) {
  auto doc = base::parse_json(json);
  if (!doc) return "unreadable: " + doc.error().to_string();
  std::string out;
  canonical(doc->root(), out);
  return out;
}

// Compact, and the same keys, order and values as `expected`, floats compared by value.
#define EXPECT_SAME_JSON(actual, expected)                                           \
  do {                                                                               \
    const std::string strovant_actual_ = (actual);                                   \
    EXPECT_TRUE(::strovant::protocol::testing::is_compact(strovant_actual_)) << strovant_actual_; \
    EXPECT_EQ(::strovant::protocol::testing::canonical(strovant_actual_),            \
              ::strovant::protocol::testing::canonical(expected))                    \
        << strovant_actual_;                                                         \
  } while (0)

}  // namespace strovant::protocol::testing
