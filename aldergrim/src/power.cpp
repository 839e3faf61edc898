#include "aldergrim/power.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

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

// Where the reading's bars lie. In a list whose date-times strictly increase every question is a binary
// search and the span is one index range; otherwise every bar is examined.
struct SpanLayout {
  std::vector<std::size_t> indices;  // the span, in bar order (unordered lists only)
  std::size_t lo = 0, hi = 0;        // the span [lo, hi) (ordered lists)
  bool ordered = true;
  bool has_from = false;
  std::optional<std::size_t> to_index;  // the first bar at exactly `to`
  bool non_finite_close = false;        // among the bars up to `to`

  std::size_t count() const { return ordered ? hi - lo : indices.size(); }
  std::size_t first() const { return ordered ? lo : indices.front(); }
  template <typename F>
  void each(F&& f) const {
    if (ordered) {
      for (std::size_t i = lo; i < hi; ++i) f(i);
    } else {
      for (std::size_t i : indices) f(i);
    }
  }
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
SpanLayout layout_of(std::span<const AnalysisBar> bars, const BarListFacts& facts, DateTime from,
                     DateTime to, std::size_t* near) {
  SpanLayout s;
  if (facts.increasing()) {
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
    if (near != nullptr) *near = static_cast<std::size_t>(to_it - bars.begin());
    if (has_to) {
      s.to_index = static_cast<std::size_t>(to_it - bars.begin());
    }
    const std::size_t through_to = static_cast<std::size_t>(to_it - bars.begin()) + (has_to ? 1 : 0);
    const std::size_t after_from = static_cast<std::size_t>(from_it - bars.begin()) + (s.has_from ? 1 : 0);
    s.lo = after_from;
    s.hi = std::max(after_from, through_to);
    s.non_finite_close = facts.non_finite_close_before(through_to);
    return s;
  }
  s.ordered = false;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const AnalysisBar& b = bars[i];
    s.has_from = s.has_from || b.dt == from;
    if (b.dt == to && !s.to_index) {
      s.to_index = i;
    }
    if (b.dt <= to) {
      s.non_finite_close = s.non_finite_close || !std::isfinite(b.close);
      if (from < b.dt) {
        s.indices.push_back(i);
      }
    }
  }
  return s;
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
    : bars_(bars), macd_(macd), facts_(facts) {}

StrokePower PowerReader::read(DateTime from, DateTime to) const {
  return read_at(from, to, nullptr);
}

StrokePower PowerReader::read(DateTime from, DateTime to, std::size_t& near) const {
  return read_at(from, to, &near);
}

StrokePower PowerReader::read_at(DateTime from, DateTime to, std::size_t* near) const {
  const SpanLayout span = layout_of(bars_, facts_, from, to, near);
  const std::size_t n = bars_.size();

  // The end's DIF and DEA, read wherever the reading ends on a bar.
  auto with_end = [&](StrokePower& p) -> StrokePower {
    if (span.to_index) {
      p.end_dif = finite_at(macd_.dif, *span.to_index);
      p.end_dea = finite_at(macd_.dea, *span.to_index);
    }
    return p;
  };

  StrokePower p;
  p.bar_count = span.count();
  const bool coverage = from < to && span.has_from && span.to_index.has_value() && macd_.dif.size() == n &&
                        macd_.dea.size() == n && macd_.hist.size() == n && facts_.increasing();
  const bool measured = coverage && p.bar_count > 0;
  if (!measured) {
    span.each([&](std::size_t i) { p.finite_count += macd_finite_at(macd_, i) ? 1 : 0; });
    p.reason = kReasonMissingCoverage;
    p.status = kPowerUnavailable;
    return with_end(p);
  }

  // One pass over the span (an index range: `measured` needs an ordered list): each sum runs in bar
  // order, the volume's from its first bar.
  double positive = 0.0;
  double negative = 0.0;
  double volume = 0.0;
  auto sum = [&](auto count_finite) {
    for (std::size_t i = span.lo; i < span.hi; ++i) {
      const double h = macd_.hist[i];
      count_finite(i, h);
      positive += h > 0.0 ? h : 0.0;
      negative += -h > 0.0 ? -h : 0.0;
      volume = i == span.lo ? bars_[i].volume : volume + bars_[i].volume;
    }
  };
  if (span.lo >= macd_.finite_from) {
    p.finite_count = span.hi - span.lo;
    sum([](std::size_t, double) {});
  } else {
    sum([&](std::size_t i, double h) {
      p.finite_count += std::isfinite(macd_.dif[i]) && std::isfinite(macd_.dea[i]) && std::isfinite(h) ? 1 : 0;
    });
  }

  if (span.non_finite_close) {
    p.reason = kReasonNonFinite;
  } else if (p.finite_count == p.bar_count) {
    if (std::isfinite(positive) && std::isfinite(negative)) {
      p.positive_area = positive;
      p.negative_area = negative;
    } else {
      p.reason = kReasonNonFinite;
    }
  } else {
    p.reason = span.first() < kPowerWarmupIndex ? kReasonWarmup : kReasonNonFinite;
  }

  const double avg = volume / static_cast<double>(p.bar_count);
  if (std::isfinite(avg)) {
    p.avg_volume = avg;
  }
  p.status = p.reason ? kPowerUnavailable : kPowerReady;
  return with_end(p);
}

StrokePower stroke_power(std::span<const AnalysisBar> bars, const MacdSeries& macd, DateTime from,
                         DateTime to) {
  return PowerReader(bars, macd).read(from, to);
}

StrokePower stroke_power(const Analyzer& analyzer, const MacdSeries& macd, DateTime from, DateTime to) {
  return stroke_power(analyzer.bars(), macd, from, to);
}

}  // namespace aldergrim
