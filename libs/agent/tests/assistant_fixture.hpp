// A runtime over fresh databases in a temporary directory, talking to a fake gateway (and a fake vendor)
// on loopback, with its exchange clock fixed after the close of 2024-05-06, and an event receiver that
// collects one turn's events until its finish.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/assistant/chat_turn.hpp"
#include "agent/assistant/gateway_reply.hpp"
#include "agent/clock.hpp"
#include "agent/runtime.hpp"
#include "store/chat.hpp"
#include "store/database.hpp"
#include "runtime_fixture.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/fake_vendor.hpp"

namespace strovant::agent::testing {

inline constexpr std::string_view kDeviceId = "device-0001";

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_gateway_timeouts(GatewayTimeouts{});
    runtime = make_runtime(gateway.base_url());
  }
  void TearDown() override {
    // Every turn a test started must have ended: no thread outlives the runtime's databases.
    if (runtime) {
      for (int i = 0; i < 2000 && !lock_state(*runtime)->running_chats.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(lock_state(*runtime)->running_chats.empty());
    }
    gateway.release();
    runtime.reset();
    set_gateway_timeouts(GatewayTimeouts{});
  }

  // `gateway_url` none: the build's own gateway.
  SharedRuntime make_runtime(std::optional<std::string> gateway_url,
                             std::string device_id = std::string(kDeviceId),
                             std::shared_ptr<runtime::Clock> clock = nullptr) {
    static int counter = 0;
    const auto sub = dir_.path() / std::to_string(counter++);
    std::filesystem::create_directories(sub);
    AgentRuntimeOptions options{.app_db = store::open_app_db(sub / "app.sqlite").value(),
                                .market_db = store::open_market_db(sub / "market.sqlite").value()};
    EXPECT_TRUE(store::create_selection_tables(options.market_db).has_value());
    options.test_gateway_url = std::move(gateway_url);
    options.device_id = std::move(device_id);
    options.vendor_loopback_base = vendor.base_url();
    options.clock = std::move(clock);
    auto built = build_agent_runtime(std::move(options));
    EXPECT_TRUE(built.has_value());
    SharedRuntime rt = std::move(*built);
    {
      auto guard = lock_state(*rt);
      guard->market_clock.latest_trade_date = kTradeDate;
      guard->market_clock.beijing_time = base::DateTime::from_hms(kTradeDate, 15, 30, 0).value();
      guard->clock_anchor = anchor_clock(*rt, guard->market_clock.beijing_time);
    }
    return rt;
  }

  // The events of one turn, from the subscription until its finished event and the state_changed after it.
  struct TurnEvents {
    std::vector<AgentEvent> events;  // of this turn (thinking, deltas, position_action, finished)
    std::optional<FinishedEvent> finished;
    bool state_changed_after = false;
  };

  TurnEvents wait_turn(runtime::BroadcastReceiver<AgentEvent>& receiver, const std::string& request_id,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    TurnEvents out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto event = receiver.try_recv();
      if (!event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (const auto* changed = std::get_if<StateChangedEvent>(&*event)) {
        if (out.finished && changed->domain == StateDomain::chat) {
          out.state_changed_after = true;
          return out;
        }
        continue;
      }
      if (id_of(*event) != request_id) continue;
      out.events.push_back(*event);
      if (const auto* finished = std::get_if<FinishedEvent>(&*event)) out.finished = *finished;
    }
    ADD_FAILURE() << "turn " << request_id << " did not finish";
    return out;
  }

  static std::string id_of(const AgentEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
          if constexpr (requires { e.request_id; }) return e.request_id;
          else return "";
        },
        event);
  }

  std::vector<store::ChatMessageRow> messages(std::optional<protocol::Symbol> symbol = std::nullopt,
                                              base::Date date = kTradeDate) {
    auto guard = lock_state(*runtime);
    return store::load_chat_messages(guard->app_db, symbol, date).value();
  }

  static inline const base::Date kTradeDate = base::Date::from_ymd(2024, 5, 6).value();

  TempDir dir_;  // outlives the runtimes whose databases it holds
  strovant::testing::FakeGateway gateway;
  strovant::testing::FakeVendor vendor;
  SharedRuntime runtime;
};

}  // namespace strovant::agent::testing
