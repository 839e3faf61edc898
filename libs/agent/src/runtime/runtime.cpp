/*
 * Builds the agent's shared runtime from its options and provides the small operations that
 * announce changes and wake waiters. Construction stops at the first failing step and returns its
 * error, so a runtime exists only with a gateway, a market client and a dated market clock. State
 * changes travel as events through the runtime's event channel.
 */
#include "agent/runtime.hpp"

#include "store/market_cache.hpp"

namespace strovant::agent {

// Inside the initialisers the parameter names hide the members, so each move takes from the
// argument. The two databases and the market clock go into the state behind its named mutex.
AgentRuntime::AgentRuntime(Passkey, GatewayClient gateway, market::TencentClient market_client,
                           std::shared_ptr<runtime::Clock> clock, store::Connection app_db,
                           store::Connection market_db, protocol::MarketClock market_clock)
    : gateway(std::move(gateway)),
      market_client(std::move(market_client)),
      clock(std::move(clock)),
      state("agent state mutex", std::move(app_db), std::move(market_db), market_clock) {}

AgentResult<SharedRuntime> build_agent_runtime(AgentRuntimeOptions options) {
  auto gateway = build_gateway_client(options.test_gateway_url, std::move(options.device_id));
  if (!gateway) return std::unexpected(std::move(gateway.error()));

  const std::optional<std::string_view> vendor_base = options.vendor_loopback_base;
  auto market_client = options.vendor_transfer ? market::make_tencent_client(*options.vendor_transfer, vendor_base)
                                               : market::build_tencent_client(vendor_base);
  if (!market_client) return std::unexpected(AgentError(std::move(market_client.error())));

  std::shared_ptr<runtime::Clock> clock = options.clock ? std::move(options.clock)
                                                        : std::make_shared<runtime::RealClock>();
  const base::DateTime now = beijing_now(*clock);

  // The newest trading day on or before today; today itself while the calendar knows none.
  auto days = store::trading_days_between(options.market_db, std::nullopt, now.date());
  if (!days) return std::unexpected(AgentError(std::move(days.error())));
  protocol::MarketClock market_clock;
  market_clock.beijing_time = now;
  // If the last listed day is Friday and today is Sunday, the date becomes Friday.
  market_clock.latest_trade_date = days->empty() ? now.date() : days->back();

  return std::make_shared<AgentRuntime>(AgentRuntime::Passkey{}, std::move(*gateway), std::move(*market_client),
                                        std::move(clock), std::move(options.app_db),
                                        std::move(options.market_db), market_clock);
}

void send_event(AgentRuntime& runtime, AgentEvent event) { runtime.events.send(std::move(event)); }

void broadcast_state_changed(AgentRuntime& runtime, StateDomain domain) {
  send_event(runtime, StateChangedEvent{domain});
}

// Without a recorded anchor nothing counts as a jump. The flag is carried out of the block so that
// the waiters are notified after the state lock is released.
void wake_on_clock_jump(AgentRuntime& runtime) {
  bool jumped = false;
  {
    auto state = lock_state(runtime);
    jumped = state->clock_anchor && clock_drifted(runtime, *state->clock_anchor);
  }
  if (jumped) runtime.clock_jump_wakeup.notify();
}

}  // namespace strovant::agent
