// 128-bit integer arithmetic for money, prices and ratios. Products and quotients of 64-bit values are
// formed in `__int128` so they cannot overflow, then narrowed back with a check: a result outside 64
// bits is an error for the caller to report, never a wrap and never a saturation.
//
// Signed overflow of `__int128` itself is undefined behaviour in C++, so the helpers that could meet it
// (products of already-128-bit values, the most negative value) check with the compiler's overflow
// built-ins and answer none.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace strovant::base {

using i128 = __int128;
using u128 = unsigned __int128;

inline constexpr i128 kI128Max = static_cast<i128>(~u128{0} >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

// n / d rounded half away from zero: take the truncated quotient and its remainder r; when
// |r| >= |d| - trunc(|d| / 2) the quotient moves one step away from zero, in the direction of the sign
// of the exact quotient. 5/10 → 1, -5/10 → -1, 4/10 → 0, 2/3 → 1, 5/-10 → -1; with d = 1 nothing
// rounds. None when d is 0 or the quotient does not fit (the most negative value over -1).
constexpr std::optional<i128> div_round_half_away(i128 n, i128 d) {
  if (d == 0 || (n == kI128Min && d == -1) || d == kI128Min) return std::nullopt;
  i128 q = n / d;
  const i128 r = n % d;
  const i128 ad = d < 0 ? -d : d;
  const i128 ar = r < 0 ? -r : r;
  if (r != 0 && ar >= ad - ad / 2) q += (n < 0) == (d < 0) ? 1 : -1;
  return q;
}

constexpr std::optional<int64_t> narrow_i64(i128 v) {
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return static_cast<int64_t>(v);
}

constexpr std::optional<uint64_t> narrow_u64(i128 v) {
  if (v < 0 || v > static_cast<i128>(std::numeric_limits<uint64_t>::max())) return std::nullopt;
  return static_cast<uint64_t>(v);
}

constexpr std::optional<i128> checked_mul(i128 a, i128 b) {
  i128 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

constexpr std::optional<i128> checked_add(i128 a, i128 b) {
  i128 r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

constexpr std::optional<i128> checked_sub(i128 a, i128 b) {
  i128 r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Decimal text with a leading "-" when negative (there is no standard printer for __int128).
std::string i128_to_string(i128 v);

}  // namespace strovant::base
