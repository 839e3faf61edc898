// The lines of the fact card's signal section: for a parent level and the child level inside its last
// segment, how the last segment entered and left its centre, how large the entry and the departure were,
// and whether a fractal has confirmed the turn. Times, prices, ratios and span labels are the texts of
// chan/fact_levels.hpp; the card gathers the summaries and chooses the titles.
//
// Builders append to the card's text and never fail: a missing entry or departure changes the wording
// (无中枢, 待离开), a missing confirmation reads 分型待确认 and a missing number "—".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "chan/fact_levels.hpp"
#include "protocol/period.hpp"

namespace strovant::chan {

// A centre as the signal lines show it.
struct FactCentre {
  double zd = 0;
  double zg = 0;
  double dd = 0;
  double gg = 0;
  std::size_t members = 0;
  base::DateTime start_at;
};

struct SegmentEntry {
  FactCentre centre;
  base::DateTime start;  // the entry span
  base::DateTime end;
  std::optional<double> area;
};

struct SegmentDeparture {
  base::DateTime start;
  base::DateTime end;
  bool in_progress = false;
  std::optional<double> area;
};

// How one level's last segment entered and left its centre.
struct SegmentSummary {
  std::optional<double> area_ratio;  // departure area / entry area
  std::optional<SegmentEntry> entry;
  std::optional<SegmentDeparture> departure;
  std::optional<base::DateTime> confirmed_at;  // the fractal that confirmed the turn
  std::optional<bool> new_extreme;
};

// What the child level holds when it has no segment summary of its own.
enum class ChildCentreState { unfinished, none };

struct UpwardDepartureSegment {
  base::DateTime start;
  base::DateTime end;
  double high = 0;
  bool new_high = false;
  std::optional<double> area;
  std::optional<double> area_ratio;  // departure / entry
};

struct RallyComparison {
  bool new_high = false;
  std::optional<double> area_ratio;
};

struct DepartureSegmentSummary {
  std::optional<UpwardDepartureSegment> segment;
  std::optional<RallyComparison> rally;  // the rally measured against the departure
};

// "{start} 起{members}笔 核心{zd}/{zg} 外围{dd}/{gg}"
std::string centre_text(const LevelFactContext& ctx, const FactCentre& centre);

// "{title} " then the entry and departure parts, then " · 分型确认{time}\n" or " · 分型待确认\n".
void segment_pair_line(std::string& out, LevelFactContext& ctx, std::string_view title, const SegmentSummary& summary);

// The parent's segment line under `title`, then the child's ("{child} 在{parent}离开段内" or
// "…计入笔内" when the parent segment has no centre): its own segment line, or the state of its centre.
void nest_reference_lines(std::string& out, LevelFactContext& parent, LevelFactContext* child,
                          const std::optional<SegmentSummary>& parent_summary,
                          const std::optional<SegmentSummary>& child_summary,
                          std::optional<ChildCentreState> child_centre_state, std::string_view title);

// The upward departure segment of a weekly, daily or 30-minute level, and the rally against it; nothing
// for the other levels or without a segment.
void departure_segment_lines(std::string& out, const DepartureSegmentSummary& summary, protocol::Period level,
                             base::Date reference_date, uint64_t price_scale);

// "当前无三级转折\n"
void push_no_turn_line(std::string& out);

}  // namespace strovant::chan
