// The state mutex: one blocking lock around one value, reached only through a guard.
//
// `lock` blocks until the value is free and answers a guard that reads and writes it; the guard releases
// the lock when it goes out of scope. A holder that leaves by an exception poisons the mutex: the value may
// be half-changed, so the next `lock` stops the process with the mutex's name instead of handing it out.
//
// Thread contract: any thread may lock; hold it only for synchronous work — never across a network wait,
// a `FairMutex` or any other wait that depends on another thread making progress.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/invariant.hpp"

namespace strovant::runtime {

template <typename T>
class StateMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class StateMutex;
    explicit Guard(StateMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
    StateMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  template <typename... Args>
  explicit StateMutex(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;

  Guard lock() {
    Guard guard(this);
    STROVANT_INVARIANT(!poisoned_, name_.c_str());
    return guard;
  }

 private:
  std::string name_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace strovant::runtime
