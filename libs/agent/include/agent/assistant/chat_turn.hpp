// The life of a chat turn, from the command that asks for it to the stored result: admission under the
// state lock (the busy, trade-date and review-claim rules), registration in the running-chat map, the
// wait for the AI call lock raced against the user's stop request, the exchange with the gateway, and
// `finish_chat_turn`, which stores what the turn produced and tells the UI how it ended.
//
// A start body answers the turn's request id at once; the turn then runs on a thread of its own, and
// every later failure reaches the UI only in the turn's finished event. Turns queue for the AI call lock
// and are served in arrival order. A stop request ends a turn at whatever it waits for: the lock (the
// gateway is then never contacted), the history refresh, the request or the stream; what arrived before
// it is stored.
//
// Automatic reviews (`spawn_auto_review`, the monitor tick's hand-off for a new alert) take the AI call
// lock before they are admitted, so their admission sees every turn ahead of them; an event is reviewed
// at most once, whoever asks, because admission claims it in the stored reviews.
//
// Thread contract: every function may be called from any thread; none holds the state lock across a wait.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/assistant/chat_exchange.hpp"
#include "agent/assistant/chat_records.hpp"
#include "agent/error.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/trend_projections.hpp"

namespace strovant::agent {

// How the exchange ended as `finish_chat_turn` sees it: completed, tool_called or stopped, or the error.
using ChatTurnOutcome = AgentResult<ChatFinish>;

inline constexpr std::string_view kDefaultTriggerSummary = "盯盘结构复核";

// ---- the command bodies ----

// "empty_question" / "请输入问题" for a question that is only white space; the question is kept as typed.
AgentResult<std::string> start_stock_chat(const SharedRuntime& runtime, const protocol::Symbol& symbol,
                                          base::Date trade_date, std::string question);
// The body of "review_stock_event".
AgentResult<std::string> review_stock_event(const SharedRuntime& runtime, const protocol::Symbol& symbol,
                                            base::Date trade_date, int64_t event_id);
// On the latest trade date; a missing or blank trigger summary is "盯盘结构复核".
AgentResult<std::string> start_monitor_review(const SharedRuntime& runtime, const protocol::Symbol& symbol,
                                              std::optional<int64_t> event_id,
                                              std::optional<std::string> trigger_summary);
// 1d, 30m or 5m only: else "projection_unsupported" / "走势推演仅支持 1d / 30m / 5m 周期".
AgentResult<std::string> start_trend_projection(const SharedRuntime& runtime, const protocol::Symbol& symbol,
                                                protocol::Period period);
AgentResult<std::string> start_account_review(const SharedRuntime& runtime);
// True when a stop reached a running turn that had not been stopped yet.
bool stop_ai_chat(AgentRuntime& runtime, std::string_view request_id);
// The stored projection of the latest trade date; none for another period than 1d, 30m and 5m.
AgentResult<std::optional<store::TrendProjectionRow>> trend_projection(AgentRuntime& runtime,
                                                                       const protocol::Symbol& symbol,
                                                                       protocol::Period period);

// ---- the turn ----

// Prepares the turn and starts its thread; answers the request id without waiting for it.
AgentResult<std::string> start_chat_turn(const SharedRuntime& runtime, ChatScope scope, ChatRequestKind kind);
// Draws the request id, admits the turn and registers it; announces the context phase and state_changed
// chat. A refused turn leaves no trace.
AgentResult<ChatTurn> prepare_chat_turn(AgentRuntime& runtime, ChatScope scope, ChatRequestKind kind);
// A user's turn: waits for the AI call lock or its stop request, whichever comes first.
void run_chat_turn_task(const SharedRuntime& runtime, ChatTurn turn);
// The exchange raced against `stop`, then the finish. The caller holds the AI call lock.
void run_turn_with_cancel(const SharedRuntime& runtime, const ChatTurn& turn, std::stop_token stop);
// Stores the turn by its kind, removes it from the running-chat map and sends position_action (for a
// honoured tool call), finished and state_changed chat, in that order. Never fails: a storage failure
// becomes the turn's failure.
void finish_chat_turn(AgentRuntime& runtime, const ChatTurn& turn, ChatUserSlot slot, ChatTurnProgress progress,
                      ChatTurnOutcome outcome);

// The monitor tick's automatic review of a new alert: nothing when a conversation turn on that stock and
// day runs; else a task that takes the AI call lock, then prepares and runs the review. Refusals are
// dropped silently.
void spawn_auto_review(const SharedRuntime& runtime, const protocol::Symbol& symbol, base::Date trade_date,
                       int64_t event_id, std::string trigger_summary);
void run_auto_review_task(const SharedRuntime& runtime, const protocol::Symbol& symbol, base::Date trade_date,
                          int64_t event_id, std::string trigger_summary);

}  // namespace strovant::agent
