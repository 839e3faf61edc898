/*
 * Builds bar series for several periods out of one fine series. `fine_walk_bars` makes a seeded
 * finest history, and `level_chain` passes a history level by level through `aggregate_bars`, so
 * each coarser bar agrees with the finer bars under it. Trimming to length is done on copies,
 * after aggregation.
 */
#include "testing/multi_level.hpp"

#include <algorithm>
#include <stdexcept>

#include "testing/series_builder.hpp"

namespace aldergrim::testing {

std::vector<AnalysisBar> aggregate_bars(std::span<const AnalysisBar> finer, std::size_t per_parent) {
  // A group size of 0 would divide by zero in the reserve and never advance the loop.
  if (per_parent == 0) throw std::invalid_argument("per_parent must be positive");
  std::vector<AnalysisBar> out;
  out.reserve(finer.size() / per_parent + 1);
  for (std::size_t i = 0; i < finer.size(); i += per_parent) {
    const std::size_t end = std::min(finer.size(), i + per_parent);
    AnalysisBar bar = finer[i];
    // The loop below visits the first bar again, so its volume would otherwise count twice. Ten
    // bars at 4 per parent form groups 0 to 3, 4 to 7 and 8 to 9.
    bar.volume = 0;
    for (std::size_t j = i; j < end; ++j) {
      bar.high = std::max(bar.high, finer[j].high);
      bar.low = std::min(bar.low, finer[j].low);
      bar.volume += finer[j].volume;
    }
    bar.close = finer[end - 1].close;
    bar.dt = finer[end - 1].dt;
    out.push_back(bar);
  }
  return out;
}

std::vector<AnalysisBar> fine_walk_bars(std::size_t count, uint64_t seed, double step) {
  SeriesRandom rng(seed);
  std::vector<AnalysisBar> bars;
  bars.reserve(count);
  double price = 100;
  for (std::size_t i = 0; i < count; ++i) {
    const double open = price;
    const double close = open * (1 + rng.uniform(-step, step));
    const double high = std::max(open, close) * (1 + rng.uniform(0, step / 4));
    const double low = std::min(open, close) * (1 - rng.uniform(0, step / 4));
    price = close;
    bars.push_back({.high = high,
                    .low = low,
                    .close = close,
                    .volume = static_cast<double>(1000 + rng.below(9000)),
                    .dt = bar_time(i)});
  }
  return bars;
}

std::vector<std::vector<AnalysisBar>> level_chain(std::span<const AnalysisBar> finest,
                                                  std::span<const ChainLevel> levels) {
  std::vector<std::vector<AnalysisBar>> out;
  std::vector<AnalysisBar> full(finest.begin(), finest.end());
  for (const ChainLevel& level : levels) {
    if (level.per_finer > 1) full = aggregate_bars(full, level.per_finer);
    // Clamped so that a `keep` beyond the history takes all of it. `full` itself stays uncut, so
    // the next level's groups still start at the first bar.
    const std::size_t keep = std::min(level.keep, full.size());
    out.emplace_back(full.end() - static_cast<std::ptrdiff_t>(keep), full.end());
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace aldergrim::testing
