#include "shell/pump.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <variant>

#include "fakes.hpp"

namespace strovant::shell {
namespace {

using std::chrono::milliseconds;

struct Emitted {
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};
std::ostream& operator<<(std::ostream& os, const Emitted& e) { return os << e.event << " " << e.payload; }

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), std::move(payload)});
  }
  // Waits until something was emitted (the pump's thread emits after the clock moved).
  std::vector<Emitted> take_when_emitted() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!events.empty()) return std::exchange(events, {});
      }
      std::this_thread::yield();
    }
  }
  std::vector<Emitted> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<Emitted> events;
};

class RecordingNotifier : public NotifierPort {
 public:
  Status show(const std::string& title, const std::string& body) override {
    shown.push_back(title + "|" + body);
    if (fail) return std::unexpected(std::string("no notification daemon"));
    return {};
  }
  std::vector<std::string> shown;
  bool fail = false;
};

Emitted delta(std::string_view id, std::string_view text) { return {"strovant://ai-stream", text_delta_json(id, text)}; }
Emitted domain(std::string_view d) { return {"strovant://state-changed", "\"" + std::string(d) + "\""}; }
Emitted ai(std::string_view json) { return {"strovant://ai-stream", std::string(json)}; }

struct PumpFixture : ::testing::Test {
  RecordingSink sink;
  RecordingNotifier notifier;
  testing::FakeWindow window;
  EventPump pump{sink, notifier, &window};
  runtime::Instant t0{};
  runtime::Instant at(int ms) { return t0 + milliseconds(ms); }
};

TEST_F(PumpFixture, FragmentsMergePerRequestInTheirWindow) {
  pump.text_delta("A", "a", at(0));
  pump.text_delta("A", "b", at(5));
  pump.text_delta("B", "c", at(10));
  pump.text_delta("A", "d", at(31));
  EXPECT_EQ(pump.next_deadline(), at(32));
  pump.tick(at(31));
  EXPECT_TRUE(sink.take().empty());
  pump.tick(at(32));
  EXPECT_EQ(sink.take(), (std::vector{delta("A", "abd"), delta("B", "c")}));
  EXPECT_EQ(pump.next_deadline(), std::nullopt);
  pump.text_delta("A", "", at(40));  // an empty fragment still opens a window
  EXPECT_EQ(pump.next_deadline(), at(72));
}

TEST_F(PumpFixture, TurnEventsFlushPendingTextFirstButNotTheDomains) {
  pump.text_delta("A", "x", at(0));
  pump.state_changed("chat", at(2));
  pump.ai_event(R"({"kind":"finished"})");
  EXPECT_EQ(sink.take(), (std::vector{delta("A", "x"), ai(R"({"kind":"finished"})")}));
  pump.text_delta("A", "y", at(5));
  pump.ai_event(R"({"kind":"thinking","request_id":"B"})");
  EXPECT_EQ(sink.take(), (std::vector{delta("A", "y"), ai(R"({"kind":"thinking","request_id":"B"})")}));
  EXPECT_EQ(pump.next_deadline(), at(62));
  pump.tick(at(62));
  EXPECT_EQ(sink.take(), (std::vector{domain("chat")}));
}

TEST_F(PumpFixture, DomainsMergeInFirstArrivalOrderAndLagMarksMarket) {
  pump.state_changed("personal", at(0));
  pump.state_changed("market", at(10));
  pump.state_changed("personal", at(59));
  pump.lagged(at(59));
  pump.tick(at(59));
  EXPECT_TRUE(sink.take().empty());
  pump.tick(at(60));
  EXPECT_EQ(sink.take(), (std::vector{domain("personal"), domain("market")}));
  pump.state_changed("market", at(61));  // a change after its event goes out again at its next window
  pump.tick(at(121));
  EXPECT_EQ(sink.take(), (std::vector{domain("market")}));
}

TEST_F(PumpFixture, CloseEmitsTextThenDomains) {
  pump.state_changed("market", at(0));
  pump.text_delta("A", "z", at(1));
  pump.close();
  EXPECT_EQ(sink.take(), (std::vector{delta("A", "z"), domain("market")}));
}

TEST_F(PumpFixture, NotificationsAskForAttentionOnlyWhenTheWindowIsNotFocused) {
  window.focused = true;
  pump.notification("破止损", "600000 跌破止损位");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"focused?"}));
  window.calls.clear();
  window.focused = false;
  pump.notification("t", "b");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"focused?", "attention"}));
  window.calls.clear();
  window.focus_fails = true;
  notifier.fail = true;
  ::testing::internal::CaptureStderr();
  pump.notification("t", "b");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Strovant desktop notification: no notification daemon\n");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"focused?", "attention"}));
  window.calls.clear();
  window.present = false;
  pump.notification("t", "b");
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(notifier.shown.size(), 4u);

  EventPump headless(sink, notifier, nullptr);
  headless.notification("t", "b");
  EXPECT_EQ(notifier.shown.size(), 5u);
}

// The loop on a fake monotonic clock: deadlines end the waits, lag and close are handled.
struct TestEvent {
  enum Kind { delta, domain } kind;
  std::string a, b;
};

TEST(EventPumpLoop, WaitsForEventsAndDeadlinesOnTheClock) {
  runtime::FakeClock clock(*base::DateTime::parse_iso("2026-03-02T10:00:00"));
  runtime::Broadcast<TestEvent> events(4);
  auto rx = events.subscribe();
  RecordingSink sink;
  RecordingNotifier notifier;
  EventPump pump(sink, notifier, nullptr);
  auto feed = [](const TestEvent& e, EventPump& p, runtime::Instant now) {
    if (e.kind == TestEvent::delta) p.text_delta(e.a, e.b, now);
    else p.state_changed(e.a, now);
  };
  std::optional<runtime::Broadcast<TestEvent>> sender(std::move(events));
  std::thread loop([&] { run_event_pump(rx, clock, pump, feed); });

  sender->send({TestEvent::delta, "A", "a"});
  sender->send({TestEvent::delta, "A", "b"});
  clock.wait_for_waiters(1);
  EXPECT_TRUE(sink.take().empty());
  clock.advance(milliseconds(31));
  clock.wait_for_waiters(1);
  EXPECT_TRUE(sink.take().empty());
  clock.advance(milliseconds(1));
  EXPECT_EQ(sink.take_when_emitted(), (std::vector{delta("A", "ab")}));

  sender->send({TestEvent::domain, "personal", ""});
  clock.wait_for_waiters(1);
  clock.advance(milliseconds(60));
  EXPECT_EQ(sink.take_when_emitted(), (std::vector{domain("personal")}));

  sender->send({TestEvent::delta, "B", "tail"});
  sender->send({TestEvent::domain, "chat", ""});
  clock.wait_for_waiters(1);
  sender.reset();  // the channel closes: the final flush
  loop.join();
  EXPECT_EQ(sink.take(), (std::vector{delta("B", "tail"), domain("chat")}));
}

TEST(EventPumpLoop, ALaggingReceiverCountsAsAMarketChange) {
  runtime::FakeClock clock(*base::DateTime::parse_iso("2026-03-02T10:00:00"));
  std::optional<runtime::Broadcast<TestEvent>> events(std::in_place, 2);
  auto rx = events->subscribe();
  for (int i = 0; i < 5; ++i) events->send({TestEvent::domain, "personal", ""});
  events.reset();
  RecordingSink sink;
  RecordingNotifier notifier;
  EventPump pump(sink, notifier, nullptr);
  run_event_pump(rx, clock, pump, [](const TestEvent& e, EventPump& p, runtime::Instant now) {
    p.state_changed(e.a, now);
  });
  EXPECT_EQ(sink.take(), (std::vector{domain("market"), domain("personal")}));
}

}  // namespace
}  // namespace strovant::shell
