// push_bar throughput: bars per second through a fresh Analyzer.
//
//   RandomWalk       100,000 bars of a random walk
//   LongInclusion    100,000 bars, half of them in runs of 1,000 bars that fold into one merged bar,
//                    so each run works at the 101-member cap
//   FormingBars      the random walk with every bar pushed twice: first a provisional version with the
//                    same date-time, then the final one, as a live feed does (items = final bars)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "aldergrim/analyzer.hpp"
#include "testing/series_builder.hpp"

namespace {

using aldergrim::AnalysisBar;
using aldergrim::Analyzer;

constexpr std::size_t kBars = 100'000;

void push_all(benchmark::State& state, const std::vector<AnalysisBar>& bars) {
  std::size_t strokes = 0;
  for (auto _ : state) {
    auto a = std::make_unique<Analyzer>();
    for (const AnalysisBar& bar : bars) a->push_bar(bar);
    strokes = a->strokes().size();
    benchmark::DoNotOptimize(strokes);
    // Tearing down 100,000 bars' worth of strokes is not part of pushing them.
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bars.size()));
  state.counters["strokes"] = static_cast<double>(strokes);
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
    if (!probe.pending().empty()) most = std::max(most, probe.pending().back()->members.size());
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

}  // namespace

BENCHMARK_MAIN();
