// push_bar throughput: bars per second through a fresh Analyzer.
//
//   RandomWalk       100,000 bars of a random walk
//   LongInclusion    100,000 bars, half of them in runs of 1,000 bars that fold into one merged bar,
//                    so each run works at the 101-member cap
//   FormingBars      the random walk with every bar pushed twice: first a provisional version with the
//                    same date-time, then the final one, as a live feed does (items = final bars)
//   RisingRun/0      20,000 strictly rising bars (each a higher high and a higher low): no fractal, no
//                    stroke, the pending window grows with every push
//   RisingRun/1      the same run after a few zigzag strokes, so that each push extends the last up stroke
//   Heap             200,000 bars of the random walk once, counted by the allocator below: heap blocks
//                    taken per push once the Analyzer has grown (the second half of the bars), and the
//                    most heap bytes live at once, per bar; a long series keeps its long lists (raw and
//                    merged bars, the stroke lists' large chunks) in memory mappings the allocator does not
//                    see, so the mappings' final size (which only grows during the run) is added, making
//                    the figure an upper bound; the mappings kept from the benchmarks before are let go
//                    of first, so that the figure is this Analyzer's own whatever ran before it
//
// Every benchmark also reports `allocs_per_bar`: heap blocks taken per pushed bar over the timed runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/page_list.hpp"
#include "testing/series_builder.hpp"

// The counting allocator: every operator new of the program goes through here. Each block carries its
// size in a header so that the bytes live can be followed; the counts are relaxed atomics, cheap enough
// not to hide the Analyzer's own cost.
namespace heap {

std::atomic<std::size_t> blocks{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* take(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  blocks.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void give(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace heap

void* operator new(std::size_t n) {
  return heap::take(n);
}
void* operator new[](std::size_t n) {
  return heap::take(n);
}
void operator delete(void* p) noexcept {
  heap::give(p);
}
void operator delete[](void* p) noexcept {
  heap::give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  heap::give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  heap::give(p);
}

namespace {

using aldergrim::AnalysisBar;
using aldergrim::Analyzer;

constexpr std::size_t kBars = 100'000;

void push_all(benchmark::State& state, const std::vector<AnalysisBar>& bars) {
  std::size_t strokes = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const std::size_t before = heap::blocks.load();
    auto a = std::make_unique<Analyzer>();
    for (const AnalysisBar& bar : bars) a->push_bar(bar);
    strokes = a->strokes().size();
    benchmark::DoNotOptimize(strokes);
    blocks += heap::blocks.load() - before;
    // Tearing down 100,000 bars' worth of strokes is not part of pushing them.
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bars.size()));
  state.counters["strokes"] = static_cast<double>(strokes);
  state.counters["allocs_per_bar"] =
      static_cast<double>(blocks) / static_cast<double>(state.iterations() * bars.size());
}

void BM_PushBarRandomWalk(benchmark::State& state) {
  push_all(state, aldergrim::testing::random_walk_bars(kBars, 42));
}
BENCHMARK(BM_PushBarRandomWalk)->Unit(benchmark::kMillisecond);

void BM_PushBarLongInclusion(benchmark::State& state) {
  const auto bars = aldergrim::testing::inclusion_run_bars(kBars, 1000, 42);
  // Shows that the runs do reach the cap: the most members any pending merged bar held.
  std::size_t most = 0;
  Analyzer probe;
  for (const AnalysisBar& bar : bars) {
    probe.push_bar(bar);
    if (!probe.pending().empty()) most = std::max(most, probe.store().members(probe.pending().back()).size());
  }
  push_all(state, bars);
  state.counters["max_members"] = static_cast<double>(most);
}
BENCHMARK(BM_PushBarLongInclusion)->Unit(benchmark::kMillisecond);

void BM_PushBarFormingBars(benchmark::State& state) {
  const auto bars = aldergrim::testing::random_walk_bars(kBars, 42);
  std::vector<AnalysisBar> provisional = bars;
  for (std::size_t i = 1; i < provisional.size(); ++i) {
    // Opened at the previous close and not yet gone far.
    AnalysisBar& p = provisional[i];
    const double open = bars[i - 1].close;
    p.high = std::max(open, p.close) + (p.high - std::max(open, p.close)) * 0.5;
    p.low = std::min(open, p.close) - (std::min(open, p.close) - p.low) * 0.5;
  }
  for (auto _ : state) {
    auto a = std::make_unique<Analyzer>();
    for (std::size_t i = 0; i < bars.size(); ++i) {
      a->push_bar(provisional[i]);
      a->push_bar(bars[i]);
    }
    benchmark::DoNotOptimize(a->strokes().size());
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bars.size()));
}
BENCHMARK(BM_PushBarFormingBars)->Unit(benchmark::kMillisecond);

void BM_PushBarRisingRun(benchmark::State& state) {
  constexpr std::size_t kRun = 20'000;
  aldergrim::testing::SeriesOptions options;
  std::vector<AnalysisBar> bars;
  if (state.range(0) == 1) bars = aldergrim::testing::zigzag({10, 20, 14, 26}, 6, options).bars;
  const double from = bars.empty() ? 10.0 : bars.back().low;
  for (std::size_t i = 0; i < kRun; ++i) {
    const double low = from + 0.01 * static_cast<double>(i + 1);
    bars.push_back(AnalysisBar{.high = low + 0.5,
                               .low = low,
                               .close = low + 0.25,
                               .volume = 1000,
                               .dt = aldergrim::testing::bar_time(bars.size(), options)});
  }
  push_all(state, bars);
}
BENCHMARK(BM_PushBarRisingRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PushBarHeap(benchmark::State& state) {
  constexpr std::size_t kHeapBars = 200'000;
  const auto bars = aldergrim::testing::random_walk_bars(kHeapBars, 42);
  double steady = 0;
  double peak_per_bar = 0;
  for (auto _ : state) {
    state.PauseTiming();
    aldergrim::detail::drop_kept_pages();
    state.ResumeTiming();
    const std::size_t base = heap::live.load();
    heap::peak.store(base);
    auto a = std::make_unique<Analyzer>();
    for (std::size_t i = 0; i < kHeapBars / 2; ++i) a->push_bar(bars[i]);
    const std::size_t half = heap::blocks.load();
    for (std::size_t i = kHeapBars / 2; i < kHeapBars; ++i) a->push_bar(bars[i]);
    steady = static_cast<double>(heap::blocks.load() - half) / static_cast<double>(kHeapBars / 2);
    const std::size_t mapped = a->mapped_bytes();
    peak_per_bar = static_cast<double>(heap::peak.load() - base + mapped) / static_cast<double>(kHeapBars);
    benchmark::DoNotOptimize(a->strokes().size());
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHeapBars));
  state.counters["steady_allocs_per_bar"] = steady;
  state.counters["peak_heap_bytes_per_bar"] = peak_per_bar;
}
BENCHMARK(BM_PushBarHeap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
