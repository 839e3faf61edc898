/*
 * Ownership passes from holder to waiter in queue order, without the lock becoming free in
 * between. Each blocked caller queues a record on its own stack, and `unlock` grants the front one
 * and wakes it. `mutex_` guards the flag, the queue and the grants, and is not held while a caller
 * sleeps.
 */
#include "runtime/fair_mutex.hpp"

#include <algorithm>

namespace strovant::runtime {

FairMutex::Guard FairMutex::lock() {
  auto guard = lock_or_cancel(std::stop_token{});
  return std::move(*guard);
}

std::optional<FairMutex::Guard> FairMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::optional<FairMutex::Guard> FairMutex::lock_or_cancel(std::stop_token stop) {
  Waiter self;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      return Guard(this);
    }
    if (stop.stop_requested()) return std::nullopt;
    queue_.push_back(&self);
  }
  std::stop_callback on_stop(stop, [&] { self.waker.wake(); });
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // A hand-over that raced with the stop request wins: the lock is ours.
      if (self.granted) return Guard(this);
      if (stop.stop_requested()) {
        // Leaving the queue under `mutex_` keeps `unlock` from granting to a record whose stack
        // frame is gone.
        std::erase(queue_, &self);
        return std::nullopt;
      }
    }
    self.waker.wait();
  }
}

void FairMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;  // stays locked: ownership passes directly
  // The waiter needs `mutex_` to see its grant, so its record outlives this call.
  next->waker.wake();
}

bool FairMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

std::size_t FairMutex::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace strovant::runtime
