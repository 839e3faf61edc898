// A one-shot channel: one value, sent at most once, received at most once.
//
// `OneShot<T>::channel()` makes the pair. `Sender::send` consumes the sender; a sender destroyed without
// sending closes the channel, and the receiver sees `OneShotError::SenderDropped`. A value is handed out
// once: a receive after it answers `Taken`. `send` answers false when the receiver is already gone (the
// value is then dropped).
//
// Thread contract: the two ends may live on different threads; each end is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/waker.hpp"

namespace strovant::runtime {

enum class OneShotError {
  Empty,          // nothing yet (only from try_recv)
  SenderDropped,  // the sender went away without sending
  Taken,          // the value was already received
  Cancelled,      // the stop token fired first
};

template <typename T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    bool taken = false;
    WakerList wakers;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { release(); }

    bool send(T value) && {
      auto shared = std::move(shared_);
      if (!shared) return false;
      std::lock_guard lock(shared->mutex);
      shared->sender_gone = true;
      if (shared->receiver_gone) return false;
      shared->value = std::move(value);
      shared->wakers.wake_all();
      return true;
    }
    bool receiver_gone() const {
      if (!shared_) return true;
      std::lock_guard lock(shared_->mutex);
      return shared_->receiver_gone;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void release() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->sender_gone = true;
      shared_->wakers.wake_all();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
    }

    std::expected<T, OneShotError> try_recv() {
      std::lock_guard lock(shared_->mutex);
      return take_locked();
    }
    // Blocks until the value arrives or the sender is gone, or `stop` fires.
    std::expected<T, OneShotError> recv(std::stop_token stop = {}) {
      using Result = std::expected<T, OneShotError>;
      return wait_until_answered(*this, stop, [&]() -> std::optional<Result> {
        std::lock_guard lock(shared_->mutex);
        Result result = take_locked();
        if (result || result.error() != OneShotError::Empty) return result;
        if (stop.stop_requested()) return Result(std::unexpected(OneShotError::Cancelled));
        return std::nullopt;
      });
    }

    // A `WaitSet` source: ready once a value is there or the sender is gone; nothing is taken.
    bool wait_poll() {
      std::lock_guard lock(shared_->mutex);
      return shared_->value.has_value() || shared_->sender_gone || shared_->taken;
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
    friend class OneShot;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<T, OneShotError> take_locked() {
      if (shared_->value) {
        T value = std::move(*shared_->value);
        shared_->value.reset();
        shared_->taken = true;
        return value;
      }
      if (shared_->taken) return std::unexpected(OneShotError::Taken);
      if (shared_->sender_gone) return std::unexpected(OneShotError::SenderDropped);
      return std::unexpected(OneShotError::Empty);
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> channel() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace strovant::runtime
