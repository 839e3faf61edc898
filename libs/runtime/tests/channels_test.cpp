/*
 * These tests pin down what the channel types promise about lag, merging, closing and cancelling.
 * Single-threaded cases check exact counts and values; threaded ones reach a known state by
 * polling with `yield_until` or by joining before they assert. Where a race is left open, either
 * order of events must give the same result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"
#include "test_support.hpp"

namespace strovant::runtime {
namespace {

using test_support::yield_until;

// ---- Broadcast ----

TEST(BroadcastTest, ReceiverFallingBehindIsToldHowManyItMissedThenReadsTheOldestKept) {
  // With capacity 4 and 5 sends, the values 0 to 4 go out and 0 is overwritten. The first receive
  // reports `Lagged` with 1, and the following ones read 1, 2, 3 and 4.
  struct Case {
    std::size_t capacity;
    int sent;
    uint64_t missed;  // 0: no lag report
  };
  // The last two rows sit on either side of the default capacity: 1024 sends just fit, while 1030
  // lose 6.
  const Case cases[] = {
      {4, 3, 0}, {4, 4, 0}, {4, 5, 1}, {4, 10, 6}, {kBroadcastCapacity, 1024, 0}, {kBroadcastCapacity, 1030, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.sent));
    Broadcast<int> events(c.capacity);
    auto receiver = events.subscribe();
    for (int i = 0; i < c.sent; ++i) events.send(i);

    int expected_next = 0;
    if (c.missed > 0) {
      auto first = receiver.try_recv();
      ASSERT_FALSE(first.has_value());
      EXPECT_EQ(first.error(), (RecvError{RecvError::Kind::Lagged, c.missed}));
      // Message values equal their send index, so the number missed is also the oldest value still
      // kept.
      expected_next = static_cast<int>(c.missed);
    }
    for (int i = expected_next; i < c.sent; ++i) {
      auto got = receiver.try_recv();
      ASSERT_TRUE(got.has_value()) << "message " << i;
      EXPECT_EQ(*got, i);
    }
    // The sender is still alive, so a drained receiver reports `Empty`, not `Closed`.
    EXPECT_EQ(receiver.try_recv().error().kind, RecvError::Kind::Empty);
  }
}

TEST(BroadcastTest, EveryReceiverSeesEveryMessageInOrderThenTheClose) {
  constexpr int kMessages = 1000;  // below capacity: nobody can lag
  constexpr int kReceivers = 3;
  auto events = std::make_unique<Broadcast<std::string>>();
  std::vector<BroadcastReceiver<std::string>> receivers;
  // Subscribing before the writer starts is what lets each receiver expect message 0, and lets
  // each send expect a count of 3.
  for (int r = 0; r < kReceivers; ++r) receivers.push_back(events->subscribe());

  std::vector<std::vector<std::string>> seen(kReceivers);
  bool saw_close[kReceivers] = {};  // not vector<bool>: its bits share words across threads
  {
    // The threads are joined at the end of this block, so `seen` and `saw_close` are read below
    // without a lock.
    std::vector<std::jthread> readers;
    for (int r = 0; r < kReceivers; ++r) {
      readers.emplace_back([&, r] {
        for (;;) {
          auto got = receivers[r].recv();
          if (!got) {
            saw_close[r] = got.error().kind == RecvError::Kind::Closed;
            return;
          }
          seen[r].push_back(*got);
        }
      });
    }
    std::jthread writer([&] {
      for (int i = 0; i < kMessages; ++i) EXPECT_EQ(events->send(std::to_string(i)), 3u);
      events.reset();  // closes the channel; what was sent is still delivered
    });
  }
  for (int r = 0; r < kReceivers; ++r) {
    ASSERT_EQ(seen[r].size(), static_cast<std::size_t>(kMessages)) << "receiver " << r;
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(seen[r][i], std::to_string(i));
    EXPECT_TRUE(saw_close[r]);
  }
}

TEST(BroadcastTest, SendWithoutReceiversIsDroppedAndLateSubscribersStartWithTheNext) {
  Broadcast<int> events;
  // The result is the number of receivers reached. With none, the message is not stored for later,
  // which is why the next subscriber starts out `Empty`.
  EXPECT_EQ(events.send(1), 0u);
  auto receiver = events.subscribe();
  EXPECT_EQ(receiver.try_recv().error().kind, RecvError::Kind::Empty);
  {
    auto dropped = events.subscribe();
    EXPECT_EQ(events.receiver_count(), 2u);
  }
  EXPECT_EQ(events.receiver_count(), 1u);
  events.send(2);
  events.send(2);  // two sends of the same value arrive as two messages
  EXPECT_EQ(receiver.try_recv().value(), 2);
  EXPECT_EQ(receiver.try_recv().value(), 2);
}

// ---- Watch ----

TEST(WatchTest, ManyWritesWhileAwayAreOneChangeWithTheNewestValue) {
  // The three sends move the version from 0 to 3 while the receiver has seen 0. `changed`
  // therefore returns without blocking and jumps straight to 3, leaving no second change to
  // report.
  Watch<int> ticks(0);
  auto receiver = ticks.subscribe();
  EXPECT_FALSE(receiver.has_changed()) << "a new receiver has seen the current value";
  ticks.send(1);
  ticks.send(2);
  ticks.send(3);
  EXPECT_TRUE(receiver.changed());
  EXPECT_EQ(receiver.borrow(), 3);
  EXPECT_FALSE(receiver.has_changed());

  // A subscription starts at the current version, here 3, so the value is readable but does not
  // count as a change.
  auto late = ticks.subscribe();
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), 3);
}

TEST(WatchTest, ChangedWaitsForAWriteFromAnotherThreadAndEndsOnClose) {
  auto signal = std::make_unique<Watch<std::monostate>>();
  auto receiver = signal->subscribe();
  std::atomic<int> changes{0};
  std::jthread reader([&] {
    while (receiver.changed()) ++changes;
  });
  signal->signal();
  // Waiting for the first count matters: two signals sent before the reader looks would merge into
  // one change, and the count would never reach 2.
  yield_until([&] { return changes.load() == 1; });
  signal->signal();
  yield_until([&] { return changes.load() == 2; });
  // Both signals have been seen by now, so the close makes `changed` answer false and ends the
  // loop.
  signal.reset();
  // A receiver belongs to one thread at a time; the join hands it back before `closed` is called
  // here.
  reader.join();
  EXPECT_EQ(changes.load(), 2);
  EXPECT_TRUE(receiver.closed());
}

TEST(WatchTest, ChangedEndsOnStop) {
  Watch<int> values;
  auto receiver = values.subscribe();
  std::stop_source stop;
  std::jthread reader([&] { EXPECT_FALSE(receiver.changed(stop.get_token())); });
  // The yield merely makes it likelier that the reader is already blocked. A stop that comes first
  // is seen by the check inside `changed`, so both orders end with false.
  std::this_thread::yield();
  stop.request_stop();
}

// ---- Notify ----

TEST(NotifyTest, OneStoredPermitNotCounted) {
  Notify wake;
  EXPECT_FALSE(wake.try_take());
  wake.notify();
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.try_take()) << "the stored permit";
  EXPECT_FALSE(wake.try_take()) << "signals before a wait merge into one permit";
  wake.notify();
  // The wait uses up the permit just stored, so the `try_take` after it finds nothing.
  wake.wait();  // completes at once
  EXPECT_FALSE(wake.try_take());
}

TEST(NotifyTest, SignalFindingWaitersWakesTheLongestWaitingOneAndStoresNothing) {
  Notify wake;
  std::atomic<bool> first_woken{false};
  std::atomic<bool> second_woken{false};
  std::stop_source stop_second;
  std::jthread first([&] {
    wake.wait();
    first_woken = true;
  });
  // The second thread starts once the first is queued, which fixes who has waited longest.
  yield_until([&] { return wake.waiting() == 1; });
  std::jthread second([&] { second_woken = wake.wait_or_cancel(stop_second.get_token()); });
  yield_until([&] { return wake.waiting() == 2; });

  wake.notify();
  first.join();
  EXPECT_TRUE(first_woken);
  EXPECT_EQ(wake.waiting(), 1u);
  EXPECT_FALSE(wake.try_take()) << "the signal went to a waiter, not into the store";

  // No further signal is coming, so without this stop the second thread would stay blocked and the
  // join would hang.
  stop_second.request_stop();
  second.join();
  EXPECT_FALSE(second_woken);
}

TEST(NotifyTest, WaitOrCancelGivesUpOnStop) {
  Notify wake;
  std::stop_source stop;
  std::optional<bool> result;
  // The stop may arrive before or during the wait; with no permit around, both give false. The
  // optional stays empty until the thread has stored an answer.
  std::jthread waiter([&] { result = wake.wait_or_cancel(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(result, false);
  wake.notify();
  // The cancelled waiter removed itself from the queue, so the signal found nobody and was stored.
  EXPECT_TRUE(wake.try_take()) << "a cancelled waiter takes no later permit";
}

// ---- OneShot ----

TEST(OneShotTest, ValueDeliveredOnceAcrossThreads) {
  auto [sender, receiver] = OneShot<std::string>::channel();
  // `send` consumes the sender, hence the move out of the capture and the `mutable` lambda.
  std::jthread producer([s = std::move(sender)]() mutable { EXPECT_TRUE(std::move(s).send("done")); });
  auto got = receiver.recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "done");
  EXPECT_EQ(receiver.try_recv().error(), OneShotError::Taken);
  // Even the blocking receive returns at once after the value was taken, as no second one can
  // come.
  EXPECT_EQ(receiver.recv().error(), OneShotError::Taken);
}

TEST(OneShotTest, EndsThatGoAwayAreSeenByTheOtherEnd) {
  {
    auto [sender, receiver] = OneShot<int>::channel();
    EXPECT_EQ(receiver.try_recv().error(), OneShotError::Empty);
    // The thread does nothing but own the sender, which thus goes away without sending.
    std::jthread dropper([s = std::move(sender)] {});
    dropper.join();
    EXPECT_EQ(receiver.recv().error(), OneShotError::SenderDropped);
  }
  {
    auto pair = OneShot<int>::channel();
    // The ends are moved out separately so that the receiver can end in its own inner block while
    // the sender lives on.
    auto sender = std::move(pair.first);
    { auto receiver = std::move(pair.second); }
    EXPECT_TRUE(sender.receiver_gone());
    EXPECT_FALSE(std::move(sender).send(1));
  }
  {
    auto [sender, receiver] = OneShot<int>::channel();
    std::stop_source stop;
    stop.request_stop();
    // Nothing was sent yet, so the stop already requested turns a wait that would block into
    // `Cancelled`.
    EXPECT_EQ(receiver.recv(stop.get_token()).error(), OneShotError::Cancelled);
    EXPECT_TRUE(std::move(sender).send(7));
    EXPECT_EQ(receiver.recv().value(), 7) << "a cancelled wait leaves the channel usable";
  }
}

}  // namespace
}  // namespace strovant::runtime
