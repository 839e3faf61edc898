// The state mutex: one blocking lock around one value, reached only through a guard.
//
// `lock` blocks until the value is free and answers a guard that reads and writes it; the guard releases
// the lock when it goes out of scope, also when its holder leaves by an exception. Such a failure ends that
// holder's work only: the next `lock` is served as usual. The value stays whole because holders change it
// only after the database commit the change depends on (an open transaction rolls back as its holder
// unwinds), never half-way through a change that can fail.
//
// Thread contract: any thread may lock; hold it only for synchronous work — never across a network wait,
// a `FairMutex` or any other wait that depends on another thread making progress.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace strovant::runtime {

template <typename T>
class StateMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)) {}
    Guard& operator=(Guard&&) = delete;
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class StateMutex;
    explicit Guard(StateMutex* owner) : owner_(owner), lock_(owner->mutex_) {}
    StateMutex* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  template <typename... Args>
  explicit StateMutex(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;

  Guard lock() { return Guard(this); }
  // The name diagnostics give the mutex ("agent state mutex").
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex mutex_;
  T value_;
};

}  // namespace strovant::runtime
