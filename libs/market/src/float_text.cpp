/*
 * Turns a decimal text into a double in two passes: a hand-written scan accepts or rejects the
 * whole text, then std::from_chars computes the value. The sign is taken off first and put back
 * last.
 */
#include "float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace strovant::market {

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    // from_chars accepts no leading plus, so the sign must go before the call. A second sign, as
    // in "+-1", fails the digit count below.
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Folds just the first argument, so the second must be lower case.
  auto lower_equals = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
  };
  if (lower_equals(s, "inf") || lower_equals(s, "infinity")) return negative ? -INFINITY : INFINITY;
  if (lower_equals(s, "nan")) return NAN;

  size_t i = 0;
  size_t mantissa_digits = 0;
  while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  }
  // Digits on both sides of the point count together: "1." and ".5" have one each, while "." and
  // the empty text have none.
  if (mantissa_digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    const size_t exponent_start = i;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i;
    // Rejects "1e" and "1e+", of which from_chars would read just the 1.
    if (i == exponent_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars leaves value untouched here, so the result is chosen by hand: "1e-400" gives 0,
  // "-1e400" negative infinity.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: a negative exponent underflows to zero, a positive one overflows.
    value = negative_exponent ? 0.0 : INFINITY;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace strovant::market
