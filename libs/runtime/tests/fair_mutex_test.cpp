/*
 * These tests check the hand-over order of the fair lock and the lifetime of keyed locks. Most
 * start by holding the lock so that other threads must queue, use `queued()` to know when they
 * have, and then release or cancel. Results written by threads are read after a join.
 */
#include "runtime/fair_mutex.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace strovant::runtime {
namespace {

using test_support::yield_until;

TEST(FairMutexTest, WaitersAreServedInArrivalOrder) {
  FairMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  constexpr int kWaiters = 8;

  // Held until all eight threads are queued, so none gets the lock on arrival.
  auto holder = mutex.lock();
  std::vector<std::jthread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      auto guard = mutex.lock();
      std::lock_guard lock(order_mutex);
      // Pushed while the fair lock is held, so `order` records the sequence of hand-overs.
      order.push_back(i);
    });
    // The next thread starts only once this one is queued, so arrival order is i.
    yield_until([&] { return mutex.queued() == static_cast<std::size_t>(i + 1); });
  }
  holder.release();
  // Clearing joins the threads. By then the last guard has found an empty queue and freed the
  // lock.
  threads.clear();

  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(FairMutexTest, ReleaseHandsTheLockToTheWaiterNotToALateComer) {
  FairMutex mutex;
  auto holder = mutex.lock();
  EXPECT_FALSE(mutex.try_lock().has_value()) << "busy while held";

  std::atomic<bool> waiter_got_it{false};
  // Keeps the waiter inside its critical section. Without it the waiter could finish first, and
  // the `try_lock` after the release would find a free lock.
  std::promise<void> let_go;
  std::jthread waiter([&, done = let_go.get_future()] {
    auto guard = mutex.lock();
    waiter_got_it = true;
    done.wait();
  });
  yield_until([&] { return mutex.queued() == 1; });
  holder.release();
  // The lock now belongs to the queued waiter, whether or not it has woken up yet.
  EXPECT_FALSE(mutex.try_lock().has_value());
  let_go.set_value();
  waiter.join();
  EXPECT_TRUE(waiter_got_it);
  EXPECT_TRUE(mutex.try_lock().has_value()) << "free again once the waiter is done";
}

TEST(FairMutexTest, CancelledWaiterLeavesTheQueueAndTheNextOneIsServed) {
  FairMutex mutex;
  auto holder = mutex.lock();

  std::stop_source cancel_first;
  std::optional<bool> first_result;
  // The result is reduced to a bool within the statement, so a guard obtained by mistake would be
  // dropped at once.
  std::jthread first([&] { first_result = mutex.lock_or_cancel(cancel_first.get_token()).has_value(); });
  yield_until([&] { return mutex.queued() == 1; });
  bool second_done = false;
  std::jthread second([&] {
    auto guard = mutex.lock();
    second_done = true;
  });
  yield_until([&] { return mutex.queued() == 2; });

  cancel_first.request_stop();
  first.join();
  EXPECT_EQ(first_result, false);
  // Just the second waiter is left, so the release below must reach it and not the cancelled
  // record.
  EXPECT_EQ(mutex.queued(), 1u);
  EXPECT_TRUE(mutex.is_locked()) << "cancelling a waiter must not release the holder's lock";

  holder.release();
  second.join();
  EXPECT_TRUE(second_done);
  EXPECT_FALSE(mutex.is_locked());
}

// The lock state is checked before the token. A busy lock with a stopped token gives up without
// queueing, while a free lock is taken despite the stop.
TEST(FairMutexTest, LockOrCancelWithAStoppedTokenOnABusyLockGivesUpAtOnce) {
  FairMutex mutex;
  std::stop_source stopped;
  stopped.request_stop();
  {
    auto holder = mutex.lock();
    EXPECT_FALSE(mutex.lock_or_cancel(stopped.get_token()).has_value());
    EXPECT_EQ(mutex.queued(), 0u);
  }
  EXPECT_TRUE(mutex.lock_or_cancel(stopped.get_token()).has_value()) << "a free lock is taken";
}

TEST(KeyedFairMutexTest, OneLockPerKeyKeptUntilClearedWithItsValue) {
  KeyedFairMutex<std::pair<std::string, std::string>, int> locks;
  const std::pair<std::string, std::string> day{"000001.SH", "1d"};
  const std::pair<std::string, std::string> minute{"000001.SH", "1m"};
  EXPECT_EQ(locks.find(day), nullptr) << "find never creates";
  std::shared_ptr<KeyedFairMutex<std::pair<std::string, std::string>, int>::Entry> first;
  {
    auto held = locks.lock(day);
    // This shared pointer keeps the entry's identity for the comparison made after the guard is
    // gone.
    first = held.entry();
    *held = 7;
    EXPECT_FALSE(locks.try_lock(day).has_value()) << "same key: same lock";
    auto other = locks.try_lock(minute);
    EXPECT_TRUE(other.has_value()) << "another key: another lock";
    EXPECT_EQ(locks.size(), 2u);
  }
  EXPECT_EQ(locks.size(), 2u) << "entries outlive their users";
  EXPECT_EQ(locks.find(day), first) << "the same lock for every user until a clear";
  // The temporary guard ends with this assertion, so the same key can be locked again below.
  EXPECT_EQ(*locks.lock(day), 7) << "and the value it guards with it";

  // Clearing forgets the entries; a holder keeps its lock and can tell the map no longer names it.
  auto holder = locks.lock(day);
  locks.clear();
  EXPECT_EQ(locks.size(), 0u);
  // After the clear `find` has no entry for the key, so it cannot match the one the holder still
  // keeps.
  EXPECT_NE(locks.find(day), holder.entry());
  // This succeeds although `holder` still has its lock: the key now maps to a new entry, whose
  // value starts at 0 instead of 7. The two guards no longer exclude each other.
  auto fresh = locks.try_lock(day);
  ASSERT_TRUE(fresh.has_value()) << "a later user gets a new lock";
  EXPECT_EQ(**fresh, 0);
  EXPECT_EQ(locks.find(day), fresh->entry());
}

}  // namespace
}  // namespace strovant::runtime
