// `ProtocolError`: the one error of the shared vocabulary, a refused symbol or a refused decimal text.
//
// It carries the refused text unchanged; the display text is "invalid symbol: {}" or
// "invalid decimal price or amount: {}". A plain value: copy and share freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace strovant::protocol {

struct ProtocolError {
  enum class Kind : uint8_t { InvalidSymbol, InvalidDecimal };

  Kind kind = Kind::InvalidSymbol;
  std::string text;  // the refused text, as the caller gave it

  static ProtocolError invalid_symbol(std::string_view text) { return {Kind::InvalidSymbol, std::string(text)}; }
  static ProtocolError invalid_decimal(std::string_view text) {
    return {Kind::InvalidDecimal, std::string(text)};
  }

  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// "invalid symbol: 60000"
std::string protocol_error_display(const ProtocolError& error);
// InvalidSymbol("60000"): for logs only.
std::string protocol_error_debug(const ProtocolError& error);

}  // namespace strovant::protocol

template <>
struct fmt::formatter<strovant::protocol::ProtocolError> : fmt::formatter<std::string_view> {
  auto format(const strovant::protocol::ProtocolError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(strovant::protocol::protocol_error_display(e), ctx);
  }
};
