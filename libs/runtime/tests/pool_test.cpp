/*
 * Runs small jobs through a blocking thread pool and through task groups that share it, then
 * checks results, exceptions, draining, growth and concurrency limits. Jobs report through futures
 * or through atomics captured by reference, so the tests wait on a future, a group or the shutdown
 * before they judge the outcome. Where timing matters, jobs are held at a gate or a shared counter
 * instead of sleeping, so a broken guarantee can show up as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.hpp"
#include "runtime/task_group.hpp"
#include "test_support.hpp"

namespace strovant::runtime {
namespace {

using test_support::yield_until;

TEST(BlockingPoolTest, RunsJobsAndCarriesResultsAndExceptions) {
  BlockingPool pool(3);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 20; ++i) results.push_back(*pool.submit([i] { return i * i; }));
  auto failing = pool.submit([]() -> int { throw std::runtime_error("job failed"); });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].get(), i * i);
  EXPECT_THROW(failing->get(), std::runtime_error);
}

TEST(BlockingPoolTest, ShutdownRunsWhatIsQueuedThenRefusesNewJobs) {
  BlockingPool pool(1);
  std::promise<void> release;
  std::atomic<bool> first_started{false};
  // The gate keeps the only worker busy, so the ten jobs posted later stay queued until it opens.
  ASSERT_TRUE(pool.post([&, gate = release.get_future()]() mutable {
    first_started = true;
    gate.wait();
  }));
  yield_until([&] { return first_started.load(); });
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.post([&] { ++ran; }));

  // Shutdown gets its own thread because it waits for running work: called here before the gate
  // opens, it would block the thread that has to open it.
  std::jthread stopper([&] { pool.shutdown(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 10) << "queued jobs are drained, not dropped";
  EXPECT_FALSE(pool.submit([] { return 1; }).has_value());
  EXPECT_FALSE(pool.post([] {}));
  pool.shutdown();  // a second shutdown is harmless
}

// Jobs that can only finish together: a pool that did not grow past its first thread would hang here.
TEST(BlockingPoolTest, GrowsWhenEveryWorkerIsBusyUpToItsLimit) {
  constexpr int kTogether = 4;
  BlockingPool pool(1, kTogether);
  std::atomic<int> arrived{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTogether; ++i) {
    done.push_back(*pool.submit([&] {
      ++arrived;
      // Each job keeps its thread until four have arrived; with three threads the count would stop
      // at 3.
      yield_until([&] { return arrived.load() == kTogether; });
    }));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kTogether));

  BlockingPool fixed(2);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 20; ++i) results.push_back(*fixed.submit([i] { return i; }));
  for (auto& r : results) r.get();
  EXPECT_EQ(fixed.thread_count(), 2u);
}

// Each job of the outer batch fans out again; the bounds are smaller than the work and the pool smaller
// than the outer batch, so every pool thread ends up waiting on an inner group.
TEST(TaskGroupTest, NestedFanOutWithSmallBoundsCompletes) {
  struct Case {
    std::size_t pool_threads;
    std::size_t limit;
    int outer;
    int inner;
  };
  // In the last case the groups get a null pool and still have to finish all 25 inner jobs.
  const Case cases[] = {{1, 1, 4, 4}, {2, 2, 8, 6}, {3, 2, 6, 12}, {0, 3, 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pool_threads) + " threads, limit " + std::to_string(c.limit));
    std::optional<BlockingPool> pool;
    if (c.pool_threads > 0) pool.emplace(c.pool_threads);
    BlockingPool* pool_ptr = pool ? &*pool : nullptr;

    TaskGroup outer(pool_ptr, c.limit);
    std::vector<std::future<int>> sums;
    for (int o = 0; o < c.outer; ++o) {
      // `o` is copied because the loop goes on changing it; what is captured by reference outlives
      // the jobs, since `outer.wait()` comes first.
      sums.push_back(outer.spawn([&, o] {
        TaskGroup inner(pool_ptr, c.limit);
        std::vector<std::future<int>> parts;
        for (int i = 0; i < c.inner; ++i) parts.push_back(inner.spawn([o, i] { return o * 100 + i; }));
        inner.wait();
        int sum = 0;
        for (auto& part : parts) sum += part.get();
        return sum;
      }));
    }
    outer.wait();
    for (int o = 0; o < c.outer; ++o) {
      // For o = 2 and inner = 4 the parts are 200 to 203: 2 * 100 * 4 + 4 * 3 / 2 = 806.
      const int expected = o * 100 * c.inner + c.inner * (c.inner - 1) / 2;
      EXPECT_EQ(sums[o].get(), expected);
    }
  }
}

TEST(TaskGroupTest, NeverMoreThanTheLimitInFlight) {
  BlockingPool pool(8);
  constexpr std::size_t kLimit = 3;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  TaskGroup group(&pool, kLimit);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(group.spawn([&] {
      const int now = ++running;
      int seen = peak.load();
      // A failed exchange reloads `seen`, so the loop ends once this job's count is stored or
      // another job has stored one at least as high.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
      --running;
    }));
  }
  group.wait();
  EXPECT_LE(peak.load(), static_cast<int>(kLimit));
  EXPECT_LE(group.peak_running(), kLimit);
  EXPECT_EQ(running.load(), 0);
  for (auto& d : done) EXPECT_NO_THROW(d.get());
}

TEST(TaskGroupTest, FailingJobIsReportedThroughItsFutureAndTheOthersStillRun) {
  BlockingPool pool(2);
  std::atomic<int> ran{0};
  std::future<void> failing;
  {
    // `ran` and `failing` live outside this scope: the jobs may use the counter until the group is
    // destroyed, and the future is read after that.
    TaskGroup group(&pool, 2);
    failing = group.spawn([] { throw std::runtime_error("job failed"); });
    for (int i = 0; i < 10; ++i) group.spawn([&] { ++ran; });
  }  // the destructor waits
  EXPECT_EQ(ran.load(), 10);
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
}  // namespace strovant::runtime
