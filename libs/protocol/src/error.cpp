#include "protocol/error.hpp"

#include <fmt/format.h>

namespace strovant::protocol {

std::string protocol_error_display(const ProtocolError& error) {
  switch (error.kind) {
    case ProtocolError::Kind::InvalidSymbol:
      return "invalid symbol: " + error.text;
    case ProtocolError::Kind::InvalidDecimal:
      return "invalid decimal price or amount: " + error.text;
  }
  return error.text;
}

std::string protocol_error_debug(const ProtocolError& error) {
  std::string out = error.kind == ProtocolError::Kind::InvalidSymbol ? "InvalidSymbol(\"" : "InvalidDecimal(\"";
  for (unsigned char c : error.text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace strovant::protocol
