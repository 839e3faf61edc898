#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace strovant::base {
namespace {

// The shortest round-trip digits of a finite, non-zero |value|: value = 0.d1d2…dn × 10^point.
struct Digits {
  char buf[32];
  int count = 0;
  int point = 0;  // decimal exponent such that the first digit is at 10^(point-1)
};

Digits shortest_digits(double magnitude) {
  // "d.ddde-XX" (or "de+XX" for one digit): the digits around the point, then the exponent.
  char sci[40];
  const char* end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
  const char* e = end - 1;
  while (*e != 'e') --e;
  Digits d;
  d.buf[0] = sci[0];
  d.count = 1;
  if (sci[1] == '.') {
    const int rest = static_cast<int>(e - (sci + 2));
    std::memcpy(d.buf + 1, sci + 2, static_cast<size_t>(rest));
    d.count += rest;
  }
  const bool negative = e[1] == '-';
  int exp = 0;
  for (const char* p = e + 2; p < end; ++p) exp = exp * 10 + (*p - '0');
  d.point = (negative ? -exp : exp) + 1;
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

void append_f64_json(std::string& out, double value) {
  // Formed in a buffer and appended once: the chart payload writes this form for every MACD point.
  char text[48];
  char* p = text;
  if (std::signbit(value)) *p++ = '-';
  const double m = std::fabs(value);
  if (m == 0) {
    *p++ = '0';
    *p++ = '.';
    *p++ = '0';
    out.append(text, p);
    return;
  }
  const Digits d = shortest_digits(m);
  const char* digits = d.buf;
  const int n = d.count;
  const int kk = d.point;
  const auto copy = [&p](const char* from, int count) {
    std::memcpy(p, from, static_cast<size_t>(count));
    p += count;
  };
  const auto zeros = [&p](int count) {
    std::memset(p, '0', static_cast<size_t>(count));
    p += count;
  };
  if (n <= kk && kk <= 16) {  // 1234e7 → 12340000000.0
    copy(digits, n);
    zeros(kk - n);
    *p++ = '.';
    *p++ = '0';
  } else if (0 < kk && kk <= 16) {  // 1234e-2 → 12.34
    copy(digits, kk);
    *p++ = '.';
    copy(digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {  // 1234e-6 → 0.001234
    *p++ = '0';
    *p++ = '.';
    zeros(-kk);
    copy(digits, n);
  } else {  // 1e30, 1.234e33, 1.5e-7
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      copy(digits + 1, n - 1);
    }
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, kk - 1).ptr;
  }
  out.append(text, p);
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
