// The security search's reply: one GB18030 `v_hint` line whose value is the body of a JSON string;
// decoded, it lists records separated by "^", each "market~code~name~pinyin~type code~…".
//
// Only records the system can represent become hits: a market of "sh" or "sz", a valid symbol, a type
// code that agrees with the symbol's kind; the first record of a symbol wins. Everything else is dropped
// without error. (Sending the query and recording the hits belong to the agent runtime.)
//
// Pure functions; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json_record.hpp"
#include "market/error.hpp"
#include "protocol/symbol.hpp"

namespace strovant::market {

struct SearchHit {
  protocol::Instrument instrument;
  std::string pinyin;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};
// The search box's form of a hit.
constexpr auto json_fields(std::type_identity<SearchHit>) {
  using R = SearchHit;
  return base::json_record<R>("SearchHit", base::field("instrument", &R::instrument), base::field("pinyin", &R::pinyin));
}

// The hits in reply order; `Payload` {"smartbox", …} for a body that is not GB18030 or has no `v_hint`
// line, `Json` for a value that is not a valid JSON string body.
std::expected<std::vector<SearchHit>, MarketError> parse_search_reply(std::string_view body);

// One decoded record; adds its symbol to `seen` when it becomes a hit.
std::optional<SearchHit> parse_search_record(std::string_view record, std::unordered_set<protocol::Symbol>& seen);

}  // namespace strovant::market
