// The monitor tick: one pass of the alert rules over the monitored symbols, run after every full market
// poll (unforced) and after the history work of a stock load or a background refresh (forced).
//
// It takes the state mutex itself; call it without holding it. A forced tick, or one that produced
// alerts, announces state_changed(personal) afterwards.
//
// The alert rules themselves are not part of this build yet: the tick announces what a forced tick
// announces and otherwise does nothing.
#pragma once

#include "agent/error.hpp"
#include "agent/runtime.hpp"

namespace strovant::agent {

AgentResult<void> run_monitor_tick(AgentRuntime& runtime, bool force);

}  // namespace strovant::agent
