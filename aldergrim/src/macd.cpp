#include "aldergrim/macd.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "macd_lists.hpp"

namespace aldergrim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double alpha_of(std::size_t n) {
  return 2.0 / (static_cast<double>(n) + 1.0);
}

// The seed of an average: the plain mean of `count` (at least one) values from `from`, summed in order
// from the first value.
template <typename At>
double mean_over(std::size_t from, std::size_t count, At at) {
  double sum = at(from);
  for (std::size_t i = from + 1; i < from + count; ++i) {
    sum += at(i);
  }
  return sum / static_cast<double>(count);
}

double mean_of(std::span<const double> values) {
  return mean_over(0, values.size(), [values](std::size_t i) { return values[i]; });
}

// Both forms compute the same expression so that the batch and the stream agree bit for bit.
double ema_step(double previous, double value, double alpha) {
  return previous * (1.0 - alpha) + value * alpha;
}

// Runs of one histogram sign grown point by point: a point without a histogram ends the current run; a
// zero extends the current run of either sign but never starts one.
class HistogramRuns {
 public:
  explicit HistogramRuns(HistogramRunList& runs) : runs_(runs) {}

  void gap() { open_sign_ = 0; }
  // A point's histogram, or the gap where it has none.
  void take(const MacdPoint& p) {
    if (p.hist) {
      add(*p.hist, p.dt);
    } else {
      gap();
    }
  }
  void add(double h, DateTime dt) {
    const int8_t sign = h > 0 ? 1 : (h < 0 ? -1 : 0);
    if (open_sign_ != 0 && (sign == 0 || sign == open_sign_)) {
      HistogramRun& run = runs_.back();
      run.end_at = dt;
      ++run.count;
      if (std::fabs(h) > std::fabs(run.extreme)) {
        run.extreme = h;
        run.extreme_at = dt;
      }
      return;
    }
    if (sign == 0) {
      return;
    }
    runs_.push_back(HistogramRun{1, h, dt, dt, dt, sign});
    open_sign_ = sign;
  }

 private:
  HistogramRunList& runs_;
  int8_t open_sign_ = 0;  // the sign of runs_.back() while it may still grow, else 0
};

bool periods_usable(std::size_t fast, std::size_t slow, std::size_t signal) {
  // A fast period longer than the slow one has no aligned seed; such a series is left unpublished.
  return fast != 0 && slow != 0 && signal != 0 && fast <= slow;
}

}  // namespace

std::vector<double> ema_series(std::span<const double> values, std::size_t n) {
  std::vector<double> out(values.size(), kNaN);
  if (n == 0 || values.size() < n) {
    return out;
  }
  out[n - 1] = mean_of(values.first(n));
  const double alpha = alpha_of(n);
  for (std::size_t i = n; i < values.size(); ++i) {
    out[i] = ema_step(out[i - 1], values[i], alpha);
  }
  return out;
}

std::size_t macd_warmup_index(std::size_t slow) {
  const double ratio = (static_cast<double>(slow) - 1.0) / (static_cast<double>(slow) + 1.0);
  std::size_t k = slow;
  double weight = 1.0;
  while (!(weight < 0.0001)) {
    weight *= ratio;
    ++k;
  }
  return k - 1;
}

namespace {

// Where a series is written: three lists of n values.
struct MacdOut {
  double* dif;
  double* dea;
  double* hist;
};

// The series in two passes over the closes, with no list beside the three it writes. The first pass
// runs both averages and keeps the raw DIF in `hist`; the second runs the signal average over it and
// publishes. Every value goes through the same operations, in the same order, as `ema_series` and
// `MacdStream::push` (the stream is checked against this bit for bit). Every index of the three lists is
// written (NaN where nothing is published), and point(i, published, dif, dea, hist) is called once for
// each index in order with what was written there: `published` says DIF and DEA are finite.
//
// Answers whether the slow average ends finite: it takes in every close (a non-finite close leaves it
// non-finite for good), so then every close is finite.
template <typename CloseAt, typename Point>
bool macd_into(std::size_t n, CloseAt close_at, std::size_t fast, std::size_t slow, std::size_t signal,
               MacdOut out, Point point) {
  auto unpublished = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      out.dif[i] = out.dea[i] = out.hist[i] = kNaN;
      point(i, false, kNaN, kNaN, kNaN);
    }
  };
  if (!periods_usable(fast, slow, signal) || n < slow) {
    unpublished(0, n);
    return false;
  }
  // Both averages are seeded at index slow - 1: the fast one over the `fast` closes ending there.
  const std::size_t seed_at = slow - 1;
  double fast_ema = mean_over(slow - fast, fast, close_at);
  double slow_ema = mean_over(0, slow, close_at);
  const double fast_alpha = alpha_of(fast);
  const double slow_alpha = alpha_of(slow);
  std::optional<std::size_t> first;
  for (std::size_t i = seed_at; i < n; ++i) {
    if (i > seed_at) {
      const double close = close_at(i);
      fast_ema = ema_step(fast_ema, close, fast_alpha);
      slow_ema = ema_step(slow_ema, close, slow_alpha);
    }
    double raw = kNaN;
    if (std::isfinite(fast_ema) && std::isfinite(slow_ema)) {
      raw = fast_ema - slow_ema;
    }
    out.hist[i] = raw;
    if (!first && std::isfinite(raw)) {
      first = i;
    }
  }
  const bool closes_finite = std::isfinite(slow_ema);
  if (!first || n - *first < signal) {
    unpublished(0, n);
    return closes_finite;
  }

  const std::size_t dea_seed_at = *first + signal - 1;
  const std::size_t publish_from = std::max(macd_warmup_index(slow), *first);
  const double signal_alpha = alpha_of(signal);
  double dea = mean_over(*first, signal, [&out](std::size_t i) { return out.hist[i]; });
  unpublished(0, seed_at);
  for (std::size_t i = seed_at; i < n; ++i) {
    const double dif = out.hist[i];
    bool published = false;
    if (i >= dea_seed_at) {
      if (i > dea_seed_at) {
        dea = ema_step(dea, dif, signal_alpha);
      }
      published = i >= publish_from && std::isfinite(dif) && std::isfinite(dea);
    }
    if (published) {
      const double hist = dif - dea;
      out.dif[i] = dif;
      out.dea[i] = dea;
      out.hist[i] = hist;
      point(i, true, dif, dea, hist);
    } else {
      out.dif[i] = out.dea[i] = out.hist[i] = kNaN;
      point(i, false, kNaN, kNaN, kNaN);
    }
  }
  return closes_finite;
}

void no_points(std::size_t, bool, double, double, double) {}

// macd_into in one pass, for a series whose averages, DIF and DEA all turn out finite: the first DIF is
// then at the seed and every value from the first published index on is published, so the pass tests
// nothing per value. A non-finite value is absorbing in every average, and a DIF that is not finite makes
// the signal average so, so a finite final signal average vouches for every average, DIF and DEA before
// it (a histogram value, a difference, is written whatever it is, as macd_into writes it). Every value
// goes through the same operations, in the same order, as in macd_into. Answers false, with the lists
// left to be written again, otherwise.
template <typename CloseAt>
bool macd_into_all_finite(std::size_t n, CloseAt close_at, std::size_t fast, std::size_t slow, std::size_t signal,
                          MacdOut out) {
  constexpr std::size_t kMostSignal = 64;  // the seed values kept aside; longer signal periods go the long way
  if (!periods_usable(fast, slow, signal) || signal > kMostSignal) return false;
  const std::size_t seed_at = slow - 1;
  const std::size_t dea_seed_at = seed_at + signal - 1;
  const std::size_t publish_from = std::max(macd_warmup_index(slow), seed_at);
  if (n <= std::max(publish_from, dea_seed_at)) return false;
  double fast_ema = mean_over(slow - fast, fast, close_at);
  double slow_ema = mean_over(0, slow, close_at);
  const double fast_alpha = alpha_of(fast);
  const double slow_alpha = alpha_of(slow);
  const double signal_alpha = alpha_of(signal);
  std::array<double, kMostSignal> seed_dif;
  for (std::size_t i = seed_at; i <= dea_seed_at; ++i) {
    if (i > seed_at) {
      fast_ema = ema_step(fast_ema, close_at(i), fast_alpha);
      slow_ema = ema_step(slow_ema, close_at(i), slow_alpha);
    }
    seed_dif[i - seed_at] = fast_ema - slow_ema;
  }
  double dea = mean_over(0, signal, [&seed_dif](std::size_t k) { return seed_dif[k]; });
  // Before the first published index nothing is published; the DEA seed's own index may be published.
  for (std::size_t i = 0; i < publish_from; ++i) out.dif[i] = out.dea[i] = out.hist[i] = kNaN;
  if (dea_seed_at >= publish_from) {
    for (std::size_t i = publish_from; i < dea_seed_at; ++i) out.dif[i] = out.dea[i] = out.hist[i] = kNaN;
    const double dif = seed_dif[signal - 1];
    out.dif[dea_seed_at] = dif;
    out.dea[dea_seed_at] = dea;
    out.hist[dea_seed_at] = dif - dea;
  }
  for (std::size_t i = dea_seed_at + 1; i < n; ++i) {
    fast_ema = ema_step(fast_ema, close_at(i), fast_alpha);
    slow_ema = ema_step(slow_ema, close_at(i), slow_alpha);
    const double dif = fast_ema - slow_ema;
    dea = ema_step(dea, dif, signal_alpha);
    if (i >= publish_from) {
      out.dif[i] = dif;
      out.dea[i] = dea;
      out.hist[i] = dif - dea;
    }
  }
  return std::isfinite(dea);
}

template <typename CloseAt>
MacdSeries macd_of(std::size_t n, CloseAt close_at, std::size_t fast, std::size_t slow, std::size_t signal) {
  MacdSeries out{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  const MacdOut lists{out.dif.data(), out.dea.data(), out.hist.data()};
  if (!macd_into_all_finite(n, close_at, fast, slow, signal, lists)) {
    macd_into(n, close_at, fast, slow, signal, lists, no_points);
  }
  return out;
}

double close_of(std::span<const AnalysisBar> bars, std::size_t i) {
  return bars[i].close;
}

}  // namespace

MacdSeries macd_series(std::span<const double> closes, std::size_t fast, std::size_t slow,
                       std::size_t signal) {
  return macd_of(closes.size(), [closes](std::size_t i) { return closes[i]; }, fast, slow, signal);
}

MacdSeries macd_of_closes(std::span<const AnalysisBar> bars) {
  return macd_of(bars.size(), [bars](std::size_t i) { return close_of(bars, i); }, kMacdFast, kMacdSlow,
                 kMacdSignal);
}

MacdSeries macd_of_closes(const Analyzer& analyzer) {
  return macd_of_closes(analyzer.bars());
}

namespace detail {
namespace {

// An unpublished point: its bar's time and no value.
void unpublished_point(MacdPoint* p, DateTime dt) {
  std::construct_at(&p->dif);
  std::construct_at(&p->dea);
  std::construct_at(&p->hist);
  p->dt = dt;
}

// Appends the run of bars [first, end) whose extreme, `extreme`, lies at `extreme_at`: a positive run
// when the extreme is greater than zero.
void push_run(HistogramRunList& runs, const AnalysisBar* first, const AnalysisBar* end,
              const AnalysisBar* extreme_at, double extreme) {
  runs.push_back(HistogramRun{static_cast<std::size_t>(end - first), extreme, first->dt, end[-1].dt,
                              extreme_at->dt, static_cast<int8_t>(extreme > 0 ? 1 : -1)});
}

// macd_into with the system's periods and the points and runs of MacdLists, for a list whose every
// average, DIF, DEA and histogram value from the seeds on turns out finite: then the first DIF is at the
// seed, every point from the first published index on is published, and the runs have no gap after it,
// so the pass tests nothing per bar but the histogram's sign. A non-finite value is absorbing in every
// average (an infinite or NaN operand never gives a finite sum), so a finite final signal average vouches
// for every DIF and average before it, and the runs' extremes tell whether the histogram values,
// differences, are all finite. Every value goes through the same operations, in the same order, as in
// macd_into. On success answers the first published index, from which every value is finite; otherwise
// nothing, with the lists, points and runs left to be written again.
//
// The runs are those HistogramRuns grows over published points with no gap, grown as each value is
// made: a zero before the first run starts nothing, a zero or a value of the open run's sign extends it,
// a value of the other sign starts the next. A run's extreme is its largest value (positive runs) or its
// smallest (negative ones), the first on a tie: the zeros it takes in never count. While every value is
// finite or infinite (never NaN), an infinite value is nonzero, so it joins a run and becomes its
// extreme; a NaN, which only a list that fails the final test holds, is let through and the runs dropped.
//
// With kLists false the three lists are not written at all (`out` is not read): the points hold every
// value the lists would.
//
// The sums of the spans between `stops` (see SpanStops) are made in the same pass; on failure they are
// left unmade or partly made.
template <bool kLists>
std::optional<std::size_t> macd_all_finite(std::span<const AnalysisBar> bars, MacdOut out, MacdPoints& points,
                                           SpanStops stops) {
  const std::size_t n = bars.size();
  const std::size_t seed_at = kMacdSlow - 1;
  const std::size_t dea_seed_at = seed_at + kMacdSignal - 1;
  const std::size_t publish_from = std::max(macd_warmup_index(kMacdSlow), dea_seed_at + 1);
  if (n <= publish_from) return std::nullopt;
  const AnalysisBar* bar = bars.data();
  auto close_at = [bar](std::size_t i) { return bar[i].close; };
  double fast_ema = mean_over(kMacdSlow - kMacdFast, kMacdFast, close_at);
  double slow_ema = mean_over(0, kMacdSlow, close_at);
  const double fast_alpha = alpha_of(kMacdFast);
  const double slow_alpha = alpha_of(kMacdSlow);
  const double signal_alpha = alpha_of(kMacdSignal);
  // The DIF values the signal average is seeded over.
  std::array<double, kMacdSignal> seed_dif;
  seed_dif[0] = fast_ema - slow_ema;
  for (std::size_t i = seed_at + 1; i <= dea_seed_at; ++i) {
    fast_ema = ema_step(fast_ema, bar[i].close, fast_alpha);
    slow_ema = ema_step(slow_ema, bar[i].close, slow_alpha);
    seed_dif[i - seed_at] = fast_ema - slow_ema;
  }
  double dea = mean_over(0, kMacdSignal, [&seed_dif](std::size_t i) { return seed_dif[i]; });
  for (std::size_t i = dea_seed_at + 1; i < publish_from; ++i) {
    fast_ema = ema_step(fast_ema, bar[i].close, fast_alpha);
    slow_ema = ema_step(slow_ema, bar[i].close, slow_alpha);
    dea = ema_step(dea, fast_ema - slow_ema, signal_alpha);
  }
  MacdPoint* point = points.points.data_for_overwrite();
  for (std::size_t i = 0; i < publish_from; ++i) {
    if constexpr (kLists) out.dif[i] = out.dea[i] = out.hist[i] = kNaN;
    unpublished_point(point + i, bar[i].dt);
  }
  // Bar i's values, written to the lists and its point; answers its histogram value. With SSE2 both
  // averages step in one register: each lane's product and sum is the scalar ema_step's, bit for bit.
#if defined(__SSE2__)
  __m128d emas = _mm_set_pd(slow_ema, fast_ema);  // [fast, slow]
  const __m128d keeps = _mm_set_pd(1.0 - slow_alpha, 1.0 - fast_alpha);
  const __m128d alphas = _mm_set_pd(slow_alpha, fast_alpha);
#endif
  // The bar and its point are passed as places, so that a loop over the bars steps them alone.
  auto publish_bar = [&](const AnalysisBar* b, MacdPoint* p) {
#if defined(__SSE2__)
    emas = _mm_add_pd(_mm_mul_pd(emas, keeps), _mm_mul_pd(_mm_load1_pd(&b->close), alphas));
    const double dif = _mm_cvtsd_f64(emas) - _mm_cvtsd_f64(_mm_unpackhi_pd(emas, emas));
#else
    fast_ema = ema_step(fast_ema, b->close, fast_alpha);
    slow_ema = ema_step(slow_ema, b->close, slow_alpha);
    const double dif = fast_ema - slow_ema;
#endif
    dea = ema_step(dea, dif, signal_alpha);
    const double hist = dif - dea;
    if constexpr (kLists) {
      const std::size_t i = static_cast<std::size_t>(b - bar);
      out.dif[i] = dif;
      out.dea[i] = dea;
      out.hist[i] = hist;
    }
    std::construct_at(&p->dif, dif);
    std::construct_at(&p->dea, dea);
    std::construct_at(&p->hist, hist);
    p->dt = b->dt;
    return hist;
  };
  auto publish = [&](std::size_t i) { return publish_bar(bar + i, point + i); };
  // The runs are grown a block of bars at a time: the loop over a block calls nothing, so that its
  // averages stay in registers, and notes each run it closes (its first bar and its extreme's), which are
  // appended after the block. A run's extreme is read back from its point.
  HistogramRunList& runs = points.runs;
  // Room for a run every eight bars, more than a walk of prices makes, so that the list seldom grows by
  // moving its runs (a long list's room is a mapping whose pages come as they are written).
  runs.reserve(runs.size() + (n - publish_from) / 8);
  bool finite = true;
  // The run of bars [first, end) whose extreme, the histogram value of its point, is `extreme` at
  // `extreme_at`.
  auto append = [&](const AnalysisBar* first, const AnalysisBar* end, const AnalysisBar* extreme_at,
                    double extreme) {
    finite = finite && std::isfinite(extreme);
    push_run(runs, first, end, extreme_at, extreme);
  };
  // The spans' sums, grown bar by bar with the runs. Within a run every value has the run's sign (a zero
  // either sign), so the sum of one sign takes the run's values and the other's is left as it is: adding
  // a zero of either sign to a sum that starts at +0 and only grows changes no bit of it, so each sum is
  // PowerReader's max(h, 0) and max(-h, 0) sum exactly. `here` is the open run's sign's sum, `there` the
  // other; a run of the other sign swaps them. The volume starts at -0, which adding the first volume
  // leaves as that volume itself, bit for bit.
  const std::size_t stop_count = stops.strokes.empty() ? 0 : stops.strokes.size() + 1;
  auto stop_dt = [&stops](std::size_t j) -> const DateTime& {
    return j == 0 ? stops.strokes[0].start.dt : stops.strokes[j - 1].end.dt;
  };
  std::size_t stop = 0;
  const DateTime& first_dt = bar[publish_from].dt;
  for (; stop < stop_count && stop_dt(stop) < first_dt; ++stop) stops.sums[stop].at = SpanSums::kNone;
  // Past the last stop the date-time met is one no later bar has.
  DateTime next_dt = stop < stop_count ? stop_dt(stop) : DateTime();
  // The walk over the stops steps places: `sum` is the next stop's sums (the end of the list once every
  // stop is met) and `after` the stroke whose end is the stop after it.
  SpanSums* sum = stops.sums + stop;
  SpanSums* const sums_end = stops.sums + stop_count;
  const AnalyzerStroke* after = stops.strokes.data() + (stop < stop_count ? stop : 0);
  double here = 0.0;
  double there = 0.0;
  double volume = -0.0;
  bool up = true;  // the open run's sign
  // Bar b's volume, and the sums handed over when a stop is at b, with its point p's DIF and DEA.
  auto sum_of = [&](const AnalysisBar* b, const MacdPoint* p) {
    volume += b->volume;
    if (!(b->dt == next_dt)) [[likely]] return;
    if (sum == sums_end) return;
    // The point was written just now, so its values are read back where they were stored.
    *sum = SpanSums{up ? here : there, up ? there : here, volume, static_cast<std::size_t>(b - bar), *p->dif,
                    *p->dea};
    if (++sum != sums_end) next_dt = (after++)->end.dt;
    here = there = 0.0;
    volume = -0.0;
  };
  auto sum_bar = [&](std::size_t i) { sum_of(bar + i, point + i); };
  std::size_t i = publish_from;
  double h = publish(i);
  // Zeros before the first run start none and add nothing to either sum.
  while (h == 0.0) {
    sum_bar(i);
    if (++i == n) break;
    h = publish(i);
  }
  if (i < n) {
    // The open run: its first bar, where its extreme lies and that extreme (its largest value for a
    // positive run, its smallest for a negative one). Each sign has a loop of its own, which leaves it at
    // the first value of the other sign; a NaN compares false either way, so it never ends a run (and
    // starts one only as the first, which then counts as negative). The extreme is kept as
    // `extreme > h ? extreme : h` (`extreme < h ? extreme : h` in a negative run), the form the
    // processor's max (min) computes with the extreme as the operand it keeps: it takes h on a tie, where
    // the two are the same nonzero value and so the same bits, while the extreme's place stays the first
    // one's. It also takes a NaN, which then fails the finiteness test, as the list itself would (a NaN
    // histogram value leaves the signal average non-finite). A negative run's values are taken from its
    // sum as their magnitudes are added (x - h is x + (-h) exactly).
    // The walk steps the bar's and the point's places and keeps no count: a run's first bar and its
    // extreme's are kept as places, which the run's listing reads its times from.
    const AnalysisBar* const bars_end = bar + n;
    const AnalysisBar* b = bar + i;
    MacdPoint* p = point + i;
    const AnalysisBar* first = b;
    const AnalysisBar* extreme_bar = b;
    up = h > 0;
    double extreme = h;
    here = up ? here + h : here - h;
    sum_of(b, p);
    constexpr std::ptrdiff_t kBlock = 256;
    struct Closed {
      const AnalysisBar* first;
      const AnalysisBar* extreme_at;
      double extreme;
    };
    Closed closed[kBlock];  // at most one run closes per bar
    for (++b, ++p; b != bars_end;) {
      const AnalysisBar* const block_end = bars_end - b > kBlock ? b + kBlock : bars_end;
      std::size_t count = 0;
      // Closes the open run where bar b, already published, starts a run of the other sign, and steps on.
      auto turn = [&] {
        closed[count++] = Closed{first, extreme_bar, extreme};
        first = extreme_bar = b;
        extreme = h;
        up = !up;
        std::swap(here, there);
        here = up ? here + h : here - h;
        sum_of(b, p);
        ++b;
        ++p;
      };
      // A positive run's loop falls through into the negative one's where it ends, and the negative
      // one's goes back to the positive one's, so that a run's end is the one branch that turns on the
      // values.
      while (b != block_end) {
        if (up) {
          for (; b != block_end; ++b, ++p) {
            h = publish_bar(b, p);
            if (h < 0) break;
            extreme_bar = h > extreme ? b : extreme_bar;
            extreme = extreme > h ? extreme : h;
            here += h;
            sum_of(b, p);
          }
          if (b == block_end) break;
          turn();
        }
        for (; b != block_end; ++b, ++p) {
          h = publish_bar(b, p);
          if (h > 0) break;
          extreme_bar = h < extreme ? b : extreme_bar;
          extreme = extreme < h ? extreme : h;
          here -= h;
          sum_of(b, p);
        }
        if (b == block_end) break;
        turn();
      }
      for (std::size_t k = 0; k < count; ++k) {
        append(closed[k].first, k + 1 < count ? closed[k + 1].first : first, closed[k].extreme_at,
               closed[k].extreme);
      }
    }
    append(first, bars_end, extreme_bar, extreme);
  }
  for (; sum != sums_end; ++sum) sum->at = SpanSums::kNone;
  if (std::isfinite(dea) && finite) return publish_from;
  runs.clear();
  return std::nullopt;
}

}  // namespace

MacdLists::MacdLists(std::span<const AnalysisBar> bars, MacdPoints* points, bool lists_wanted) {
  build(bars, points, lists_wanted, {});
}

MacdLists::MacdLists(std::span<const AnalysisBar> bars, MacdPoints& points, SpanStops stops) {
  build(bars, &points, false, stops);
}

void MacdLists::build(std::span<const AnalysisBar> bars, MacdPoints* points, bool lists_wanted, SpanStops stops) {
  const std::size_t n = bars.size();
  if (points != nullptr) points->points.resize_for_overwrite(n);
  if (points != nullptr && !lists_wanted) {
    if (const std::optional<std::size_t> published_from = macd_all_finite<false>(bars, MacdOut{}, *points, stops)) {
      closes_finite_ = true;
      finite_from_ = *published_from;
      return;
    }
  }
  has_lists_ = true;
  for (PageList<double>* list : {&dif_, &dea_, &hist_}) list->resize_for_overwrite(n);
  // The points as macd_points gives them over these lists, filled in the same pass: a published DIF and
  // DEA are finite, the histogram may not be.
  std::optional<HistogramRuns> runs;
  if (points != nullptr) runs.emplace(points->runs);
  MacdPoint* out = points == nullptr ? nullptr : points->points.data_for_overwrite();
  // Each point's values are built in place (the list's room holds no point yet).
  auto point = [&](std::size_t i, bool published, double dif, double dea, double hist) {
    if (!published || !std::isfinite(hist)) finite_from_ = i + 1;
    if (out == nullptr) return;
    MacdPoint& p = out[i];
    if (!published) {
      unpublished_point(&p, bars[i].dt);
      runs->gap();
      return;
    }
    p.dt = bars[i].dt;
    std::construct_at(&p.dif, dif);
    std::construct_at(&p.dea, dea);
    if (std::isfinite(hist)) {
      std::construct_at(&p.hist, hist);
      runs->add(hist, p.dt);
    } else {
      std::construct_at(&p.hist);
      runs->gap();
    }
  };
  const MacdOut lists{dif_.data_for_overwrite(), dea_.data_for_overwrite(), hist_.data_for_overwrite()};
  if (points != nullptr && lists_wanted) {
    if (const std::optional<std::size_t> published_from = macd_all_finite<true>(bars, lists, *points, {})) {
      // The slow average took in every close and ended finite.
      closes_finite_ = true;
      finite_from_ = *published_from;
      return;
    }
  }
  closes_finite_ = macd_into(n, [bars](std::size_t i) { return close_of(bars, i); }, kMacdFast, kMacdSlow,
                             kMacdSignal, lists, point);
}

}  // namespace detail

MacdPoints macd_points(const Analyzer& analyzer, const MacdSeries& macd) {
  return macd_points(analyzer.bars(), macd);
}

MacdPoints macd_points(std::span<const AnalysisBar> bars, MacdView macd) {
  MacdPoints out;
  const std::size_t n = bars.size();
  out.points.resize_for_overwrite(n);
  // The runs are grown in the same pass, exactly as macd_histogram_runs grows them over the points.
  HistogramRuns runs(out.runs);
  MacdPoint* points = out.points.data_for_overwrite();
  auto finite = [](double v) { return std::isfinite(v) ? std::optional(v) : std::nullopt; };
  auto fill = [&](std::size_t i, double dif, double dea, double hist) {
    runs.take(*std::construct_at(points + i, MacdPoint{finite(dif), finite(dea), finite(hist), bars[i].dt}));
  };
  const std::size_t known = std::min({n, macd.dif.size(), macd.dea.size(), macd.hist.size()});
  for (std::size_t i = 0; i < known; ++i) fill(i, macd.dif[i], macd.dea[i], macd.hist[i]);
  // A series shorter than the bars leaves the last points without the values it lacks.
  auto at = [](std::span<const double> values, std::size_t i) { return i < values.size() ? values[i] : kNaN; };
  for (std::size_t i = known; i < n; ++i) fill(i, at(macd.dif, i), at(macd.dea, i), at(macd.hist, i));
  return out;
}

HistogramRunList macd_histogram_runs(std::span<const MacdPoint> points) {
  HistogramRunList out;
  HistogramRuns runs(out);
  for (const MacdPoint& p : points) runs.take(p);
  return out;
}

MacdStream::MacdStream(std::size_t fast, std::size_t slow, std::size_t signal)
    : fast_(fast),
      slow_(slow),
      signal_(signal),
      usable_(periods_usable(fast, slow, signal)),
      warmup_(usable_ ? macd_warmup_index(slow) : 0),
      fast_alpha_(alpha_of(fast)),
      slow_alpha_(alpha_of(slow)),
      signal_alpha_(alpha_of(signal)) {}

void MacdStream::reserve(std::size_t n) {
  steps_.reserve(n);
  for (auto* v : {&series_.dif, &series_.dea, &series_.hist}) {
    v->reserve(n);
  }
}

void MacdStream::push(double close) {
  const std::size_t i = steps_.size();
  Step& step = steps_.emplace_back();
  step.close = close;
  double fast = kNaN;
  double slow = kNaN;
  double dif = kNaN;
  double dea = kNaN;
  if (usable_ && i + 1 >= slow_) {
    if (i + 1 == slow_) {
      // Both averages are seeded at the same index: the fast one over the last `fast` closes.
      auto close_at = [this](std::size_t k) { return steps_[k].close; };
      fast = mean_over(slow_ - fast_, fast_, close_at);
      slow = mean_over(0, slow_, close_at);
    } else {
      const Step& before = steps_[i - 1];
      fast = ema_step(before.fast_ema, close, fast_alpha_);
      slow = ema_step(before.slow_ema, close, slow_alpha_);
    }
    if (std::isfinite(fast) && std::isfinite(slow)) {
      dif = fast - slow;
    }
  }
  step.fast_ema = fast;
  step.slow_ema = slow;
  step.raw_dif = dif;
  if (!first_dif_ && std::isfinite(dif)) {
    first_dif_ = i;
  }
  if (first_dif_) {
    const std::size_t j = i - *first_dif_;
    if (j + 1 == signal_) {
      dea = mean_over(*first_dif_, signal_, [this](std::size_t k) { return steps_[k].raw_dif; });
    } else if (j + 1 > signal_) {
      dea = ema_step(steps_[i - 1].raw_dea, dif, signal_alpha_);
    }
  }
  step.raw_dea = dea;

  const bool published = usable_ && i >= warmup_ && std::isfinite(dif) && std::isfinite(dea);
  series_.dif.push_back(published ? dif : kNaN);
  series_.dea.push_back(published ? dea : kNaN);
  series_.hist.push_back(published ? dif - dea : kNaN);
}

void MacdStream::pop() {
  if (steps_.empty()) {
    return;
  }
  const std::size_t last = steps_.size() - 1;
  steps_.pop_back();
  for (auto* v : {&series_.dif, &series_.dea, &series_.hist}) {
    v->pop_back();
  }
  if (first_dif_ == last) {
    first_dif_.reset();
  }
}

}  // namespace aldergrim
