// Centres: price zones in which at least three consecutive strokes overlap.
//
// A centre's core [`zd`, `zg`] comes from its first three member strokes; its outer range [`dd`, `gg`] from
// all of them. `build_centres` walks the committed strokes once and lists every centre in time order, the
// last record possibly an unfinished window that is no real centre; `last_valid_centre` picks the last
// record that passes the validity tests. Only a stroke's refined `start` and `end` are read.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/stroke.hpp"

namespace aldergrim {

enum class CentreState : uint8_t { Open = 0, Closed = 1 };

// Members are strokes first .. end-1. Invariant: first < end.
struct Centre {
  CentreState state = CentreState::Open;
  std::size_t closed_by = 0;  // the closing stroke; meaningful only when Closed
  std::size_t first = 0;
  std::size_t end = 0;
  double zg = 0;      // lowest stroke high among the first three members
  double zd = 0;      // highest stroke low among the first three members
  double mid = 0;     // zd + (zg - zd) * 0.5
  double gg = 0;      // highest stroke high among all members
  double dd = 0;      // lowest stroke low among all members
  DateTime start_at;  // first member's start.dt
  DateTime end_at;    // last member's end.dt
};

// The larger / smaller of a stroke's start and end prices; a NaN price gives way to the other one.
double stroke_high(const AnalyzerStroke& stroke);
double stroke_low(const AnalyzerStroke& stroke);

// Both at once, as stroke_high and stroke_low give them: one comparison settles two prices that differ.
struct StrokeRange {
  double high = 0;
  double low = 0;
};
namespace detail {
// The range of two prices that are equal or unordered (a NaN among them).
StrokeRange untied_range(double a, double b);
}  // namespace detail
inline StrokeRange stroke_range(const AnalyzerStroke& stroke) {
  const double a = stroke.start.price;
  const double b = stroke.end.price;
  if (a > b) return {a, b};
  if (b > a) return {b, a};
  return detail::untied_range(a, b);
}

// Whether the stroke's high or low lies in [zd, zg], or the stroke spans the whole core.
bool stroke_touches(const AnalyzerStroke& stroke, double zd, double zg);

// The centre over strokes first .. end-1, `Open`. Requires first < end <= strokes.size(). The core uses
// the first three members only (fewer when fewer are given); NaN highs and lows are skipped.
Centre centre_core(std::span<const AnalyzerStroke> strokes, std::size_t first, std::size_t end);

// The centres of the first `count` strokes (all of them when `count` exceeds the list), in time order.
std::vector<Centre> build_centres(std::span<const AnalyzerStroke> strokes, std::size_t count);

// A real centre: at least three members, a non-empty core, every member touching the core.
bool centre_is_valid(std::span<const AnalyzerStroke> strokes, const Centre& centre);

// The last centre of `build_centres` (strokes, count) that is valid, or none.
std::optional<Centre> last_valid_centre(std::span<const AnalyzerStroke> strokes, std::size_t count);

}  // namespace aldergrim
