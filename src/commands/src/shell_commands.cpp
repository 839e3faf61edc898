#include "commands/shell_commands.hpp"

namespace strovant::commands {

Command quit_app_command() {
  return shell_command("quit_app", Mode::main_thread, [](const Services& s) -> Answer {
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

}  // namespace strovant::commands
