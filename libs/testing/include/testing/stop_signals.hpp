// How the fake services' programs wait to be stopped: SIGINT and SIGTERM are blocked before any thread
// starts (so every thread inherits the mask and only the final wait sees them), then the main thread
// waits for one of them.
#pragma once

#include <signal.h>

namespace strovant::testing {

inline sigset_t block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

inline void wait_for_stop_signal(const sigset_t& stop) {
  int received = 0;
  sigwait(&stop, &received);
}

}  // namespace strovant::testing
