// Fakes of the shell's ports that record every call, for the tray, window and pump tests; a scratch
// folder for the tests that open real databases.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/ports.hpp"

namespace strovant::shell::testing {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/strovant-shell-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

class FakeTray : public TrayPort {
 public:
  Status set_status_text(const std::string& text) override {
    calls.push_back("text " + text);
    if (fail_text) return std::unexpected(std::string("menu gone"));
    return {};
  }
  Status set_mark_read_enabled(bool enabled) override {
    calls.push_back(enabled ? "enable" : "disable");
    return {};
  }
  Status set_image(int kind) override {
    calls.push_back("image " + std::to_string(kind));
    if (fail_image) return std::unexpected(std::string("icon refused"));
    return {};
  }
  std::vector<std::string> calls;
  bool fail_text = false;
  bool fail_image = false;
};

class FakeWindow : public WindowPort {
 public:
  bool exists() override { return present; }
  Status show_restore_focus() override {
    calls.push_back("show");
    if (!present) return std::unexpected(std::string(kWindowNotFound));
    return {};
  }
  std::expected<bool, std::string> is_focused() override {
    calls.push_back("focused?");
    if (focus_fails) return std::unexpected(std::string("no answer"));
    return focused;
  }
  Status request_attention() override {
    calls.push_back("attention");
    return {};
  }
  Status set_badge(uint64_t count) override {
    calls.push_back("badge " + std::to_string(count));
    if (!present) return std::unexpected(std::string(kWindowNotFound));
    return {};
  }
  std::vector<std::string> calls;
  bool present = true;
  bool focused = false;
  bool focus_fails = false;
};

class FakeRuntime : public RuntimePort {
 public:
  // The state is copied before the count moves: a test that waits for the count and then writes the
  // state from its own thread never writes while this copy is read.
  agent::AgentResult<TrayState> tray_snapshot() override {
    agent::AgentResult<TrayState> answer =
        fail_snapshot ? agent::AgentResult<TrayState>(
                            std::unexpected(agent::coded_error("storage_error", "database is locked")))
                      : agent::AgentResult<TrayState>(state);
    ++snapshots;
    return answer;
  }
  agent::AgentResult<uint64_t> mark_all_alerts_read() override {
    ++marks;
    const uint64_t n = state.unread;
    state.unread = 0;
    return n;
  }
  void wake_on_clock_jump() override { ++wakes; }
  TrayState state;
  bool fail_snapshot = false;
  std::atomic<int> snapshots{0};
  int marks = 0;
  int wakes = 0;
};

}  // namespace strovant::shell::testing
