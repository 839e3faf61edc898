#include "aldergrim/power.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bar_search.hpp"

namespace aldergrim {
namespace {

std::optional<double> finite_at(std::span<const double> values, std::size_t i) {
  if (i < values.size() && std::isfinite(values[i])) {
    return values[i];
  }
  return std::nullopt;
}

bool macd_finite_at(const MacdView& macd, std::size_t i) {
  return finite_at(macd.dif, i) && finite_at(macd.dea, i) && finite_at(macd.hist, i);
}

// The values a reading reads, from the three lists of a series...
struct ListValues {
  const MacdView& macd;

  std::size_t finite_from() const { return macd.finite_from; }
  bool as_long_as(std::size_t n) const { return macd.dif.size() == n && macd.dea.size() == n && macd.hist.size() == n; }
  std::optional<double> dif_if_finite(std::size_t i) const { return finite_at(macd.dif, i); }
  std::optional<double> dea_if_finite(std::size_t i) const { return finite_at(macd.dea, i); }
  bool finite(std::size_t i) const { return macd_finite_at(macd, i); }
  // Below the lists' length.
  double dif(std::size_t i) const { return macd.dif[i]; }
  double dea(std::size_t i) const { return macd.dea[i]; }
  double hist(std::size_t i) const { return macd.hist[i]; }
  // A place in the histogram values walked bar by bar.
  const double* hist_cursor(std::size_t i) const { return macd.hist.data() + i; }
  static double at(const double* cursor) { return *cursor; }
};

// ...or from its per-bar points, which hold a value exactly where the list's is finite, and the same
// value: every test of finiteness and every finite value read agree with the lists', and a non-finite
// value (NaN here) only ever enters a sum that is then thrown away.
struct PointValues {
  std::span<const MacdPoint> points;
  std::size_t finite_from_index;

  static std::optional<double> if_finite(FiniteValue v) {
    return std::isfinite(*v) ? std::optional<double>(*v) : std::nullopt;
  }
  std::size_t finite_from() const { return finite_from_index; }
  bool as_long_as(std::size_t n) const { return points.size() == n; }
  std::optional<double> dif_if_finite(std::size_t i) const {
    return i < points.size() ? if_finite(points[i].dif) : std::nullopt;
  }
  std::optional<double> dea_if_finite(std::size_t i) const {
    return i < points.size() ? if_finite(points[i].dea) : std::nullopt;
  }
  bool finite(std::size_t i) const {
    return i < points.size() && std::isfinite(*points[i].dif) && std::isfinite(*points[i].dea) &&
           std::isfinite(*points[i].hist);
  }
  double dif(std::size_t i) const { return *points[i].dif; }
  double dea(std::size_t i) const { return *points[i].dea; }
  double hist(std::size_t i) const { return *points[i].hist; }
  const MacdPoint* hist_cursor(std::size_t i) const { return points.data() + i; }
  static double at(const MacdPoint* cursor) { return *cursor->hist; }
};

// Where a reading's bars lie in a list whose date-times strictly increase: the span is the index range
// [lo, hi), and every question about it is a search.
struct OrderedSpan {
  std::size_t lo = 0, hi = 0;
  bool has_from = false;
  std::optional<std::size_t> to_index;  // the bar at exactly `to`
  bool non_finite_close = false;        // among the bars up to `to`
};

// The first bar of bars[first, end) at or after `to`, where every bar before `first` lies before it:
// the positions sought lie near `first`, so the search gallops in from the front.
std::span<const AnalysisBar>::iterator first_at_or_after(std::span<const AnalysisBar> bars,
                                                         std::span<const AnalysisBar>::iterator first,
                                                         DateTime to) {
  const std::span<const AnalysisBar> rest(first, bars.end());
  return first + static_cast<std::ptrdiff_t>(
                     detail::partition_from_front(rest, [&to](const AnalysisBar& b) { return b.dt < to; }));
}

// `near`, when given, is a bar position to look for `from` outward from; it serves when every bar
// before it lies before `from`, and is left at the end's position.
OrderedSpan ordered_span(std::span<const AnalysisBar> bars, const BarListFacts& facts, DateTime from,
                         DateTime to, std::size_t* near) {
  OrderedSpan s;
  auto by_dt = [](const AnalysisBar& b, const DateTime& t) { return b.dt < t; };
  const bool near_holds = near != nullptr && *near <= bars.size() && (*near == 0 || bars[*near - 1].dt < from);
  auto from_it = bars.end();
  if (near_holds) {
    // Spans read one after another start on the bar the last one ended on.
    const auto at = bars.begin() + static_cast<std::ptrdiff_t>(*near);
    from_it = at != bars.end() && at->dt == from ? at : first_at_or_after(bars, at, from);
  } else {
    from_it = std::lower_bound(bars.begin(), bars.end(), from, by_dt);
  }
  s.has_from = from_it != bars.end() && from_it->dt == from;
  // A reading's span is short against the list: the end is searched outward from the start.
  auto to_it = from < to ? first_at_or_after(bars, from_it, to) : std::lower_bound(bars.begin(), bars.end(), to, by_dt);
  const bool has_to = to_it != bars.end() && to_it->dt == to;
  const std::size_t to_at = static_cast<std::size_t>(to_it - bars.begin());
  if (near != nullptr) *near = to_at;
  if (has_to) s.to_index = to_at;
  const std::size_t through_to = to_at + (has_to ? 1 : 0);
  const std::size_t after_from = static_cast<std::size_t>(from_it - bars.begin()) + (s.has_from ? 1 : 0);
  s.lo = after_from;
  s.hi = std::max(after_from, through_to);
  s.non_finite_close = facts.non_finite_close_before(through_to);
  return s;
}

// The bars of a reading over a list that is not in time order, in bar order: every bar is examined.
struct UnorderedSpan {
  std::vector<std::size_t> indices;
  std::optional<std::size_t> to_index;  // the first bar at exactly `to`
};

UnorderedSpan unordered_span(std::span<const AnalysisBar> bars, DateTime from, DateTime to) {
  UnorderedSpan s;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const AnalysisBar& b = bars[i];
    if (b.dt == to && !s.to_index) {
      s.to_index = i;
    }
    if (b.dt <= to && from < b.dt) {
      s.indices.push_back(i);
    }
  }
  return s;
}

// The positive and the negative histogram area of a span, each summed in bar order: a value adds
// h > 0 ? h : 0 to the first and h < 0 ? -h : 0 to the second.
class Areas {
 public:
#if defined(__SSE2__)
  // Both sums in one register. maxpd answers its first operand only when it is the greater, else the
  // second (so a zero of either sign or a NaN gives +0), which makes max(h, 0) and max(-h, 0) the two
  // terms above exactly; each lane's sum is the same addition as a sum of its own.
  void add(double h) {
    const __m128d terms = _mm_xor_pd(_mm_set1_pd(h), _mm_set_pd(-0.0, 0.0));
    sums_ = _mm_add_pd(sums_, _mm_max_pd(terms, _mm_setzero_pd()));
  }
  double positive() const { return _mm_cvtsd_f64(sums_); }
  double negative() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(sums_, sums_)); }

 private:
  __m128d sums_ = _mm_setzero_pd();  // [positive, negative]
#else
  void add(double h) {
    positive_ += h > 0.0 ? h : 0.0;
    negative_ += h < 0.0 ? -h : 0.0;
  }
  double positive() const { return positive_; }
  double negative() const { return negative_; }

 private:
  double positive_ = 0.0;
  double negative_ = 0.0;
#endif
};

// The status, reason, areas and average volume of a reading whose counts and end values are in `p`.
// Inlined into both readings: the following one runs once a stroke.
[[gnu::always_inline]] inline void settle(StrokePower& p, std::size_t lo, bool non_finite_close, double positive,
                                          double negative, double volume) {
  if (non_finite_close) {
    p.reason = kReasonNonFinite;
  } else if (p.finite_count == p.bar_count) {
    if (std::isfinite(positive) && std::isfinite(negative)) {
      p.positive_area = positive;
      p.negative_area = negative;
    } else {
      p.reason = kReasonNonFinite;
    }
  } else {
    p.reason = lo < kPowerWarmupIndex ? kReasonWarmup : kReasonNonFinite;
  }

  const double avg = volume / static_cast<double>(p.bar_count);
  if (std::isfinite(avg)) {
    p.avg_volume = avg;
  }
  p.status = p.reason ? kPowerUnavailable : kPowerReady;
}

// The general reading, into `p` as it is when made.
template <typename Values>
void read_span(std::span<const AnalysisBar> bars, const BarListFacts& facts, const Values& values, DateTime from,
               DateTime to, std::size_t* near, StrokePower& p) {
  // The end's DIF and DEA, read wherever the reading ends on a bar.
  auto read_end = [&](const std::optional<std::size_t>& to_index) {
    if (to_index) {
      p.end_dif = values.dif_if_finite(*to_index);
      p.end_dea = values.dea_if_finite(*to_index);
    }
  };
  // A reading that cannot be measured counts the finite values of its span all the same.
  auto unmeasured = [&]() {
    p.reason = kReasonMissingCoverage;
    p.status = kPowerUnavailable;
  };
  if (!facts.increasing()) {
    const UnorderedSpan span = unordered_span(bars, from, to);
    p.bar_count = span.indices.size();
    for (const std::size_t i : span.indices) p.finite_count += values.finite(i) ? 1 : 0;
    read_end(span.to_index);
    unmeasured();
    return;
  }

  const OrderedSpan span = ordered_span(bars, facts, from, to, near);
  const std::size_t n = bars.size();
  p.bar_count = span.hi - span.lo;
  read_end(span.to_index);
  const bool measured = from < to && span.has_from && span.to_index.has_value() && values.as_long_as(n) &&
                        p.bar_count > 0;
  if (!measured) {
    for (std::size_t i = span.lo; i < span.hi; ++i) p.finite_count += values.finite(i) ? 1 : 0;
    unmeasured();
    return;
  }

  // Each sum runs in bar order, the volume's from its first bar.
  const AnalysisBar* bar = bars.data();
  Areas areas;
  double volume = bar[span.lo].volume;
  auto add = [&](double h) { areas.add(h); };
  if (span.lo >= values.finite_from()) {
    p.finite_count = p.bar_count;
    add(values.hist(span.lo));
    for (std::size_t i = span.lo + 1; i < span.hi; ++i) {
      add(values.hist(i));
      volume += bar[i].volume;
    }
  } else {
    for (std::size_t i = span.lo; i < span.hi; ++i) {
      const double h = values.hist(i);
      p.finite_count += std::isfinite(values.dif(i)) && std::isfinite(values.dea(i)) && std::isfinite(h) ? 1 : 0;
      add(h);
      if (i > span.lo) volume += bar[i].volume;
    }
  }

  settle(p, span.lo, span.non_finite_close, areas.positive(), areas.negative(), volume);
}

// The fast form of a reading over an ordered list for spans read one after another: `near` is on the bar
// at exactly `from`, every value is known finite from there on, and the end is found by walking the span
// while its sums run. Answers false, with `p` and `near` untouched, when the span is not of that kind (the
// end lies between two bars or past the last one), and the general reading takes it.
// Asked only when the list increases and the values are as long as it (the reader's `follows_`).
template <typename Values>
bool read_following(std::span<const AnalysisBar> bars, const BarListFacts& facts, const Values& values,
                    DateTime from, DateTime to, std::size_t& near, StrokePower& p) {
  const std::size_t n = bars.size();
  const std::size_t lo = near + 1;
  if (near >= n - 1 || lo < values.finite_from() || !(from < to) || !(bars[near].dt == from) || bars[n - 1].dt < to) {
    return false;
  }
  const AnalysisBar* bar = bars.data() + lo;
  auto hist = values.hist_cursor(lo);
  Areas areas;
  double volume = bar->volume;
  // The last bar lies at or after `to`, so the walk stops on it at the latest.
  while (bar->dt < to) {
    areas.add(Values::at(hist++));
    volume += (++bar)->volume;
  }
  if (!(bar->dt == to)) return false;
  areas.add(Values::at(hist));
  const std::size_t i = static_cast<std::size_t>(bar - bars.data());
  near = i;
  p.bar_count = i + 1 - lo;
  p.finite_count = p.bar_count;
  p.end_dif = values.dif(i);
  p.end_dea = values.dea(i);
  settle(p, lo, facts.non_finite_close_before(i + 1), areas.positive(), areas.negative(), volume);
  return true;
}

}  // namespace

BarListFacts::BarListFacts(std::span<const AnalysisBar> bars) {
  for (std::size_t i = 1; i < bars.size(); ++i) {
    if (!(bars[i - 1].dt < bars[i].dt)) {
      first_unordered_ = i;
      break;
    }
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (!std::isfinite(bars[i].close)) {
      first_non_finite_close_ = i;
      break;
    }
  }
}

void BarListFacts::append(std::span<const AnalysisBar> bars) {
  if (bars.empty()) {
    return;
  }
  const std::size_t i = bars.size() - 1;
  if (!first_unordered_ && i > 0 && !(bars[i - 1].dt < bars[i].dt)) {
    first_unordered_ = i;
  }
  if (!first_non_finite_close_ && !std::isfinite(bars[i].close)) {
    first_non_finite_close_ = i;
  }
}

void BarListFacts::pop(std::span<const AnalysisBar> bars) {
  if (bars.empty()) {
    return;
  }
  const std::size_t last = bars.size() - 1;
  if (first_unordered_ == last) {
    first_unordered_.reset();
  }
  if (first_non_finite_close_ == last) {
    first_non_finite_close_.reset();
  }
}

PowerReader::PowerReader(std::span<const AnalysisBar> bars, const MacdSeries& macd)
    : PowerReader(bars, macd, BarListFacts(bars)) {}

PowerReader::PowerReader(std::span<const AnalysisBar> bars, const MacdSeries& macd, const BarListFacts& facts)
    : PowerReader(bars, MacdView(macd), facts) {}

PowerReader::PowerReader(std::span<const AnalysisBar> bars, MacdView macd, const BarListFacts& facts)
    : bars_(bars),
      macd_(macd),
      facts_(facts),
      follows_(facts_.increasing() && !bars.empty() && ListValues{macd_}.as_long_as(bars.size())) {}

PowerReader::PowerReader(std::span<const AnalysisBar> bars, std::span<const MacdPoint> points,
                         std::size_t finite_from, const BarListFacts& facts)
    : bars_(bars),
      points_(points),
      on_points_(true),
      facts_(facts),
      follows_(facts_.increasing() && !bars.empty() && points.size() == bars.size()) {
  macd_.finite_from = finite_from;
}

StrokePower PowerReader::read(DateTime from, DateTime to) const {
  StrokePower p;
  if (on_points_) {
    read_span(bars_, facts_, PointValues{points_, macd_.finite_from}, from, to, nullptr, p);
  } else {
    read_span(bars_, facts_, ListValues{macd_}, from, to, nullptr, p);
  }
  return p;
}

StrokePower PowerReader::read(DateTime from, DateTime to, std::size_t& near) const {
  // Built where the caller keeps it: a reading is a few dozen words.
  StrokePower p;
  auto read_with = [&](const auto& values) {
    if (!follows_ || !read_following(bars_, facts_, values, from, to, near, p)) {
      read_span(bars_, facts_, values, from, to, &near, p);
    }
  };
  if (on_points_) {
    read_with(PointValues{points_, macd_.finite_from});
  } else {
    read_with(ListValues{macd_});
  }
  return p;
}

StrokePower PowerReader::read_summed(std::size_t from_at, std::size_t to_at, double positive, double negative,
                                     double volume, double end_dif, double end_dea, std::size_t& near) const {
  near = to_at;
  // What settle makes of a reading whose every value is finite, built whole in place (a reading made
  // field by field is cleared first).
  const std::size_t count = to_at - from_at;
  const bool areas = !facts_.non_finite_close_before(to_at + 1) && std::isfinite(positive) && std::isfinite(negative);
  const double avg = volume / static_cast<double>(count);
  return StrokePower{.avg_volume = std::isfinite(avg) ? std::optional(avg) : std::nullopt,
                     .positive_area = areas ? std::optional(positive) : std::nullopt,
                     .negative_area = areas ? std::optional(negative) : std::nullopt,
                     .end_dif = end_dif,
                     .end_dea = end_dea,
                     .status = areas ? kPowerReady : kPowerUnavailable,
                     .reason = areas ? std::nullopt : std::optional(kReasonNonFinite),
                     .finite_count = count,
                     .bar_count = count};
}

StrokePower stroke_power(std::span<const AnalysisBar> bars, const MacdSeries& macd, DateTime from,
                         DateTime to) {
  return PowerReader(bars, macd).read(from, to);
}

StrokePower stroke_power(const Analyzer& analyzer, const MacdSeries& macd, DateTime from, DateTime to) {
  return stroke_power(analyzer.bars(), macd, from, to);
}

}  // namespace aldergrim
