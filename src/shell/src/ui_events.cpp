/*
 * Routes each agent event to the matching call of the event pump. Text deltas, state changes and
 * notifications have calls of their own; the remaining kinds are written as JSON objects, told
 * apart by their "kind" field, and go out through ai_event(). A separate predicate decides which
 * events also call for a tray refresh.
 */
#include "shell/ui_events.hpp"

#include "base/json_write.hpp"

namespace strovant::shell {

std::string ai_stream_json(const agent::ThinkingEvent& e) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().field("kind", "thinking").field("request_id", e.request_id);
  w.key("scope").begin_object();
  // The scope object has its own "kind": with a symbol it is "stock" and carries that symbol,
  // without one it is "account" and the symbol key is left out.
  if (e.scope.symbol) {
    w.field("kind", "stock").field("symbol", *e.scope.symbol);
  } else {
    w.field("kind", "account");
  }
  w.field("trade_date", e.scope.trade_date).end_object();
  w.field("prompt", e.prompt).field("phase", e.phase).field("elapsed_ms", e.elapsed_ms).end_object();
  return out;
}

std::string ai_stream_json(const agent::PositionActionEvent& e) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().field("kind", "position_action").field("request_id", e.request_id).field("draft", e.draft);
  w.end_object();
  return out;
}

std::string ai_stream_json(const agent::FinishedEvent& e) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().field("kind", "finished").field("request_id", e.request_id).field("finish", e.finish);
  w.field("elapsed_ms", e.elapsed_ms).field("error", e.error).end_object();
  return out;
}

void feed_agent_event(const agent::AgentEvent& event, EventPump& pump, runtime::Instant now) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, agent::TextDeltaEvent>) {
          pump.text_delta(e.request_id, e.delta, now);
        } else if constexpr (std::is_same_v<T, agent::StateChangedEvent>) {
          pump.state_changed(base::wire_text(e.domain), now);
        } else if constexpr (std::is_same_v<T, agent::NotificationEvent>) {
          pump.notification(e.title, e.message);
        } else {
          // An event type that no branch above names needs an ai_stream_json() overload, or this
          // visitor does not compile.
          pump.ai_event(ai_stream_json(e));
        }
      },
      event);
}

bool tray_refreshes_for(const agent::AgentEvent& event) {
  const auto* changed = std::get_if<agent::StateChangedEvent>(&event);
  // Changes in the chat domain are the only state changes that leave the tray alone; events of
  // other types never refresh it.
  return changed && changed->domain != agent::StateDomain::chat;
}

}  // namespace strovant::shell
