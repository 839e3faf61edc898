/*
 * Checks the tray's tooltip line, refresher, menu, refresh loop and image folders, mostly against
 * fakes that record what they are asked to do. A refresh reads a snapshot from the runtime, writes
 * the text, the entry and the window's badge, and then the image, but only when its kind has
 * changed. The refresher keeps the last state read and the kind shown, so each step of a test
 * builds on the refreshes before it. The loop test drives that refresher from a second thread
 * through a broadcast channel and a fake clock, while the folder test works on real directories.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fakes.hpp"

namespace strovant::shell {
namespace {

using protocol::SessionPhase;
using protocol::TrayStatus;
using testing::FakeRuntime;
using testing::FakeTray;
using testing::FakeWindow;

// In these cases the phase tells apart only the paused_or_closed lines, and that status with the
// trading phase reads like a closed market. Offline drops the count: 5 unread still gives the
// plain reconnecting line. Large counts are written in full, without grouping.
TEST(TrayStatusLine, OneLinePerState) {
  const struct {
    TrayStatus status;
    SessionPhase phase;
    uint64_t unread;
    std::string line;
  } cases[] = {
      {TrayStatus::intraday_unread, SessionPhase::trading, 3, "盘中监控中 · 未读 3 条"},
      {TrayStatus::intraday_normal, SessionPhase::trading, 0, "盘中监控中 · 实时巡航"},
      {TrayStatus::paused_or_closed, SessionPhase::lunch, 2, "午间休市 · 未读 2 条"},
      {TrayStatus::paused_or_closed, SessionPhase::lunch, 0, "午间休市 · 13:00 恢复盯盘"},
      {TrayStatus::paused_or_closed, SessionPhase::closed, 12, "已休盘静默 · 未读 12 条"},
      {TrayStatus::paused_or_closed, SessionPhase::closed, 0, "已休盘静默"},
      {TrayStatus::paused_or_closed, SessionPhase::trading, 0, "已休盘静默"},
      {TrayStatus::offline, SessionPhase::trading, 5, "行情连接中断 · 自动重连中"},
      {TrayStatus::intraday_unread, SessionPhase::trading, 123456789, "盘中监控中 · 未读 123456789 条"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_tooltip_text({c.unread, c.phase, c.status, {}}), c.line) << c.line;
}

TEST(TrayRefresh, UnreadAlertsDuringTheSessionChangeLineEntryBadgeAndImage) {
  FakeTray tray;
  FakeWindow window;
  FakeRuntime runtime;
  // The last argument is the image kind taken as already shown. It is 0 here, so the first unread
  // refresh has to replace it with 1.
  TrayRefresher refresher(tray, window, runtime, {0, SessionPhase::trading, TrayStatus::intraday_normal, {}},
                          0);
  runtime.state = {3, SessionPhase::trading, TrayStatus::intraday_unread, {}};
  refresher.refresh();
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"text 盘中监控中 · 未读 3 条", "enable", "image 1"}));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"badge 3"}));
  // Same kind again: everything is written, the image is not replaced.
  tray.calls.clear();
  refresher.refresh();
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"text 盘中监控中 · 未读 3 条", "enable"}));
  // Offline: image 2 whatever the count; back online: 0 or 1.
  tray.calls.clear();
  runtime.state.status = TrayStatus::offline;
  refresher.refresh();
  // The count is still 3, so offline outranks the unread image. The image is written after the
  // text and the entry, which is why back() finds it.
  EXPECT_EQ(tray.calls.back(), "image 2");
  runtime.state = {0, SessionPhase::trading, TrayStatus::intraday_normal, {}};
  refresher.refresh();
  EXPECT_EQ(tray.calls.back(), "image 0");
  // A count of zero is sent to the window too; otherwise the badge from the earlier refreshes
  // would stay.
  EXPECT_EQ(window.calls.back(), "badge 0");
}

TEST(TrayRefresh, FailuresAreLoggedAndTheImageIsRetried) {
  FakeTray tray;
  FakeWindow window;
  FakeRuntime runtime;
  TrayRefresher refresher(tray, window, runtime, {}, 0);
  runtime.state = {2, SessionPhase::trading, TrayStatus::intraday_unread, {}};
  // Both failures are set at once to show that they are independent: the failed text ends the
  // chain before the entry and the badge, yet the image is still attempted. The fake notes a call
  // before refusing it, so both attempts are listed.
  tray.fail_image = true;
  tray.fail_text = true;
  ::testing::internal::CaptureStderr();
  refresher.refresh();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Strovant tray menu or badge: menu gone\nStrovant tray image: icon refused\n");
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"text 盘中监控中 · 未读 2 条", "image 1"}));
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(refresher.last().unread, 2u);  // kept although the chain failed
  // The kind moves only once the image has been accepted. Had it become 1 here, the next refresh
  // would see no change and the old image would stay.
  EXPECT_EQ(refresher.shown_kind(), 0);

  // The next refresh cannot read a snapshot: the image still follows the last one read.
  tray.fail_image = false;
  tray.fail_text = false;
  tray.calls.clear();
  runtime.fail_snapshot = true;
  ::testing::internal::CaptureStderr();
  refresher.refresh();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Strovant tray state: storage_error: database is locked\n");
  // Text and entry are left alone without a snapshot. The kept state asks for kind 1 while 0 is
  // shown, so the image is the one thing written.
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"image 1"}));
  EXPECT_EQ(refresher.shown_kind(), 1);
}

TEST(TrayMenu, EntriesReachTheirActions) {
  FakeRuntime runtime;
  runtime.state.unread = 4;
  std::vector<std::optional<commands::NavigateTarget>> shown;
  int quits = 0;
  bool window = true;
  // Notes each request before it may fail, and reads `window` by reference so that the test can
  // make the same action fail later.
  TrayActions actions{[&](const std::optional<commands::NavigateTarget>& t) -> Status {
                        shown.push_back(t);
                        if (!window) return std::unexpected(std::string(kWindowNotFound));
                        return {};
                      },
                      [&] { ++quits; }, &runtime};
  handle_tray_menu_event(actions, "open-strovant");
  handle_tray_menu_event(actions, "open-account");
  // Ids are matched exactly, so the capital letter makes this one unknown. Neither it nor "status"
  // shows the window.
  handle_tray_menu_event(actions, "Open-strovant");
  handle_tray_menu_event(actions, "status");
  handle_tray_menu_event(actions, "mark-all-read");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::nullopt);
  EXPECT_EQ(shown[1], commands::NavigateTarget::account());
  EXPECT_EQ(runtime.marks, 1);
  EXPECT_EQ(quits, 0);
  handle_tray_menu_event(actions, "quit-strovant");
  EXPECT_EQ(quits, 1);

  window = false;
  ::testing::internal::CaptureStderr();
  handle_tray_menu_event(actions, "open-strovant");
  // A click runs the same show action as the menu entry; the prefix of the logged line tells the
  // two apart.
  handle_tray_activate(actions);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Strovant menu: window not found\nStrovant tray click: window not found\n");
}

}  // namespace
}  // namespace strovant::shell

namespace strovant::shell {
namespace {

TEST(TrayLoop, RefreshesOnMarketPersonalLagAndTheSnapshotDeadline) {
  runtime::FakeClock clock(*base::DateTime::parse_iso("2026-03-02T11:29:00"));
  // Held in an optional so that the test can destroy the channel while the loop is still reading
  // from it.
  std::optional<runtime::Broadcast<std::string>> events(std::in_place, 2);
  auto rx = events->subscribe();
  FakeTray tray;
  FakeWindow window;
  FakeRuntime runtime;
  const runtime::Instant lunch = clock.mono_now() + std::chrono::minutes(1);
  TrayState shown{0, SessionPhase::trading, TrayStatus::intraday_normal, lunch};
  runtime.state = shown;
  TrayRefresher refresher(tray, window, runtime, shown, 0);
  // Four changes into a channel that keeps two, before the loop reads: the first receive is a lag.
  for (int i = 0; i < 4; ++i) events->send("chat");
  std::thread loop(
      [&] { run_tray_loop(rx, clock, refresher, [](const std::string& e) { return e != "chat"; }); });
  events->send("market");
  events->send("personal");
  while (runtime.snapshots < 3) std::this_thread::yield();  // the lag, then market and personal; chat none
  // The session pauses for lunch with no event: the deadline refreshes the line.
  runtime.state = {0, SessionPhase::lunch, TrayStatus::paused_or_closed, std::nullopt};
  // The loop must already be waiting on the clock when time moves, so that the advance to 11:30 is
  // what wakes it.
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::minutes(1));
  while (runtime.snapshots < 4) std::this_thread::yield();
  // Closing the channel is what ends the loop; without it the join would wait forever.
  events.reset();
  loop.join();
  EXPECT_EQ(runtime.snapshots, 4);
  // Lunch with nothing unread keeps image 0, so the last refresh ends with the text and "enable",
  // and the text is second from the end.
  EXPECT_EQ(tray.calls[tray.calls.size() - 2], "text 午间休市 · 13:00 恢复盯盘");
}

}  // namespace
}  // namespace strovant::shell

namespace strovant::shell {
namespace {

// The tray's image folders go: this process's own at its end, and those of earlier runs that no longer
// exist at the next start. Folders of running processes, and folders holding anything but the images,
// stay.
TEST(TrayImageFolders, OnlyTheImageFoldersOfEndedRunsAreRemoved) {
  testing::TempDir runtime;
  // A child that exits at once and is reaped leaves a process id that belonged to a real process
  // and is no longer running.
  const pid_t ended = ::fork();
  // Uses _exit so that the child runs none of the test program's exit handlers and flushes none of
  // its buffers.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  auto make = [&](pid_t pid, std::vector<std::string> files) {
    const auto folder = tray_icon_folder(runtime.path, pid);
    std::filesystem::create_directories(folder);
    for (const auto& f : files) std::ofstream(folder / f) << "png";
    return folder;
  };
  const auto own = make(::getpid(), {"tray-0.png", "tray-1.png", "tray-2.png"});
  const auto stale = make(ended, {"tray-0.png", "tray-1.png", "tray-2.png"});
  const auto stale_with_more = make(ended + 100000, {"tray-0.png", "notes.txt"});
  // The name has the right prefix, but "12x" is not a process id, so the folder must not be taken
  // for a tray folder.
  const auto foreign = runtime.path / "app.strovant.pellion-12x";
  std::filesystem::create_directories(foreign);
  EXPECT_EQ(own.filename(), "app.strovant.pellion-" + std::to_string(::getpid()));

  remove_stale_tray_icon_folders(runtime.path);
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(stale_with_more / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(foreign));

  remove_tray_icon_folder(own);
  EXPECT_FALSE(std::filesystem::exists(own));
}

}  // namespace
}  // namespace strovant::shell
