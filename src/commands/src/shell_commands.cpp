/*
 * Builds the commands for the window shell, the updater and stopping a running chat. Which service
 * a body gets depends on its wrapper: shell bodies take the whole Services and must check s.shell
 * themselves before using it, while agent and updater bodies are handed their object directly.
 */
#include "commands/shell_commands.hpp"

#include "agent/runtime.hpp"
#include "updater/updater_manager.hpp"

namespace strovant::commands {

Command quit_app_command() {
  return shell_command("quit_app", Mode::main_thread, [](const Services& s) -> Answer {
    // Quitting without a shell still answers success, unlike tray_wake_main, which reports an
    // error.
    if (s.shell) s.shell->quit();
    return Answer::success("null");
  });
}

Command tray_resize_command() {
  return shell_command(
      "tray_resize", Mode::main_thread, [](const Services&, double) { return Answer::success("null"); },
      req<double>("height"));
}

Command tray_wake_main_command() {
  return shell_command(
      "tray_wake_main", Mode::main_thread,
      [](const Services& s, std::optional<NavigateTarget> target) -> Answer {
        if (!s.shell) return Answer::failure({"window_error", "window not found"});
        if (auto shown = s.shell->show_main_window(target); !shown) return Answer::failure({"window_error", shown.error()});
        return Answer::success("null");
      },
      opt<NavigateTarget>("navigate"));
}

Command stop_ai_chat_command() {
  return agent_command(
      "stop_ai_chat", Mode::main_thread,
      [](agent::AgentRuntime& runtime, std::string request_id) -> agent::AgentResult<bool> {
        // The lock is held until the body returns, which keeps the found entry valid while it is
        // used.
        auto state = agent::lock_state(runtime);
        auto turn = state->running_chats.find(request_id);
        if (turn == state->running_chats.end()) return false;
        // Sending never blocks, so it may happen under the state mutex.
        if (turn->second.cancel) {
          std::move(*turn->second.cancel).send({});
          // Sending uses up the sender, so it is cleared; a second stop that still finds the entry
          // sends nothing and answers true.
          turn->second.cancel.reset();
        }
        return true;
      },
      req<std::string>("requestId"));
}

// status() gives a plain value, so it is wrapped as an expected that holds no error.
Command update_status_command() {
  return updater_command("update_status", Mode::main_thread, [](updater::UpdaterManager& u) {
    return std::expected<updater::UpdateStatus, agent::IpcError>(u.status());
  });
}

Command check_app_update_command() {
  return updater_command("check_app_update", Mode::async, [](updater::UpdaterManager& u) { return u.check(true); });
}

Command install_app_update_command() {
  return updater_command(
      "install_app_update", Mode::async, [](updater::UpdaterManager& u, std::string version) { return u.install(version); },
      req<std::string>("version"));
}

}  // namespace strovant::commands
