// The complete picture of one level that the chart and the structure facts show: every stroke with its
// price range and MACD power, the centres with their members, how the last valid centre sits against the
// one before it, the recent fractals, the move after the last stroke and the MACD with its runs.
//
// `stroke_geometry` is pure; it reads the Analyzer and leaves it as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"

namespace aldergrim {

struct StrokeGeometry {
  StrokePower power;  // from the stroke's start to its end
  Direction direction = Direction::Up;
  DateTime start_at;
  DateTime end_at;
  double high = 0;
  double low = 0;
  double start_price = 0;
  double end_price = 0;
  double range = 0;  // |end - start| rounded half away from zero to two decimals
  std::size_t merged_count = 0;
  bool confirmed = false;
};

struct CentreGeometry {
  std::vector<std::size_t> members;  // stroke indices first .. end-1
  double zd = 0;
  double zg = 0;
  double mid = 0;
  double dd = 0;
  double gg = 0;
  std::size_t member_count = 0;
  std::size_t entry = 0;  // first - 1
  DateTime start_at;
  DateTime end_at;
};

struct FractalMarker {
  double price = 0;
  DateTime dt;
  DateTime confirmed_at;  // the first raw bar of the right merged bar: when the fractal became visible
  bool is_top = false;
};

struct StructureGeometry {
  std::optional<std::size_t> previous_centre;  // index into `centres`: the valid centre before the last one
  std::optional<std::size_t> last_centre;      // index into `centres`: the last valid centre
  StrokeStatus status;
  std::optional<StrokePower> move_power;     // from the last stroke's end to the last bar
  std::optional<StrokePower> forward_power;  // from the last stroke's end to the move's extreme
  std::string material;                      // "ready" with at least one stroke, else "missing_material"
  PageVector<StrokeGeometry> strokes;  // kept in pages: one per stroke of a long series
  std::vector<FractalMarker> fractals;  // from the second-to-last stroke's start on
  std::vector<CentreGeometry> centres;  // of the confirmed strokes, the unfinished last record included
  MacdPoints macd;
  // The last valid centre against the previous one: "above", "below", "touch" or "overlap".
  std::optional<std::string> core_position;   // on the cores [zd, zg]
  std::optional<std::string> range_position;  // on the outer ranges [dd, gg]
  std::size_t pending_count = 0;
  std::optional<Direction> pending_direction;
};

StructureGeometry stroke_geometry(const Analyzer& analyzer);

namespace detail {
// std::round, bit for bit (halves away from zero, the sign of a zero kept), without a call into the maths
// library: a stroke's range is rounded to cents with it.
double round_half_away(double v);
}  // namespace detail

// Where the last interval lies against the previous one: "above", "below", "touch" (they share only a
// boundary) or "overlap". Applied to the centres' cores and to their outer ranges.
std::string centre_position(double previous_low, double previous_high, double last_low, double last_high);

}  // namespace aldergrim
