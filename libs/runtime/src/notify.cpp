/*
 * A signal goes to the longest-waiting thread if there is one, and otherwise becomes a single
 * stored permit that a later wait or `try_take` consumes. Waiting threads queue records on their
 * stacks; attached watchers are woken just when a permit is stored, since a direct grant leaves
 * them nothing to find.
 */
#include "runtime/notify.hpp"

#include <algorithm>

namespace strovant::runtime {

void Notify::notify() {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->granted = true;
    first->waker.wake();
    return;
  }
  permit_ = true;
  watchers_.wake_all();
}

void Notify::wait() { wait_or_cancel(std::stop_token{}); }

bool Notify::wait_or_cancel(std::stop_token stop) {
  Waiter self;
  {
    std::lock_guard lock(mutex_);
    // The permit is checked before the stop token, so a stored permit is taken even when stop was
    // already requested.
    if (permit_) {
      permit_ = false;
      return true;
    }
    waiters_.push_back(&self);
  }
  std::stop_callback on_stop(stop, [&] { self.waker.wake(); });
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (self.granted) return true;
      if (stop.stop_requested()) {
        std::erase(waiters_, &self);
        return false;
      }
    }
    self.waker.wait();
  }
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  const bool had = permit_;
  permit_ = false;
  return had;
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void Notify::wait_attach(Waker* waker) {
  std::lock_guard lock(mutex_);
  watchers_.attach(waker);
}

void Notify::wait_detach(Waker* waker) {
  std::lock_guard lock(mutex_);
  watchers_.detach(waker);
}

}  // namespace strovant::runtime
