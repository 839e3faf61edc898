// Committed strokes and the stateless stroke search: a stroke runs from a top fractal to a bottom fractal
// or from a bottom to a top, its start and end refined onto the raw bars.
#pragma once

#include <cstdint>
#include <vector>

#include "aldergrim/bar.hpp"

namespace aldergrim {

enum class Direction : uint8_t { Up = 0, Down = 1 };

inline Direction opposite(Direction d) { return d == Direction::Up ? Direction::Down : Direction::Up; }

struct ExtremePoint {
  double price = 0;
  DateTime dt;
};

// A stroke owns its lists; the merged bars and the fractals' bars are shared with the window they came
// from. Invariant: fractals.front() is start_fractal; direction is Up exactly when start_fractal is a bottom.
struct AnalyzerStroke {
  std::vector<Fractal> fractals;
  std::vector<MergedBarRef> merged;
  Fractal start_fractal;
  Fractal end_fractal;
  ExtremePoint start;
  ExtremePoint end;
  Direction direction = Direction::Up;
};

}  // namespace aldergrim
