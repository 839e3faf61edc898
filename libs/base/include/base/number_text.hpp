// Number texts in the exact forms stored rows, the UI and the gateway expect. Every text that reaches a user, a stored
// row or a peer and holds a number goes through these, never through printf or iostreams (whose
// exponent form "5.00e-04", "nan" and locale-dependent separators differ).
//
//   f64_to_string(0.1)          "0.1"       shortest digits that read back to the same double,
//   f64_to_string(1e21)         "1000000000000000000000"   never an exponent; "NaN", "inf", "-inf", "-0"
//   f64_to_fixed(0.3, 12)       "0.300000000000"           exact decimal expansion, ties to even
//   f64_to_exp(0.0005, 2)       "5.00e-4"   exponent without "+" or leading zeros
//   f64_to_exp_shortest(1500)   "1.5e3"
//   append_f64_json(out, 1.0)   "1.0"       the JSON number form: "1e16", "1.234e-7", "0.001"
//
// Integer texts of outside input are parsed with `parse_integer`, whose error texts are fixed
// ("invalid digit found in string", "cannot parse integer from empty string", "number too large to fit
// in target type", "number too small to fit in target type").
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace strovant::base {

std::string f64_to_string(double value);
std::string f64_to_fixed(double value, int decimals);
std::string f64_to_exp(double value, int decimals);
std::string f64_to_exp_shortest(double value);
// Appends the JSON number form of a finite value (the caller writes null for NaN and infinities).
void append_f64_json(std::string& out, double value);
std::string f64_to_json(double value);

enum class IntParseError : uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
std::string_view int_parse_error_text(IntParseError error);

// An optional "+" (or "-" for signed types) then ASCII digits, nothing else: no white space.
template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::expected<T, IntParseError> parse_integer(std::string_view text);

extern template std::expected<int64_t, IntParseError> parse_integer<int64_t>(std::string_view);
extern template std::expected<uint64_t, IntParseError> parse_integer<uint64_t>(std::string_view);
extern template std::expected<int32_t, IntParseError> parse_integer<int32_t>(std::string_view);
extern template std::expected<uint32_t, IntParseError> parse_integer<uint32_t>(std::string_view);

}  // namespace strovant::base
