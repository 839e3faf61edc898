/*
 * Drafts a position thesis for a held symbol. Market data is loaded first, then a fact card is
 * built from the quote, holding, plan, thesis, bars and stream signals, the user's chosen level
 * and purpose are put in front of it, and the text is posted to the gateway. A failure at any step
 * ends the draft with that step's error, so nothing is sent unless the card is complete.
 */
#include "agent/assistant/thesis_draft.hpp"

#include <fmt/format.h>

#include "agent/assistant/chat_context.hpp"
#include "agent/assistant/gateway.hpp"
#include "agent/assistant/one_shot.hpp"
#include "agent/market_state.hpp"
#include "agent/sync/loading.hpp"
#include "agent/sync/snapshot_rows.hpp"
#include "base/wire_text.hpp"
#include "chan/fact_card.hpp"
#include "market/cache.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"
#include "store/stream_events.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Symbol;

// With neither choice made, the fact card is returned unchanged. Otherwise the choices are joined
// into one sentence that tells the model to keep to them, followed by a blank line and the card.
std::string thesis_prompt_text(std::optional<Period> entry_period, std::optional<protocol::Purpose> purpose,
                               std::string_view fact_card) {
  std::string intent;
  if (entry_period) intent += fmt::format("操作级别 {}", base::wire_text(*entry_period));
  if (purpose) {
    // The comma is needed only when a period was written before the purpose.
    if (!intent.empty()) intent += "，";
    intent += fmt::format("持仓用途 {}", chan::purpose_label(*purpose));
  }
  if (intent.empty()) return std::string(fact_card);
  return fmt::format(
      "用户选定意图：{}（请严格围绕该级别与用途起草，不要擅自改动级别与用途；若当前结构尚未支持该意图，"
      "请在开仓依据中直白提示风险）。\n\n{}",
      intent, fact_card);
}

// The state lock is held from the first read to the finished card, so all parts describe the same
// moment. The symbol must be held; a missing monitor plan or thesis is allowed, but a failed read
// of either is an error.
AgentResult<std::string> holding_thesis_context(AgentRuntime& runtime, const Symbol& symbol) {
  auto guard = lock_state(runtime);
  AgentState& state = *guard;
  const base::Date date = state.market_clock.latest_trade_date;

  auto quote = quote_or_daily_fallback(state, symbol);
  if (!quote) return std::unexpected(AgentError(quote.error()));
  // With neither a live quote nor a daily fallback, the card gets a quote that has just the
  // instrument and the market clock's time, its other fields left at their defaults.
  if (!*quote) {
    auto instrument = market::instrument_or_default(state.market_db, symbol);
    if (!instrument) return std::unexpected(AgentError(instrument.error()));
    *quote = protocol::Quote{.instrument = std::move(*instrument), .exchange_at = state.market_clock.beijing_time};
  }

  auto valuation = holdings_with_live_quotes(state);
  if (!valuation) return std::unexpected(AgentError(valuation.error()));
  // Points into the rows of `valuation`, which must stay unchanged until the card is built.
  const protocol::HoldingDetailRow* holding = nullptr;
  for (const auto& row : valuation->rows) {
    if (row.symbol == symbol) holding = &row;
  }
  if (!holding) return rejected("holding_not_found", "当前未持有该标的");

  auto plan = store::load_monitor_plan(state.app_db, symbol);
  if (!plan) return std::unexpected(AgentError(plan.error()));
  auto thesis = store::load_position_thesis(state.app_db, symbol);
  if (!thesis) return std::unexpected(AgentError(thesis.error()));

  auto card_bars = load_fact_card_bars(state, symbol, date);
  if (!card_bars) return std::unexpected(std::move(card_bars.error()));

  auto events = store::load_stream_events(state.app_db, symbol, date);
  if (!events) return std::unexpected(AgentError(events.error()));
  const std::vector<chan::NestSignal> signals = active_stream_signals(*events);

  // The outer optional says whether a plan or thesis exists, hence the double dereference; an
  // absent one is passed as null. The input borrows from locals of this function, so the card has
  // to be built before they go out of scope.
  const chan::FactCardInput input{.quote = **quote,
                                  .bars = card_bars->bars,
                                  .benchmark = card_bars->benchmark,
                                  .holding = holding,
                                  .monitor_plan = *plan ? &**plan : nullptr,
                                  .thesis = *thesis ? &**thesis : nullptr};
  return chan::build_fact_card(input, card_bars->benchmark_bars, signals);
}

AgentResult<DraftPositionThesisResponse> ai_draft_position_thesis(AgentRuntime& runtime, const Symbol& symbol,
                                                                  std::optional<Period> entry_period,
                                                                  std::optional<protocol::Purpose> purpose) {
  // A symbol that is neither an ETF nor on a board, such as an index, is turned away before any
  // data is loaded.
  if (!protocol::symbol_is_etf(symbol) && !protocol::board_of_symbol(symbol)) {
    return rejected("invalid_symbol", "指数不支持持仓计划");
  }
  auto loaded = load_stock_market_data(runtime, symbol);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // This takes the state lock itself and gives it up on return, so the lock it took is not held
  // while the gateway answers.
  auto card = holding_thesis_context(runtime, symbol);
  if (!card) return std::unexpected(std::move(card.error()));
  const std::string prompt = thesis_prompt_text(entry_period, purpose, *card);

  auto device_id = require_device_id(runtime.gateway);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  return post_gateway_json<DraftPositionThesisResponse>(
      runtime, kDraftThesisPath, *device_id, [&](base::JsonWriter& w) { w.field("fact_card", prompt); });
}

}  // namespace strovant::agent
