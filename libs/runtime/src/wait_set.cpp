/*
 * Waits on several sources at once and answers the index of a ready one, in the order they were
 * added. One waker on the stack is attached to the sources, then polling and blocking on the clock
 * alternate until a poll succeeds.
 */
#include "runtime/wait_set.hpp"

#include <algorithm>

namespace strovant::runtime {

std::size_t WaitSet::deadline(Instant at) {
  sources_.push_back(Source{
      .poll = [this, at] { return clock_.mono_now() >= at; },
      .attach = [this](Waker* waker) { clock_.attach(waker); },
      .detach = [this](Waker* waker) { clock_.detach(waker); },
      .deadline = at,
  });
  return sources_.size() - 1;
}

std::size_t WaitSet::stop(std::stop_token token) {
  Source source{.poll = [token] { return token.stop_requested(); }};
  source.stop = token;
  sources_.push_back(std::move(source));
  return sources_.size() - 1;
}

std::optional<std::size_t> WaitSet::poll() {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    // The lowest ready index wins, and later sources are not polled, so a poll that consumes a
    // change leaves theirs for the next wait.
    if (sources_[i].poll()) return i;
  }
  return std::nullopt;
}

std::size_t WaitSet::wait() {
  if (auto ready = poll()) return *ready;

  Waker waker;
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> callbacks;
  std::optional<Instant> earliest;
  for (Source& source : sources_) {
    if (source.attach) source.attach(&waker);
    if (source.stop) {
      callbacks.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
          *source.stop, std::function<void()>([&waker] { waker.wake(); })));
    }
    if (source.deadline) earliest = earliest ? std::min(*earliest, *source.deadline) : *source.deadline;
  }

  std::size_t found = 0;
  for (;;) {
    // Polling again after attaching catches a change that came between the first poll and the
    // attach.
    if (auto ready = poll()) {
      found = *ready;
      break;
    }
    clock_.block(waker, earliest);
  }

  // Destroying a stop callback waits for one running on another thread, so none touches `waker`
  // afterwards.
  callbacks.clear();
  for (Source& source : sources_) {
    if (source.detach) source.detach(&waker);
  }
  return found;
}

}  // namespace strovant::runtime
