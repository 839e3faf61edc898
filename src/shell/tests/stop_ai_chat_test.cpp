// "stop_ai_chat" over a real runtime: the frame's row reaches the running turns under the state mutex.
#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "fakes.hpp"
#include "shell/setup.hpp"

namespace strovant::shell {
namespace {

TEST(StopAiChat, FiresTheCancelSignalOfARunningTurnOnly) {
  testing::TempDir scratch;
  const std::filesystem::path dir = scratch.path;
  std::optional<InstanceLock> lock;
  auto ready = set_up([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "STROVANT_DATA_DIR") return dir.string();
    return std::nullopt;
  }, {}, lock);
  ASSERT_TRUE(ready) << ready.error().text;
  auto [sender, receiver] = agent::ChatStop::channel();
  {
    auto state = agent::lock_state(*ready->runtime);
    agent::RunningChat turn{agent::ChatScope::account(*base::Date::parse("2026-03-02")), std::nullopt, {}};
    turn.cancel.emplace(std::move(sender));
    state->running_chats.emplace("0123456789abcdef0123456789abcdef", std::move(turn));
  }
  commands::Services services;
  services.agent = ready->runtime;
  const commands::Command& c = *commands::find_command("stop_ai_chat");
  auto call = [&](std::string_view args) {
    auto doc = base::parse_json(args);
    return c.run(services, commands::Call(c.name, doc->root()));
  };
  EXPECT_EQ(call(R"({"requestId":"0123456789abcdef0123456789abcdef"})"), commands::Answer::success("true"));
  EXPECT_TRUE(receiver.try_recv().has_value());
  EXPECT_EQ(call(R"({"requestId":"0123456789abcdef0123456789abcdef"})"), commands::Answer::success("true"));
  EXPECT_EQ(call(R"({"requestId":"ffffffffffffffffffffffffffffffff"})"), commands::Answer::success("false"));
  EXPECT_EQ(call("{}"), commands::Answer::rejection_text("invalid args `requestId` for command `stop_ai_chat`: "
                                                         "command stop_ai_chat missing required key requestId"));
  EXPECT_EQ(call(R"({"requestId":null})"),
            commands::Answer::rejection_text(
                "invalid args `requestId` for command `stop_ai_chat`: invalid type: null, expected a string"));
  lock.reset();
  ready->runtime.reset();
}

}  // namespace
}  // namespace strovant::shell
