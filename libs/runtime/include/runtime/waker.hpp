// The wake-up cell every waiting primitive of this library is built on.
//
// A `Waker` belongs to one waiting thread. Sources (a watch, a permit, a one-shot, a clock) keep a
// `WakerList` of the wakers attached to them and call `wake_all` when they change; the waiting thread then
// re-checks the sources itself. A wake that arrives between the check and the block is kept in the cell, so
// it is never lost. Lock order: a source may call `wake` while holding its own mutex; a waker never calls
// into a source while holding its cell mutex.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace strovant::runtime {

class Waker {
 public:
  Waker() = default;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Notifies under the cell mutex: the waiting thread may destroy the cell as soon as it sees the mark.
  void wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }

  // Blocks until woken, then clears the mark.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

  // Blocks until woken or until `until`; clears the mark. True when woken.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    const bool woken = cv_.wait_until(lock, until, [&] { return woken_; });
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The wakers attached to one source. Not synchronised: the owning source guards it with its own mutex.
class WakerList {
 public:
  void attach(Waker* waker) { wakers_.push_back(waker); }
  void detach(Waker* waker) { std::erase(wakers_, waker); }
  void wake_all() const {
    for (Waker* waker : wakers_) waker->wake();
  }
  std::size_t size() const { return wakers_.size(); }

 private:
  std::vector<Waker*> wakers_;
};

// The blocking wait of a channel end: registers a waker with `source` (its `wait_attach`/`wait_detach`),
// then calls `attempt` until it answers, sleeping between calls until the source or a stop request wakes
// it. `attempt` takes the source's lock itself and answers none to keep waiting; it reads `stop` itself, so
// it decides whether a value that arrived together with the stop request still counts.
template <typename Source, typename Attempt>
auto wait_until_answered(Source& source, const std::stop_token& stop, Attempt attempt) {
  Waker waker;
  std::stop_callback on_stop(stop, [&] { waker.wake(); });
  source.wait_attach(&waker);
  for (;;) {
    if (auto answer = attempt()) {
      source.wait_detach(&waker);
      return std::move(*answer);
    }
    waker.wait();
  }
}

}  // namespace strovant::runtime
