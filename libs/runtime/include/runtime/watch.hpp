// A watch: the latest value plus "it changed since you last looked".
//
// `Watch<T>` is the writing end and owns the value; receivers come from `subscribe` and each keeps its
// own last-seen version. Any number of `send`s between two looks count as one change, and the receiver
// then reads the newest value. A receiver starts having seen the value current at subscription. When the
// `Watch` is destroyed the channel closes: `changed` answers false once nothing new is left to see.
// A value-less signal is `Watch<std::monostate>` with `signal()`.
//
// Thread contract: `send` never blocks on receivers and may be called with other locks held; each
// receiver is used by one thread at a time; values are copied out, never referenced.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <variant>

#include "runtime/waker.hpp"

namespace strovant::runtime {

namespace detail {
template <typename T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  uint64_t version = 0;
  bool closed = false;
  WakerList wakers;
};
}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  // A copy of the current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
    return shared_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
  }
  // Blocks until a change not yet seen (marking it seen: true) or until the channel is closed with
  // nothing new (false), or the stop token fires (false).
  bool changed(std::stop_token stop = {}) {
    return wait_until_answered(*this, stop, [&]() -> std::optional<bool> {
      std::lock_guard lock(shared_->mutex);
      if (shared_->version != seen_) {
        seen_ = shared_->version;
        return true;
      }
      if (shared_->closed || stop.stop_requested()) return false;
      return std::nullopt;
    });
  }

  // A `WaitSet` source: ready on an unseen change (marked seen) or on close.
  bool wait_poll() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->version != seen_) {
      seen_ = shared_->version;
      return true;
    }
    return shared_->closed;
  }
  void wait_attach(Waker* waker) {
    std::lock_guard lock(shared_->mutex);
    shared_->wakers.attach(waker);
  }
  void wait_detach(Waker* waker) {
    std::lock_guard lock(shared_->mutex);
    shared_->wakers.detach(waker);
  }

  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }

 private:
  template <typename>
  friend class Watch;
  WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared, uint64_t seen)
      : shared_(std::move(shared)), seen_(seen) {}

  std::shared_ptr<detail::WatchShared<T>> shared_;
  uint64_t seen_;
};

template <typename T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : shared_(std::make_shared<detail::WatchShared<T>>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Watch() { close(); }

  // Replaces the value and wakes every receiver.
  void send(T value) {
    std::lock_guard lock(shared_->mutex);
    shared_->value = std::move(value);
    ++shared_->version;
    shared_->wakers.wake_all();
  }
  // A new version without a new value (for value-less signals).
  void signal() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->version;
    shared_->wakers.wake_all();
  }
  T borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(shared_->mutex);
    return WatchReceiver<T>(shared_, shared_->version);
  }

 private:
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wakers.wake_all();
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
};

}  // namespace strovant::runtime
