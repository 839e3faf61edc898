#include "aldergrim/stroke.hpp"

#include "bar_search.hpp"

namespace aldergrim {

using detail::bars_between;
using detail::count_before;
using detail::count_through;
using detail::extreme_of;

namespace {

// The raw instant of a fractal's extreme: the first member of its middle bar that holds the price.
DateTime raw_instant(const Fractal& f) {
  for (const AnalysisBar& member : f.middle->members) {
    if ((f.is_top ? member.high : member.low) == f.price) return member.dt;
  }
  return f.dt;
}

// Whether at least three members of `bars` lie strictly between the two instants.
bool enough_bars_between(std::span<const MergedBarRef> bars, const DateTime& from, const DateTime& to) {
  int seen = 0;
  for (const MergedBarRef& merged : bars) {
    for (const AnalysisBar& member : merged->members) {
      if (from < member.dt && member.dt < to && ++seen >= 3) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<FoundStroke> find_stroke_in_window(std::span<const MergedBarRef> window, std::size_t min_span) {
  std::vector<Fractal> fractals = find_fractals(window);
  if (fractals.size() < 2) return std::nullopt;
  const Fractal& f = fractals.front();
  const bool up = !f.is_top;

  const Fractal* b = nullptr;
  for (std::size_t j = 1; j < fractals.size(); ++j) {
    const Fractal& c = fractals[j];
    if (c.is_top == f.is_top || !(f.dt < c.dt)) continue;
    if (up ? !(c.price > f.price) : !(c.price < f.price)) continue;
    if (b == nullptr || (up ? c.high > b->high : c.low < b->low)) b = &c;
  }
  if (b == nullptr) return std::nullopt;

  const std::size_t i0 = count_before(window, f.left->dt);
  const std::size_t i1 = count_through(window, b->right->dt);
  if (i1 <= i0) return std::nullopt;
  if (f.high > b->high && b->low > f.low) return std::nullopt;
  if (b->high > f.high && b->low < f.low) return std::nullopt;
  if (i1 - i0 < min_span) return std::nullopt;
  if (!enough_bars_between(window.subspan(i0, i1 - i0), raw_instant(f), raw_instant(*b))) return std::nullopt;

  FoundStroke found;
  AnalyzerStroke& s = found.stroke;
  for (const Fractal& c : fractals) {
    if (f.left->dt <= c.dt && c.dt <= b->right->dt) s.fractals.push_back(c);
  }
  s.merged.assign(window.begin() + static_cast<std::ptrdiff_t>(i0),
                  window.begin() + static_cast<std::ptrdiff_t>(i1));
  s.start_fractal = f;
  s.end_fractal = *b;
  s.start = {f.price, f.dt};
  s.end = {b->price, b->dt};
  s.direction = up ? Direction::Up : Direction::Down;
  found.next_index = count_before(window, b->left->dt);
  return found;
}

ExtremePoint refine_stroke_start(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                                 std::optional<DateTime> after) {
  std::size_t first = 0;
  if (after) {
    first = count_through(bars, *after);
  } else if (!stroke.merged.empty() && !stroke.merged.front()->members.empty()) {
    first = count_before(bars, stroke.merged.front()->members.front().dt);
  }
  const std::size_t last = count_before(bars, stroke.end_fractal.dt);
  auto best = extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Down);
  return best.value_or(ExtremePoint{stroke.start_fractal.price, stroke.start_fractal.dt});
}

ExtremePoint refine_stroke_end(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                               const ExtremePoint& start) {
  const std::size_t first = count_through(bars, start.dt);
  const std::size_t last = count_through(bars, stroke.end_fractal.dt);
  auto best = extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Up);
  return best.value_or(ExtremePoint{stroke.end_fractal.price, stroke.end_fractal.dt});
}

ExtremePoint recompute_stroke_start(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                                    DateTime until) {
  const std::size_t first = count_before(bars, stroke.start.dt);
  const std::size_t last = count_before(bars, until);
  return extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Down)
      .value_or(stroke.start);
}

bool stroke_start_holds(const AnalyzerStroke& stroke, DateTime at, int mode, double price,
                        std::span<const AnalysisBar> bars) {
  const bool up = stroke.direction == Direction::Up;
  const double start = stroke.start.price;
  const std::size_t first = count_through(bars, stroke.start.dt);
  const std::size_t last = count_through(bars, at);
  for (const AnalysisBar& bar : bars_between(bars, first, last)) {
    const bool breaks = up ? bar.low < start : bar.high > start;
    if (!breaks) continue;
    if (bar.dt < at) return false;
    // The bar at `at` itself is the new stroke's own start; it only counts when it also passes `price`.
    if (mode == 1 && bar.dt == at && (up ? bar.low < price : bar.high > price)) return false;
  }
  return true;
}

std::vector<MergedBarRef> window_through_stroke(const AnalyzerStroke& stroke,
                                                std::span<const MergedBarRef> window) {
  const std::vector<MergedBarRef>& merged = stroke.merged;
  if (merged.size() < 2) return {window.begin(), window.end()};
  const std::size_t keep = merged.size() - 2;
  const std::size_t from = count_before(window, merged[keep]->dt);
  std::vector<MergedBarRef> out;
  out.reserve(keep + (window.size() - from));
  out.insert(out.end(), merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(keep));
  out.insert(out.end(), window.begin() + static_cast<std::ptrdiff_t>(from), window.end());
  return out;
}

}  // namespace aldergrim
