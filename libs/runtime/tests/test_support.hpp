#pragma once

#include <thread>

namespace strovant::runtime::test_support {

// Yields until `condition` holds: lets another thread reach a known point without sleeping on a timer.
template <typename F>
void yield_until(F condition) {
  while (!condition()) std::this_thread::yield();
}

}  // namespace strovant::runtime::test_support
