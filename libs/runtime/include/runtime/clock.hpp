// Time as the runtime sees it: a Beijing wall clock and a monotonic clock, behind one interface so that
// loops can be driven by a `FakeClock` in tests instead of sleeping.
//
// The wall clock answers Beijing local time (`base::DateTime`, UTC + 8 h); it may jump (the user changes
// the system time, the test calls `set_wall`). The monotonic clock only moves forward and is what
// deadlines are measured on. `Instant` is a steady time point; a `FakeClock`'s instants start at an
// arbitrary fixed point and move only when the test advances them.
//
// Thread contract: every member may be called from any thread. Waiting on a deadline of a `FakeClock`
// blocks until some other thread advances the clock past it (or the stop token fires); nothing in a
// `FakeClock` ever consults real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/date_time.hpp"
#include "runtime/waker.hpp"

namespace strovant::runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  // Beijing wall-clock time now.
  virtual base::DateTime wall_now() const = 0;
  // Monotonic time now.
  virtual Instant mono_now() const = 0;

  // Deadline waiting, for `WaitSet`: while attached, the waker is woken whenever this clock's time moves
  // (a fake clock) so the waiter can re-check its deadline.
  virtual void attach(Waker* waker) = 0;
  virtual void detach(Waker* waker) = 0;
  // Blocks on `waker` until it is woken or, when given, `deadline` of this clock's monotonic time has
  // passed in real terms (a real clock) — a fake clock relies on the wake from `advance` alone.
  virtual void block(Waker& waker, std::optional<Instant> deadline) = 0;

  // The monotonic instant at which the wall clock, if it does not jump, shows `wall`: now for a wall time
  // already passed. Loops plan on wall time and sleep on monotonic time through this.
  Instant deadline_at_wall(base::DateTime wall) const;

  // Sleeps until `deadline` (at once when it has passed). False when `stop` fired first.
  bool sleep_until(Instant deadline, std::stop_token stop = {});
  bool sleep_for(Duration duration, std::stop_token stop = {});
};

// The system clocks. Deadlines are real steady time points.
class RealClock final : public Clock {
 public:
  base::DateTime wall_now() const override;
  Instant mono_now() const override;
  void attach(Waker*) override {}
  void detach(Waker*) override {}
  void block(Waker& waker, std::optional<Instant> deadline) override;
};

// A clock the test drives. Starts at `wall` (Beijing time) with monotonic time at a fixed instant.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(base::DateTime wall);

  base::DateTime wall_now() const override;
  Instant mono_now() const override;
  void attach(Waker* waker) override;
  void detach(Waker* waker) override;
  void block(Waker& waker, std::optional<Instant> deadline) override;

  // Moves both clocks forward by `by` (not negative) and wakes every waiter.
  void advance(Duration by);
  // Sets the wall clock alone (a jump, backwards or forwards); monotonic time does not move.
  void set_wall(base::DateTime wall);
  // Shifts the wall clock alone by a signed amount.
  void jump_wall(Duration by);

  // How many waiters are blocked on this clock right now.
  std::size_t waiters() const;
  // Blocks until at least `count` waiters are blocked on this clock, so a test can advance only once the
  // thread under test is really asleep.
  void wait_for_waiters(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  base::DateTime wall_;
  Instant mono_;
  WakerList wakers_;
};

}  // namespace strovant::runtime
