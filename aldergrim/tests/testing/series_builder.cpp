/*
 * Makes reproducible bar series on one shared clock: bars from given ranges, zigzags with their
 * expected strokes, and random walks. `make_bar` stamps bars from their index through `bar_time`,
 * so position in a series fixes the date-time. `zigzag` checks its whole input before it builds a
 * bar, then derives the strokes from the turning bars it recorded. The random builders share
 * `Walk`, whose price and generator carry over from bar to bar, so bars must be drawn in order.
 */
#include "testing/series_builder.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace aldergrim::testing {

using strovant::base::Date;

DateTime default_series_start() {
  return *DateTime::from_hms(*Date::from_ymd(2024, 1, 2), 9, 31, 0);
}

DateTime bar_time(std::size_t index, const SeriesOptions& options) {
  auto dt = options.start.add_seconds(static_cast<int64_t>(index) * options.step_seconds);
  if (!dt) throw std::invalid_argument("series runs past the end of the calendar");
  return *dt;
}

namespace {

AnalysisBar make_bar(std::size_t index, double high, double low, double close, const SeriesOptions& options) {
  return AnalysisBar{
      .high = high, .low = low, .close = close, .volume = 1000, .dt = bar_time(index, options)};
}

}  // namespace

std::vector<AnalysisBar> bars_from_ranges(const std::vector<Range>& ranges, const SeriesOptions& options) {
  std::vector<AnalysisBar> bars;
  bars.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    bars.push_back(make_bar(i, r.high, r.low, r.low + (r.high - r.low) * 0.5, options));
  }
  return bars;
}

StoreWindow window_of(const std::vector<AnalysisBar>& bars) {
  StoreWindow window;
  window.ids.reserve(bars.size());
  for (const AnalysisBar& bar : bars) window.ids.push_back(window.store.merged_bar_of(window.store.add_bar(bar)));
  return window;
}

Series zigzag(const std::vector<double>& turns, std::size_t bars_per_leg, const SeriesOptions& options) {
  // With no turns, `size() - 1` would wrap around to a huge count; 0 legs lets the other overload
  // reject the input instead.
  const std::size_t legs = turns.empty() ? 0 : turns.size() - 1;
  return zigzag(turns, std::vector<std::size_t>(legs, bars_per_leg), options);
}

Series zigzag(const std::vector<double>& turns, const std::vector<std::size_t>& bars_per_leg,
              const SeriesOptions& options) {
  if (turns.size() < 2) throw std::invalid_argument("a zigzag needs at least two turns");
  const std::size_t legs = turns.size() - 1;
  if (bars_per_leg.size() != legs) throw std::invalid_argument("one bar count per leg");
  const double h = options.half_range;
  // Written as a negation so that NaN is refused too; the leg checks below use the same form.
  if (!(h > 0)) throw std::invalid_argument("half_range must be positive");

  // A turn is a top when the leg into it rises (the first turn: when the leg out of it falls).
  std::vector<bool> is_top(turns.size());
  for (std::size_t i = 0; i < legs; ++i) {
    if (bars_per_leg[i] < 4) throw std::invalid_argument("a leg needs at least 4 bars to be a stroke");
    const bool up = turns[i + 1] > turns[i];
    if (!up && !(turns[i + 1] < turns[i])) throw std::invalid_argument("equal consecutive turns");
    // `is_top[i]` still holds what the previous leg set, true if that leg rose, so a match means
    // two legs in the same direction. The check has to come before the assignments that overwrite
    // it.
    if (i > 0 && up == is_top[i]) throw std::invalid_argument("turns must alternate");
    is_top[i] = !up;
    is_top[i + 1] = up;
  }
  // The turning bar holds the turning price as its high (top) or low (bottom); its centre is half a bar
  // inside, and the bars between two turns step evenly from one centre to the next.
  std::vector<double> centre(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) centre[i] = is_top[i] ? turns[i] - h : turns[i] + h;
  for (std::size_t i = 0; i < legs; ++i) {
    const bool up = !is_top[i];
    // From 10 to 10.4 with a half range of 0.25 the centres are 10.25 and 10.15, so the bars would
    // step down on a rising leg, and the input is refused.
    if (up ? !(centre[i + 1] > centre[i]) : !(centre[i + 1] < centre[i])) {
      throw std::invalid_argument("leg " + std::to_string(i) + " moves less than a bar's height");
    }
  }

  Series s;
  auto plain = [&](double c) { s.bars.push_back(make_bar(s.bars.size(), c + h, c - h, c, options)); };
  auto turn = [&](std::size_t i) {
    s.turn_bars.push_back(s.bars.size());
    const double p = turns[i];
    // The turning price is stored as given, not worked out from the centre, so rounding cannot
    // shift it and the known strokes carry it exactly.
    if (is_top[i]) {
      s.bars.push_back(make_bar(s.bars.size(), p, p - 2 * h, centre[i], options));
    } else {
      s.bars.push_back(make_bar(s.bars.size(), p + 2 * h, p, centre[i], options));
    }
  };

  // The lead-in bar sits level with the bar after the first turn, which makes the turn a fractal.
  plain(centre[0] + (centre[1] - centre[0]) / static_cast<double>(bars_per_leg[0]));
  turn(0);
  for (std::size_t i = 0; i < legs; ++i) {
    const double n = static_cast<double>(bars_per_leg[i]);
    // Stops one short of the count because `turn` adds the leg's last bar. A leg from 10 to 20 in
    // 5 bars has plain bars centred at 12.15, 14.05, 15.95 and 17.85, then the turn at 19.75.
    for (std::size_t j = 1; j < bars_per_leg[i]; ++j) {
      plain(centre[i] + (centre[i + 1] - centre[i]) * (static_cast<double>(j) / n));
    }
    turn(i + 1);
  }
  // The tail retraces the last leg at that leg's own step: after 14 to 26 in 5 bars the step is
  // 2.3, and the first tail bar is centred at 23.45.
  const double back = (centre[legs] - centre[legs - 1]) / static_cast<double>(bars_per_leg[legs - 1]);
  for (std::size_t k = 1; k <= options.tail; ++k) plain(centre[legs] - back * static_cast<double>(k));

  // With no tail the last turn has no bar to its right and so forms no fractal yet, which leaves
  // the last leg open.
  const std::size_t committed = options.tail == 0 ? legs - 1 : legs;
  for (std::size_t i = 0; i < committed; ++i) {
    const AnalysisBar& a = s.bars[s.turn_bars[i]];
    const AnalysisBar& b = s.bars[s.turn_bars[i + 1]];
    const bool up = !is_top[i];
    s.strokes.push_back(KnownStroke{.direction = up ? Direction::Up : Direction::Down,
                                    .start = {.price = up ? a.low : a.high, .dt = a.dt},
                                    .end = {.price = up ? b.high : b.low, .dt = b.dt}});
  }
  return s;
}

uint64_t SeriesRandom::next() {
  // Unsigned overflow wraps modulo 2^64 by definition, which the additions and multiplications
  // here depend on.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SeriesRandom::uniform() {
  // Keeps the top 53 bits, as many as a double holds exactly, so the conversion does not round and
  // the result stays below 1.
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double SeriesRandom::uniform(double lo, double hi) {
  return lo + (hi - lo) * uniform();
}

std::size_t SeriesRandom::below(std::size_t n) {
  return static_cast<std::size_t>(next() % n);
}

namespace {

// One step of the walk shared by the random builders.
class Walk {
 public:
  Walk(uint64_t seed, double tick) : rng_(seed), tick_(tick) {}

  AnalysisBar step(std::size_t index, const SeriesOptions& options) {
    const double open = price_;
    // Each bar draws close, high, low and volume in this order; reordering the draws or adding one
    // changes the whole series for a given seed.
    const double close = round(open * (1 + rng_.uniform(-0.01, 0.01)));
    const double high = round(std::max(open, close) * (1 + rng_.uniform(0, 0.004)));
    const double low = round(std::min(open, close) * (1 - rng_.uniform(0, 0.004)));
    price_ = close;
    AnalysisBar bar = make_bar(index, high, low, close, options);
    bar.volume = static_cast<double>(1000 + rng_.below(9000));
    return bar;
  }

  SeriesRandom& rng() { return rng_; }

 private:
  double round(double x) const { return tick_ > 0 ? std::round(x / tick_) * tick_ : x; }

  SeriesRandom rng_;
  double tick_;
  double price_ = 100;
};

}  // namespace

std::vector<AnalysisBar> random_walk_bars(std::size_t count, uint64_t seed, double tick,
                                          const SeriesOptions& options) {
  Walk walk(seed, tick);
  std::vector<AnalysisBar> bars;
  bars.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bars.push_back(walk.step(i, options));
  return bars;
}

std::vector<AnalysisBar> inclusion_run_bars(std::size_t count, std::size_t run_length, uint64_t seed,
                                            const SeriesOptions& options) {
  if (run_length == 0) throw std::invalid_argument("run_length must be positive");
  Walk walk(seed, 0);
  std::vector<AnalysisBar> bars;
  bars.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Runs alternate with walk stretches: with a `run_length` of 3, bars 0 to 2 walk, 3 to 5
    // repeat the range of bar 2, and 6 to 8 walk again.
    const bool in_run = (i / run_length) % 2 == 1;
    if (!in_run || bars.empty()) {
      bars.push_back(walk.step(i, options));
      continue;
    }
    // The copy keeps high, low and volume. The walk's price is untouched during a run, so the next
    // walk bar opens at the last walked close, not at the run's random close.
    AnalysisBar bar = bars.back();
    bar.close = walk.rng().uniform(bar.low, bar.high);
    bar.dt = bar_time(i, options);
    bars.push_back(bar);
  }
  return bars;
}

}  // namespace aldergrim::testing
