// Buy and sell point detectors over a chain of two or three levels of one security, and the questions
// they ask about a single level.
//
// Levels are named by role: the parent (the coarsest), the middle and, in a chain of three, the child. The
// finest level is the child when there is one, else the middle. Each detector reads its levels through a
// `LevelContext`: the level's Analyzer and MACD series plus what the level's last stroke has become since
// it was committed (how many strokes count as confirmed, where later bars have carried the last stroke,
// the moves forming after it).
//
// A few terms every function here shares:
//   - committed strokes are the Analyzer's strokes, indexed from 0; `count` is their number;
//   - the effective end of the last committed stroke is the context's extension when it has one, and of
//     every other stroke its `end`; a stroke's span, high and low use the effective end;
//   - where a position among strokes is asked for, the unfinished move counts as position `count`.
//
// Everything here is pure: contexts borrow the Analyzer and series they were built from (which must
// outlive them) and nothing is modified. Safe to call from any thread on levels nobody pushes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/levels_state.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim {

// ---- Level context ------------------------------------------------------------------------------------

// One level as the detectors read it. Invariant: `usable` <= the analyzer's stroke count; the tail spans
// are absent when the analyzer has no stroke.
struct LevelContext {
  std::optional<Span> unfinished;     // the reverse move forming after the last stroke
  std::optional<Span> after_extreme;  // from the last stroke's (or unfinished move's) end to the later extreme
  const Analyzer& analyzer;
  const MacdSeries& macd;                 // over the analyzer's bars (it may run longer)
  std::optional<ExtremePoint> extension;  // where later bars carried the last stroke beyond its end
  std::size_t usable = 0;                 // committed strokes that count as confirmed

  std::size_t count() const { return analyzer.strokes().size(); }
  std::span<const AnalysisBar> bars() const { return analyzer.bars(); }
};

// The context of one level as it stands now.
LevelContext level_context(const Analyzer& analyzer, const MacdSeries& macd);

// A signal id: the date-times "%Y-%m-%dT%H:%M:%S" (any fraction dropped) joined by "|".
std::string signal_id(std::span<const DateTime> instants);

// ---- Stroke and centre queries ------------------------------------------------------------------------

// A stroke (or, at position `count`, the unfinished move) with its span.
struct StandingUp {
  std::size_t position = 0;
  Span span;
};

// A committed stroke with its span.
struct StrokeAt {
  std::size_t index = 0;
  Span span;
};

struct CentreFromStroke {
  Centre centre;             // its `first` and `end` count from stroke `from_index`
  Span entering;             // the stroke before the centre's first member
  std::size_t from_index = 0;
  std::size_t bound = 0;     // strokes starting before the time limit (all of them without one)
  std::size_t first_member = 0;  // absolute index of the first member
  std::size_t last_member = 0;   // absolute index of the last member
};

// The valid centres (at least three members, a non-empty core, every member touching it) of the usable
// strokes, the last one ending at the extension when every stroke is usable.
std::vector<Centre> valid_centres(const LevelContext& level);

// The span of committed stroke `i` (< count), ending at its effective end; `index` is `i`.
Span stroke_span(const LevelContext& level, std::size_t i);

// The path from stroke `i`: every stroke from `i` on (indices counted from `i`), then the unfinished and
// the after-extreme moves when present. Read against a centre with first index `i`.
std::vector<Span> path_from(const LevelContext& level, std::size_t i);

// The usable stroke with start < at <= effective end: the last usable stroke starting before `at`, if it
// reaches `at`.
std::optional<StrokeAt> stroke_containing(const LevelContext& level, DateTime at);

// Whether the usable strokes from the one holding `from` through the first one ending after `to` form a
// valid centre.
bool centre_between(const LevelContext& level, DateTime from, DateTime to);

// The latest valid centre of the strokes from the one starting exactly at `from` (in `direction`) up to
// those starting before `until` (at or before it unless `strict`), all usable strokes without a limit;
// none unless its entering stroke also runs in `direction`.
std::optional<CentreFromStroke> latest_centre_from(const LevelContext& level, DateTime from,
                                                   std::optional<DateTime> until, Direction direction,
                                                   bool strict);

// Stroke `i` (or the unfinished move at `i` = count) when it rises and no later bar has gone strictly
// above its end.
std::optional<StandingUp> standing_up_span(const LevelContext& level, std::size_t i);

// The latest move that still stands as the top: `standing_up_span` tried from position `count` down to 0.
std::optional<StandingUp> latest_standing_up(const LevelContext& level);

// Whether a committed stroke with index in [from, to) rises.
bool any_up_stroke(const Analyzer& analyzer, std::size_t from, std::size_t to);

// Whether every stroke first ..= last other than `skip` lies strictly beyond `price`: its low above it
// (`above`) or its high below it. True for an empty range.
bool strokes_stay_beyond(std::size_t first, std::size_t last, const LevelContext& level, std::size_t skip,
                         double price, bool above);

// ---- Power, extremes and confirmation times -----------------------------------------------------------

// A centre's leaving move measured against its entering stroke.
struct PowerCheck {
  std::optional<double> leaving_power;
  std::optional<double> leaving_vs_entering;  // present for a rising entering stroke of positive power
  double leaving_high = 0;                    // the larger of the leaving span's prices (NaN gives way)
  DateTime leaving_start;
  DateTime leaving_end;
  uint8_t new_extreme = 0;  // whether the leaving move went beyond every other member (1) or not (0)
};

// The histogram area of indices [start, end), summed in index order: the positive parts when `up`, the
// magnitudes of the negative parts otherwise.
double macd_area(std::span<const double> hist, std::size_t start, std::size_t end, bool up);

// Whether a DIF, DEA or histogram value in [start, end) is not finite (an index past the series counts).
bool has_non_finite(const MacdSeries& macd, std::size_t start, std::size_t end);

// The histogram area of a move in its direction over the bars after its start through its end. None
// unless bars sit exactly at both ends with at least one between them, and every MACD value there is
// finite.
std::optional<double> span_power(std::span<const AnalysisBar> bars, const MacdSeries& macd, const Span& span);

// `leaving` (a move out of the centre whose first member is stroke `first`) against the entering stroke
// `first - 1`.
PowerCheck power_check(const LevelContext& level, std::size_t first, const Span& leaving, uint8_t new_extreme);

// When a top (`is_top`) or bottom at exactly `point`'s price, dated at or after it, became visible: the
// first such fractal of strokes `from` on (then of the pending window), dated by the first raw bar of its
// right merged bar.
std::optional<DateTime> confirmation_time(const Analyzer& analyzer, std::size_t from, bool is_top,
                                          const ExtremePoint& point);

// The lowest low (`low`) or highest high of the bars with from < dt <= until (through the last bar
// without `until`), the earliest winning a tie.
std::optional<ExtremePoint> range_extreme(std::span<const AnalysisBar> bars, DateTime from,
                                          std::optional<DateTime> until, bool low);

// `finer_extreme_in_bar`, only when the finer bars reach back over the whole coarse bar labelled `at`:
// the finer list starts no later than the coarse bar before it (than `at` when there is none).
std::optional<ExtremePoint> covered_finer_extreme(std::span<const AnalysisBar> coarse,
                                                  std::span<const AnalysisBar> finer, DateTime at, bool high);

// ---- Lower-level divergence and confirmation ----------------------------------------------------------

// A move that leaves a centre to a new extreme with less MACD power than the stroke that entered it.
// Signal records keep it whole; `leaving` and `extreme` are what the detectors work from.
struct Divergence {
  double entering_power = 0;
  DateTime entering_start;
  DateTime entering_end;
  double leaving_power = 0;
  DateTime leaving_start;
  DateTime leaving_end;
  bool leaving_is_last = false;  // the unfinished move, or the last stroke while it is extended
  double core_low = 0;           // zd
  double core_high = 0;          // zg
  double outer_low = 0;          // dd
  double outer_high = 0;         // gg
  std::size_t members = 0;
  DateTime centre_start;
  double ratio = 0;  // leaving_power / entering_power
  std::optional<DateTime> confirmed_at;
  Span leaving;
  ExtremePoint extreme;
};

// A power reading that could not be formed.
struct ReadingUnavailable {
  friend bool operator==(ReadingUnavailable, ReadingUnavailable) = default;
};
// The path found no centre, so no stroke entered one.
struct NoEnteringStroke {
  friend bool operator==(NoEnteringStroke, NoEnteringStroke) = default;
};
// The path stopped before the leaving move was measured.
struct NotExamined {
  friend bool operator==(NotExamined, NotExamined) = default;
};

using EnteringPower = std::variant<double, ReadingUnavailable, NoEnteringStroke>;
using LeavingPower = std::variant<double, ReadingUnavailable, NotExamined>;

// What the middle level shows around a parent-level low. With `NoEnteringStroke` the entering and centre
// fields are zero; with `NotExamined` the leaving fields are.
struct LowerCheck {
  std::optional<double> ratio;
  EnteringPower entering_power = NoEnteringStroke{};
  DateTime entering_start;
  DateTime entering_end;
  LeavingPower leaving_power = NotExamined{};
  DateTime leaving_start;
  DateTime leaving_end;
  bool leaving_is_last = false;
  double core_low = 0;
  double core_high = 0;
  double outer_low = 0;
  double outer_high = 0;
  std::size_t members = 0;
  DateTime centre_start;
  std::optional<DateTime> confirmed_at;
  uint8_t extreme_beyond = 2;  // 1: the leaving move holds the extreme beyond the other members; 0: not; 2: not examined
};

// How far the lower levels confirm a low:
//   0  nothing confirmed below (also when the check cannot run);
//   1  the middle level has a centre after the high and a down move leaving it, without a divergence
//      ending at the low;
//   2  a middle divergence ends exactly at the low, without a fractal confirmation yet;
//   3  the middle level confirms the low (that divergence with a confirmation time, or without a middle
//      centre a single down stroke ending at the low with a confirmed bottom);
//   4  as 3, and the child level has a stroke holding the low with a divergence ending exactly there or
//      no centre between its high and the low.
struct Confirmation {
  std::optional<LowerCheck> middle;
  std::optional<Divergence> child;
  uint8_t state = 0;
  uint8_t child_centre = 2;  // 1: a centre forms on the child between its high and the low; 0: none; 2: not examined
};

// The centre after the stroke starting at `from` (see `latest_centre_from`) left in `direction` to the
// extreme of the bars after `from` (through `until`) by its last member (of at least four) or the move
// after it, every other member staying beyond that extreme, with less power than the entering stroke.
std::optional<Divergence> lower_divergence(const LevelContext& level, DateTime from, std::optional<DateTime> until,
                                           Direction direction, bool strict);

// Grades a parent-level low (`low`, found on the finest level after the parent instant `signal_at`) by
// what the middle and child levels show between the middle high inside the parent bar at `signal_at` and
// the low. `bound_to_low` limits the middle search to the bar holding the low.
Confirmation confirm_on_lower_levels(std::span<const AnalysisBar> parent_bars, const LevelContext& middle,
                                     const LevelContext* child, DateTime signal_at, const ExtremePoint& low,
                                     bool bound_to_low);

// ---- First buy point ----------------------------------------------------------------------------------

// The parent's last centre left downwards to a new low with less power than its entering stroke.
struct FirstBuySetup {
  Centre centre;
  Span leaving;
  ExtremePoint parent_low;              // the lowest point of the leaving move on the parent level
  std::size_t descending_centres = 1;   // the last centre and the run of earlier ones each wholly above the next
  double leaving_power = 0;
  double power_ratio = 0;               // leaving power / entering power
  bool leaving_is_last = false;         // the unfinished move, or the last stroke while it is extended
};

struct FirstBuySignal {
  std::optional<LowerCheck> middle;
  std::optional<Divergence> child;
  std::string id;  // centre start | leaving start | low
  double parent_low_price = 0;
  double leaving_power = 0;
  double power_ratio = 0;
  DateTime leaving_start;
  DateTime leaving_end;
  bool leaving_is_last = false;
  ExtremePoint low;  // the lowest low on the finest level after the top where the leaving move began
  double zd = 0;
  double zg = 0;
  double dd = 0;
  double gg = 0;
  std::size_t members = 0;
  DateTime centre_start;
  std::size_t descending_centres = 1;
  uint8_t child_centre = 2;
  uint8_t state = 0;
};

std::optional<FirstBuySetup> first_buy_setup(const LevelContext& parent);

std::optional<FirstBuySignal> detect_first_buy(const LevelContext& parent, const LevelContext& middle,
                                               const LevelContext* child, const std::optional<FirstBuySetup>& setup);

// ---- Third buy point ----------------------------------------------------------------------------------

// The parent's last centre left upwards by a committed stroke that has stopped running.
struct ThirdBuySetup {
  Centre centre;
  PowerCheck power;
  std::size_t leaving_index = 0;
};

struct ThirdBuySignal {
  std::optional<double> leaving_power;
  std::optional<double> leaving_vs_entering;
  double leaving_high = 0;
  DateTime leaving_start;
  DateTime leaving_end;
  uint8_t new_extreme = 0;
  std::optional<LowerCheck> middle;
  std::optional<Divergence> child;
  std::string id;    // centre start | leaving end | low
  ExtremePoint low;  // the pullback low on the finest level
  double zd = 0;
  double zg = 0;
  double dd = 0;
  double gg = 0;
  std::size_t members = 0;
  DateTime centre_start;
  uint8_t child_centre = 2;
  uint8_t state = 0;
};

std::optional<ThirdBuySetup> third_buy_setup(const LevelContext& parent);

std::optional<ThirdBuySignal> detect_third_buy(const LevelContext& parent, const LevelContext& middle,
                                               const LevelContext* child, const std::optional<ThirdBuySetup>& setup);

// ---- Sell points --------------------------------------------------------------------------------------

// The parent's latest standing up move started after the leaving stroke ended.
struct NoLaterMove {
  friend bool operator==(NoLaterMove, NoLaterMove) = default;
};
using LaterVsLeaving = std::variant<double, ReadingUnavailable, NoLaterMove>;

// The up stroke that left the parent's latest centre left upwards, and what the parent did after it.
struct SellSetup {
  PowerCheck power;
  LaterVsLeaving later_vs_leaving = NoLaterMove{};  // the later move's power / the leaving stroke's
  bool later_higher = false;  // the later move ends above the leaving high (false without a later move)
};

// The evidence for a sell point at the middle level's latest standing top; the caller decides its kind.
struct SellSignal {
  std::optional<double> up_power;
  double up_end_price = 0;  // the top
  DateTime up_start;
  DateTime up_end;
  bool up_is_last = false;  // the unfinished move, or the last stroke while it is extended
  std::optional<Divergence> child;  // a child top divergence ending exactly at the top
  std::optional<SellSetup> setup;
  std::string id;  // up start | up end
  bool divergence = false;  // against the previous up stroke or a centre's entering stroke
  bool lower_high = false;  // the previous up stroke ended strictly higher
  bool middle_top_divergence = false;
  uint8_t sell_state = 3;   // 4: the child divergence confirms the top; 3: the middle top fractal does
};

std::optional<SellSetup> sell_setup(const LevelContext& parent);

// Whether the middle level shows a top divergence inside the parent's latest standing up move.
bool middle_top_divergence(const LevelContext& parent, const LevelContext& middle);

// `middle_centres` is `valid_centres` (middle).
std::optional<SellSignal> detect_sell(const LevelContext& middle, const LevelContext* child,
                                      std::span<const Centre> middle_centres, const std::optional<SellSetup>& setup,
                                      bool middle_top_divergence);

}  // namespace aldergrim
