#include <exception>
#include <thread>

#include "agent/runtime.hpp"
#include "agent/sync/loading.hpp"
#include "agent/sync/search.hpp"
#include "agent/views/chart.hpp"
#include "agent/views/personal.hpp"
#include "agent/views/snapshots.hpp"
#include "commands/agent_commands.hpp"

namespace strovant::commands {

using protocol::Period;
using protocol::Symbol;

Command shell_snapshot_command() {
  return agent_command("shell_snapshot", Mode::pool, [](agent::AgentRuntime& rt) { return agent::shell_snapshot(rt); });
}

Command index_snapshots_command() {
  return agent_command("index_snapshots", Mode::pool, [](agent::AgentRuntime& rt) { return agent::index_snapshots(rt); });
}

Command search_securities_command() {
  return agent_command(
      "search_securities", Mode::async,
      [](agent::AgentRuntime& rt, std::string query) { return agent::search_instruments(rt, query); },
      req<std::string>("query"));
}

Command record_search_view_command() {
  return agent_command(
      "record_search_view", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol) { return agent::record_search_view(rt, symbol); }, req<Symbol>("symbol"));
}

namespace {

// Runs one blocking step of a command on the pool (inline without one) and hands back its value, or the
// answer that ends the call: the body's error record, or "task_failed".
template <typename F>
auto blocking_step(const Services& s, F body) -> std::expected<typename decltype(body())::value_type, Answer> {
  std::optional<decltype(body())> out;
  Answer fault = Answer::success("null");
  if (s.pool) {
    fault = run_on_pool(*s.pool, [&]() {
      out.emplace(body());
      return Answer::success("null");
    });
  } else {
    out.emplace(body());
  }
  if (!out) return std::unexpected(std::move(fault));
  if (!*out) return std::unexpected(Answer::failure(out->error()));
  return std::move(**out);
}

// Brings the chart's history up to date after the answer; its outcome, success or failure, is dropped.
// The task keeps the runtime alive until it ends.
void warm_symbol_history(agent::SharedRuntime runtime, Symbol symbol, Period period) {
  std::thread([runtime = std::move(runtime), symbol, period] {
    try {
      (void)agent::ensure_chart_market_data(*runtime, symbol, period);
    } catch (const std::exception&) {
      // Nothing waits for this task, so nothing hears of its failure.
    }
  }).detach();
}

Answer chart_payload_body(const Services& s, Symbol symbol, Period period) {
  agent::AgentRuntime& rt = *s.agent;
  auto cached = blocking_step(s, [&] { return agent::chart_cached_until(rt, symbol, period); });
  if (!cached) return cached.error();
  if (*cached) {
    warm_symbol_history(s.agent, symbol, period);
  } else if (auto refreshed = agent::ensure_chart_market_data(rt, symbol, period); !refreshed) {
    return Answer::failure(refreshed.error());
  }
  auto payload = blocking_step(s, [&] { return agent::chart_payload(rt, symbol, period); });
  if (!payload) return payload.error();
  return Answer::success(base::to_json(*payload));
}

}  // namespace

Command chart_payload_command() {
  // The frame runs this handler on the call's own task; its two database steps go to the pool.
  const auto symbol = req<Symbol>("symbol");
  const auto period = req<Period>("period");
  Handler steps = frame_detail::bind<const Services*>(Mode::async, chart_payload_body, symbol, period);
  return {"chart_payload", Mode::pool,
          [steps](const Services& s, const Call& call) {
            if (!s.agent) return Answer::rejection_text(state_not_managed_text("agent", call.command()));
            return steps(s, call);
          },
          frame_detail::decoder(symbol, period), true};
}

Command load_stock_command() {
  return agent_command(
      "load_stock", Mode::async, [](agent::AgentRuntime& rt, Symbol symbol) { return agent::load_stock_market_data(rt, symbol); },
      req<Symbol>("symbol"));
}

Command stock_stream_snapshot_command() {
  return agent_command(
      "stock_stream_snapshot", Mode::pool,
      [](agent::AgentRuntime& rt, Symbol symbol, std::optional<base::Date> trade_date) {
        return agent::stock_stream_snapshot(rt, symbol, trade_date);
      },
      req<Symbol>("symbol"), opt<base::Date>("tradeDate"));
}

}  // namespace strovant::commands
