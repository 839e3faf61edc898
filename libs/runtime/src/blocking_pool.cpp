#include "runtime/blocking_pool.hpp"

#include <algorithm>

namespace strovant::runtime {

BlockingPool::BlockingPool(std::size_t threads, std::size_t max_threads) {
  if (threads == 0) threads = 1;
  max_threads_ = std::max(threads, max_threads);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < threads; ++i) start_worker();
}

void BlockingPool::start_worker() {
  ++idle_;  // counted idle from the start, so a burst of submits does not start a thread per job
  threads_.emplace_back([this] { run_worker(); });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::enqueue(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && threads_.size() < max_threads_) start_worker();
  }
  work_ready_.notify_one();
  return true;
}

void BlockingPool::run_worker() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left to drain
      job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
    }
    job();
    job = nullptr;  // what the job captured goes before the worker counts as idle
    std::lock_guard lock(mutex_);
    ++idle_;
  }
}

void BlockingPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  std::lock_guard joining(join_mutex_);
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

}  // namespace strovant::runtime
