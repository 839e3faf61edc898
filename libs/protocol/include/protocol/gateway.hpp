// Records inside the AI gateway's structured replies: one holding as the model read it from a screenshot
// or pasted text (`ParsedHoldingItem`, the reply's `items`), and a proposed position thesis
// (`DraftPositionThesis`, the reply's `draft`).
//
// Both are read straight from the reply's bytes by the ordinary record rules, so errors carry the reader's
// texts and positions:
//
//   auto item = base::read_json_text<ParsedHoldingItem>(bytes);
//   auto items = base::read_json_text<std::vector<ParsedHoldingItem>>(bytes);
//
// Unknown keys are skipped; a repeated key, a missing required key, a value of the wrong JSON type or text
// after the value fails the whole reply. Prices stay text here: the assistant turns them into scaled
// prices when it needs them. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"

namespace strovant::protocol {

struct ParsedHoldingItem {
  std::optional<std::string> code;  // the security code as read, unchecked
  std::string name;                 // empty when the model gave none
  int64_t shares = 0;               // a JSON integer: 1000.0 is refused
  double cost_yuan = 0;             // any JSON number

  friend bool operator==(const ParsedHoldingItem&, const ParsedHoldingItem&) = default;
};
constexpr auto json_fields(std::type_identity<ParsedHoldingItem>) {
  using R = ParsedHoldingItem;
  return base::json_record<R>("ParsedHoldingItem", base::field("code", &R::code),
                              base::field("name", &R::name).defaulted(), base::field("shares", &R::shares),
                              base::field("cost_yuan", &R::cost_yuan));
}

struct DraftPositionThesis {
  Period entry_period = Period::day;
  std::string entry_reason;
  Purpose purpose = Purpose::main_trend;
  std::string target_condition;
  std::string invalid_condition;
  std::optional<std::string> stop_price;    // decimal text
  std::optional<std::string> target_price;  // decimal text

  friend bool operator==(const DraftPositionThesis&, const DraftPositionThesis&) = default;
};
// In the positional form the two prices may be left off at the end.
constexpr auto json_fields(std::type_identity<DraftPositionThesis>) {
  using R = DraftPositionThesis;
  return base::json_record<R>("DraftPositionThesis", base::field("entry_period", &R::entry_period),
                              base::field("entry_reason", &R::entry_reason), base::field("purpose", &R::purpose),
                              base::field("target_condition", &R::target_condition),
                              base::field("invalid_condition", &R::invalid_condition),
                              base::field("stop_price", &R::stop_price).defaulted(),
                              base::field("target_price", &R::target_price).defaulted());
}

}  // namespace strovant::protocol
