// Holdings parsing: the gateway reads the user's holdings from pasted text or a screenshot, and each item
// it read becomes a row for the import dialog to show, with the security settled, a display name, the
// cost as a scaled price and the row's first problem. Nothing is stored; the user corrects and confirms
// the rows in the dialog. The only lasting effect is that name searches record their hits' instruments
// in the market cache.
//
// `ai_parse_holdings`, in order: the device id; the trimmed text and data URL ("invalid_input" /
// "请提供持仓截图或持仓文本" when both are empty; the data URL is passed on as given, its size bounded by
// the IPC bridge's body limit); the one-shot request to "/v1/ai/parse-holdings" with `text` and
// `image_data_url`, each only when not empty; then every item normalised in reply order, after the AI
// call lock is released. Once the reply is decoded the call succeeds: an item's problems stay in its row.
//
// A row's security comes from the item's code (`parse_holding_symbol`: stocks of the four boards and
// funds, never an index), else from a name search at the vendor; a failed search or cache read only leaves
// the row without a symbol or a cached name. Its error is the first of "请补6位代码" (no symbol),
// "股数需为正整数" (shares not positive) and "成本价需大于 0" (the cost is not positive or rounds below one
// unit of the price scale).
//
// Thread contract: call without the state mutex; blocks on the AI call lock, the gateway and the searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/json_record.hpp"
#include "protocol/gateway.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

// The gateway's reply.
struct ParseHoldingsResponse {
  std::vector<protocol::ParsedHoldingItem> items;
};
constexpr auto json_fields(std::type_identity<ParseHoldingsResponse>) {
  using R = ParseHoldingsResponse;
  return base::json_record<R>("ParseHoldingsResponse", base::field("items", &R::items));
}

// One row of the import dialog.
struct ParsedHoldingView {
  std::optional<protocol::Symbol> symbol;
  std::string name;
  int64_t shares = 0;                        // as the gateway read it
  double cost_yuan = 0;                      // as the gateway read it
  std::optional<int64_t> cost_price_scaled;  // none without a symbol or a positive finite cost
  std::optional<std::string> error;

  friend bool operator==(const ParsedHoldingView&, const ParsedHoldingView&) = default;
};
constexpr auto json_fields(std::type_identity<ParsedHoldingView>) {
  using R = ParsedHoldingView;
  return base::json_record<R>("ParsedHoldingView", base::field("symbol", &R::symbol), base::field("name", &R::name),
                              base::field("shares", &R::shares), base::field("cost_yuan", &R::cost_yuan),
                              base::field("cost_price_scaled", &R::cost_price_scaled),
                              base::field("error", &R::error));
}

// The command's answer {"rows":[…]}: one row per item, in the reply's order.
struct ParseHoldingsResult {
  std::vector<ParsedHoldingView> rows;
  friend bool operator==(const ParseHoldingsResult&, const ParseHoldingsResult&) = default;
};
constexpr auto json_fields(std::type_identity<ParseHoldingsResult>) {
  using R = ParseHoldingsResult;
  return base::json_record<R>("ParseHoldingsResult", base::field("rows", &R::rows));
}

AgentResult<ParseHoldingsResult> ai_parse_holdings(AgentRuntime& runtime, std::optional<std::string_view> text,
                                                   std::optional<std::string_view> image_data_url);

// One item as a row; never fails.
ParsedHoldingView normalize_parsed_holding(AgentRuntime& runtime, const protocol::ParsedHoldingItem& item);

// The security a trimmed, non-empty name stands for: the full name searched first, then, for a name of
// three or more characters, its first two; none when neither settles on one stock or fund.
std::optional<protocol::Symbol> resolve_holding_by_name(AgentRuntime& runtime, std::string_view name);

// `cost_yuan` × the price scale, rounded half away from zero, saturating at the i64 maximum; none for a
// cost that is not a positive finite number.
std::optional<int64_t> scaled_cost_price(double cost_yuan, uint64_t price_scale);

}  // namespace strovant::agent
