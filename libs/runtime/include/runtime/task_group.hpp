// Bounded fan-out: run a batch of jobs with at most `limit` of them in flight, and wait for all.
//
// Jobs added with `spawn` wait in the group's own queue. Up to `limit` of them run at a time, on the
// `BlockingPool` when one is given and on the thread in `wait` — the waiter does not just sleep, it takes
// pending jobs and runs them itself. So a job that fans out again (a group inside a group) always
// progresses even when every pool thread is busy with an outer job: nested fan-out cannot deadlock.
// `spawn` answers a future of the job's result (an exception thrown by a job is carried there). The
// destructor waits, so no job outlives what the group's owner lent it.
//
// Thread contract: one owner thread spawns and waits; the jobs run on any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "runtime/blocking_pool.hpp"

namespace strovant::runtime {

class TaskGroup {
 public:
  // `pool` may be null: the waiter then runs every job itself, one at a time.
  TaskGroup(BlockingPool* pool, std::size_t limit);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  template <typename F>
  auto spawn(F job) -> std::future<std::invoke_result_t<F&>> {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(job));
    auto future = task.get_future();
    enqueue(std::move_only_function<void()>(std::move(task)));
    return future;
  }

  // Runs pending jobs on this thread while waiting, and returns once every spawned job has finished.
  void wait();

  // The most jobs that were ever running at the same time.
  std::size_t peak_running() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::move_only_function<void()>> pending;
    std::size_t running = 0;
    std::size_t peak = 0;
    std::size_t limit = 1;
  };
  void enqueue(std::move_only_function<void()> job);
  // Takes the next job if the limit allows; counts it as running.
  static std::move_only_function<void()> take(Shared& shared);
  static void finish(Shared& shared);

  BlockingPool* pool_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace strovant::runtime
