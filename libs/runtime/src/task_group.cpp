#include "runtime/task_group.hpp"

namespace strovant::runtime {

TaskGroup::TaskGroup(BlockingPool* pool, std::size_t limit) : pool_(pool), shared_(std::make_shared<Shared>()) {
  shared_->limit = limit == 0 ? 1 : limit;
}

TaskGroup::~TaskGroup() { wait(); }

std::move_only_function<void()> TaskGroup::take(Shared& shared) {
  if (shared.pending.empty() || shared.running >= shared.limit) return {};
  auto job = std::move(shared.pending.front());
  shared.pending.pop_front();
  ++shared.running;
  if (shared.running > shared.peak) shared.peak = shared.running;
  return job;
}

void TaskGroup::finish(Shared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    --shared.running;
  }
  shared.changed.notify_all();
}

void TaskGroup::enqueue(std::move_only_function<void()> job) {
  bool want_helper = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.push_back(std::move(job));
    // One helper per job up to the limit; a helper that finds nothing left simply ends.
    want_helper = shared_->pending.size() + shared_->running <= shared_->limit;
  }
  shared_->changed.notify_all();
  if (pool_ == nullptr || !want_helper) return;
  // The helper holds the shared part, not the group: it may start after the group is gone.
  pool_->post([shared = shared_] {
    for (;;) {
      std::move_only_function<void()> next;
      {
        std::lock_guard lock(shared->mutex);
        next = take(*shared);
      }
      if (!next) return;
      next();
      finish(*shared);
    }
  });
}

void TaskGroup::wait() {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    if (auto job = take(*shared_)) {
      lock.unlock();
      job();
      finish(*shared_);
      lock.lock();
      continue;
    }
    if (shared_->pending.empty() && shared_->running == 0) return;
    shared_->changed.wait(lock);
  }
}

std::size_t TaskGroup::peak_running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->peak;
}

}  // namespace strovant::runtime
