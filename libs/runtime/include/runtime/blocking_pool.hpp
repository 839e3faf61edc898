// Threads for blocking work: command bodies that wait on the state mutex, store work, pure computation
// handed off by a loop.
//
// The pool starts `threads` workers and, when a job arrives while every worker is busy, adds one more, up
// to `max_threads`: jobs that block on each other (two command bodies waiting on the same lock) must not
// starve a queued job of a thread. Added workers stay until shutdown.
//
// `submit` queues a job and answers a future of its result (an exception thrown by the job is carried in
// the future). Jobs start in submission order. `shutdown` stops taking new jobs, lets the queued ones run
// to completion and joins the threads; the destructor shuts down. A submit after shutdown answers
// `PoolClosed` and the job never runs.
//
// Thread contract: every member may be called from any thread, including from a job (but a job that
// waits on the future of a job queued behind it on a full pool waits for ever — fan-out inside a job goes
// through `TaskGroup`, whose waiter runs pending work itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace strovant::runtime {

struct PoolClosed {};

class BlockingPool {
 public:
  // `max_threads` below `threads` means a fixed pool of `threads`.
  explicit BlockingPool(std::size_t threads, std::size_t max_threads = 0);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  template <typename F>
  auto submit(F job) -> std::expected<std::future<std::invoke_result_t<F&>>, PoolClosed> {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(job));
    auto future = task.get_future();
    if (!enqueue(std::move_only_function<void()>(std::move(task)))) return std::unexpected(PoolClosed{});
    return future;
  }

  // Runs `job` on the pool without a result; false after shutdown.
  bool post(std::move_only_function<void()> job) { return enqueue(std::move(job)); }

  void shutdown();
  std::size_t thread_count() const;

 private:
  bool enqueue(std::move_only_function<void()> job);
  void start_worker();  // with mutex_ held
  void run_worker();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  std::deque<std::move_only_function<void()>> queue_;
  bool closing_ = false;
  std::mutex join_mutex_;  // two concurrent shutdowns must not join the same thread twice
  std::vector<std::jthread> threads_;
};

}  // namespace strovant::runtime
