// Observation replay: how long each stage event at the right edge has stood, and whether it has failed.
//
// `observe_bars` feeds a bar list into a fresh Analyzer one bar at a time, runs the stage detection after
// each bar and remembers the bar at which each event first appeared. An event is identified by its kind,
// its centre's core and the prices, date-times and directions of the strokes it refers to (and of the
// centre's first three members), so an event whose strokes move is a new event. Prices are compared by
// their bits.
//
// The replay costs one push and one detection per evaluated bar: the MACD, the bar-list facts and the
// centre walk are carried from bar to bar rather than rebuilt. It is pure and keeps no state between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/stage.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim {

struct StrokeSnapshot {
  double high = 0;  // the larger of the stroke's start and end prices
  double low = 0;   // the smaller
  DateTime start_at;
  DateTime end_at;
};

struct Observation {
  // Evaluated bars since the event first appeared (0: at the last one); present, with `first_seen_at`,
  // only when it first appeared after the first evaluated bar.
  std::optional<std::size_t> bars_since;
  double zd = 0;
  double zg = 0;
  DateTime centre_start_at;
  StrokeSnapshot entry;
  StrokeSnapshot departure;
  StrokeSnapshot last;
  std::optional<StrokeSnapshot> rebound;
  std::optional<StrokeSnapshot> first_buy_leg;
  std::optional<StrokeSnapshot> prior_rebound;
  std::optional<StrokeSnapshot> prior_last;
  std::optional<DateTime> first_seen_at;
  bool reverse_beyond = false;  // the reverse move after the last stroke is already above its high
  bool broken = false;          // a bar after the last stroke has traded below its low
  StageKind kind = StageKind::SecondBuy;
};

// One observation per event that holds after the last bar, in detection order. `bars` is in time order
// and may repeat a date-time in consecutive bars (only the last of them is evaluated); bars before `from`
// are pushed but not evaluated.
std::vector<Observation> observe_bars(std::span<const AnalysisBar> bars, std::optional<DateTime> from,
                                      std::size_t min_span);

// `observe_bars(bars, bars.back().dt, min_span)` read off the Analyzer (of that min span) the bars were pushed
// into: one detection after the last bar, so no observation has an age. None for an analyzer without bars.
std::vector<Observation> observe_last_bar(const Analyzer& analyzer);

}  // namespace aldergrim
