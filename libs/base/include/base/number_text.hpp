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

#include <bit>
#include <cstdint>
#include <cstring>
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
// The same form written at `at`, where kF64JsonMax characters may be written (the text itself is at most
// 24; the rest is room for whole-block copies); answers where the text stopped.
inline constexpr size_t kF64JsonMax = 64;
char* write_f64_json(char* at, double value);

namespace number_detail {

// "00" "01" … "99": two digits at a time.
inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v (1 for 0).
inline int decimal_length(uint64_t v) {
  static constexpr uint64_t kPow10[] = {1ull,
                                        10ull,
                                        100ull,
                                        1000ull,
                                        10000ull,
                                        100000ull,
                                        1000000ull,
                                        10000000ull,
                                        100000000ull,
                                        1000000000ull,
                                        10000000000ull,
                                        100000000000ull,
                                        1000000000000ull,
                                        10000000000000ull,
                                        100000000000000ull,
                                        1000000000000000ull,
                                        10000000000000000ull,
                                        100000000000000000ull,
                                        1000000000000000000ull,
                                        10000000000000000000ull};
  // bit_width * log10(2), then one step up where v reaches the next power of ten (v | 1: 0 has a digit).
  const int guess = static_cast<int>((static_cast<unsigned>(std::bit_width(v | 1)) * 1233) >> 12);
  return guess + ((v | 1) >= kPow10[guess] ? 1 : 0);
}

// The `length` digits of v, written backwards from at + length: eight digits at a time in 32-bit
// arithmetic while v has more, then two at a time.
inline void write_digits(char* at, uint64_t v, int length) {
  char* p = at + length;
  const auto pair = [](char* to, uint32_t two) { std::memcpy(to, kDigitPairs + static_cast<size_t>(two) * 2, 2); };
  while (v >= 100'000'000) {
    const uint64_t high = v / 100'000'000;
    const auto low = static_cast<uint32_t>(v - high * 100'000'000);
    const uint32_t a = low / 10'000;
    const uint32_t b = low % 10'000;
    p -= 8;
    pair(p, a / 100);
    pair(p + 2, a % 100);
    pair(p + 4, b / 100);
    pair(p + 6, b % 100);
    v = high;
  }
  auto small = static_cast<uint32_t>(v);
  while (small >= 100) {
    p -= 2;
    pair(p, small % 100);
    small /= 100;
  }
  if (small >= 10) {
    pair(p - 2, small);
  } else {
    p[-1] = static_cast<char>('0' + small);
  }
}

}  // namespace number_detail

namespace number_detail {

// The text of v < 10^4 at `at`: one or two pairs and a leading digit, by the value's range alone.
inline char* write_below_10000(char* at, uint32_t v) {
  const auto pair = [](char* to, uint32_t two) { std::memcpy(to, kDigitPairs + static_cast<size_t>(two) * 2, 2); };
  if (v < 100) {
    if (v < 10) {
      *at = static_cast<char>('0' + v);
      return at + 1;
    }
    pair(at, v);
    return at + 2;
  }
  const uint32_t high = v / 100;
  if (high < 10) {
    *at = static_cast<char>('0' + high);
    pair(at + 1, v % 100);
    return at + 3;
  }
  pair(at, high);
  pair(at + 2, v % 100);
  return at + 4;
}

}  // namespace number_detail

// The decimal text of v at `at` (at most 20 characters, a sign included); answers where it stopped. Prices,
// volumes and amounts mostly have fewer than nine digits: those are written from their range, without
// counting digits first.
inline char* write_decimal(char* at, uint64_t v) {
  if (v < 10'000) return number_detail::write_below_10000(at, static_cast<uint32_t>(v));
  if (v < 100'000'000) {
    const auto v32 = static_cast<uint32_t>(v);
    const uint32_t low = v32 % 10'000;
    char* p = number_detail::write_below_10000(at, v32 / 10'000);
    std::memcpy(p, number_detail::kDigitPairs + static_cast<size_t>(low / 100) * 2, 2);
    std::memcpy(p + 2, number_detail::kDigitPairs + static_cast<size_t>(low % 100) * 2, 2);
    return p + 4;
  }
  const int length = number_detail::decimal_length(v);
  number_detail::write_digits(at, v, length);
  return at + length;
}
inline char* write_decimal(char* at, int64_t v) {
  uint64_t magnitude = static_cast<uint64_t>(v);
  if (v < 0) {
    *at++ = '-';
    magnitude = 0 - magnitude;
  }
  return write_decimal(at, magnitude);
}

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
