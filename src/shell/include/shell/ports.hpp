// What the shell's logic needs from the desktop and from the runtime, as small interfaces: the GTK
// window and tray implement the desktop ones on the main thread, headless mode implements them without a
// window, and tests implement them with fakes. Every operation answers success or the layer's error text,
// which the callers write after their fixed log prefixes.
//
// Implementations are called from the shell's tasks; each says how it reaches the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent/error.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "runtime/clock.hpp"

namespace strovant::shell {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view kWindowNotFound = "window not found";

// The main window and its taskbar entry. Without a window every operation fails "window not found".
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual bool exists() = 0;
  // Show, restore from minimised, focus: in this order; the first failure ends it.
  virtual Status show_restore_focus() = 0;
  virtual std::expected<bool, std::string> is_focused() = 0;
  virtual Status request_attention() = 0;
  // The unread badge for `count` (cleared at 0).
  virtual Status set_badge(uint64_t count) = 0;
};

// The desktop's notification service.
class NotifierPort {
 public:
  virtual ~NotifierPort() = default;
  virtual Status show(const std::string& title, const std::string& body) = 0;
};

// The tray icon and the two menu entries that change.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  virtual Status set_status_text(const std::string& text) = 0;
  virtual Status set_mark_read_enabled(bool enabled) = 0;
  // Shows tray image `kind` (0 normal, 1 unread, 2 offline).
  virtual Status set_image(int kind) = 0;
};

// What the tray reads of the runtime's tray snapshot.
struct TrayState {
  uint64_t unread = 0;
  protocol::SessionPhase phase = protocol::SessionPhase::closed;
  protocol::TrayStatus status = protocol::TrayStatus::paused_or_closed;
  // When the status line would go stale without any event (a session starts or ends); none: never.
  std::optional<runtime::Instant> refresh_at;

  friend bool operator==(const TrayState&, const TrayState&) = default;
};

// The runtime operations the window and the tray call.
class RuntimePort {
 public:
  virtual ~RuntimePort() = default;
  virtual agent::AgentResult<TrayState> tray_snapshot() = 0;
  virtual agent::AgentResult<uint64_t> mark_all_alerts_read() = 0;
  virtual void wake_on_clock_jump() = 0;
};

}  // namespace strovant::shell
