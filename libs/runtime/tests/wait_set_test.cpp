/*
 * Checks that a wait set reports which of several sources became ready, and that the clocks under
 * it keep wall time and monotonic time apart. Most tests drive a fake clock that moves only when
 * told to, so a deadline is reached by an explicit advance and not by elapsed real time. Tests
 * with a blocked thread first wait until the clock counts it as a waiter, then trigger the event
 * and join the thread before reading its result.
 */
#include "runtime/wait_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"
#include "test_support.hpp"

namespace strovant::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::yield_until;

base::DateTime at(int64_t hour, int64_t minute, int64_t second) {
  return *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 2), hour, minute, second);
}

// The four kinds of source a loop waits on, plus a stop request, in one set.
struct Sources {
  // Members are initialised in declaration order: the clock has to precede `deadline`, and the
  // watch its receiver.
  FakeClock clock{at(10, 0, 2)};
  Watch<int> watch{0};
  WatchReceiver<int> watch_rx = watch.subscribe();
  Notify permit;
  // Held as optionals so that the constructor can fill them from one channel and a case can
  // destroy the sender alone.
  std::optional<OneShot<int>::Sender> oneshot_tx;
  std::optional<OneShot<int>::Receiver> oneshot_rx;
  std::stop_source stop;
  Instant deadline = clock.mono_now() + 3s;

  Sources() {
    auto [tx, rx] = OneShot<int>::channel();
    oneshot_tx.emplace(std::move(tx));
    oneshot_rx.emplace(std::move(rx));
  }
};

// The set numbers its sources from 0 in the order they are added, so these values must follow the
// order of calls in `build`.
enum Index : std::size_t { kDeadline, kWatch, kPermit, kOneShot, kStop };

std::size_t build(WaitSet& set, Sources& s) {
  EXPECT_EQ(set.deadline(s.deadline), kDeadline);
  EXPECT_EQ(set.add(s.watch_rx), kWatch);
  EXPECT_EQ(set.add(s.permit), kPermit);
  EXPECT_EQ(set.add(*s.oneshot_rx), kOneShot);
  return set.stop(s.stop.get_token());
}

TEST(WaitSetTest, AnswersTheSourceThatBecameReady) {
  struct Case {
    std::string name;
    std::function<void(Sources&)> make_ready;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"nothing", [](Sources&) {}, std::nullopt},
      {"deadline not yet", [](Sources& s) { s.clock.advance(2999ms); }, std::nullopt},
      {"wall jump is no deadline", [](Sources& s) { s.clock.jump_wall(1h); }, std::nullopt},
      {"deadline", [](Sources& s) { s.clock.advance(3s); }, kDeadline},
      {"watch", [](Sources& s) { s.watch.send(5); }, kWatch},
      {"permit", [](Sources& s) { s.permit.notify(); }, kPermit},
      {"one-shot value", [](Sources& s) { (void)std::move(*s.oneshot_tx).send(1); }, kOneShot},
      {"one-shot sender gone", [](Sources& s) { s.oneshot_tx.reset(); }, kOneShot},
      {"stop", [](Sources& s) { s.stop.request_stop(); }, kStop},
      {"two at once: earliest added wins",
       [](Sources& s) {
         // The permit is signalled first, yet the watch is expected: index 1 beats index 2,
         // whatever the order of arrival.
         s.permit.notify();
         s.watch.send(1);
       },
       kWatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources s;
    WaitSet set(s.clock);
    build(set, s);
    c.make_ready(s);
    EXPECT_EQ(set.poll(), c.expected);
  }
}

TEST(WaitSetTest, ReadinessIsConsumedTheWayTheSourceWouldConsumeIt) {
  Sources s;
  s.watch.send(1);
  s.permit.notify();
  {
    WaitSet set(s.clock);
    build(set, s);
    EXPECT_EQ(set.wait(), kWatch);
    EXPECT_EQ(set.wait(), kPermit) << "the watch change was marked seen";
    // This has to be a poll: nothing is ready any more and fake time stands still, so a wait would
    // block for good.
    EXPECT_EQ(set.poll(), std::nullopt) << "the permit was taken";
  }
  EXPECT_FALSE(s.watch_rx.has_changed());
  (void)std::move(*s.oneshot_tx).send(9);
  WaitSet set(s.clock);
  build(set, s);
  EXPECT_EQ(set.wait(), kOneShot);
  EXPECT_EQ(s.oneshot_rx->try_recv().value(), 9) << "the value stays for the receiver";
}

TEST(WaitSetTest, BlockedWaiterWakesForEachKindOfSource) {
  struct Case {
    std::string name;
    std::function<void(Sources&)> make_ready;
    std::size_t expected;
  };
  const Case cases[] = {
      {"deadline by advance", [](Sources& s) { s.clock.advance(5s); }, kDeadline},
      {"watch", [](Sources& s) { s.watch.send(2); }, kWatch},
      {"permit", [](Sources& s) { s.permit.notify(); }, kPermit},
      {"one-shot", [](Sources& s) { (void)std::move(*s.oneshot_tx).send(3); }, kOneShot},
      {"stop", [](Sources& s) { s.stop.request_stop(); }, kStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources s;
    // A plain optional is enough, because it is read only after the join; it stays empty if the
    // waiter never reports.
    std::optional<std::size_t> woke;
    std::jthread waiter([&] {
      WaitSet set(s.clock);
      build(set, s);
      woke = set.wait();
    });
    s.clock.wait_for_waiters(1);  // attached and about to block
    // Time that does not reach the deadline only makes the waiter look again.
    s.clock.advance(1s);
    s.clock.jump_wall(-2h);
    // One of the three seconds has passed by now, so the deadline case's 5 s brings the clock to 6
    // s, well past the deadline.
    c.make_ready(s);
    waiter.join();
    EXPECT_EQ(woke, c.expected);
  }
}

TEST(FakeClockTest, SleepersWakeInDeadlineOrderAsTheTestAdvances) {
  FakeClock clock(at(10, 0, 2));
  const Instant start = clock.mono_now();
  std::atomic<int> awake_mask{0};
  std::vector<std::jthread> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&, i] {
      EXPECT_TRUE(clock.sleep_until(start + std::chrono::seconds(i + 1)));
      awake_mask |= 1 << i;
    });
  }
  clock.wait_for_waiters(3);
  // Sleeper i sets bit i, so the masks show who woke as well as how many. A sleeper waking too
  // early can carry the mask past the expected value, and the loop below would then not end.
  const int expected_masks[] = {0b001, 0b011, 0b111};
  for (int i = 0; i < 3; ++i) {
    clock.advance(1s);
    yield_until([&] { return awake_mask.load() == expected_masks[i]; });
    clock.wait_for_waiters(static_cast<std::size_t>(2 - i));
    EXPECT_EQ(clock.waiters(), static_cast<std::size_t>(2 - i));
  }
  // Clearing the vector joins the sleepers. The three 1 s steps have moved 10:00:02 to 10:00:05.
  sleepers.clear();
  EXPECT_EQ(clock.wall_now(), at(10, 0, 5)) << "advance moves the wall clock too";
  clock.set_wall(at(9, 14, 55));
  EXPECT_EQ(clock.wall_now(), at(9, 14, 55));
  EXPECT_EQ(clock.mono_now(), start + 3s) << "a wall jump leaves monotonic time alone";
}

TEST(FakeClockTest, SleepEndsEarlyOnStopAndAtOnceForAPastDeadline) {
  FakeClock clock(at(10, 0, 0));
  // A deadline equal to the present counts as reached, so this returns true although nobody
  // advances the clock.
  EXPECT_TRUE(clock.sleep_until(clock.mono_now()));
  EXPECT_TRUE(clock.sleep_for(-1s));
  std::stop_source stop;
  std::optional<bool> slept;
  // The clock is not advanced here, so the stop request is what ends this hour-long sleep; false
  // tells that apart from a deadline reached.
  std::jthread sleeper([&] { slept = clock.sleep_for(1h, stop.get_token()); });
  clock.wait_for_waiters(1);
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(slept, false);
}

TEST(FakeClockTest, WallTargetsBecomeMonotonicDeadlines) {
  struct Case {
    base::DateTime now;
    base::DateTime target;
    Duration ahead;
  };
  // The last case crosses midnight: 8 h 58 min 55 s remain of the first day, and 9 h 14 min 55 s
  // of the next make 18 h 13 min 50 s.
  const Case cases[] = {
      {at(10, 0, 2), at(10, 0, 5), 3s},
      {at(10, 0, 5), at(10, 0, 5), 0s},
      {at(11, 31, 6), at(11, 31, 5), 0s},  // already passed: due now, never in the past
      {at(15, 1, 5), *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 3), 9, 14, 55), 18h + 13min + 50s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.to_iso() + " -> " + c.target.to_iso());
    FakeClock clock(c.now);
    EXPECT_EQ(clock.deadline_at_wall(c.target), clock.mono_now() + c.ahead);
  }
}

TEST(RealClockTest, WallClockIsBeijingTimeAndShortSleepsReturn) {
  RealClock clock;
  const int64_t unix_now = static_cast<int64_t>(std::time(nullptr));
  // Reading the wall time back as Beijing time must give the Unix time again. A clock that
  // returned UTC would be 28800 s off, far outside the 5 s allowed for the delay between the two
  // readings.
  const int64_t wall_as_unix = clock.wall_now().beijing_to_unix_seconds();
  EXPECT_LE(std::abs(wall_as_unix - unix_now), 5) << "UTC + 8 h, not local time or UTC";
  const Instant before = clock.mono_now();
  EXPECT_TRUE(clock.sleep_for(1ms));
  // Only the lower bound is checked, since a real sleep may overrun by an amount the scheduler
  // decides.
  EXPECT_GE(clock.mono_now(), before + 1ms);
}

}  // namespace
}  // namespace strovant::runtime
