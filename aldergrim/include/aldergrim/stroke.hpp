// Committed strokes and the stateless stroke search: a stroke runs from a top fractal to a bottom fractal
// or from a bottom to a top, its start and end refined onto the raw bars.
//
// `bars` arguments are an Analyzer's raw bars in ascending time order and are searched by binary search
// on date-time; windows are ordered lists of merged bars of one store, by id. Nothing here keeps state:
// every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"

namespace aldergrim {

enum class Direction : uint8_t { Up = 0, Down = 1 };

inline Direction opposite(Direction d) {
  return d == Direction::Up ? Direction::Down : Direction::Up;
}

struct ExtremePoint {
  double price = 0;
  DateTime dt;
};

// A stroke's lists are views: the merged bars and the fractals' bars are named by id in the store of the
// window they came from. An Analyzer's committed strokes view its own storage and, like ids, are valid
// until the next push to it; a stroke copied out of it views the same storage. A `FoundStroke` views lists
// of its own. Invariant: fractals.front() is start_fractal; direction is Up exactly when start_fractal is
// a bottom.
struct AnalyzerStroke {
  std::span<const Fractal> fractals;
  std::span<const MergedId> merged;
  Fractal start_fractal;
  Fractal end_fractal;
  ExtremePoint start;
  ExtremePoint end;
  Direction direction = Direction::Up;
};

// A stroke found in a window, with `start` and `end` still on its fractals, and where the search for the
// following stroke begins: the window position of the end fractal's left merged bar. It holds the lists
// its stroke views: a copy views its own copies of them, a move hands them over.
struct FoundStroke {
  AnalyzerStroke stroke;
  std::size_t next_index = 0;
  std::vector<Fractal> fractal_list;
  std::vector<MergedId> merged_list;

  FoundStroke() = default;
  FoundStroke(const FoundStroke& other)
      : stroke(other.stroke),
        next_index(other.next_index),
        fractal_list(other.fractal_list),
        merged_list(other.merged_list) {
    view_own_lists();
  }
  FoundStroke& operator=(const FoundStroke& other) {
    if (this != &other) {
      stroke = other.stroke;
      next_index = other.next_index;
      fractal_list = other.fractal_list;
      merged_list = other.merged_list;
      view_own_lists();
    }
    return *this;
  }
  // A moved vector keeps its buffer, so the stroke's views stay on the lists.
  FoundStroke(FoundStroke&&) noexcept = default;
  FoundStroke& operator=(FoundStroke&&) noexcept = default;

  void view_own_lists() {
    stroke.fractals = fractal_list;
    stroke.merged = merged_list;
  }
};

// The stroke from the window's first fractal to the most extreme later fractal of the other kind that lies
// beyond it, if it spans at least `min_span` merged bars, neither end bar strictly contains the other, and
// at least three raw members fall strictly between the raw start and end instants.
std::optional<FoundStroke> find_stroke_in_window(const BarStore& store, std::span<const MergedId> window,
                                                std::size_t min_span);

// The stroke's start on the raw bars: the highest high (Down) or lowest low (Up) among the bars after
// `after` (or from the stroke's first member when none is given) and before the end fractal, on the
// store's raw bars.
ExtremePoint refine_stroke_start(const AnalyzerStroke& stroke, const BarStore& store,
                                 std::optional<DateTime> after);

// The stroke's end on the raw bars: the lowest low (Down) or highest high (Up) among the bars after
// `start` through the end fractal.
ExtremePoint refine_stroke_end(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                               const ExtremePoint& start);

// The start moved back onto the extreme of the bars from the current start up to (not including) `until`.
ExtremePoint recompute_stroke_start(const AnalyzerStroke& stroke, std::span<const AnalysisBar> bars,
                                    DateTime until);

// Whether no bar after the stroke's start and before `at` goes beyond the start price against the
// stroke. Mode 0 never holds the bar at exactly `at` against the stroke; mode 1 also fails when that bar
// breaks the start and goes beyond `price` as well.
bool stroke_start_holds(const AnalyzerStroke& stroke, DateTime at, int mode, double price,
                        std::span<const AnalysisBar> bars);

// The merged bars from the stroke's start through everything in `window` that followed it: the stroke's
// own bars up to its end fractal's left bar, then `window`'s current bars from the end fractal's middle on.
std::vector<MergedId> window_through_stroke(const BarStore& store, const AnalyzerStroke& stroke,
                                            std::span<const MergedId> window);

}  // namespace aldergrim
