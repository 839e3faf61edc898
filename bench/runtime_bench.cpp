// Costs of the thread runtime's primitives on their common paths: an uncontended lock round trip, a
// broadcast message through to one receiver, a watch write and read, and a fan-out of small jobs.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/blocking_pool.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/fair_mutex.hpp"
#include "runtime/task_group.hpp"
#include "runtime/watch.hpp"

namespace {

using namespace strovant::runtime;

void BM_FairMutexUncontended(benchmark::State& state) {
  FairMutex mutex;
  for (auto _ : state) {
    auto guard = mutex.lock();
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_FairMutexUncontended);

void BM_KeyedLockRoundTrip(benchmark::State& state) {
  KeyedFairMutex<int> locks;
  int key = 0;
  for (auto _ : state) {
    auto guard = locks.lock(key++ % 64);
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_KeyedLockRoundTrip);

void BM_BroadcastSendRecv(benchmark::State& state) {
  Broadcast<std::string> events;
  auto receiver = events.subscribe();
  const std::string message(64, 'x');
  for (auto _ : state) {
    events.send(message);
    auto got = receiver.try_recv();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_BroadcastSendRecv);

void BM_WatchSendChanged(benchmark::State& state) {
  Watch<int> ticks(0);
  auto receiver = ticks.subscribe();
  int i = 0;
  for (auto _ : state) {
    ticks.send(++i);
    benchmark::DoNotOptimize(receiver.changed());
  }
}
BENCHMARK(BM_WatchSendChanged);

void BM_TaskGroupFanOut(benchmark::State& state) {
  BlockingPool pool(4);
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TaskGroup group(&pool, 12);
    for (int i = 0; i < jobs; ++i) group.spawn([i] { return i * 2; });
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_TaskGroupFanOut)->Arg(100)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
