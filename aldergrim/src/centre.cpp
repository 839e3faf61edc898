#include "aldergrim/centre.hpp"

#include <algorithm>
#include <cmath>

#include "base/invariant.hpp"

namespace aldergrim {
namespace {

bool all_members_touch(std::span<const AnalyzerStroke> strokes, const Centre& c) {
  for (std::size_t i = c.first; i < c.end; ++i) {
    if (!stroke_touches(strokes[i], c.zd, c.zg)) {
      return false;
    }
  }
  return true;
}

// The stroke that lies wholly on the far side of the core from where it came.
bool closes(const AnalyzerStroke& stroke, const Centre& c) {
  return stroke.direction == Direction::Up ? stroke_high(stroke) < c.zd : stroke_low(stroke) > c.zg;
}

}  // namespace

double stroke_high(const AnalyzerStroke& stroke) {
  return std::fmax(stroke.start.price, stroke.end.price);
}

double stroke_low(const AnalyzerStroke& stroke) {
  return std::fmin(stroke.start.price, stroke.end.price);
}

bool stroke_touches(const AnalyzerStroke& stroke, double zd, double zg) {
  const double high = stroke_high(stroke);
  const double low = stroke_low(stroke);
  return (high >= zd && high <= zg) || (low >= zd && low <= zg) || (high >= zg && low <= zd);
}

Centre centre_core(std::span<const AnalyzerStroke> strokes, std::size_t first, std::size_t end) {
  STROVANT_INVARIANT(first < end && end <= strokes.size(), "a centre spans member strokes");
  Centre c;
  c.first = first;
  c.end = end;
  // fmin/fmax skip a NaN operand; a core made only of NaN stays NaN and so fails every validity test.
  const std::size_t core_end = std::min(end, first + 3);
  c.zg = stroke_high(strokes[first]);
  c.zd = stroke_low(strokes[first]);
  c.gg = c.zg;
  c.dd = c.zd;
  for (std::size_t i = first + 1; i < end; ++i) {
    const double high = stroke_high(strokes[i]);
    const double low = stroke_low(strokes[i]);
    if (i < core_end) {
      c.zg = std::fmin(c.zg, high);
      c.zd = std::fmax(c.zd, low);
    }
    c.gg = std::fmax(c.gg, high);
    c.dd = std::fmin(c.dd, low);
  }
  c.mid = c.zd + (c.zg - c.zd) * 0.5;
  c.start_at = strokes[first].start.dt;
  c.end_at = strokes[end - 1].end.dt;
  return c;
}

std::vector<Centre> build_centres(std::span<const AnalyzerStroke> strokes, std::size_t count) {
  count = std::min(count, strokes.size());
  std::vector<Centre> centres;
  // Stroke 0 has no stroke entering it, so it never belongs to a centre.
  std::size_t first = 1;
  std::optional<Centre> open;
  for (std::size_t i = 1; i < count; ++i) {
    if (!open) {
      if (i + 1 - first == 3) {
        Centre c = centre_core(strokes, first, i + 1);
        if (c.zg < c.zd || !all_members_touch(strokes, c)) {
          first += 2;  // by two, so the window keeps starting on strokes of the same direction
        } else {
          open = c;
        }
      }
      continue;
    }
    if (closes(strokes[i], *open)) {
      open->state = CentreState::Closed;
      open->closed_by = i;
      centres.push_back(*open);
      open.reset();
      first = i;  // the closing stroke may be the first member of the next centre
      continue;
    }
    open = centre_core(strokes, first, i + 1);
  }
  if (open) {
    centres.push_back(*open);
  } else if (first < count) {
    centres.push_back(centre_core(strokes, first, count));
  }
  return centres;
}

bool centre_is_valid(std::span<const AnalyzerStroke> strokes, const Centre& centre) {
  return centre.end > centre.first + 2 && centre.zd <= centre.zg && centre.end <= strokes.size() &&
         all_members_touch(strokes, centre);
}

std::optional<Centre> last_valid_centre(std::span<const AnalyzerStroke> strokes, std::size_t count) {
  const std::vector<Centre> centres = build_centres(strokes, count);
  for (auto it = centres.rbegin(); it != centres.rend(); ++it) {
    if (centre_is_valid(strokes, *it)) {
      return *it;
    }
  }
  return std::nullopt;
}

}  // namespace aldergrim
