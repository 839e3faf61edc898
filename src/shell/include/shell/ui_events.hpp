// The runtime's events as the page receives them: the compact `AiStreamEvent` JSON on
// "strovant://ai-stream" (tagged by "kind", keys in a fixed order, every key written: a finished turn
// without an error carries "error":null), and the routing of every event kind into the pump.
//
// Pure functions.
#pragma once

#include <string>

#include "agent/runtime.hpp"
#include "runtime/clock.hpp"
#include "shell/pump.hpp"

namespace strovant::shell {

std::string ai_stream_json(const agent::ThinkingEvent& e);
std::string ai_stream_json(const agent::PositionActionEvent& e);
std::string ai_stream_json(const agent::FinishedEvent& e);

// Hands one runtime event to the pump.
void feed_agent_event(const agent::AgentEvent& event, EventPump& pump, runtime::Instant now);

// Whether the tray refreshes for this event: a change of "market" or "personal".
bool tray_refreshes_for(const agent::AgentEvent& event);

}  // namespace strovant::shell
