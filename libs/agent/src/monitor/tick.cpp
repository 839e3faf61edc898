#include "agent/monitor/tick.hpp"

namespace strovant::agent {

AgentResult<void> run_monitor_tick(AgentRuntime& runtime, bool force) {
  if (force) broadcast_state_changed(runtime, StateDomain::personal);
  return {};
}

}  // namespace strovant::agent
