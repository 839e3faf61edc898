// Deterministic bar series for engine tests and benchmarks.
//
// `zigzag` draws straight legs between turning prices. Along a leg every bar has a higher high and a
// higher low than the one before it (or a lower high and a lower low), so no bar includes its neighbour
// and each turn is a clean top or bottom fractal on the bar that holds the turning price (a top's high,
// a bottom's low). With at least 4 bars per leg every leg meets the stroke search's span and gap rules,
// so pushing `bars` into an Analyzer commits exactly `strokes`: one per leg, from turning bar to turning
// bar, with the turning prices as start and end.
//
//   using namespace aldergrim::testing;
//   Series s = zigzag({10, 20, 14, 26}, 5);          // Up 10->20, Down 20->14, Up 14->26
//   Analyzer a;
//   for (const AnalysisBar& bar : s.bars) a.push_bar(bar);
//   // a.strokes() now matches s.strokes; s.turn_bars[i] is the index of turn i in s.bars.
//
// One lead-in bar comes before the first turn so that it is a fractal; `tail` bars (1 by default) follow
// the last turn heading back, which confirms the last leg's end fractal. With a tail of 0 the last leg is
// not committed and is left out of `strokes`. Turns must alternate (up, down, up, ...) and each leg must
// rise or fall by more than twice `half_range`; `zigzag` throws std::invalid_argument otherwise.
//
// Bars are `step_seconds` apart from `start`; the other builders (`bars_from_ranges`, `random_walk_bars`,
// `inclusion_run_bars`) use the same clock, so series can be laid out side by side. Everything here is
// deterministic: the same arguments give the same bars on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim::testing {

DateTime default_series_start();  // 2024-01-02T09:31:00

struct SeriesOptions {
  DateTime start = default_series_start();
  int64_t step_seconds = 60;
  double half_range = 0.25;  // zigzag: half the height of every bar
  std::size_t tail = 1;      // zigzag: bars after the last turn
};

// The date-time of the bar at `index`.
DateTime bar_time(std::size_t index, const SeriesOptions& options = {});

struct Range {
  double high = 0;
  double low = 0;
};

// Consecutive bars with the given highs and lows, the close halfway between, volume 1000.
std::vector<AnalysisBar> bars_from_ranges(const std::vector<Range>& ranges,
                                          const SeriesOptions& options = {});

// A store and a window of merged bars in it, to feed fractal and stroke searches directly.
struct StoreWindow {
  BarStore store;
  std::vector<MergedId> ids;
};

// Every bar as a merged bar of its own.
StoreWindow window_of(const std::vector<AnalysisBar>& bars);

struct KnownStroke {
  Direction direction = Direction::Up;
  ExtremePoint start;
  ExtremePoint end;
};

struct Series {
  std::vector<AnalysisBar> bars;
  std::vector<std::size_t> turn_bars;  // index in `bars` of each turning bar
  std::vector<KnownStroke> strokes;    // what an Analyzer commits after all of `bars`
};

Series zigzag(const std::vector<double>& turns, std::size_t bars_per_leg, const SeriesOptions& options = {});
// One bar count per leg (turns.size() - 1 entries).
Series zigzag(const std::vector<double>& turns, const std::vector<std::size_t>& bars_per_leg,
              const SeriesOptions& options = {});

// SplitMix64: a small generator whose output is fixed by the seed on every platform.
class SeriesRandom {
 public:
  explicit SeriesRandom(uint64_t seed) : state_(seed) {}
  uint64_t next();
  double uniform();                      // [0, 1)
  double uniform(double lo, double hi);  // [lo, hi)
  std::size_t below(std::size_t n);      // [0, n), n > 0

 private:
  uint64_t state_;
};

// A multiplicative random walk from 100: closes move up to 1% a bar, highs and lows stretch up to 0.4%
// beyond the body. With `tick` > 0 every price is rounded to a multiple of it, which makes equal highs and
// lows (and so ties and inclusions) common.
std::vector<AnalysisBar> random_walk_bars(std::size_t count, uint64_t seed, double tick = 0,
                                          const SeriesOptions& options = {});

// A random walk broken, every `run_length` bars, by a run of `run_length` bars that repeat the high and low
// of the bar before the run. Each run folds into the merged bar that holds that bar (unless the window's
// last two merged bars happen to have equal highs), so runs longer than 101 bars work at the member cap.
std::vector<AnalysisBar> inclusion_run_bars(std::size_t count, std::size_t run_length, uint64_t seed,
                                            const SeriesOptions& options = {});

}  // namespace aldergrim::testing
