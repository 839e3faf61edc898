// The command tests' runtime: the views fixture (fresh databases, a fake vendor on loopback, clocks set
// directly, Wednesday 2024-05-08 10:15 of a trading week) served to the table through a real blocking pool,
// with a receiver of the runtime's events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/json_value.hpp"
#include "commands/table.hpp"
#include "runtime/blocking_pool.hpp"
#include "testing/fake_gateway.hpp"
#include "views_fixture.hpp"

namespace strovant::commands::testing {

using agent::testing::day;
using agent::testing::dt;
using agent::testing::sym;

class CommandsTest : public agent::testing::ViewsTest {
 protected:
  void SetUp() override {
    gateway_url = gateway.base_url();
    ViewsTest::SetUp();
    store_calendar({"2024-04-30", "2024-05-06", "2024-05-07", "2024-05-08", "2024-05-09", "2024-05-10"});
    services.agent = rt;
    services.pool = &pool;
    events.emplace(rt->events.subscribe());
  }
  void TearDown() override {
    // AI turns and background refreshes started by a call hold a runtime reference until they end.
    gateway.set_chat(strovant::testing::GatewayScript{.status = 503});
    services.agent.reset();
    for (int i = 0; i < 4000 && rt.use_count() > 1; ++i) {
      gateway.release();  // a turn queued behind a held one may have met the held reply since
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rt.use_count(), 1) << "a task of a call outlived the test";
    ViewsTest::TearDown();
  }

  // Calls the command `name` with `args_json` (valid JSON).
  Answer call(std::string_view name, std::string_view args_json) {
    const Command* command = find_command(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return Answer::rejection_text("no such command");
    auto doc = base::parse_json(args_json);
    EXPECT_TRUE(doc) << args_json;
    return command->run(services, Call(command->name, doc->root()));
  }

  // The decoding alone of `args_json` (valid JSON) for the command `name`.
  std::optional<Answer> decode(std::string_view name, std::string_view args_json) {
    const Command* command = find_command(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return Answer::rejection_text("no such command");
    auto doc = base::parse_json(args_json);
    EXPECT_TRUE(doc) << args_json;
    return command->decode(Call(command->name, doc->root()));
  }

  // The state_changed events of `domain` received since the last count.
  int state_changes(agent::StateDomain domain) {
    int n = 0;
    while (auto event = events->try_recv()) {
      if (const auto* changed = std::get_if<agent::StateChangedEvent>(&*event); changed && changed->domain == domain) ++n;
    }
    return n;
  }
  void drain_events() { (void)state_changes(agent::StateDomain::market); }

  void vendor_down() {
    for (auto e : {agent::testing::VendorEndpoint::quote, agent::testing::VendorEndpoint::minute_kline,
                   agent::testing::VendorEndpoint::daily_kline, agent::testing::VendorEndpoint::search}) {
      vendor.set_fault(e, agent::testing::VendorFault{.status = 503});
    }
  }

  strovant::testing::FakeGateway gateway;
  runtime::BlockingPool pool{2};
  Services services;
  std::optional<runtime::BroadcastReceiver<agent::AgentEvent>> events;
};

}  // namespace strovant::commands::testing

namespace strovant::commands {
inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.json; }
}  // namespace strovant::commands

namespace strovant::commands::testing {

inline Answer text(std::string_view t) { return Answer::rejection_text(t); }
inline Answer ok(std::string json) { return Answer::success(std::move(json)); }
inline Answer record(std::string_view code, std::string_view message) {
  return Answer::failure(agent::IpcError{std::string(code), std::string(message)});
}

// `pattern` with every "$S" replaced by the symbol object of 600000.SH.
inline std::string args(std::string_view pattern) {
  static constexpr std::string_view kStock = R"({"exchange":"SH","code":"600000"})";
  std::string out(pattern);
  for (size_t at = out.find("$S"); at != std::string::npos; at = out.find("$S")) out.replace(at, 2, kStock);
  return out;
}

// The answer's JSON (valid by construction).
inline base::JsonDocument json_of(const Answer& answer) { return base::parse_json(answer.json).value(); }

// The keys of a JSON object answer, in order.
inline std::vector<std::string> keys_of(const Answer& answer) {
  std::vector<std::string> out;
  auto doc = base::parse_json(answer.json);
  if (!doc || !doc->root().is_object()) return out;
  for (const auto& m : doc->root().members()) out.emplace_back(m.key);
  return out;
}

}  // namespace strovant::commands::testing
