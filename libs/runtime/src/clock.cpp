/*
 * Sleeping on a clock goes through a `WaitSet`: the set polls `mono_now`, attaches a waker to the
 * clock and calls `block` between polls. The real clock lets that block time out at the deadline.
 * The fake clock sleeps until `advance`, `set_wall` or `jump_wall` wakes the attached wakers, and
 * the set then polls again. One mutex guards the fake times and the waker list.
 */
#include "runtime/clock.hpp"

#include "base/invariant.hpp"
#include "runtime/wait_set.hpp"

namespace strovant::runtime {

bool Clock::sleep_until(Instant deadline, std::stop_token stop) {
  WaitSet set(*this);
  const std::size_t at = set.deadline(deadline);
  set.stop(stop);
  // The deadline is added before the stop source and so is polled first: a sleep whose deadline
  // has passed answers true even if stop was requested too.
  return set.wait() == at;
}

Instant Clock::deadline_at_wall(base::DateTime wall) const {
  const Instant now = mono_now();
  const int64_t ahead = wall.nanos_since(wall_now());
  // A wall time 5 s ahead gives now + 5 s; one already past gives now, so a sleep on it ends at
  // once.
  return ahead > 0 ? now + Duration(ahead) : now;
}

bool Clock::sleep_for(Duration duration, std::stop_token stop) {
  return sleep_until(mono_now() + duration, std::move(stop));
}

base::DateTime RealClock::wall_now() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // `floor` rounds down even before the epoch: -0.5 s becomes -1 s plus 500,000,000 ns, so the
  // nanosecond part is never negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const auto wall = base::DateTime::beijing_from_unix(seconds.count(), nanos.count());
  STROVANT_INVARIANT(wall.has_value(), "system clock within the calendar range");
  return *wall;
}

Instant RealClock::mono_now() const { return std::chrono::steady_clock::now(); }

void RealClock::block(Waker& waker, std::optional<Instant> deadline) {
  if (deadline) {
    waker.wait_until(*deadline);
  } else {
    waker.wait();
  }
}

FakeClock::FakeClock(base::DateTime wall) : wall_(wall), mono_(Instant{} + std::chrono::hours(1)) {}

base::DateTime FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Instant FakeClock::mono_now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

void FakeClock::attach(Waker* waker) {
  {
    std::lock_guard lock(mutex_);
    wakers_.attach(waker);
  }
  waiters_changed_.notify_all();
}

void FakeClock::detach(Waker* waker) {
  {
    std::lock_guard lock(mutex_);
    wakers_.detach(waker);
  }
  waiters_changed_.notify_all();
}

void FakeClock::block(Waker& waker, std::optional<Instant>) { waker.wait(); }

void FakeClock::advance(Duration by) {
  STROVANT_INVARIANT(by.count() >= 0, "a monotonic clock only moves forward");
  std::lock_guard lock(mutex_);
  mono_ += by;
  const auto wall = wall_.add_nanos(by.count());
  STROVANT_INVARIANT(wall.has_value(), "fake wall clock within the calendar range");
  wall_ = *wall;
  // Woken under `mutex_`, which `detach` also needs, so a waiter cannot leave and destroy its
  // waker during the walk.
  wakers_.wake_all();
}

void FakeClock::set_wall(base::DateTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
  wakers_.wake_all();
}

// `by` may be negative. Monotonic time stays put, so a woken deadline sleeper finds its deadline
// unchanged and blocks again.
void FakeClock::jump_wall(Duration by) {
  std::lock_guard lock(mutex_);
  const auto wall = wall_.add_nanos(by.count());
  STROVANT_INVARIANT(wall.has_value(), "fake wall clock within the calendar range");
  wall_ = *wall;
  wakers_.wake_all();
}

// Counts attachments, not threads: a `WaitSet` with two deadlines on this clock counts as 2.
std::size_t FakeClock::waiters() const {
  std::lock_guard lock(mutex_);
  return wakers_.size();
}

void FakeClock::wait_for_waiters(std::size_t count) const {
  std::unique_lock lock(mutex_);
  waiters_changed_.wait(lock, [&] { return wakers_.size() >= count; });
}

}  // namespace strovant::runtime
