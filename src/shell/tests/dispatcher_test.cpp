/*
 * Drives commands through Dispatcher::invoke, which blocks on a future until the handler's answer
 * arrives, so every expectation reads a finished result whichever thread ran the handler. The
 * first test passes its own lookup function and makes handlers throw in four modes. The second
 * uses the built-in command table and checks how malformed bodies are refused before a handler can
 * act.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/blocking_pool.hpp"

namespace strovant::shell {
namespace {

using commands::Answer;
using commands::Mode;

// A body that throws, in every mode, answers "task_failed" for its call only; the next call works.
TEST(Dispatcher, AThrowingBodyInAnyModeAnswersTaskFailed) {
  auto row = [](std::string_view name, Mode mode) {
    // The handler is the same for every mode, so only the dispatch path differs between rows. It
    // keeps a view of the name, which stays valid on other threads because the names are string
    // literals.
    return commands::shell_command(name, mode, [name](const commands::Services&, bool fail) -> Answer {
      if (fail) throw std::runtime_error(std::string(name) + " broke");
      return Answer::success("1");
    }, commands::req<bool>("fail"));
  };
  const std::vector<commands::Command> rows = {row("on_main", Mode::main_thread), row("on_pool", Mode::pool),
                                               row("awaited", Mode::async), row("ai", Mode::ai_start)};
  runtime::BlockingPool pool(2, 4);
  SerialMainThread main;
  Dispatcher dispatcher(commands::Services{nullptr, nullptr, &pool, nullptr}, main,
                        [&](std::string_view name) -> const commands::Command* {
                          // The dispatcher uses the returned pointer on other threads, so it must
                          // point into `rows`, which outlives the calls, and not at a copy.
                          for (const auto& r : rows)
                            if (r.name == name) return &r;
                          return nullptr;
                        });
  // The task id differs per call, so any digits match. The quotes inside the message are escaped
  // in the JSON, hence the backslash before each; the group captures the command's name, such as
  // on_pool.
  const std::regex failed(R"re(\{"code":"task_failed","message":"task [0-9]+ panicked with message \\"(\w+) broke\\""\})re");
  for (const auto& r : rows) {
    // The second round throws again after a successful call, so damage left by the first exception
    // would show.
    for (int round = 0; round < 2; ++round) {
      auto broke = dispatcher.invoke(r.name, R"({"fail":true})");
      ASSERT_TRUE(broke) << r.name;
      EXPECT_FALSE(broke->ok) << r.name;
      std::smatch m;
      EXPECT_TRUE(std::regex_match(broke->json, m, failed)) << broke->json;
      EXPECT_EQ(m.size() > 1 ? m[1].str() : "", r.name);
      EXPECT_EQ(dispatcher.invoke(r.name, R"({"fail":false})"), Answer::success("1")) << r.name;
    }
  }
  EXPECT_FALSE(dispatcher.invoke("none", "{}"));
}

// The plain counter needs no lock: invoke returns only after the handler's answer is set, which
// orders the increment before the test's read.
class CountingShell : public commands::ShellPort {
 public:
  void quit() override { ++quits; }
  std::expected<void, std::string> show_main_window(const std::optional<commands::NavigateTarget>&) override {
    return {};
  }
  int quits = 0;
};

// A body that is not an argument object never reaches a command's body.
TEST(Dispatcher, RefusesBodiesThatAreNotAnArgumentObject) {
  CountingShell shell;
  SerialMainThread main;
  Dispatcher dispatcher(commands::Services{nullptr, nullptr, nullptr, &shell}, main);
  // An unparsable body travels on as a bytes call carrying the parser's error. tray_resize reports
  // the payload kind for its key, while quit_app reports the parser's own text, as the two "nope"
  // rows show.
  const std::string bytes = "command tray_resize expected a value for key height but the IPC call used a bytes payload";
  const struct {
    std::string_view command, body;
    std::string text;
  } cases[] = {
      {"tray_resize", "{\"height\":", "invalid args `height` for command `tray_resize`: " + bytes},
      {"tray_resize", "nope", "invalid args `height` for command `tray_resize`: " + bytes},
      {"tray_resize", "\"x\"", "invalid args `height` for command `tray_resize`: invalid type: string \"x\", expected a map"},
      {"tray_resize", "[1,2]", "invalid args `height` for command `tray_resize`: invalid type: sequence, expected a map"},
      {"tray_resize", "7", "invalid args `height` for command `tray_resize`: invalid type: integer `7`, expected a map"},
      {"tray_resize", "null", "invalid args `height` for command `tray_resize`: invalid type: null, expected a map"},
      {"quit_app", "\"x\"", "invalid args for command `quit_app`: invalid type: string \"x\", expected a map"},
      {"quit_app", "[]", "invalid args for command `quit_app`: invalid type: sequence, expected a map"},
      {"quit_app", "nope", "invalid args for command `quit_app`: expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto answer = dispatcher.invoke(c.command, c.body);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(*answer, Answer::rejection_text(c.text)) << c.command << " " << c.body;
  }
  EXPECT_EQ(shell.quits, 0);
  // An object, or no body at all, is a call.
  EXPECT_EQ(dispatcher.invoke("tray_resize", R"({"height":2})"), Answer::success("null"));
  // An empty body skips the parser and becomes a call without arguments.
  EXPECT_EQ(dispatcher.invoke("quit_app", ""), Answer::success("null"));
  EXPECT_EQ(dispatcher.invoke("quit_app", "{}"), Answer::success("null"));
  EXPECT_EQ(shell.quits, 2);
}

}  // namespace
}  // namespace strovant::shell
