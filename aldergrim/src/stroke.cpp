/*
 * Finds strokes in a window of merged bars and places their start and end on the extremes of the
 * underlying bars. The start is settled before the end, because the end is searched for only from
 * the start's time on. Nothing is kept between calls, and a range that yields no extreme falls
 * back to a point the stroke already holds.
 */
#include "aldergrim/stroke.hpp"

#include "bar_search.hpp"
#include "stroke_search.hpp"

namespace aldergrim {

using detail::bars_between;
using detail::count_before;
using detail::count_through;
using detail::extreme_of;

std::optional<FoundStroke> find_stroke_in_window(const BarStore& store, std::span<const MergedId> window,
                                                std::size_t min_span) {
  // Filled in place by the search and handed out only when that succeeds.
  FoundStroke found;
  if (!detail::find_stroke_into(detail::IdWindow{&store, window}, min_span, found)) return std::nullopt;
  return std::optional<FoundStroke>(std::move(found));
}

ExtremePoint refine_stroke_start(const AnalyzerStroke& stroke, const BarStore& store,
                                 std::optional<DateTime> after) {
  const std::span<const AnalysisBar> bars(store.bars());
  std::size_t first = 0;
  // A given `after` takes precedence over the stroke's first merged bar; with neither, the search
  // begins at bar 0.
  if (after) {
    first = count_through(bars, *after);
  } else if (!stroke.merged.empty()) {
    first = count_before(bars, store.members(stroke.merged.front()).front().dt);
  }
  // Stops short of the end fractal's time, so the start cannot land on it.
  const std::size_t last = count_before(bars, stroke.end_fractal.dt);
  auto best = extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Down);
  return best.value_or(ExtremePoint{stroke.start_fractal.price, stroke.start_fractal.dt});
}

ExtremePoint refine_stroke_end(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                               const ExtremePoint& start) {
  // With bars at times 1 to 5, a start at 2 and an end fractal at 4, the counts are 2 and 4,
  // leaving bars 3 and 4.
  const std::size_t first = count_through(bars, start.dt);
  const std::size_t last = count_through(bars, stroke.end_fractal.dt);
  auto best = extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Up);
  return best.value_or(ExtremePoint{stroke.end_fractal.price, stroke.end_fractal.dt});
}

ExtremePoint recompute_stroke_start(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                                    DateTime until) {
  // The current start's bar stays in the range, while `until` itself is left out.
  const std::size_t first = count_before(bars, stroke.start.dt);
  const std::size_t last = count_before(bars, until);
  return extreme_of(bars_between(bars, first, last), stroke.direction == Direction::Down)
      .value_or(stroke.start);
}

bool stroke_start_holds(const AnalyzerStroke& stroke, DateTime at, int mode, double price,
                        std::span<const AnalysisBar> bars) {
  return detail::start_holds_between(stroke, bars, count_through(bars, stroke.start.dt),
                                     count_through(bars, at), at, mode, price);
}

std::vector<MergedId> window_through_stroke(const BarStore& store, const AnalyzerStroke& stroke,
                                            std::span<const MergedId> window) {
  std::vector<MergedId> out;
  out.reserve(stroke.merged.size() + window.size());
  detail::through_stroke_ids(stroke, detail::IdWindow{&store, window}, out);
  return out;
}

}  // namespace aldergrim
