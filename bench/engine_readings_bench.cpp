// The engine's single-level readings: the MACD, the bar-by-bar observation replay and the stroke geometry.
//
// The replay runs at three lengths with a complexity fit, so its growth shows directly: it pushes one bar
// and re-reads the stages after every bar, and must stay close to linear.
#include <benchmark/benchmark.h>

#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/observe.hpp"
#include "testing/series_builder.hpp"

namespace {

using namespace aldergrim;

std::vector<AnalysisBar> walk(std::size_t n) {
  return testing::random_walk_bars(n, 20240102, 0.01);
}

void BM_MacdSeries(benchmark::State& state) {
  const std::vector<AnalysisBar> bars = walk(static_cast<std::size_t>(state.range(0)));
  std::vector<double> closes;
  for (const AnalysisBar& b : bars) closes.push_back(b.close);
  for (auto _ : state) {
    MacdSeries m = macd_series(closes, kMacdFast, kMacdSlow, kMacdSignal);
    benchmark::DoNotOptimize(m.hist.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MacdSeries)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same series one close at a time, as the replay grows it.
void BM_MacdStream(benchmark::State& state) {
  const std::vector<AnalysisBar> bars = walk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MacdStream stream;
    stream.reserve(bars.size());
    for (const AnalysisBar& b : bars) stream.push(b.close);
    benchmark::DoNotOptimize(stream.series().hist.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MacdStream)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ObserveBars(benchmark::State& state) {
  const std::vector<AnalysisBar> bars = walk(static_cast<std::size_t>(state.range(0)));
  std::size_t events = 0;
  for (auto _ : state) {
    std::vector<Observation> obs = observe_bars(bars, std::nullopt, 6);
    events = obs.size();
    benchmark::DoNotOptimize(obs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ObserveBars)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Complexity()->Unit(benchmark::kMillisecond);

// Pushing alone, to tell the replay's own cost from the analyzer's.
void BM_PushBars(benchmark::State& state) {
  const std::vector<AnalysisBar> bars = walk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Analyzer a;
    for (const AnalysisBar& b : bars) a.push_bar(b);
    benchmark::DoNotOptimize(a.strokes().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PushBars)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_StrokeGeometry(benchmark::State& state) {
  const std::vector<AnalysisBar> bars = walk(static_cast<std::size_t>(state.range(0)));
  Analyzer built;
  for (const AnalysisBar& b : bars) built.push_bar(b);
  for (auto _ : state) {
    state.PauseTiming();
    Analyzer copy = built;
    state.ResumeTiming();
    StructureGeometry g = stroke_geometry(std::move(copy));
    benchmark::DoNotOptimize(g.strokes.data());
  }
  state.counters["strokes"] = static_cast<double>(built.strokes().size());
}
BENCHMARK(BM_StrokeGeometry)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
