/*
 * Implements the host for a desktop without a window, plus the notification and process-exit
 * helpers. Window requests answer with the window-not-found error, tray updates succeed without
 * effect, and notifications go out through libnotify, one at a time under a mutex. `run` waits for
 * a signal and then calls `end_process`, which removes the folders registered earlier through
 * `remove_at_exit`.
 */
#include <libnotify/notify.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "host.hpp"
#include "shell/tray.hpp"

namespace strovant::shell {

namespace {
std::mutex exit_mutex;
std::vector<std::filesystem::path> exit_folders;
}  // namespace

void remove_at_exit(std::filesystem::path tray_folder) {
  std::lock_guard lock(exit_mutex);
  exit_folders.push_back(std::move(tray_folder));
}

[[noreturn]] void end_process(int code) {
  {
    std::lock_guard lock(exit_mutex);
    for (const auto& folder : exit_folders) remove_tray_icon_folder(folder);
  }
  // `_exit` skips the C library's own flush, so buffered output would be lost without these two
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

Status show_desktop_notification(const std::string& title, const std::string& body) {
  // Runs once, on the first call; its result, good or bad, holds for the rest of the process.
  static const bool initialised = notify_init("Pellion");
  if (!initialised) return std::unexpected(std::string("the notification service cannot be reached"));
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (shown) return {};
  // The message is copied because g_error_free releases the original before the return.
  std::string text = error ? error->message : "the notification was not shown";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

namespace {

class HeadlessHost final : public Host {
 public:
  bool exists() override { return false; }
  Status show_restore_focus() override { return std::unexpected(std::string(kWindowNotFound)); }
  std::expected<bool, std::string> is_focused() override {
    return std::unexpected(std::string(kWindowNotFound));
  }
  Status request_attention() override { return std::unexpected(std::string(kWindowNotFound)); }
  Status set_badge(uint64_t) override { return std::unexpected(std::string(kWindowNotFound)); }
  Status show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(notify_mutex_);
    return show_desktop_notification(title, body);
  }
  Status set_status_text(const std::string&) override { return {}; }
  Status set_mark_read_enabled(bool) override { return {}; }
  Status set_image(int) override { return {}; }
  void run(std::function<void()> job) override { main_.run(std::move(job)); }

  void open_page(const std::string&, const std::string&) override {}
  bool build_tray(const std::string&, bool, int, TrayActions) override { return false; }
  void on_focus(std::function<void()>) override {}

  [[noreturn]] void run() override {
    // The program ends on "quit_app", or on SIGINT or SIGTERM with the same clean exit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // sigwait needs both signals blocked first; otherwise their default action would end the
    // process before `end_process` could remove the folders.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    end_process(0);
  }

 private:
  SerialMainThread main_;
  std::mutex notify_mutex_;
};

}  // namespace

std::unique_ptr<Host> make_headless_host() {
  return std::make_unique<HeadlessHost>();
}

}  // namespace strovant::shell
