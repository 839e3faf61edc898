// Waiting for the first of several things: a deadline, a watch change, a stored permit, a one-shot value,
// a stop request.
//
// Build a `WaitSet` on the stack, add the sources (each `add` answers the source's index), then `wait`:
// it answers the index of the first source found ready. Sources are checked in the order they were added,
// so when several are ready together the earliest added wins; callers that must not starve a source add
// it first. Readiness is consumed the way the source's own wait would consume it: a watch change marks the
// value seen, a permit is taken, a deadline or a stop request simply holds. A one-shot is ready once its
// value arrived or its sender is gone; the value itself stays in the receiver for `try_recv`.
//
// Any type with `bool wait_poll()`, `void wait_attach(Waker*)` and `void wait_detach(Waker*)` is a source
// (`WatchReceiver`, `Notify`, `OneShotReceiver` are). The sources and the clock must outlive the wait.
//
// Thread contract: one thread uses a `WaitSet`; the sources may be signalled from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/waker.hpp"

namespace strovant::runtime {

template <typename S>
concept Waitable = requires(S& source, Waker* waker) {
  { source.wait_poll() } -> std::same_as<bool>;
  source.wait_attach(waker);
  source.wait_detach(waker);
};

class WaitSet {
 public:
  // Deadlines are measured on `clock`; a set without deadlines may still be given one.
  explicit WaitSet(Clock& clock) : clock_(clock) {}
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  std::size_t deadline(Instant at);
  std::size_t stop(std::stop_token token);

  template <Waitable S>
  std::size_t add(S& source) {
    sources_.push_back(Source{
        .poll = [&source] { return source.wait_poll(); },
        .attach = [&source](Waker* waker) { source.wait_attach(waker); },
        .detach = [&source](Waker* waker) { source.wait_detach(waker); },
    });
    return sources_.size() - 1;
  }

  // Blocks until a source is ready and answers its index. A set with no source that can ever become
  // ready blocks for ever, as its parts would.
  std::size_t wait();
  // The index of a source ready now, without blocking.
  std::optional<std::size_t> poll();

 private:
  struct Source {
    std::function<bool()> poll;
    std::function<void(Waker*)> attach;
    std::function<void(Waker*)> detach;
    std::optional<Instant> deadline;
    std::optional<std::stop_token> stop;
  };

  Clock& clock_;
  std::vector<Source> sources_;
};

}  // namespace strovant::runtime
