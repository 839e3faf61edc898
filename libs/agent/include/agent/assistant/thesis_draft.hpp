// The position-thesis draft: the gateway drafts the thesis of a held security (entry reason, take-profit
// and invalidation conditions, optional stop and target prices) from the holding's fact card, led by the
// entry period and purpose the user picked in the thesis editor. Nothing is stored: the editor shows the
// draft and the user saves the thesis later.
//
// `ai_draft_position_thesis`, in order: a core index is refused ("invalid_symbol" / "指数不支持持仓计划")
// before anything is fetched; the security's market data is brought up to date (`load_stock_market_data`);
// the fact card is built under one hold of the state mutex ("holding_not_found" / "当前未持有该标的" when
// the security is not held); then the device id is taken and the one-shot request goes to
// "/v1/ai/draft-thesis" with the prompt as `fact_card`. The draft comes back exactly as the gateway wrote
// it: its period and purpose are not compared with the user's choice, its prices stay text.
//
// Thread contract: call without the state mutex; blocks until the reply (see one_shot.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/gateway.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

// The gateway's reply, and also the command's answer {"draft":{…}}.
struct DraftPositionThesisResponse {
  protocol::DraftPositionThesis draft;
  friend bool operator==(const DraftPositionThesisResponse&, const DraftPositionThesisResponse&) = default;
};
constexpr auto json_fields(std::type_identity<DraftPositionThesisResponse>) {
  using R = DraftPositionThesisResponse;
  return base::json_record<R>("DraftPositionThesisResponse", base::field("draft", &R::draft));
}

AgentResult<DraftPositionThesisResponse> ai_draft_position_thesis(AgentRuntime& runtime,
                                                                  const protocol::Symbol& symbol,
                                                                  std::optional<protocol::Period> entry_period,
                                                                  std::optional<protocol::Purpose> purpose);

// The held security's fact card, read under one hold of the state mutex; "holding_not_found" when the
// security is not held.
AgentResult<std::string> holding_thesis_context(AgentRuntime& runtime, const protocol::Symbol& symbol);

// The card alone without a chosen period or purpose; else "用户选定意图：操作级别 {period}，持仓用途
// {label}（…）。", two line feeds and the card, with only the lines of what was chosen.
std::string thesis_prompt_text(std::optional<protocol::Period> entry_period, std::optional<protocol::Purpose> purpose,
                               std::string_view fact_card);

}  // namespace strovant::agent
