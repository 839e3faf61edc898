// The multi-level reading of one security on its five periods, at the history lengths the market cache
// holds: 1w 500 bars, 1d 2,500, and 1,600 each of 30m, 5m and 1m. The periods are aggregated from one
// minute walk, so every coarser bar is made of the finer bars below it, as the vendor's are.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "testing/multi_level.hpp"

namespace {

using aldergrim::LevelInput;
namespace testing = aldergrim::testing;

// 2,500 trading days of 240 minutes cover the daily and weekly history.
std::vector<LevelInput> five_periods() {
  const std::vector<aldergrim::AnalysisBar> minutes = testing::fine_walk_bars(2'500 * 240, 20240102, 0.002);
  const testing::ChainLevel chain[] = {
      {.per_finer = 1, .keep = 1'600},  // 1m
      {.per_finer = 5, .keep = 1'600},  // 5m
      {.per_finer = 6, .keep = 1'600},  // 30m
      {.per_finer = 8, .keep = 2'500},  // 1d
      {.per_finer = 5, .keep = 500},    // 1w
  };
  const auto bars = testing::level_chain(minutes, chain);
  const char* names[] = {"1w", "1d", "30m", "5m", "1m"};
  std::vector<LevelInput> inputs;
  for (std::size_t i = 0; i < bars.size(); ++i) inputs.push_back({names[i], bars[i]});
  return inputs;
}

void BM_AnalyzeLevelsFivePeriods(benchmark::State& state) {
  const std::vector<LevelInput> inputs = five_periods();
  std::size_t strokes = 0;
  for (auto _ : state) {
    auto result = aldergrim::analyze_levels(inputs);
    if (!result) std::abort();
    strokes = 0;
    for (const auto& level : *result) strokes += level.strokes.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["window_strokes"] = static_cast<double>(strokes);
}
BENCHMARK(BM_AnalyzeLevelsFivePeriods)->Unit(benchmark::kMillisecond);

// One level alone (the daily history), to tell the per-level structure from the parent-child work.
void BM_AnalyzeLevelsDailyAlone(benchmark::State& state) {
  const std::vector<LevelInput> inputs = {five_periods()[1]};
  for (auto _ : state) {
    auto result = aldergrim::analyze_levels(inputs);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AnalyzeLevelsDailyAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
