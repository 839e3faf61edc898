// A hand-made level reading for the fact-line tests: every field the lines print is set on purpose, so
// the golden texts can be checked by eye against the records.
#pragma once

#include <cstddef>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"

namespace strovant::chan::testing {

// 15:00 on the day `days` after 2025-01-02.
inline base::DateTime daily_time(std::size_t days) {
  return base::DateTime(*day(2025, 1, 2).add_days(static_cast<int64_t>(days))).add_seconds(54000).value();
}

// Daily strokes: stroke i runs from 2025-01-(2+3i) to 2025-01-(5+3i) (on into February), alternating up and down, prices
// rising by 1 each stroke (10 → 12, 12 → 11, 11 → 13, ...).
inline aldergrim::LevelStroke daily_stroke(std::size_t i) {
  aldergrim::LevelStroke s;
  s.start_at = daily_time(3 * i);
  s.end_at = daily_time(3 * i + 3);
  s.direction = i % 2 == 0 ? aldergrim::Direction::Up : aldergrim::Direction::Down;
  const double base = 10.0 + static_cast<double>(i / 2);
  s.start_price = i % 2 == 0 ? base : base + 2;
  s.end_price = i % 2 == 0 ? base + 2 : base + 1;
  s.high = std::max(s.start_price, s.end_price);
  s.low = std::min(s.start_price, s.end_price);
  s.power.bar_count = 4;
  return s;
}

inline aldergrim::LevelAnalysis daily_analysis(std::size_t strokes) {
  aldergrim::LevelAnalysis a;
  a.level = "1d";
  a.status = strokes > 0 ? "ready" : "missing_material";
  for (std::size_t i = 0; i < strokes; ++i) a.strokes.push_back(daily_stroke(i));
  return a;
}

inline LevelFactContext context_for(const aldergrim::LevelAnalysis& a, protocol::Period level = protocol::Period::day,
                                    base::Date reference = day(2025, 6, 1), uint64_t scale = 100) {
  LevelFactContext ctx;
  ctx.analysis = &a;
  ctx.price_scale = scale;
  ctx.reference_date = reference;
  ctx.level = level;
  return ctx;
}

inline aldergrim::SpanId stroke_ref(std::size_t i) { return {aldergrim::SpanKind::Stroke, i}; }

}  // namespace strovant::chan::testing
