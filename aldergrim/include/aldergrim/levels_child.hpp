// Several periods of one security read together, parent first (from 1w, 1d, 30m, 5m, 1m): each level's
// own structure record, and for every level that has a child, the child's reading of the parent's last
// stroke. The parent's last stroke start and end, and the end of its unfinished move, are located on the
// child's bars (the child extreme inside the parent bar at each point); every child stroke, tail move and
// centre is placed in a zone against those boundaries; the child strokes inside the parent's last stroke
// (and inside its unfinished move) are compared; and for the parent's latest extremes the first later child
// move that went beyond them is named.
//
// `analyze_levels` is pure and keeps nothing between calls; its result owns all its lists and texts.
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

#include "aldergrim/levels_state.hpp"
#include "aldergrim/prebuilt.hpp"

namespace aldergrim {

// One level as the caller gives it.
struct LevelInput {
  std::string level;              // the period name, such as "1d"
  std::vector<AnalysisBar> bars;  // ascending date-time, at least one
};

// A new, empty structure record of one level: its bars de-duplicated by date-time and pushed into a fresh
// Analyzer (minimum span 6), with their MACD. With `prebuilt`, an Analyzer it lends for those bars is
// copied instead of pushing them again; with `macds`, so is a MACD it lends for them.
LevelState build_level_base(std::span<const AnalysisBar> bars, const PrebuiltAnalyzers* prebuilt = nullptr,
                            const PrebuiltMacds* macds = nullptr);

// Where the parent's last stroke falls among the child's bars. A boundary is absent when the child's bars
// begin after its point.
struct Boundaries {
  std::optional<DateTime> last_start;
  std::optional<DateTime> last_end;
  std::optional<DateTime> unfinished_extreme;
  bool has_unfinished = false;
};

inline constexpr std::string_view kZoneCrossesLastStart = "crosses_last_start";
inline constexpr std::string_view kZoneInsideLast = "inside_last";
inline constexpr std::string_view kZoneCrossesLastEnd = "crosses_last_end";
inline constexpr std::string_view kZoneInsideUnfinished = "inside_unfinished";
inline constexpr std::string_view kZoneCrossesUnfinishedExtreme = "crosses_unfinished_extreme";
inline constexpr std::string_view kZoneAfterExtreme = "after_extreme";
inline constexpr std::string_view kZoneAfterLast = "after_last";

// A child stroke, tail move or centre, before it is placed.
struct ChildItem {
  std::optional<std::size_t> index;  // window index of a stroke, position of a centre record
  std::string kind;                  // "stroke", "unfinished", "after_extreme" or "centre"
  DateTime start_at;
  DateTime end_at;
};

// One child item placed against the parent's last stroke.
struct ChildPosition {
  std::optional<std::size_t> index;
  std::vector<std::string> crossed;  // boundaries strictly inside the item: "last_start", "last_end", ...
  std::string kind;
  std::string zone;
  DateTime start_at;
  DateTime end_at;
};

// A parent point located on the child level, and the first later child move that went beyond it.
struct ChildCrossing {
  bool located = false;
  double located_price = 0;  // 0 when not located
  std::optional<SpanId> crossing;
  double crossing_price = 0;  // meaningful only with a crossing
  DateTime crossing_end_at;   // meaningful only with a crossing
  double point_price = 0;
  DateTime point_at;
  std::optional<DateTime> located_at;
};

struct ChildMissingMaterial {};

// The child items placed against the boundaries.
struct ChildPlacement {
  std::vector<ChildPosition> positions;
  Boundaries boundaries;
};

// The child could not locate a parent boundary: "child_ends_before", "last_start_no_child_bar",
// "last_end_no_child_bar" or "unfinished_extreme_no_child_bar".
struct ChildPlacementMissing {
  std::string reason;
};

struct ChildReading {
  std::optional<ChildCrossing> last_crossing;
  std::optional<ChildCrossing> unfinished_crossing;
  std::optional<ChildCrossing> after_crossing;
  std::string child_level;
  std::vector<LevelComparison> inside_last;        // child strokes inside the parent's last stroke
  std::vector<LevelComparison> inside_unfinished;  // inside the parent's unfinished move
  // "unfinished_extreme", "last_end" or "last_start": the latest boundary before the child's first bar.
  std::optional<std::string> starts_after;
  // With a missing placement both comparison lists are empty and `starts_after` is absent.
  std::variant<ChildPlacement, ChildPlacementMissing> placement;
};

// The child's reading of a parent level: absent (no child), "missing_material" (the parent has no stroke),
// or computed.
struct ChildView {
  using MissingMaterial = ChildMissingMaterial;
  using Computed = ChildReading;
  using Placement = ChildPlacement;
  using Missing = ChildPlacementMissing;

  std::variant<std::monostate, MissingMaterial, Computed> value;

  bool absent() const { return std::holds_alternative<std::monostate>(value); }
  bool missing_material() const { return std::holds_alternative<MissingMaterial>(value); }
  const Computed* computed() const { return std::get_if<Computed>(&value); }
};

// The reading of one level.
struct LevelAnalysis {
  std::optional<UnfinishedRecord> unfinished;
  std::optional<AfterExtremeRecord> after_extreme;
  ChildView child;
  std::optional<std::string> child_status;  // "missing_material" when `child` is of that form
  std::string level;
  std::vector<LevelStroke> strokes;
  std::vector<LevelFractal> fractals;
  std::vector<LevelCentre> centres;
  std::vector<LevelComparison> comparisons;
  std::vector<LevelComparison> provisional;
  std::string state;      // "no_centre", "member", "not_returned" or "not_finished"
  uint8_t is_member = 2;  // 1 or 0; 2 when the level has no stroke record
  std::string status;     // "ready" with at least one stroke record, else "missing_material"
  DateTime last_bar_at;   // the level's last (de-duplicated) bar
  uint8_t extended = 2;   // 1 or 0; 2 when the level has no stroke record
  // Set when the level's own structure contradicted itself (an engine fault, never a data fault): the
  // level then reads as "missing_material" and this message is for the log.
  std::optional<std::string> diagnostic;
};

// One analysis per input, in the same order. `inputs` is a single level or consecutive levels of the chain
// 1w, 1d, 30m, 5m, 1m, parent first. Fails with "a level has bars" when an input has no bar. `prebuilt`
// may lend the Analyzer of a level's de-duplicated bars and `macds` their MACD; the result is the same
// either way.
std::expected<std::vector<LevelAnalysis>, std::string> analyze_levels(std::span<const LevelInput> inputs,
                                                                      const PrebuiltAnalyzers* prebuilt = nullptr,
                                                                      const PrebuiltMacds* macds = nullptr);

// The chain's readings (what `analyze_levels` answers) and, parallel to them, the reading of each input
// marked in `alone` by itself (what `analyze_levels` of that one input answers; absent where not marked).
// Both readings of a level share its bars, Analyzer and MACD, and its structure wherever the parent's
// window leaves it as it stands alone, so a view that reads both builds each level once.
// One level as a caller that keeps its bars itself gives it: both outlive the reading.
struct LevelBarsView {
  std::string_view level;
  std::span<const AnalysisBar> bars;  // ascending date-time, at least one
};

struct LevelChainReading {
  std::vector<LevelAnalysis> levels;
  std::vector<std::optional<LevelAnalysis>> alone;
};
std::expected<LevelChainReading, std::string> analyze_levels_and_alone(std::span<const LevelBarsView> inputs,
                                                                        std::span<const bool> alone,
                                                                        const PrebuiltAnalyzers* prebuilt = nullptr,
                                                                        const PrebuiltMacds* macds = nullptr);

// The parent point (`point_at`, `point_price`) of a move in `direction`, located on the child's bars, and
// the first of `child_spans` in that direction that went beyond the located price after it.
ChildCrossing child_crossing(std::span<const AnalysisBar> parent_bars, const LevelState& child,
                             std::span<const Span> child_spans, Direction direction, DateTime point_at,
                             double point_price);

// The zone of one child item, or none when it ends at or before the parent's last stroke start.
std::optional<ChildPosition> classify_child_position(const ChildItem& item, const Boundaries& boundaries);

// The child strokes of `direction` placed in `zone`: the last against the first ("last_vs_first") and,
// with three or more, the last against the one before it ("last_vs_previous"). Empty with fewer than two.
std::vector<LevelComparison> compare_level_pair(const LevelState& child,
                                                std::span<const ChildPosition> positions,
                                                std::string_view zone, Direction direction);

}  // namespace aldergrim
