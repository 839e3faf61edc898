// A wake-up handle with one stored permit.
//
// `notify` wakes exactly one blocked `wait` (the longest waiting) when there is one; otherwise it stores
// the permit and the next wait completes at once. Permits are not counted: any number of notifies before
// that wait merge into the one stored permit. In a `WaitSet` the handle is ready while a permit is stored
// and taking it consumes it; a `WaitSet` waiter is woken by a notify that finds no blocked `wait`.
//
// Thread contract: every member may be called from any thread; `notify` never blocks on a waiter.
#pragma once

#include <list>
#include <mutex>
#include <stop_token>

#include "runtime/waker.hpp"

namespace strovant::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  void wait();
  // False when `stop` fired before a permit was handed over.
  bool wait_or_cancel(std::stop_token stop);
  // Takes a stored permit without blocking.
  bool try_take();
  // Threads blocked in `wait` / `wait_or_cancel` right now.
  std::size_t waiting() const;

  bool wait_poll() { return try_take(); }
  void wait_attach(Waker* waker);
  void wait_detach(Waker* waker);

 private:
  struct Waiter {
    Waker waker;
    bool granted = false;
  };

  mutable std::mutex mutex_;
  bool permit_ = false;
  std::list<Waiter*> waiters_;
  WakerList watchers_;
};

}  // namespace strovant::runtime
