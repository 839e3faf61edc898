// The desktop the program runs on: a GTK window with the page and a tray icon, or nothing (headless).
// Both answer the same ports, so set-up, the pump and the tray do not care which one runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/dispatcher.hpp"
#include "shell/ports.hpp"
#include "shell/tray.hpp"

namespace strovant::shell {

class Host : public WindowPort, public NotifierPort, public TrayPort, public MainThread {
 public:
  // The window's page: the launch address, loaded once the bridge serves. `origin` is the only origin the
  // web view may navigate within.
  virtual void open_page(const std::string& launch_url, const std::string& origin) = 0;
  // The tray icon with its menu; false when this desktop has none.
  virtual bool build_tray(const std::string& status_line, bool has_unread, int kind, TrayActions actions) = 0;
  // What the window's focus handler runs (off the main thread).
  virtual void on_focus(std::function<void()> handler) = 0;
  // Runs the event loop; never returns.
  [[noreturn]] virtual void run() = 0;
};

// No window, tray or badge: window requests fail "window not found"; notifications still go to the
// desktop's notification service when one answers.
std::unique_ptr<Host> make_headless_host();
// GTK 3 with WebKitGTK, an app indicator and libnotify; none when GTK cannot open the display.
std::unique_ptr<Host> make_gtk_host(int& argc, char**& argv);

// A desktop notification with a title and a body through libnotify; the error's text when no
// notification service answers. Not thread-safe: hosts call it from one thread at a time.
Status show_desktop_notification(const std::string& title, const std::string& body);

// Flushes the standard streams, removes the tray's image folder, and ends the process at once with `code`:
// no destructor runs while pool threads may still be working, and every database write is already
// committed.
[[noreturn]] void end_process(int code);
// The tray's image folder that `end_process` removes (see remove_tray_icon_folder).
void remove_at_exit(std::filesystem::path tray_folder);

}  // namespace strovant::shell
