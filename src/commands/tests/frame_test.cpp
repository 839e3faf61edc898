/*
 * Runs commands against bare Services, with no database and no vendor, and pins the exact JSON and
 * error texts they answer. A test either finds a row of the real table or builds a probe row with
 * shell_command or agent_command, then passes it through call, which parses the arguments and runs
 * the row. Services is filled only as far as the row needs: a pool for Mode::pool rows, a
 * RecordingShell for window commands, an UpdaterManager for update commands. Comparing whole
 * answers makes the wording and the key order part of what is tested. The updater test at the end
 * uses the same helpers.
 */
#include "commands/frame.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::commands {
namespace {

// Runs `command` with the arguments `args_json` (already valid JSON).
Answer call(const Command& command, const Services& services, std::string_view args_json) {
  // The document stays a local until run has returned, so the root given to Call remains valid for
  // the whole decoding.
  auto doc = base::parse_json(args_json);
  // EXPECT_TRUE records a failure but does not return, and the next line dereferences doc in any
  // case.
  EXPECT_TRUE(doc) << args_json;
  return command.run(services, Call(command.name, doc->root()));
}

Answer text(std::string_view t) {
  return Answer::rejection_text(t);
}

// A shell that notes what it was asked instead of touching a real window. With window set to
// false, showing fails but is still noted, so a test can tell a failed request from one that was
// never made.
class RecordingShell : public ShellPort {
 public:
  void quit() override { ++quits; }
  std::expected<void, std::string> show_main_window(const std::optional<NavigateTarget>& target) override {
    // Noted before the window check, so that a refused call leaves its trace as well.
    shown.push_back(target);
    if (!window) return std::unexpected(std::string("window not found"));
    return {};
  }
  int quits = 0;
  bool window = true;
  // One entry for each call of show_main_window. An empty optional inside means that the window
  // was shown without a target, while an empty vector means that it was not asked for.
  std::vector<std::optional<NavigateTarget>> shown;
};

// Pins the table from both sides: each listed name must be found with its mode, and the size must
// match. With 48 distinct names found in 48 rows, there is no room for an unlisted row.
TEST(CommandTable, HoldsTheFortyEightNamesWithTheirModes) {
  const std::vector<std::pair<std::string_view, Mode>> expected = {
      {"shell_snapshot", Mode::pool},
      {"search_securities", Mode::async},
      {"record_search_view", Mode::pool},
      {"add_watchlist", Mode::pool},
      {"remove_watchlist", Mode::pool},
      {"reorder_watchlist", Mode::pool},
      {"set_watchlist_observed", Mode::pool},
      {"scan_selection", Mode::pool},
      {"selection_index_status", Mode::pool},
      {"sync_selection_index", Mode::pool},
      {"account_page_snapshot", Mode::pool},
      {"daily_pnl_month", Mode::pool},
      {"load_stock", Mode::async},
      {"stock_stream_snapshot", Mode::pool},
      {"mark_stock_read", Mode::pool},
      {"tray_glance_snapshot", Mode::pool},
      {"mark_all_alerts_read", Mode::pool},
      {"tray_wake_main", Mode::main_thread},
      {"tray_resize", Mode::main_thread},
      {"insert_fill", Mode::pool},
      {"update_fill", Mode::pool},
      {"delete_fill", Mode::pool},
      {"save_monitor_plan", Mode::pool},
      {"save_position_thesis", Mode::pool},
      {"activate_entry_watch", Mode::pool},
      {"resume_entry_watch", Mode::pool},
      {"delete_entry_watch", Mode::pool},
      {"import_holdings", Mode::pool},
      {"ai_parse_holdings", Mode::async},
      {"ai_draft_position_thesis", Mode::async},
      {"chart_payload", Mode::pool},
      {"index_snapshots", Mode::pool},
      {"start_stock_chat", Mode::ai_start},
      {"review_stock_event", Mode::ai_start},
      {"monitor_reviews", Mode::pool},
      {"start_monitor_review", Mode::ai_start},
      {"trend_projection", Mode::pool},
      {"start_trend_projection", Mode::ai_start},
      {"start_account_review", Mode::ai_start},
      {"stop_ai_chat", Mode::main_thread},
      {"update_status", Mode::main_thread},
      {"check_app_update", Mode::async},
      {"install_app_update", Mode::async},
      {"save_settings", Mode::pool},
      {"clear_market_cache", Mode::pool},
      {"backup_app", Mode::pool},
      {"restore_app", Mode::pool},
      {"quit_app", Mode::main_thread},
  };
  // A new command needs this number raised and a line added to the list above. With the number
  // alone raised, the new row would go untested.
  ASSERT_EQ(command_table().size(), 48u);
  std::set<std::string_view> names;
  for (const auto& [name, mode] : expected) {
    const Command* c = find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, mode) << name;
    // A name listed twice would pass the lookup both times and hide a missing one, so a repeated
    // insert fails the test.
    EXPECT_TRUE(names.insert(name).second) << name;
    // The bounds are tight for the present names: quit_app has 8 characters and
    // ai_draft_position_thesis has 24.
    EXPECT_GE(name.size(), 8u);
    EXPECT_LE(name.size(), 24u);
  }
}

// Lookup neither trims, folds case, nor matches by prefix, and an empty name finds nothing.
TEST(CommandTable, NamesMatchExactly) {
  for (std::string_view name : {"Shell_snapshot", "shell_snapshot ", " shell_snapshot", "SHELL_SNAPSHOT",
                                "shell", "shell_snapshots", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The name is put into the text as it was asked, without quotes, so its trailing space shows as
  // two spaces before "not found".
  EXPECT_EQ(command_not_found_text("shell_snapshot "), "Command shell_snapshot  not found");
}

// Checks only how the error is written, with code before message; scan_selection itself is not
// run.
TEST(CommandTable, ACommandWithoutItsBodyAnswersTheErrorRecord) {
  EXPECT_EQ(Answer::failure(command_unavailable("scan_selection")).json,
            R"({"code":"command_unavailable","message":"scan_selection is not available in this build"})");
}

// An empty Services is enough here: the command succeeds without a shell and without a pool. Any
// JSON number passes as f64, so 212, 212.5 and -1 are all accepted, and the unknown key width is
// ignored. A repeated height is refused although both of its values would be valid alone.
TEST(ShellCommands, TrayResizeAcceptsAnyNumberAndRefusesTheRest) {
  const Services services;
  const Command& c = *find_command("tray_resize");
  struct Case {
    std::string args;
    Answer answer;
  } cases[] = {
      {R"({"height":212.5})", Answer::success("null")},
      {R"({"height":212})", Answer::success("null")},
      {R"({"height":-1,"width":3})", Answer::success("null")},
      {"{}", text("invalid args `height` for command `tray_resize`: command tray_resize missing required key "
                  "height")},
      {"[]", text("invalid args `height` for command `tray_resize`: invalid type: sequence, expected a map")},
      {R"({"height":null})",
       text("invalid args `height` for command `tray_resize`: invalid type: null, expected f64")},
      {R"({"height":"212"})",
       text("invalid args `height` for command `tray_resize`: invalid type: string \"212\", expected f64")},
      {R"({"height":1,"height":2})",
       text("invalid args `height` for command `tray_resize`: duplicate field `height`")},
  };
  for (const auto& k : cases) EXPECT_EQ(call(c, services, k.args), k.answer) << k.args;
}

// The target is decoded completely before the shell is called, so each refused argument must leave
// the shell's list empty. The symbol may stand before the target, as in the accepted stock case,
// and unknown keys inside navigate are ignored.
TEST(ShellCommands, TrayWakeMainReadsItsTargetBeforeTouchingTheWindow) {
  RecordingShell shell;
  Services services;
  services.shell = &shell;
  const Command& c = *find_command("tray_wake_main");
  const auto sh600000 = *protocol::new_symbol(protocol::Exchange::SH, "600000");
  // The shown field has three states. std::nullopt leaves the outer optional empty: no call is
  // expected. std::optional<NavigateTarget>() fills the outer one with an empty inner one: a call
  // without a target. A NavigateTarget fills both.
  struct Case {
    std::string args;
    Answer answer;
    std::optional<std::optional<NavigateTarget>> shown;  // none: the window is not touched
  } cases[] = {
      {"{}", Answer::success("null"), std::optional<NavigateTarget>()},
      {R"({"navigate":null})", Answer::success("null"), std::optional<NavigateTarget>()},
      {R"({"navigate":{"target":"account","extra":1}})", Answer::success("null"), NavigateTarget::account()},
      {R"({"navigate":{"symbol":{"exchange":"SH","code":"600000"},"target":"stock"}})",
       Answer::success("null"), NavigateTarget::stock(sh600000)},
      {R"({"navigate":{"target":"fund"}})",
       text("invalid args `navigate` for command `tray_wake_main`: unknown variant `fund`, expected `stock` "
            "or "
            "`account`"),
       std::nullopt},
      {R"({"navigate":{"target":"stock"}})",
       text("invalid args `navigate` for command `tray_wake_main`: missing field `symbol`"), std::nullopt},
      {R"({"navigate":{"symbol":{"exchange":"SH","code":"600000"}}})",
       text("invalid args `navigate` for command `tray_wake_main`: missing field `target`"), std::nullopt},
      {R"({"navigate":{"target":"stock","symbol":{"exchange":"SH","code":"123456"}}})",
       text("invalid args `navigate` for command `tray_wake_main`: invalid symbol: 123456"), std::nullopt},
      {R"({"navigate":"account"})",
       text(
           "invalid args `navigate` for command `tray_wake_main`: invalid type: string \"account\", expected "
           "internally tagged enum NavigateTarget"),
       std::nullopt},
  };
  for (const auto& k : cases) {
    // The cases share one shell, so without this the count of one below would include the calls of
    // earlier cases.
    shell.shown.clear();
    EXPECT_EQ(call(c, services, k.args), k.answer) << k.args;
    if (k.shown) {
      // Has to stop the test on failure, because the next line reads the first element.
      ASSERT_EQ(shell.shown.size(), 1u) << k.args;
      EXPECT_EQ(shell.shown[0], *k.shown) << k.args;
    } else {
      EXPECT_TRUE(shell.shown.empty()) << k.args;
    }
  }
  // The shell's own error text becomes the message of a window_error record. A Services without
  // any shell gives the same answer, as the last expectation shows.
  shell.window = false;
  EXPECT_EQ(call(c, services, "{}").json, R"({"code":"window_error","message":"window not found"})");
  RecordingShell none;
  EXPECT_EQ(call(c, Services{}, "{}").json, R"({"code":"window_error","message":"window not found"})");
}

// The success answer alone would not prove that the shell was reached, so the count is checked
// too: exactly one quit for one call.
TEST(ShellCommands, QuitAppAsksTheShellToEnd) {
  RecordingShell shell;
  Services services;
  services.shell = &shell;
  EXPECT_EQ(call(*find_command("quit_app"), services, "{}"), Answer::success("null"));
  EXPECT_EQ(shell.quits, 1);
}

// An account target leaves the symbol key out instead of writing null. In the stock form the
// target is written first, although reading accepts either order.
TEST(NavigateTarget, WritesTheTaggedCompactForm) {
  EXPECT_EQ(base::to_json(NavigateTarget::account()), R"({"target":"account"})");
  EXPECT_EQ(base::to_json(NavigateTarget::stock(*protocol::new_symbol(protocol::Exchange::SZ, "000001"))),
            R"({"target":"stock","symbol":{"exchange":"SZ","code":"000001"}})");
}

// Rows made the way later commands are made, over the frame's decoders and modes.
TEST(CommandFrame, DecodesArgumentsInOrderWithTheExactTexts) {
  // The decoders after the lambda must follow the order of its parameters: symbol, period,
  // question, id. The one made with opt arrives as std::optional, and both an absent key and a
  // null give an empty one.
  const Command row = shell_command(
      "probe_command", Mode::pool,
      [](const Services&, protocol::Symbol s, std::optional<protocol::Period> p, std::string q, int64_t id) {
        // The text repeats each decoded value, so a swapped or lost argument shows in the answer.
        // The string result is then written as JSON, which is why the expected answers carry
        // quotes.
        return std::expected<std::string, agent::IpcError>(fmt::format(
            "{} {} {} {}", protocol::symbol_to_string(s), p ? protocol::period_text(*p) : "none", q, id));
      },
      req<protocol::Symbol>("symbol"), opt<protocol::Period>("period"), req<std::string>("question"),
      req<int64_t>("id"));
  // A Mode::pool row runs its body on this pool, so Services has to point to it before the first
  // call.
  runtime::BlockingPool pool(1);
  Services services;
  services.pool = &pool;
  const std::string sym = R"("symbol":{"exchange":"SH","code":"600000"})";
  // The first bad argument decides the answer. With code 12345 and a null question only the symbol
  // is named, and with period 1D and a null question only the period. An integer must be written
  // as one: 3 is taken for the id, while 3.0 and "3" are refused.
  struct Case {
    std::string args;
    Answer answer;
  } cases[] = {
      {"{" + sym + R"(,"question":"q","id":3})", Answer::success(R"("600000.SH none q 3")")},
      {"{" + sym + R"(,"period":null,"question":"q","id":3})", Answer::success(R"("600000.SH none q 3")")},
      {"{" + sym + R"(,"period":"30m","question":"q","id":3,"more":[1]})",
       Answer::success(R"("600000.SH 30m q 3")")},
      {R"({"symbol":{"exchange":"SH","code":"12345"},"question":null})",
       text("invalid args `symbol` for command `probe_command`: invalid symbol: 12345")},
      {"{" + sym + R"(,"period":"1D","question":null})",
       text("invalid args `period` for command `probe_command`: unknown variant `1D`, expected one of `1w`, "
            "`1d`, "
            "`30m`, `5m`, `1m`")},
      {"{" + sym + R"(,"question":null,"id":3})",
       text("invalid args `question` for command `probe_command`: invalid type: null, expected a string")},
      {"{" + sym + R"(,"question":"q","id":"3"})",
       text("invalid args `id` for command `probe_command`: invalid type: string \"3\", expected i64")},
      {"{" + sym + R"(,"question":"q","id":3.0})", text("invalid args `id` for command `probe_command`: "
                                                        "invalid type: floating point `3.0`, expected i64")},
      {"{" + sym + R"(,"question":"q"})",
       text("invalid args `id` for command `probe_command`: command probe_command missing required key id")},
  };
  for (const auto& k : cases) EXPECT_EQ(call(row, services, k.args), k.answer) << k.args;
}

// A body can end in three ways: with a value, with an error that keeps its own code, or by
// throwing, which becomes task_failed. All rows here share one pool, so the shutdown has to come
// last.
TEST(CommandFrame, BodyFailuresAnswerTheErrorRecordAndAFaultAnswersTaskFailed) {
  runtime::BlockingPool pool(1);
  Services services;
  services.pool = &pool;
  const Command failing = shell_command("failing_command", Mode::pool, [](const Services&) {
    return agent::AgentResult<void>(agent::rejected("chat_busy", "当前对话正在生成回复"));
  });
  EXPECT_EQ(call(failing, services, "{}").json, R"({"code":"chat_busy","message":"当前对话正在生成回复"})");

  const Command throwing = shell_command(
      "throwing_command", Mode::pool,
      [](const Services&, bool plain) {
        if (plain) throw 7;
        throw std::runtime_error("index out of range");
        // Not reached, but it gives the lambda its return type, which would otherwise be deduced
        // as void.
        return agent::AgentResult<int64_t>(1);
      },
      req<bool>("plain"));
  const Answer a = call(throwing, services, R"({"plain":false})");
  ASSERT_FALSE(a.ok);
  // Only the start and the end of the message are compared, which leaves the text between "task "
  // and " panicked" free to differ.
  EXPECT_TRUE(a.json.starts_with(R"({"code":"task_failed","message":"task )")) << a.json;
  EXPECT_TRUE(a.json.ends_with(R"( panicked with message \"index out of range\""})")) << a.json;
  const Answer b = call(throwing, services, R"({"plain":true})");
  // The thrown int is no std::exception and carries no text, so the message ends right after
  // "panicked".
  EXPECT_TRUE(b.json.ends_with(R"( panicked"})")) << b.json;

  // Runs on the same pool after two bodies have thrown, which shows that a throw does not stop
  // later work. An empty vector is answered as [] and not as null.
  const Command working = shell_command("working_command", Mode::pool, [](const Services&) {
    return agent::AgentResult<std::vector<int64_t>>(std::vector<int64_t>{});
  });
  EXPECT_EQ(call(working, services, "{}"), Answer::success("[]"));

  pool.shutdown();
  // After the shutdown the row still gives an answer, a cancelled task, instead of running its
  // body or waiting for it.
  const Answer closed = call(working, services, "{}");
  EXPECT_TRUE(closed.json.ends_with(R"( was cancelled"})")) << closed.json;
}

TEST(CommandFrame, AgentRowsNeedTheRegisteredRuntime) {
  const Command row = agent_command(
      "needs_agent", Mode::pool, [](agent::AgentRuntime&, int64_t) { return agent::AgentResult<void>(); },
      req<int64_t>("id"));
  // The id is a string where an integer is required, yet the answer speaks of the missing runtime:
  // that check comes before the arguments are decoded. No pool is needed to get this far either.
  EXPECT_EQ(
      call(row, Services{}, R"({"id":"x"})"),
      text("state not managed for field `agent` on command `needs_agent`. You must call `.manage()` before "
           "using this command"));
}

}  // namespace
}  // namespace strovant::commands

#include "updater/updater_manager.hpp"

namespace strovant::commands {
namespace {

TEST(UpdaterCommands, AnswerTheUpdaterStateOrNameTheMissingUpdater) {
  EXPECT_EQ(
      call(*find_command("update_status"), Services{}, "{}"),
      text("state not managed for field `updater` on command `update_status`. You must call `.manage()` "
           "before using this command"));
  runtime::FakeClock clock(*base::DateTime::parse_iso("2026-03-02T10:00:00"));
  // Captured by reference in the manager's callback, so it is declared before the manager and
  // outlives it.
  std::vector<std::string> published;
  updater::UpdaterManager manager(
      updater::release_settings(), *updater::make_feed_client(), clock,
      [&](const updater::UpdateStatus& s) { published.push_back(base::to_json(s)); });
  Services services;
  services.updater = &manager;
  const Answer status = call(*find_command("update_status"), services, "{}");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.json, base::to_json(manager.status()));
  // Pins current_version as the first key and its value as a literal, which has to follow whenever
  // the version the manager reports changes.
  EXPECT_TRUE(status.json.starts_with(R"({"current_version":"0.1.3")")) << status.json;
  EXPECT_EQ(
      call(*find_command("install_app_update"), services, "{}"),
      text("invalid args `version` for command `install_app_update`: command install_app_update missing "
           "required key version"));
  // This build is no installed package: the installation is refused before anything else.
  const Answer install = call(*find_command("install_app_update"), services, R"({"version":"0.1.4"})");
  EXPECT_FALSE(install.ok);
  EXPECT_TRUE(install.json.starts_with(R"({"code":"update_not_installed")")) << install.json;
  // Covers every call above: reading the status, the missing version and the refused installation
  // all publish nothing.
  EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace strovant::commands
