// The event pump: the runtime's events turned into events for the page, desktop notifications and an
// attention request on the main window.
//
// Text fragments of an AI reply are merged per request for 32 ms and state changes per domain for 60 ms,
// each window measured from the first item of its burst (later items never move a deadline). A
// "thinking", "position_action" or "finished" event first flushes every pending fragment, so a reply's
// text always reaches the page before the event that follows it; the dirty domains keep their own
// deadline. A lagging receiver counts as a change of "market". When the channel closes, pending text and
// then dirty domains are emitted.
//
// `EventPump` is the merging state; `run_event_pump` drives it from a receiver on a clock (a `FakeClock`
// in tests). One task uses a pump; the sink may be called from that task only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/wait_set.hpp"
#include "shell/ports.hpp"

namespace strovant::shell {

inline constexpr std::string_view kAiStreamEvent = "strovant://ai-stream";
inline constexpr std::string_view kStateChangedEvent = "strovant://state-changed";
inline constexpr std::string_view kNavigateEvent = "strovant://navigate";
inline constexpr std::string_view kUpdateStatusEvent = "strovant://update-status";

inline constexpr runtime::Duration kTextWindow = std::chrono::milliseconds(32);
inline constexpr runtime::Duration kDomainWindow = std::chrono::milliseconds(60);

// Where events for the page go: every page listening gets each one, in emission order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is compact JSON.
  virtual void emit(std::string_view event, std::string payload) = 0;
};

// {"kind":"text_delta","request_id":…,"delta":…}
std::string text_delta_json(std::string_view request_id, std::string_view delta);

class EventPump {
 public:
  // `window` may be null (headless: no attention request).
  EventPump(EventSink& sink, NotifierPort& notifier, WindowPort* window)
      : sink_(sink), notifier_(notifier), window_(window) {}

  void text_delta(std::string_view request_id, std::string_view delta, runtime::Instant now);
  // A "thinking", "position_action" or "finished" event already written as its JSON.
  void ai_event(std::string json);
  void state_changed(std::string_view domain, runtime::Instant now);
  void lagged(runtime::Instant now) { state_changed("market", now); }
  void notification(const std::string& title, const std::string& body);
  // Emits what is due at `now`: text first, then domains.
  void tick(runtime::Instant now);
  // The channel closed: everything pending goes out.
  void close();

  // The earlier of the two deadlines, if any is set.
  std::optional<runtime::Instant> next_deadline() const;

 private:
  void flush_text();
  void flush_domains();

  EventSink& sink_;
  NotifierPort& notifier_;
  WindowPort* window_;
  std::vector<std::pair<std::string, std::string>> pending_text_;  // request id, text; first-arrival order
  std::optional<runtime::Instant> text_deadline_;
  std::vector<std::string> dirty_domains_;  // first-arrival order, no repetition
  std::optional<runtime::Instant> domain_deadline_;
};

// Reads `rx` until the channel closes, handing each event to `feed(event, pump, now)`; waits at most
// until the pump's next deadline.
template <typename E, typename Feed>
void run_event_pump(runtime::BroadcastReceiver<E>& rx, runtime::Clock& clock, EventPump& pump, Feed feed) {
  for (;;) {
    {
      runtime::WaitSet wait(clock);
      wait.add(rx);
      if (auto deadline = pump.next_deadline()) wait.deadline(*deadline);
      wait.wait();
    }
    const runtime::Instant now = clock.mono_now();
    pump.tick(now);
    auto got = rx.try_recv();
    if (got) {
      feed(*got, pump, now);
    } else if (got.error().kind == runtime::RecvError::Kind::Lagged) {
      pump.lagged(now);
    } else if (got.error().kind == runtime::RecvError::Kind::Closed) {
      pump.close();
      return;
    }
  }
}

}  // namespace strovant::shell
