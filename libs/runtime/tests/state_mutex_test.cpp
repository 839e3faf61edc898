#include "runtime/state_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace strovant::runtime {
namespace {

struct Counters {
  int a = 0;
  int b = 0;
};

TEST(StateMutexTest, GuardGivesExclusiveAccess) {
  StateMutex<Counters> state("agent state mutex");
  constexpr int kRounds = 5000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto guard = state.lock();
          // Two fields changed in one hold never drift apart.
          ++guard->a;
          EXPECT_EQ(guard->a, guard->b + 1);
          ++guard->b;
        }
      });
    }
  }
  auto guard = state.lock();
  EXPECT_EQ(guard->a, 4 * kRounds);
  EXPECT_EQ((*guard).b, 4 * kRounds);
}

TEST(StateMutexTest, HolderLeavingByExceptionReleasesTheMutex) {
  StateMutex<Counters> state("agent state mutex");
  EXPECT_THROW(
      {
        auto guard = state.lock();
        guard->a = 1;
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  // Another thread gets the mutex, and sees what the failed holder left.
  std::jthread([&] { EXPECT_EQ(state.lock()->a, 1); }).join();
}

}  // namespace
}  // namespace strovant::runtime
