// The shell's own commands: rows of the table whose bodies need the shell, not the runtime.
//
//   quit_app        ends the process with exit code 0 (the page may never see the answer)
//   tray_resize     accepts any JSON number as `height` and changes nothing (there is no tray window)
//   tray_wake_main  shows the main window and, with a target, asks the page to navigate; a window failure
//                   answers {"code":"window_error","message":<the window layer's text>}
//   update_status, check_app_update, install_app_update
//                   the updater's state, a manual check and an installation of the found version
//   stop_ai_chat    fires the cancel signal of the running AI turn with that request id; true when such a
//                   turn runs (also when it was already told to stop), false for a finished or unknown id
#pragma once

#include "commands/frame.hpp"

namespace strovant::commands {

Command quit_app_command();
Command tray_resize_command();
Command tray_wake_main_command();
Command stop_ai_chat_command();
Command update_status_command();
Command check_app_update_command();
Command install_app_update_command();

}  // namespace strovant::commands
