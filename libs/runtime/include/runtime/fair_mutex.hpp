// Locks for long work: held across network waits, served strictly in arrival order.
//
// `FairMutex` hands its lock to one holder at a time as a `FairMutex::Guard`; releasing the guard hands
// the lock straight to the longest waiter, so no late arrival can overtake a waiter. `try_lock` answers
// at once (for "busy" answers), `lock_or_cancel` gives up when its stop token fires and leaves the queue
// as if it had never joined.
//
// `KeyedFairMutex<K>` is a map of them, one per key, created on first use and erased as soon as no guard
// and no handle refers to it any more (a map over every symbol and period stays as small as the work in
// flight).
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

template <typename K>
class KeyedFairMutex {
 public:
  // Holds the key's lock and keeps its entry alive.
  class Guard {
   public:
    Guard(std::shared_ptr<FairMutex> mutex, FairMutex::Guard guard)
        : mutex_(std::move(mutex)), guard_(std::move(guard)) {}

   private:
    std::shared_ptr<FairMutex> mutex_;
    FairMutex::Guard guard_;  // declared last: released before the entry it belongs to is let go
  };

  KeyedFairMutex() : core_(std::make_shared<Core>()) {}
  KeyedFairMutex(const KeyedFairMutex&) = delete;
  KeyedFairMutex& operator=(const KeyedFairMutex&) = delete;

  // The key's lock, created when missing. The entry is erased when its last handle or guard goes.
  std::shared_ptr<FairMutex> get(const K& key) {
    std::lock_guard lock(core_->mutex);
    auto& slot = core_->entries[key];
    if (auto found = slot.lock()) return found;
    std::shared_ptr<FairMutex> made(new FairMutex, [core = core_, key](FairMutex* mutex) {
      delete mutex;
      std::lock_guard lock(core->mutex);
      // A later `get` may already have put a fresh lock under the key; that one stays.
      if (auto it = core->entries.find(key); it != core->entries.end() && it->second.expired()) {
        core->entries.erase(it);
      }
    });
    slot = made;
    return made;
  }

  Guard lock(const K& key) {
    auto mutex = get(key);
    auto guard = mutex->lock();
    return Guard(std::move(mutex), std::move(guard));
  }
  std::optional<Guard> try_lock(const K& key) {
    auto mutex = get(key);
    auto guard = mutex->try_lock();
    if (!guard) return std::nullopt;
    return Guard(std::move(mutex), std::move(*guard));
  }
  std::optional<Guard> lock_or_cancel(const K& key, std::stop_token stop) {
    auto mutex = get(key);
    auto guard = mutex->lock_or_cancel(std::move(stop));
    if (!guard) return std::nullopt;
    return Guard(std::move(mutex), std::move(*guard));
  }

  // Keys whose lock is still referred to.
  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->entries.size();
  }
  // Forgets every entry; holders keep the locks they have, later users of a key get a new one.
  void clear() {
    std::lock_guard lock(core_->mutex);
    core_->entries.clear();
  }

 private:
  // Shared with the deleters, so handles may outlive the map.
  struct Core {
    std::mutex mutex;
    std::map<K, std::weak_ptr<FairMutex>> entries;
  };
  std::shared_ptr<Core> core_;
};

}  // namespace strovant::runtime
