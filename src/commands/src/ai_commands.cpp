/*
 * Builds the table rows that start AI turns and the rows that read monitor reviews and trend
 * projections. Each row pairs a lambda with its argument declarations; the frame decodes the
 * arguments, then calls the lambda with the runtime. The start rows run on the thread that calls
 * the handler, while the two read rows go through the blocking pool and the handler waits for
 * their result.
 */
#include "agent/assistant/chat_turn.hpp"
#include "agent/runtime.hpp"
#include "agent/views/snapshots.hpp"
#include "commands/agent_commands.hpp"

namespace strovant::commands {

using protocol::Period;
using protocol::Symbol;

// The starts hand the turn a runtime reference of its own, so it outlives the call.

Command start_stock_chat_command() {
  // Declarations match the lambda's parameters by position, not by key, so both lists must change
  // together. With a bad symbol and no tradeDate, the answer names symbol, because decoding stops
  // at the first failure.
  return agent_command(
      "start_stock_chat", Mode::ai_start,
      [](agent::AgentRuntime& rt, Symbol symbol, base::Date trade_date, std::string question) {
        return agent::start_stock_chat(rt.shared_from_this(), symbol, trade_date, std::move(question));
      },
      req<Symbol>("symbol"), req<base::Date>("tradeDate"), req<std::string>("question"));
}

Command review_stock_event_command() {
  return agent_command(
      "review_stock_event", Mode::ai_start,
      [](agent::AgentRuntime& rt, Symbol symbol, base::Date trade_date, int64_t event_id) {
        return agent::review_stock_event(rt.shared_from_this(), symbol, trade_date, event_id);
      },
      req<Symbol>("symbol"), req<base::Date>("tradeDate"), req<int64_t>("eventId"));
}

// A null or absent eventId or triggerSummary reaches the body as nullopt, but a present value of
// the wrong type is still refused.
Command start_monitor_review_command() {
  return agent_command(
      "start_monitor_review", Mode::ai_start,
      [](agent::AgentRuntime& rt, Symbol symbol, std::optional<int64_t> event_id, std::optional<std::string> summary) {
        return agent::start_monitor_review(rt.shared_from_this(), symbol, event_id, std::move(summary));
      },
      req<Symbol>("symbol"), opt<int64_t>("eventId"), opt<std::string>("triggerSummary"));
}

Command start_trend_projection_command() {
  return agent_command(
      "start_trend_projection", Mode::ai_start,
      [](agent::AgentRuntime& rt, Symbol symbol, Period period) {
        return agent::start_trend_projection(rt.shared_from_this(), symbol, period);
      },
      req<Symbol>("symbol"), req<Period>("period"));
}

Command start_account_review_command() {
  return agent_command("start_account_review", Mode::ai_start,
                       [](agent::AgentRuntime& rt) { return agent::start_account_review(rt.shared_from_this()); });
}

// A plain runtime reference is enough here: the bound handler holds the shared pointer until the
// body returns.
Command monitor_reviews_command() {
  return agent_command(
      "monitor_reviews", Mode::pool, [](agent::AgentRuntime& rt, Symbol symbol) { return agent::monitor_reviews(rt, symbol); },
      req<Symbol>("symbol"));
}

Command trend_projection_command() {
  return agent_command(
      "trend_projection", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol, Period period) { return agent::trend_projection(rt, symbol, period); },
      req<Symbol>("symbol"), req<Period>("period"));
}

}  // namespace strovant::commands
