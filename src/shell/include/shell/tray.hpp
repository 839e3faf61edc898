// The tray's behaviour: the status line for every state, the menu's actions, and the refresh that keeps
// the status line, the "mark all read" entry, the badge and the image in step with the runtime.
//
// A refresh reads the tray snapshot; on success it writes the status line, then the entry's state, then
// the badge — the first failure ends that chain ("Strovant tray menu or badge: {}") — and keeps the
// snapshot; on failure ("Strovant tray state: {}") the last snapshot stays. Then the image follows the
// last snapshot, replaced only when its kind changed; a failed replacement is retried at the next refresh.
//
// `TrayRefresher` is used by one task at a time; the menu handler runs on the main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/navigate.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/wait_set.hpp"
#include "shell/ports.hpp"

namespace strovant::shell {

// The status line (the first, disabled menu entry). The hover title stays "Pellion".
std::string tray_tooltip_text(const TrayState& state);

inline constexpr std::string_view kTrayId = "strovant";
inline constexpr std::string_view kMenuOpen = "open-strovant";
inline constexpr std::string_view kMenuAccount = "open-account";
inline constexpr std::string_view kMenuMarkAllRead = "mark-all-read";
inline constexpr std::string_view kMenuQuit = "quit-strovant";

class TrayRefresher {
 public:
  TrayRefresher(TrayPort& tray, WindowPort& window, RuntimePort& runtime, TrayState shown, int shown_kind)
      : tray_(tray), window_(window), runtime_(runtime), last_(shown), shown_kind_(shown_kind) {}

  void refresh();

  const TrayState& last() const { return last_; }
  int shown_kind() const { return shown_kind_; }

 private:
  TrayPort& tray_;
  WindowPort& window_;
  RuntimePort& runtime_;
  TrayState last_;
  int shown_kind_;
};

// The tray's task: one full refresh for every event `refreshes_for` accepts and for every lag, and one
// at the last snapshot's refresh deadline, so the status line cannot outlive the session it names; ends
// when the channel closes. A deadline is used once: a refresh that cannot read a newer one does not spin.
template <typename E, typename Pred>
void run_tray_loop(runtime::BroadcastReceiver<E>& rx, runtime::Clock& clock, TrayRefresher& refresher,
                   Pred refreshes_for) {
  std::optional<runtime::Instant> used;
  for (;;) {
    std::optional<std::size_t> deadline_index;
    std::size_t ready = 0;
    {
      runtime::WaitSet wait(clock);
      wait.add(rx);
      const auto at = refresher.last().refresh_at;
      if (at && at != used) deadline_index = wait.deadline(*at);
      ready = wait.wait();
    }
    if (deadline_index && ready == *deadline_index) {
      used = refresher.last().refresh_at;
      refresher.refresh();
      continue;
    }
    auto got = rx.try_recv();
    if (got) {
      if (refreshes_for(*got)) refresher.refresh();
    } else if (got.error().kind == runtime::RecvError::Kind::Lagged) {
      refresher.refresh();
    } else if (got.error().kind == runtime::RecvError::Kind::Closed) {
      return;
    }
  }
}

// What the menu entries do. `show_main_window` brings the window forward (and navigates); `quit` ends
// the process.
struct TrayActions {
  std::function<Status(const std::optional<commands::NavigateTarget>&)> show_main_window;
  std::function<void()> quit;
  RuntimePort* runtime = nullptr;
};

// Handles a click on the menu entry `id`; unknown ids (the status line's) do nothing.
void handle_tray_menu_event(const TrayActions& actions, std::string_view id);
// A left-button release on the icon: the host's "activate" (see the window layer for what Linux offers).
void handle_tray_activate(const TrayActions& actions);

// The tray's three images are files, since app indicators show icons by file name: "tray-0.png" to
// "tray-2.png" in a folder of the process's own under the user's runtime directory,
// "<runtime dir>/app.strovant.pellion-<pid>". The folder goes when the process ends.
std::filesystem::path tray_icon_folder(const std::filesystem::path& runtime_dir, pid_t pid);
// Removes a folder of tray images: its image files, then the folder. A folder that holds anything else, is
// a link or is not this user's is left alone.
void remove_tray_icon_folder(const std::filesystem::path& folder);
// Removes the image folders that runs of this user left behind when they ended without removing them:
// those named for a process that no longer exists.
void remove_stale_tray_icon_folders(const std::filesystem::path& runtime_dir);

}  // namespace strovant::shell
