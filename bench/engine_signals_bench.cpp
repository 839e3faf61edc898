// Signal detection over a chain of levels, the engine's heaviest call.
//
//   Replay/20, Replay/60   [30m, 5m, 1m] replayed bar by bar over the whole 1m history: 20 or 60 trading days
//                          of 240 one-minute bars (4,800 or 14,400 steps); 5m holds the last 60 days, 30m the
//                          last 120 (items = 1m bars, so the per-item time shows how a step's cost grows with
//                          the finest level's length)
//   Plain                  [1w, 1d, 30m] once over every bar: 30m for the last 250 days (2,000 bars), 1d for
//                          1,000 days, 1w for 200 weeks
//
// Every level aggregates the one below it (high the highest high, low the lowest low, close the last close,
// volume the sum, labelled with the last finer bar), as the vendor's bars do.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "aldergrim/signal_observe.hpp"
#include "testing/multi_level.hpp"

namespace {

using aldergrim::AnalysisBar;
using aldergrim::DateTime;
using strovant::base::Date;

// Session minutes of a trading day: 09:31 .. 11:30 and 13:01 .. 15:00.
DateTime session_minute(std::size_t day, std::size_t minute) {
  const Date date = *Date::from_ymd(2023, 1, 2)->add_days(static_cast<int64_t>(day));
  const int64_t of_day = minute < 120 ? 9 * 60 + 31 + static_cast<int64_t>(minute)
                                      : 13 * 60 + 1 + static_cast<int64_t>(minute - 120);
  return *DateTime::from_hms(date, of_day / 60, of_day % 60, 0);
}

// A one-minute random walk over `days` trading days.
std::vector<AnalysisBar> minute_bars(std::size_t days, uint64_t seed) {
  std::vector<AnalysisBar> bars = aldergrim::testing::fine_walk_bars(days * 240, seed, 0.002);
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i].dt = session_minute(i / 240, i % 240);
  return bars;
}

std::vector<AnalysisBar> last(const std::vector<AnalysisBar>& bars, std::size_t n) {
  return {bars.end() - static_cast<std::ptrdiff_t>(std::min(n, bars.size())), bars.end()};
}

void BM_Replay(benchmark::State& state) {
  const std::size_t days = static_cast<std::size_t>(state.range(0));
  const std::vector<AnalysisBar> m1 = minute_bars(120, 7);
  const std::vector<AnalysisBar> m5 = aldergrim::testing::aggregate_bars(m1, 5);
  const std::vector<AnalysisBar> m30 = aldergrim::testing::aggregate_bars(m5, 6);
  const std::vector<std::vector<AnalysisBar>> levels = {m30, last(m5, 60 * 48), last(m1, days * 240)};
  std::size_t events = 0;
  for (auto _ : state) {
    const aldergrim::SignalSet s = aldergrim::detect_level_signals(levels, levels.back().front().dt);
    events = s.events->size();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * levels.back().size()));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Replay)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_Plain(benchmark::State& state) {
  // 30m bars of 1,000 days, eight a day (the last at 15:00), as a walk of its own.
  std::vector<AnalysisBar> m30 = aldergrim::testing::fine_walk_bars(1000 * 8, 11, 0.006);
  for (std::size_t i = 0; i < m30.size(); ++i) m30[i].dt = session_minute(i / 8, (i % 8 + 1) * 30 - 1);
  const std::vector<AnalysisBar> d1 = aldergrim::testing::aggregate_bars(m30, 8);
  const std::vector<AnalysisBar> w1 = aldergrim::testing::aggregate_bars(d1, 5);
  const std::vector<std::vector<AnalysisBar>> levels = {w1, d1, last(m30, 2000)};
  for (auto _ : state) {
    const aldergrim::SignalSet s = aldergrim::detect_level_signals(levels);
    benchmark::DoNotOptimize(s.middle_last_low);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (w1.size() + d1.size() + levels[2].size())));
}
BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
