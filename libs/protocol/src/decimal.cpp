/*
 * Converts between decimal text and integers scaled by a power of ten, so that prices are kept
 * without floating point. Reading trims the text, works in checked 128-bit steps and narrows to 64
 * bits last; any refusal carries the trimmed text.
 */
#include "protocol/decimal.hpp"

#include <fmt/format.h>

#include "base/int128.hpp"
#include "base/invariant.hpp"
#include "base/text.hpp"

namespace strovant::protocol {

using base::i128;

std::expected<int64_t, ProtocolError> parse_scaled_decimal(std::string_view text, uint64_t scale) {
  const std::string_view t = base::trim(text);
  const auto fail = [&] { return std::unexpected(ProtocolError::invalid_decimal(t)); };

  size_t decimals = 0;
  for (uint64_t s = scale; s > 1 && s % 10 == 0; s /= 10) ++decimals;
  uint64_t power = 1;
  for (size_t i = 0; i < decimals; ++i) power *= 10;
  // Scale 100 gives two decimals and power 100; scale 250 gives one and power 10, so it is
  // refused, as its digits would not map to whole units.
  if (scale == 0 || power != scale) return fail();

  std::string_view rest = t;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  const auto all_digits = [](std::string_view s) {
    for (char c : s) {
      if (!base::is_ascii_digit(c)) return false;
    }
    return true;
  };
  // "5" and "5." pass, ".5" and a bare sign do not.
  if (whole.empty() || !all_digits(whole) || !all_digits(fraction)) return fail();

  i128 integer = 0;
  for (char c : whole) {
    if (__builtin_mul_overflow(integer, i128{10}, &integer) || __builtin_add_overflow(integer, i128{c - '0'}, &integer)) {
      return fail();
    }
  }
  i128 frac = 0;
  for (size_t i = 0; i < decimals; ++i) frac = frac * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // Only the first dropped digit rounds, and on the magnitude: at scale 100 "12.345" gives 1235
  // and "-12.345" gives -1235. A carry needs no special case: "0.995" makes `frac` 100, which adds
  // up to 1.00.
  if (fraction.size() > decimals && fraction[decimals] >= '5') ++frac;

  const auto scaled = base::checked_mul(integer, static_cast<i128>(scale));
  if (!scaled) return fail();
  const auto total = base::checked_add(*scaled, frac);
  if (!total) return fail();
  const auto value = base::narrow_i64(negative ? -*total : *total);
  if (!value) return fail();
  return *value;
}

std::string format_scaled_price(int64_t value, uint64_t scale) {
  STROVANT_INVARIANT(scale >= 1, "a price scale is at least 1");
  size_t decimals = 0;
  for (uint64_t s = scale; s >= 10; s /= 10) ++decimals;
  // Negating in unsigned arithmetic keeps the lowest int64 value defined.
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return fmt::format("{}{}.{:0{}}", value < 0 ? "-" : "", magnitude / scale, magnitude % scale, decimals);
}

}  // namespace strovant::protocol
