// A bounded broadcast channel: every receiver gets its own copy of every message, as long as it keeps up.
//
// `Broadcast<T>` is the sending end; it keeps the newest `capacity` messages (1024 by default).
// Receivers come from `subscribe` and start with the next message sent. A receiver that falls more than
// `capacity` messages behind loses the oldest ones: its next receive answers `Lagged` with the number it
// missed, and the receive after that continues with the oldest message still kept. A send that finds no
// receiver drops the message. When the `Broadcast` is destroyed the channel closes; receivers first drain
// what is kept, then get `Closed`.
//
// Thread contract: `send` never blocks and never fails, and may be called with other locks held; each
// receiver is used by one thread at a time; messages are copied to each receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "runtime/waker.hpp"

namespace strovant::runtime {

struct RecvError {
  enum class Kind { Lagged, Closed, Empty, Cancelled };
  Kind kind;
  uint64_t missed = 0;  // Lagged: how many messages this receiver lost

  friend bool operator==(const RecvError&, const RecvError&) = default;
};

inline constexpr std::size_t kBroadcastCapacity = 1024;

namespace detail {
template <typename T>
struct BroadcastShared {
  explicit BroadcastShared(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> kept;       // kept.front() has sequence number `next - kept.size()`
  uint64_t next = 0;        // sequence number of the next message sent
  std::size_t receivers = 0;
  bool closed = false;
  WakerList wakers;
};
}  // namespace detail

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), position_(other.position_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    --shared_->receivers;
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Blocks until a message, a lag report or the close, or until `stop` fires.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    using Result = std::expected<T, RecvError>;
    return wait_until_answered(*this, stop, [&]() -> std::optional<Result> {
      std::lock_guard lock(shared_->mutex);
      Result result = take_locked();
      if (result || result.error().kind != RecvError::Kind::Empty) return result;
      if (stop.stop_requested()) return Result(std::unexpected(RecvError{RecvError::Kind::Cancelled}));
      return std::nullopt;
    });
  }

  // A `WaitSet` source: ready when a receive would not answer Empty; nothing is taken.
  bool wait_poll() {
    std::lock_guard lock(shared_->mutex);
    return position_ != shared_->next || shared_->closed;
  }
  void wait_attach(Waker* waker) {
    std::lock_guard lock(shared_->mutex);
    shared_->wakers.attach(waker);
  }
  void wait_detach(Waker* waker) {
    std::lock_guard lock(shared_->mutex);
    shared_->wakers.detach(waker);
  }

 private:
  template <typename>
  friend class Broadcast;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastShared<T>> shared, uint64_t position)
      : shared_(std::move(shared)), position_(position) {}

  std::expected<T, RecvError> take_locked() {
    auto& s = *shared_;
    const uint64_t oldest = s.next - s.kept.size();
    if (position_ < oldest) {
      const uint64_t missed = oldest - position_;
      position_ = oldest;
      return std::unexpected(RecvError{RecvError::Kind::Lagged, missed});
    }
    if (position_ == s.next) {
      return std::unexpected(RecvError{s.closed ? RecvError::Kind::Closed : RecvError::Kind::Empty});
    }
    T copy = s.kept[static_cast<std::size_t>(position_ - oldest)];
    ++position_;
    return copy;
  }

  std::shared_ptr<detail::BroadcastShared<T>> shared_;
  uint64_t position_;
};

template <typename T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity = kBroadcastCapacity)
      : shared_(std::make_shared<detail::BroadcastShared<T>>(capacity == 0 ? 1 : capacity)) {}
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast&&) = delete;
  ~Broadcast() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wakers.wake_all();
  }

  // Sends to every current receiver; answers how many there were (0: the message was dropped).
  std::size_t send(T message) {
    auto& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (s.receivers == 0) return 0;
    s.kept.push_back(std::move(message));
    if (s.kept.size() > s.capacity) s.kept.pop_front();
    ++s.next;
    s.wakers.wake_all();
    return s.receivers;
  }

  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    return BroadcastReceiver<T>(shared_, shared_->next);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  std::shared_ptr<detail::BroadcastShared<T>> shared_;
};

}  // namespace strovant::runtime
