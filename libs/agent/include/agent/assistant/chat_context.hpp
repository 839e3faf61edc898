// What a chat turn tells the assistant: the thread's prior messages and the new user message, whose wire
// content is a plain-text document of the moment and whose display content is the turn's short title.
//
// The account document is a snapshot of the day: the wallet totals, each holding with its defence and
// its 1d and 30m structure labels, and the day's fills. The stock document is the stock's full fact card
// followed by the day's events not yet shown to the thread, or, when nothing structural changed since the
// thread's previous question (the same fact signature: newest 5m bar and newest signal event), only the
// quote and holding lines. The fact signature and an event cursor (the newest event id shown) travel with
// the stored user message to the next turn of the thread.
//
// `build_chat_context` takes the state lock for its whole run and reads only the databases and the
// in-memory market picture; it never waits on the network. The text helpers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/assistant/chat_records.hpp"
#include "agent/error.hpp"
#include "chan/structure_cards.hpp"
#include "market/cache.hpp"
#include "store/chat.hpp"
#include "store/rows.hpp"

namespace strovant::agent {

class AgentRuntime;
struct AgentState;

struct ChatContextParts {
  std::vector<store::ChatMessageRow> prior_messages;  // oldest first; empty for reviews and projections
  store::NewChatMessage user_message;
};

// What a fact card reads of the market cache for `symbol` as of `date`: its five periods, its board
// benchmark's 1d and 30m and the benchmark line (the benchmark's quote is the live one on the latest trade
// date, else the one of that day's cached daily bars). Runs under the caller's hold of the state mutex.
struct FactCardBars {
  market::LevelBars bars;
  market::LevelBars benchmark_bars;
  chan::BenchmarkContext benchmark;
};
AgentResult<FactCardBars> load_fact_card_bars(AgentState& state, const protocol::Symbol& symbol, base::Date date);

AgentResult<ChatContextParts> build_chat_context(AgentRuntime& runtime, const ChatTurn& turn);

// The question as typed, "Pellion点评", "[事件点评] {trigger}", "[走势推演] {period}", "Pellion账户复盘".
std::string chat_turn_title(const ChatTurn& turn);

// "{id}@{signal key}" of the newest structure, defence or invalidation event; none without one.
std::optional<std::string> latest_record_text(std::span<const store::StreamEventRow> events);

// "买入 {shares}股 @{price}" or "卖出 …", the price at the symbol's scale.
std::string fill_action_text(const protocol::Symbol& symbol, const store::FillRecord& fill);

// The first line of an event review: "[事件点评] {period} {signal}" for a structure event,
// "[事件点评] {period} {alert} {price}" for a defence event, none for any other.
std::optional<std::string> alert_summary_text(const store::DailyStreamEventKind& event, uint64_t price_scale);

}  // namespace strovant::agent
