// Nesting one level into the levels around it: the level's buy and sell candidates from the level chains
// it belongs to, and the nest strip under the chart, which reads for every chart bar what the level
// above, the chart's own level and the level below show inside that bar's span.
//
// The strip builds one context per level (date-times, directions and strengths only) and answers every
// chart bar from those by binary searches over the time-ordered lists (`NestTextIndex`).
//
// A level's 3S points are its beyond-zd points (`collect_beyond_zd_points`) over its engine bars.
//
// Pure; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/signal_observe.hpp"
#include "aldergrim/stroke.hpp"
#include "base/date_time.hpp"
#include "chan/engine_input.hpp"
#include "chan/nest_candidates.hpp"
#include "market/cache.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_chart.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// The chain headed by `level` ([5m, 1m] for 5m) and the chain with `level` one below its head ([5m, 1m]
// for 1m); empty where the level has none.
std::span<const protocol::Period> chain_headed_by(protocol::Period level);
std::span<const protocol::Period> chain_below_head(protocol::Period level);

// The buys of the chain `level` heads and the sell of the chain with `level` one below its head; none
// when neither chain ran.
std::optional<LevelNestSignals> nest_signals_for_level(const protocol::Symbol& symbol, protocol::Period level,
                                                       const market::LevelBars& bars);
// The same over the symbol's levels already converted.
std::optional<LevelNestSignals> nest_signals_for_level(const protocol::Symbol& symbol, protocol::Period level,
                                                       const EngineLevels& levels);

struct CentreSpan {
  base::DateTime start_at;
  base::DateTime end_at;
};

struct StrokeSpan {
  base::DateTime start_at;
  base::DateTime end_at;
  aldergrim::Direction direction = aldergrim::Direction::Up;
};

struct SignalPoint {
  base::DateTime at;
  protocol::SignalKind kind = protocol::SignalKind::b1;
  std::optional<double> strength;
};

struct LevelOverlayContext {
  std::vector<CentreSpan> centres;
  std::vector<StrokeSpan> strokes;
  std::vector<SignalPoint> points;  // ascending; equal date-times in the order collected
  std::optional<std::pair<base::DateTime, base::DateTime>> span;  // first and last bar
  protocol::Period level = protocol::Period::day;
};

struct NestReading {
  protocol::NestState state = protocol::NestState::unavailable;
  std::optional<double> strength;
  std::string text;
};

// The bar length of a chart level in seconds: the window (t - W, t] of a bar labelled t.
int64_t nest_window_seconds(protocol::Period level);

LevelOverlayContext level_overlay_context(const protocol::Symbol& symbol, protocol::Period level,
                                          std::span<const protocol::RawBar> records, const LevelNestSignals* nest);
// The same over the level's engine bars.
LevelOverlayContext level_overlay_context(protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
                                          const LevelNestSignals* nest);

NestReading nest_overlay_text(const LevelOverlayContext& context, const base::DateTime& t, int64_t window_seconds);

// The readings of one context at many instants, each in logarithmic time: the same reading as
// `nest_overlay_text`. Keeps a reference to the context, which must outlive it and stay unchanged.
class NestTextIndex {
 public:
  // What a reading rests on: a signal point of the context, or a fixed phrase with its state. Two
  // instants with equal places read the same, so a strip walking many bars forms each text once.
  struct Place {
    protocol::NestState state = protocol::NestState::unavailable;
    const SignalPoint* point = nullptr;  // the signal point read, if any
    std::string_view what;               // the phrase, when no point is read

    // The phrases are a few fixed texts: the same text is mostly the same bytes, found without reading them.
    friend bool operator==(const Place& a, const Place& b) {
      return a.state == b.state && a.point == b.point &&
             ((a.what.data() == b.what.data() && a.what.size() == b.what.size()) || a.what == b.what);
    }
  };

  explicit NestTextIndex(const LevelOverlayContext& context);
  NestReading read(const base::DateTime& t, int64_t window_seconds) const;
  Place place(const base::DateTime& t, int64_t window_seconds) const;
  // The window of an instant, the same on every level: `place` with it given.
  struct Window {
    std::optional<base::DateTime> end;  // t + W, none past the last date-time
    base::DateTime start;               // t - W, the first date-time before it
  };
  static Window window_of(const base::DateTime& t, int64_t window_seconds);
  Place place(const base::DateTime& t, const Window& window) const;
  // A walk over instants that never decrease, each read with the same window length: where the searches
  // of the last instant ended, and the window's bounds in the form the walk compares them.
  struct Walk {
    __int128 window_nanos = 0;  // exact for any window length
    std::optional<base::DateTime> reach_from;  // the first bar less the window: earlier instants see nothing
    base::DateTime lowest;                     // the first date-time, where a window's start stops
    std::size_t point = 0;   // the first signal point after the instant
    std::size_t centre = 0;  // the first centre (by start) starting after it, clamped to the last bar
    std::size_t stroke = 0;  // the first stroke starting after it, clamped likewise
  };
  Walk walk(int64_t window_seconds) const;
  // `place(t, window_seconds)` for an instant no earlier than the one `walk` was last moved by, which moves
  // it on instead of searching the lists again.
  Place place_after(const base::DateTime& t, Walk& walk) const;
  NestReading reading_at(const Place& place) const;

 private:
  // The reading once the signal points and the window are settled: a centre, a stroke or the phrase.
  template <typename CentreAfter, typename StrokeAfter>
  Place place_in_structure(const base::DateTime& c, CentreAfter centre_after, StrokeAfter stroke_after) const;

  const LevelOverlayContext* context_;
  // The centres by start, each end replaced by the latest end among the centres starting no later.
  std::vector<CentreSpan> centres_by_start_;
  bool strokes_by_start_ = true;  // else the strokes are scanned from the last
};

// One entry per chart bar (and the forming bar when it adds a label), for the payload's `nest` list.
std::vector<protocol::NestPoint> build_nest_overlay(const protocol::Symbol& symbol, protocol::Period level,
                                                    const market::LevelBars& bars,
                                                    const protocol::ChartPayload& chart,
                                                    const LevelNestSignals* nest);
// The same over the symbol's levels already converted.
std::vector<protocol::NestPoint> build_nest_overlay(const protocol::Symbol& symbol, protocol::Period level,
                                                    const EngineLevels& levels,
                                                    const protocol::ChartPayload& chart,
                                                    const LevelNestSignals* nest);

// The 30m, 5m and 1m engine bars, the first two cut at the last 1m bar.
std::array<std::vector<aldergrim::AnalysisBar>, 3> minute_level_triple(const protocol::Symbol& symbol,
                                                                      const market::LevelBars& bars);

std::optional<aldergrim::SignalSet> minute_triple_signals(const protocol::Symbol& symbol,
                                                          const market::LevelBars& bars);
// The same over the symbol's levels already converted.
std::array<std::vector<aldergrim::AnalysisBar>, 3> minute_level_triple(const EngineLevels& levels);
std::optional<aldergrim::SignalSet> minute_triple_signals(const EngineLevels& levels);

}  // namespace strovant::chan
