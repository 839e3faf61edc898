/*
 * Carries state in both directions between the running program and the tray. A refresh reads one
 * snapshot, derives the tooltip, menu state, badge and icon from it, and keeps it in last_, so the
 * icon is still chosen from the last known state when a later snapshot fails. Menu choices and
 * clicks go the other way, through the callbacks and the runtime held in TrayActions. The folder
 * functions stand apart: they name an icon folder per process and delete those whose process has
 * ended. Failed tray and window calls are logged, not returned.
 */
#include "shell/tray.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/number_text.hpp"
#include "shell/badge.hpp"
#include "shell/setup.hpp"

namespace strovant::shell {

std::string tray_tooltip_text(const TrayState& s) {
  using protocol::TrayStatus;
  switch (s.status) {
    case TrayStatus::intraday_unread:
      return fmt::format("盘中监控中 · 未读 {} 条", s.unread);
    case TrayStatus::intraday_normal:
      return "盘中监控中 · 实时巡航";
    case TrayStatus::offline:
      return "行情连接中断 · 自动重连中";
    // Leaves the switch so that the session phase below can choose between the lunch text and the
    // closed text.
    case TrayStatus::paused_or_closed:
      break;
  }
  if (s.phase == protocol::SessionPhase::lunch) {
    return s.unread > 0 ? fmt::format("午间休市 · 未读 {} 条", s.unread) : "午间休市 · 13:00 恢复盯盘";
  }
  return s.unread > 0 ? fmt::format("已休盘静默 · 未读 {} 条", s.unread) : "已休盘静默";
}

void TrayRefresher::refresh() {
  if (auto snapshot = runtime_.tray_snapshot()) {
    Status st = tray_.set_status_text(tray_tooltip_text(*snapshot));
    // Each step runs only if the one before it succeeded, so a failed status text also leaves the
    // menu entry and the badge as they were.
    if (st) st = tray_.set_mark_read_enabled(snapshot->unread > 0);
    if (st) st = window_.set_badge(snapshot->unread);
    if (!st) base::log_line("Strovant tray menu or badge: {}", st.error());
    last_ = *snapshot;
  } else {
    base::log_line("Strovant tray state: {}", snapshot.error());
  }
  const int kind = tray_icon_kind(last_.status == protocol::TrayStatus::offline, last_.unread);
  if (kind == shown_kind_) return;
  if (auto st = tray_.set_image(kind); !st) {
    base::log_line("Strovant tray image: {}", st.error());
    return;
  }
  // Recorded only after set_image() succeeded; after a failure the old kind stays, and the next
  // refresh tries the image again.
  shown_kind_ = kind;
}

void handle_tray_menu_event(const TrayActions& actions, std::string_view id) {
  if (id == kMenuOpen || id == kMenuAccount) {
    std::optional<commands::NavigateTarget> target;
    // For kMenuOpen the target stays empty, so the window is asked for without a place to navigate
    // to.
    if (id == kMenuAccount) target = commands::NavigateTarget::account();
    if (auto st = actions.show_main_window(target); !st) base::log_line("Strovant menu: {}", st.error());
  } else if (id == kMenuMarkAllRead) {
    if (!actions.runtime) return;
    if (auto marked = actions.runtime->mark_all_alerts_read(); !marked) {
      base::log_line("Strovant mark all read: {}", marked.error());
    }
  } else if (id == kMenuQuit) {
    actions.quit();
  }
}

void handle_tray_activate(const TrayActions& actions) {
  if (auto st = actions.show_main_window(std::nullopt); !st)
    base::log_line("Strovant tray click: {}", st.error());
}

namespace {

bool is_ours(const std::filesystem::path& path, bool directory) {
  struct stat st {};
  // lstat() judges a symbolic link as the link itself, so it is neither a directory nor a regular
  // file here and is refused.
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
         (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

bool is_tray_image_name(const std::string& name) {
  return name == "tray-0.png" || name == "tray-1.png" || name == "tray-2.png";
}

}  // namespace

std::filesystem::path tray_icon_folder(const std::filesystem::path& runtime_dir, pid_t pid) {
  return runtime_dir / fmt::format("{}-{}", kIdentifier, pid);
}

void remove_tray_icon_folder(const std::filesystem::path& folder) {
  if (!is_ours(folder, true)) return;
  std::error_code ec;
  // Nothing is unlinked until every entry has passed the checks; a single unexpected entry leaves
  // the whole folder as it is.
  std::vector<std::filesystem::path> images;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!is_tray_image_name(entry.path().filename().string()) || !is_ours(entry.path(), false)) return;
    images.push_back(entry.path());
  }
  if (ec) return;
  for (const auto& image : images) ::unlink(image.c_str());
  ::rmdir(folder.c_str());
}

void remove_stale_tray_icon_folders(const std::filesystem::path& runtime_dir) {
  const std::string prefix = fmt::format("{}-", kIdentifier);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    const auto pid = base::parse_integer<int32_t>(digits);
    // The pid must be positive because kill() takes zero and negative numbers as process groups.
    // The digit check also turns away a sign that the parser might accept.
    if (!pid || *pid <= 0 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // A process of that number that still runs may be another instance (on another data directory).
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    remove_tray_icon_folder(entry.path());
  }
}

}  // namespace strovant::shell
