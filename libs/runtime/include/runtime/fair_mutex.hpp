// Locks for long work: held across network waits, served strictly in arrival order.
//
// `FairMutex` hands its lock to one holder at a time as a `FairMutex::Guard`; releasing the guard hands
// the lock straight to the longest waiter, so no late arrival can overtake a waiter. `try_lock` answers
// at once (for "busy" answers), `lock_or_cancel` gives up when its stop token fires and leaves the queue
// as if it had never joined.
//
// `FairLocked<V>` is a fair lock together with the value it guards. `KeyedFairMutex<K, V>` is a map of
// them, one per key, created on first use and kept until the map is cleared (the per-(symbol, period)
// history locks, each guarding how far its history is known to be synchronised).
//
// Thread contract: any thread may lock; a guard may be released on another thread than the one that took
// it. Ordering rule for callers: these locks are taken before the state mutex, never while holding it.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "runtime/waker.hpp"

namespace strovant::runtime {

class FairMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    // Releases early.
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class FairMutex;
    explicit Guard(FairMutex* mutex) : mutex_(mutex) {}
    FairMutex* mutex_;
  };

  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  Guard lock();
  std::optional<Guard> try_lock();
  std::optional<Guard> lock_or_cancel(std::stop_token stop);

  bool is_locked() const;
  // Waiters queued behind the holder.
  std::size_t queued() const;

 private:
  struct Waiter {
    Waker waker;
    bool granted = false;
  };
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::list<Waiter*> queue_;
};

// A value reached only through a held `FairMutex`: the lock and what it guards, as one object.
template <typename V>
class FairLocked {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    V& operator*() { return owner_->value_; }
    V* operator->() { return &owner_->value_; }
    // Releases early; the guard must not be used afterwards.
    void release() { guard_.release(); }

   private:
    friend class FairLocked;
    Guard(FairLocked* owner, FairMutex::Guard guard) : owner_(owner), guard_(std::move(guard)) {}
    FairLocked* owner_;
    FairMutex::Guard guard_;
  };

  template <typename... Args>
  explicit FairLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  FairLocked(const FairLocked&) = delete;
  FairLocked& operator=(const FairLocked&) = delete;

  Guard lock() { return Guard(this, mutex_.lock()); }
  std::optional<Guard> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Guard(this, std::move(*guard));
  }
  std::optional<Guard> lock_or_cancel(std::stop_token stop) {
    auto guard = mutex_.lock_or_cancel(std::move(stop));
    if (!guard) return std::nullopt;
    return Guard(this, std::move(*guard));
  }
  bool is_locked() const { return mutex_.is_locked(); }

 private:
  FairMutex mutex_;
  V value_;  // guarded by mutex_
};

// A map of fair locks, one per key, each guarding a `V`. An entry is created on first use and stays,
// with its value, until `clear`: a key's lock is the same object for every user in between, so a holder
// can tell afterwards whether the map still names its lock (`find(key) == held`) or was cleared
// meanwhile. Holders keep the locks they have across a clear; later users of a key get a new one.
template <typename K, typename V = std::monostate>
class KeyedFairMutex {
 public:
  using Entry = FairLocked<V>;

  // Holds the key's lock and keeps the entry alive.
  class Guard {
   public:
    Guard(std::shared_ptr<Entry> entry, typename Entry::Guard guard)
        : entry_(std::move(entry)), guard_(std::move(guard)) {}
    V& operator*() { return *guard_; }
    V* operator->() { return &*guard_; }
    const std::shared_ptr<Entry>& entry() const { return entry_; }

   private:
    std::shared_ptr<Entry> entry_;
    typename Entry::Guard guard_;  // declared last: released before the entry it belongs to is let go
  };

  KeyedFairMutex() = default;
  KeyedFairMutex(const KeyedFairMutex&) = delete;
  KeyedFairMutex& operator=(const KeyedFairMutex&) = delete;

  // The key's lock, created (with a default `V`) when missing.
  std::shared_ptr<Entry> get(const K& key) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    return slot;
  }
  // The key's lock when the map has one; never creates.
  std::shared_ptr<Entry> find(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  Guard lock(const K& key) {
    auto entry = get(key);
    auto guard = entry->lock();
    return Guard(std::move(entry), std::move(guard));
  }
  std::optional<Guard> try_lock(const K& key) {
    auto entry = get(key);
    auto guard = entry->try_lock();
    if (!guard) return std::nullopt;
    return Guard(std::move(entry), std::move(*guard));
  }
  std::optional<Guard> lock_or_cancel(const K& key, std::stop_token stop) {
    auto entry = get(key);
    auto guard = entry->lock_or_cancel(std::move(stop));
    if (!guard) return std::nullopt;
    return Guard(std::move(entry), std::move(*guard));
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // Forgets every entry.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<K, std::shared_ptr<Entry>> entries_;  // guarded by mutex_; values never null
};

}  // namespace strovant::runtime
