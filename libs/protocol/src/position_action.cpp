/*
 * Turns a position action tool call from the model into a draft with integer prices. Shares are
 * checked first, then the price, then the stop price, and the first failure is returned.
 */
#include "protocol/position_action.hpp"

#include <string_view>

#include "base/text.hpp"
#include "protocol/decimal.hpp"

namespace strovant::protocol {
namespace {

// There are three outcomes: an error, an empty optional when the text is absent or blank, and a
// positive integer. At scale 100, "12.34" gives 1234.
std::expected<std::optional<int64_t>, ProtocolError> scaled_price(const std::optional<std::string>& text,
                                                                   uint64_t scale) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  auto value = parse_scaled_decimal(trimmed, scale);
  if (!value) return std::unexpected(value.error());
  // A price that rounds to nothing is refused with the text the model sent, spaces and all.
  if (*value <= 0) return std::unexpected(ProtocolError::invalid_decimal(*text));
  return *value;
}

}  // namespace

std::expected<PositionActionDraft, ProtocolError> position_action_draft_from_tool_call(PositionActionToolCall call) {
  // Absent shares are allowed and stay absent in the draft; zero and negative counts are refused.
  if (call.shares && *call.shares < 1) return std::unexpected(ProtocolError::invalid_decimal(std::to_string(*call.shares)));
  const uint64_t scale = symbol_is_etf(call.symbol) ? 1000 : 100;
  auto price = scaled_price(call.price, scale);
  if (!price) return std::unexpected(std::move(price.error()));
  auto stop = scaled_price(call.stop_price, scale);
  if (!stop) return std::unexpected(std::move(stop.error()));
  // The dereference removes the expected and leaves an optional, so a missing price reaches the
  // draft as missing.
  return PositionActionDraft{call.symbol, call.action, call.shares, *price, *stop};
}

}  // namespace strovant::protocol
