// Decimal floating-point texts of vendor data (bonus amounts, cash dividends), read with this
// grammar: optional sign, then digits with an optional fraction (at least one digit in all) and an
// optional exponent, or inf/infinity/nan in any case. Nothing else, no white space: "+1", "1.", ".5" and
// "1e3" read; " 1", "0x10" and "1,5" do not. `strtod` would take hex, spaces and the locale's comma.
#pragma once

#include <optional>
#include <string_view>

namespace strovant::market {

std::optional<double> parse_float_text(std::string_view text);

}  // namespace strovant::market
