// The position action the assistant proposes through its one tool, `propose_position_action`: open a
// position, add to it, reduce it or clear it. The tool's JSON arguments are read into a
// `PositionActionToolCall` (undeclared keys refuse it); `position_action_draft_from_tool_call` validates
// that into the `PositionActionDraft` that is stored with the message and shown as a confirmation card.
//
// Only the values themselves are checked here: shares at least 1, prices positive at the symbol's scale.
// Whether the action suits the position (lot sizes, T+1, stop below price) is decided when a fill is booked.
//
// Pure function on plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/error.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

struct PositionActionToolCall {
  Symbol symbol;
  PositionActionKind action = PositionActionKind::open;
  std::optional<int64_t> shares;
  std::optional<std::string> price;       // decimal text as the model wrote it
  std::optional<std::string> stop_price;  // decimal text as the model wrote it

  friend bool operator==(const PositionActionToolCall&, const PositionActionToolCall&) = default;
};
constexpr auto json_fields(std::type_identity<PositionActionToolCall>) {
  using R = PositionActionToolCall;
  return base::json_record<R>("PositionActionToolCall", base::field("symbol", &R::symbol),
                              base::field("action", &R::action), base::field("shares", &R::shares),
                              base::field("price", &R::price), base::field("stop_price", &R::stop_price))
      .strict();
}

struct PositionActionDraft {
  Symbol symbol;
  PositionActionKind action = PositionActionKind::open;
  std::optional<int64_t> shares;             // at least 1 when present
  std::optional<int64_t> price_scaled;       // positive when present
  std::optional<int64_t> stop_price_scaled;  // positive when present

  friend bool operator==(const PositionActionDraft&, const PositionActionDraft&) = default;
};
constexpr auto json_fields(std::type_identity<PositionActionDraft>) {
  using R = PositionActionDraft;
  return base::json_record<R>("PositionActionDraft", base::field("symbol", &R::symbol),
                              base::field("action", &R::action), base::field("shares", &R::shares),
                              base::field("price_scaled", &R::price_scaled),
                              base::field("stop_price_scaled", &R::stop_price_scaled));
}

// Checks, in order, the first failure winning: shares below 1 (`InvalidDecimal` carrying the number, "-5");
// the price, then the stop price, each absent when missing or blank, else read at the symbol's scale
// (1000 for a fund, else 100; a refusal carries the trimmed text) and refused when not above 0 (carrying
// the text as it arrived).
std::expected<PositionActionDraft, ProtocolError> position_action_draft_from_tool_call(PositionActionToolCall call);

}  // namespace strovant::protocol
