#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace strovant::base {
namespace {

// The shortest round-trip digits of a finite, non-zero |value|: value = 0.d1d2…dn × 10^point.
struct Digits {
  char buf[32];
  int count = 0;
  int point = 0;  // decimal exponent such that the first digit is at 10^(point-1)
};

Digits shortest_digits(double magnitude) {
  // fmt's shortest-digits search gives the same digits as the shortest scientific to_chars (the tests
  // compare the two over millions of doubles), at a fraction of its cost.
  // Its significand carries no trailing zeros.
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  Digits d;
  d.count = number_detail::decimal_length(decimal.significand);
  number_detail::write_digits(d.buf, decimal.significand, d.count);
  d.point = decimal.exponent + d.count;
  return d;
}

bool append_special(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// "e-04" / "e+10" from to_chars → "e-4" / "e10".
void append_compact_exponent(std::string& out, std::string_view exp_part) {
  out += 'e';
  size_t i = 1;
  if (exp_part[i] == '-') out += '-';
  if (exp_part[i] == '+' || exp_part[i] == '-') ++i;
  while (i + 1 < exp_part.size() && exp_part[i] == '0') ++i;
  out.append(exp_part.substr(i));
}

void append_exp_from_chars(std::string& out, std::string_view sci) {
  const size_t e = sci.find('e');
  out.append(sci.substr(0, e));
  append_compact_exponent(out, sci.substr(e));
}

}  // namespace

std::string f64_to_string(double value) {
  std::string out;
  if (append_special(out, value)) return out;
  if (std::signbit(value)) out += '-';
  const double m = std::fabs(value);
  if (m == 0) {
    out += '0';
    return out;
  }
  const Digits d = shortest_digits(m);
  const std::string_view digits(d.buf, static_cast<size_t>(d.count));
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += digits;
  } else if (d.point >= d.count) {
    out += digits;
    out.append(static_cast<size_t>(d.point - d.count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string f64_to_fixed(double value, int decimals) {
  std::string out;
  if (append_special(out, value)) return out;
  // The exact expansion of a double needs at most ~1100 characters.
  char buf[1200];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return out;
  out.assign(buf, end);
  return out;
}

std::string f64_to_exp(double value, int decimals) {
  std::string out;
  if (append_special(out, value)) return out;
  char buf[1200];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, decimals);
  if (ec != std::errc()) return out;
  append_exp_from_chars(out, std::string_view(buf, static_cast<size_t>(end - buf)));
  return out;
}

std::string f64_to_exp_shortest(double value) {
  std::string out;
  if (append_special(out, value)) return out;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  append_exp_from_chars(out, std::string_view(buf, static_cast<size_t>(end - buf)));
  return out;
}

char* write_f64_json(char* at, double value) {
  char* p = at;
  if (std::signbit(value)) *p++ = '-';
  const double m = std::fabs(value);
  if (m == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // The digits are written in place and moved or padded in fixed 16-byte blocks (at most 17 digits, at
  // most 4 leading or 15 trailing zeros), so no copy has a variable length; the bytes past the text's
  // end fall in the room the caller left.
  const auto decimal = fmt::detail::dragonbox::to_decimal(m);  // no trailing zeros in its significand
  const int n = number_detail::decimal_length(decimal.significand);
  const int kk = decimal.exponent + n;
  if (n <= kk && kk <= 16) {  // 1234e7 → 12340000000.0
    number_detail::write_digits(p, decimal.significand, n);
    std::memset(p + n, '0', 16);
    p += kk;
    std::memcpy(p, ".0", 2);
    p += 2;
  } else if (0 < kk && kk <= 16) {  // 1234e-2 → 12.34: the fraction's digits move one place on
    number_detail::write_digits(p, decimal.significand, n);
    char fraction[16];
    std::memcpy(fraction, p + kk, 16);
    p[kk] = '.';
    std::memcpy(p + kk + 1, fraction, 16);
    p += n + 1;
  } else if (-5 < kk && kk <= 0) {  // 1234e-6 → 0.001234
    std::memcpy(p, "0.0000", 6);
    p += 2 - kk;
    number_detail::write_digits(p, decimal.significand, n);
    p += n;
  } else {  // 1e30, 1.234e33, 1.5e-7: the first digit moves before the point
    number_detail::write_digits(p + 1, decimal.significand, n);
    p[0] = p[1];
    if (n > 1) {
      p[1] = '.';
      p += n + 1;
    } else {
      p += 1;
    }
    *p++ = 'e';
    p = write_decimal(p, static_cast<int64_t>(kk - 1));
  }
  return p;
}

void append_f64_json(std::string& out, double value) {
  char text[kF64JsonMax];
  out.append(text, write_f64_json(text, value));
}

std::string f64_to_json(double value) {
  std::string out;
  append_f64_json(out, value);
  return out;
}

std::string_view int_parse_error_text(IntParseError error) {
  switch (error) {
    case IntParseError::Empty:
      return "cannot parse integer from empty string";
    case IntParseError::InvalidDigit:
      return "invalid digit found in string";
    case IntParseError::PosOverflow:
      return "number too large to fit in target type";
    case IntParseError::NegOverflow:
      return "number too small to fit in target type";
  }
  return "invalid digit found in string";
}

template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::expected<T, IntParseError> parse_integer(std::string_view text) {
  if (text.empty()) return std::unexpected(IntParseError::Empty);
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || (std::is_signed_v<T> && digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(IntParseError::InvalidDigit);
  }
  // Digits are checked as they come: an overflow is reported even when a bad digit follows it.
  T value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(IntParseError::InvalidDigit);
    const T digit = static_cast<T>(c - '0');
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
      return std::unexpected(negative ? IntParseError::NegOverflow : IntParseError::PosOverflow);
    }
  }
  return value;
}

template std::expected<int64_t, IntParseError> parse_integer<int64_t>(std::string_view);
template std::expected<uint64_t, IntParseError> parse_integer<uint64_t>(std::string_view);
template std::expected<int32_t, IntParseError> parse_integer<int32_t>(std::string_view);
template std::expected<uint32_t, IntParseError> parse_integer<uint32_t>(std::string_view);

}  // namespace strovant::base
