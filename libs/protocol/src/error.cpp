/*
 * Renders a protocol error as a readable message or in a debug form naming the kind, such as
 * `InvalidDecimal` around the quoted text.
 */
#include "protocol/error.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace strovant::protocol {

std::string protocol_error_display(const ProtocolError& error) {
  switch (error.kind) {
    case ProtocolError::Kind::InvalidSymbol:
      return "invalid symbol: " + error.text;
    case ProtocolError::Kind::InvalidDecimal:
      return "invalid decimal price or amount: " + error.text;
  }
  // Reached only when the kind matches neither enumerator; the bare text is returned.
  return error.text;
}

std::string protocol_error_debug(const ProtocolError& error) {
  const char* kind = error.kind == ProtocolError::Kind::InvalidSymbol ? "InvalidSymbol" : "InvalidDecimal";
  return fmt::format("{}({})", kind, base::debug_quoted(error.text));
}

}  // namespace strovant::protocol
