// Scaled prices: a price is held as a signed 64-bit integer equal to the price times the security's
// price scale (100, or 1000 for an exchange-traded fund), so 12.34 is 1234 for a stock and 12340 for a
// fund. Every decimal text that enters the system becomes such an integer here, and goes back to text
// for display here. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace strovant::protocol {

// Reads "[+|-]digits[.digits]" (trimmed of Unicode white space) at a power-of-ten scale (1 … 10^19).
// The first dropped fraction digit alone decides the rounding, half away from zero: 12.345 → 1235,
// -12.345 → -1235, 9.995 → 1000, 0.0049 → 0 at scale 100. The result must fit 64 bits. A refusal is
// `InvalidDecimal` carrying the trimmed text.
std::expected<int64_t, ProtocolError> parse_scaled_decimal(std::string_view text, uint64_t scale);

// -1234 at scale 100 → "-12.34"; 5 at scale 1000 → "0.005". The fraction has at least log10(scale)
// digits. `scale` must be at least 1.
std::string format_scaled_price(int64_t value, uint64_t scale);

}  // namespace strovant::protocol
