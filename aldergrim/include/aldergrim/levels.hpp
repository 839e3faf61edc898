// One level's structure record: its recent strokes with their power readings, the moves still forming
// after the last stroke, its latest centres with the price position against each, its fractals, the power
// comparisons and a one-word state.
//
// The helpers below are shared with the signal detectors: how many strokes count as confirmed and where
// price has carried the last stroke beyond its end (`usable_strokes`), what the moves after the last stroke
// are (`tail_spans`), and where a coarse bar's extreme lies among the finer bars that make it up
// (`finer_extreme_in_bar`).
//
// Everything here is pure; a `LevelState` is used by one thread at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/levels_state.hpp"

namespace aldergrim {

struct UsableStrokes {
  std::size_t usable = 0;                 // committed strokes that count as confirmed
  std::optional<ExtremePoint> extension;  // later bars beyond the last stroke's end, in its direction
};

// All committed strokes count once enough merged bars follow the last one (five, counted from the bar
// before the extension's extreme when there is one); otherwise all but the last.
UsableStrokes usable_strokes(const Analyzer& analyzer);

// The highest high (`want_high`) or lowest low among the finer bars that make up the coarse bar labelled
// `at`: those after the last coarse bar before `at` (from the first finer bar when there is none) through
// `at`; the earliest wins a tie. None when no finer bar falls there.
std::optional<ExtremePoint> finer_extreme_in_bar(std::span<const AnalysisBar> coarse,
                                                 std::span<const AnalysisBar> finer, DateTime at,
                                                 bool want_high);

// The largest (Up) or smallest (Down) DIF over the bars from < dt <= to, the earliest winning a tie; none
// when the range is empty or any DIF in it is not finite. `dif` runs parallel to `bars`.
std::optional<DifPoint> dif_extreme(std::span<const AnalysisBar> bars, std::span<const double> dif,
                                    Direction direction, DateTime from, DateTime to);

// The moves after a last stroke that ends at (`end_price`, `end_at`) in `direction`: the reverse move
// forming after it, when price has gone beyond the stroke's end the other way, and the move from there (or
// from the stroke's end) to the extreme of the later bars. The after-extreme span ends at the last bar;
// its `end_price` is that extreme, reached at `after_extreme_at`.
struct TailSpans {
  std::optional<Span> unfinished;
  std::optional<Span> after_extreme;
  std::optional<DateTime> after_extreme_at;
};
TailSpans tail_spans(const Analyzer& analyzer, Direction direction, DateTime end_at, double end_price);

// Fills a record made by `build_level_base` (levels_child.hpp). `window_from`, given for a child level,
// pulls the window start back to the first stroke ending after it. Fails only when the level's centres and
// path contradict each other (see `classify_price_position`); the record is then incomplete and the message
// is for the log.
std::expected<void, std::string> analyze_level_structure(LevelState& level,
                                                         std::optional<DateTime> window_from);

}  // namespace aldergrim
