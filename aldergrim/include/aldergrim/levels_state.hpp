// A level's path of spans and where price stands against one of its centres, plus the plain records that
// describe one level's structure (strokes, tail moves, centres, fractals, power comparisons).
//
// A path is a list of spans in time order: consecutive strokes of one level numbered from 0, then at most
// one `unfinished` span (the reverse move forming after the last stroke), then at most one `after_extreme`
// span (the move after that move's extreme), so that a stroke's `index` is also its position in the path.
// A span covers the bars with start_at < dt <= end_at.
//
// `classify_price_position` reads a path against one centre: price is still inside the core, has departed
// above or below it (naming the span that departed, how far it went and whether the next span pulled back
// into the core), or never met the core after the centre's third member. Paths and centres built by the
// engine itself never contradict each other; where a caller's do, the answer is an error message instead
// of a position, for the caller to log.
//
// Everything here is pure and safe to call from any thread; the records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim {

// The numeric values are part of the record (they are the tags of a departed `PricePosition`).
enum class SpanKind : uint64_t { Stroke = 0, Unfinished = 1, AfterExtreme = 2 };

inline constexpr std::string_view kSpanKindTexts[] = {"stroke", "unfinished", "after_extreme"};
constexpr std::span<const std::string_view> wire_texts(SpanKind) {
  return kSpanKindTexts;
}
constexpr std::string_view span_kind_text(SpanKind kind) {
  return kSpanKindTexts[static_cast<std::size_t>(kind)];
}

// Names a span of a path. `index` means something only for strokes, so two ids of the other kinds are
// equal whatever their indices.
struct SpanId {
  SpanKind kind = SpanKind::Stroke;
  std::size_t index = 0;

  friend bool operator==(const SpanId& a, const SpanId& b) {
    return a.kind == b.kind && (a.kind != SpanKind::Stroke || a.index == b.index);
  }
};

struct Span {
  SpanKind kind = SpanKind::Stroke;
  std::size_t index = 0;  // a stroke's position among the path's strokes; unused for the other kinds
  double start_price = 0;
  double end_price = 0;
  DateTime start_at;
  DateTime end_at;
  Direction direction = Direction::Up;  // Up when the span rises

  SpanId id() const { return {kind, index}; }
};

// Price left the core for good in `departure`.
struct DepartedPosition {
  SpanId departure;
  // The span right after a stroke departure, unless there is none or it is the after-extreme move.
  std::optional<SpanId> pullback;
  // Absent for a closed centre; otherwise every span after the pullback span (empty without one).
  std::optional<std::vector<SpanId>> later;
  std::string side;                               // "zg": price is above the core; "zd": below
  std::optional<ExtremePoint> departure_extreme;  // the farthest point the departure reached
  std::optional<ExtremePoint> pullback_extreme;   // the pullback's point nearest to the core
  std::optional<std::string> pullback_relation;   // "beyond", "inside" or "at" the departed edge
  DateTime leave_at;                              // the bar at which price left the core
  Direction direction = Direction::Up;            // the departure's direction
  bool departure_in_centre = false;               // the departure is a member stroke of the centre
  uint8_t new_extreme = 2;  // 1: the departure went beyond every other member; 0: it did not; 2: undecided
};
// Price is inside the core; `span` holds the reference bar.
struct InsidePosition {
  SpanId span;
};
// The path never met the core after the third member (possible only for a three-member centre).
struct NeverMetPosition {
  SpanId third;
  std::vector<SpanId> later;  // every span after the third member
};

// Where price stands against one centre.
struct PricePosition {
  using Departed = DepartedPosition;
  using Inside = InsidePosition;
  using NeverMet = NeverMetPosition;

  std::variant<Departed, Inside, NeverMet> value;

  // 0, 1 or 2 (the departure's span kind) for departed, 3 for inside, 4 for never met.
  uint8_t tag() const;
  const Departed* departed() const { return std::get_if<Departed>(&value); }
  const Inside* inside() const { return std::get_if<Inside>(&value); }
  const NeverMet* never_met() const { return std::get_if<NeverMet>(&value); }
};

// The bars with from < dt <= to, as the index range [lo, hi) of a list sorted by date-time.
struct BarRange {
  std::size_t lo = 0;
  std::size_t hi = 0;

  std::size_t size() const { return hi - lo; }
  bool empty() const { return hi == lo; }
};

// lo = number of bars with dt <= from, hi = number with dt <= to (raised to lo when smaller); both by
// binary search.
BarRange bars_between(std::span<const AnalysisBar> bars, DateTime from, DateTime to);

// Where price stands against `centre`, a centre of the same level as `bars` whose members lie in `path`;
// `first_index` is the level index of the path's first stroke, so member k is path item k - first_index.
// The reference is the closing stroke's end for a closed centre (the path is read only up to it) and the
// last bar's close for an open one. Fails with a message when `bars` is empty or the path contradicts the
// centre (a closing stroke ending inside the core, a centre of more than three members that the path
// never meets, a bar that no span holds).
std::expected<PricePosition, std::string> classify_price_position(std::span<const AnalysisBar> bars,
                                                                  std::span<const Span> path,
                                                                  std::size_t first_index,
                                                                  const Centre& centre);

// ---- Level records -------------------------------------------------------------------------------------

// The four measures of one span; a ratio of two of them exists only when both are present.
struct PowerMetrics {
  std::optional<double> area;   // histogram area in the span's direction
  std::optional<double> range;  // |end_price - start_price|
  std::optional<double> avg_volume;
  std::optional<double> bar_count;
};

// first / second, present only when both are present, the first is at least 0 and the second above 0.
std::optional<double> metric_ratio(std::optional<double> first, std::optional<double> second);

// One span measured against an earlier (or later) one in the same direction.
struct LevelComparison {
  std::optional<double> area_ratio;
  std::optional<double> range_ratio;
  std::optional<double> volume_ratio;
  std::optional<double> bars_ratio;
  std::optional<double> min_abs_dif;  // smallest |DIF| on the bars between the two spans
  uint8_t dif_sign_change = 2;        // 1: DIF was both positive and negative between; 0: not; 2: undecided
  uint8_t dea_sign_change = 2;        // the same for DEA
  SpanId first;                       // the span measured
  SpanId second;                      // the span it is measured against
  std::string name;
};

// A DIF value with the date-time of its bar.
struct DifPoint {
  double value = 0;
  DateTime dt;
};

// One committed stroke of a level's window.
struct LevelStroke {
  StrokePower power;  // over the stroke's bars
  double start_price = 0;
  double end_price = 0;  // the extension's price for an extended last stroke
  double high = 0;       // the larger of start and end price (the start price when the end is NaN)
  double low = 0;        // the smaller
  std::size_t merged_count = 0;
  std::optional<ExtremePoint> extreme;  // Up: highest high of its bars; Down: lowest low; earliest on ties
  std::optional<DifPoint> dif_extreme;  // Up: largest DIF; Down: smallest; absent on any non-finite DIF
  DateTime start_at;
  DateTime end_at;  // the extension's date-time for an extended last stroke
  Direction direction = Direction::Up;
  bool confirmed = false;
};

// The reverse move forming after the last stroke.
struct UnfinishedRecord {
  StrokePower power;
  double start_price = 0;
  double end_price = 0;
  std::size_t bars_after = 0;  // bars dated after its end
  std::optional<ExtremePoint> extreme;
  std::optional<DifPoint> dif_extreme;
  DateTime start_at;
  DateTime end_at;
  Direction direction = Direction::Up;
};

// The move after the last stroke's end (or the unfinished move's end) up to the last bar.
struct AfterExtremeRecord {
  StrokePower power;
  double end_price = 0;  // the extreme price of its bars in its direction
  std::optional<DateTime> extreme_at;
  double start_price = 0;
  std::size_t bar_count = 0;
  std::optional<DifPoint> dif_extreme;
  DateTime start_at;
  DateTime end_at;  // the last bar's date-time
  Direction direction = Direction::Up;
};

struct CentreOpen {
  std::size_t members = 0;
};
struct CentreClosed {
  std::size_t closed_by = 0;  // window index of the closing stroke
};
using LevelCentreStatus = std::variant<CentreOpen, CentreClosed>;

// One of a level's latest centres. Indices are window indices.
struct LevelCentre {
  LevelCentreStatus status;
  PricePosition position;
  // This centre against the next listed one ("above", "below", "touch" or "overlap"), on the cores and on
  // the outer ranges. Invariant: both present or both absent (absent for the last listed centre).
  std::optional<std::string> next_core;
  std::optional<std::string> next_outer;
  std::string close_vs_core;   // the last close against [zd, zg]: "above", "below" or "inside"
  std::string close_vs_outer;  // against [dd, gg]
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t members = 0;
  std::size_t entry = 0;  // the stroke before the first member
  double zd = 0;
  double zg = 0;
  double dd = 0;
  double gg = 0;
  DateTime start_at;
  DateTime end_at;
};

struct LevelFractal {
  double price = 0;
  DateTime at;
  std::optional<DateTime> confirmed_at;  // the first member of the right merged bar, which confirms it
  bool is_top = false;
};

// The structure record of one level, built empty from the level's bars and filled once by the structure
// analysis. It owns its Analyzer, series and lists. "Window index" is a position in `strokes`; the first
// listed stroke is committed stroke `window_start` of the Analyzer.
struct LevelState {
  std::optional<UnfinishedRecord> unfinished;
  std::optional<AfterExtremeRecord> after_extreme;
  Analyzer analyzer;                         // fed with every bar of the level
  MacdSeries macd;                           // MACD (12, 26, 9) of the closes of the analyzer's bars
  std::vector<AnalysisBar> bars;             // the level's bars after de-duplication
  // A chain reading reads in place what it need not copy: the caller's bars when they repeat no time (they
  // are then their own de-duplication) and a MACD its lender keeps. Both stay alive until the reading
  // returns, and a state holding them lives no longer; readers go through bar_list() and macd_series().
  std::optional<std::span<const AnalysisBar>> lent_bars;
  const MacdSeries* lent_macd = nullptr;
  std::vector<LevelStroke> strokes;          // committed strokes window_start .. last
  std::vector<LevelCentre> centres;          // at most five, oldest first
  std::vector<LevelComparison> comparisons;  // the confirmed comparisons
  std::vector<LevelComparison> provisional;  // comparisons whose first span may still change
  std::vector<LevelFractal> fractals;        // dated at or after the first window stroke's start
  std::string state = "no_centre";           // "no_centre", "member", "not_returned" or "not_finished"
  bool is_member = false;                    // true exactly when `state` is "member"
  std::size_t window_start = 0;
  bool extended = false;  // the last committed stroke has an extension

  std::span<const AnalysisBar> bar_list() const { return lent_bars ? *lent_bars : std::span<const AnalysisBar>(bars); }
  const MacdSeries& macd_series() const { return lent_macd != nullptr ? *lent_macd : macd; }
};

// The level's path: one stroke span per stroke record (index = window index), then the unfinished move,
// then the after-extreme move, when present.
std::vector<Span> level_spans(const LevelState& level);

}  // namespace aldergrim
