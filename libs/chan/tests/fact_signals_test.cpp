/*
 * Checks the lines that describe a centre with the segments entering and leaving it, the same
 * facts for a child level nested in a parent segment, and upward departures with their rallies.
 * Most cases start from one full summary and remove or change a field, which shows how the wording
 * of the whole line depends on what is present. The line functions write into a string passed by
 * the caller, so the tests seed it or clear it between calls.
 */
#include "chan/fact_signals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fact_fixture.hpp"

namespace strovant::chan {
namespace {

using protocol::Period;
using testing::context_for;
using testing::daily_analysis;
using testing::daily_time;
using testing::day;
using testing::dt;

FactCentre fact_centre() {
  return FactCentre{.zd = 11.5, .zg = 12.5, .dd = 10, .gg = 13.456, .members = 4, .start_at = daily_time(3)};
}

// Stroke 1 runs 01-05 → 01-08 and stroke 2 runs 01-08 → 01-11 (see the fixture).
SegmentSummary full_summary() {
  // Entry and departure times equal those of strokes 1 and 2 exactly, so they print as stroke
  // labels, 止01-08 and 止01-11, and not as pairs of times. The ratio agrees with the areas: 2.17 /
  // 3.5 = 0.62.
  SegmentSummary s;
  s.area_ratio = 0.62;
  s.entry = SegmentEntry{fact_centre(), daily_time(3), daily_time(6), 3.5};
  s.departure = SegmentDeparture{daily_time(6), daily_time(9), false, 2.17};
  s.new_extreme = true;
  s.confirmed_at = daily_time(11);
  return s;
}

TEST(FactSignals, CentreTextAndSegmentPairLines) {
  const auto a = daily_analysis(4);
  {
    auto ctx = context_for(a);
    EXPECT_EQ(centre_text(ctx, fact_centre()), "01-05 起4笔 核心11.50/12.50 外围10.00/13.46");
    auto fund = context_for(a, Period::day, day(2025, 6, 1), 1000);
    EXPECT_EQ(centre_text(fund, fact_centre()), "01-05 起4笔 核心11.500/12.500 外围10.000/13.456");
  }
  struct Case {
    const char* name;
    SegmentSummary summary;
    const char* line;
  };
  std::vector<Case> cases;
  cases.push_back({"entry and departure", full_summary(),
                   "T 01-05 起4笔 核心11.50/12.50 外围10.00/13.46 · 入止01-08 面3.5 · 离止01-11 面2.17 · "
                   "离入面积比0.62 · 新极值 是 · 分型确认01-13\n"});
  {
    // A departure still running is marked (行) after its times. A new-extreme flag of false is
    // written as 否, which differs from an unset flag.
    auto s = full_summary();
    s.departure->in_progress = true;
    s.departure->end = daily_time(10);  // no stroke spans it: written as two times
    s.new_extreme = false;
    s.confirmed_at.reset();
    cases.push_back({"departure in progress", s,
                     "T 01-05 起4笔 核心11.50/12.50 外围10.00/13.46 · 入止01-08 面3.5 · 离01-08→01-12(行) 面2.17 · "
                     "离入面积比0.62 · 新极值 否 · 分型待确认\n"});
  }
  {
    // The two missing values are treated differently: an unset flag removes its part of the line,
    // while a missing ratio keeps its place with a dash.
    auto s = full_summary();
    s.new_extreme.reset();
    s.area_ratio.reset();
    cases.push_back({"no extreme flag", s,
                     "T 01-05 起4笔 核心11.50/12.50 外围10.00/13.46 · 入止01-08 面3.5 · 离止01-11 面2.17 · "
                     "离入面积比— · 分型确认01-13\n"});
  }
  {
    // Without a departure the ratio and the new-extreme flag are left out as well, though the
    // summary still holds both, because they describe the departure.
    auto s = full_summary();
    s.departure.reset();
    cases.push_back({"no departure", s,
                     "T 01-05 起4笔 核心11.50/12.50 外围10.00/13.46 · 入止01-08 面3.5 · 待离开 · 分型确认01-13\n"});
  }
  {
    // The centre is stored inside the entry, so removing the entry removes both. The departure is
    // then written as the counted stroke, without ratio or new-extreme flag.
    auto s = full_summary();
    s.entry.reset();
    s.confirmed_at.reset();
    cases.push_back({"no entry", s, "T 无中枢 · 计入笔止01-11 面2.17 · 分型待确认\n"});
  }
  // The tag's trailing space and the separator's leading one meet, hence two spaces.
  cases.push_back({"nothing", SegmentSummary{}, "T  · 分型待确认\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context_for(a);
    // The seed shows that the line is appended and that earlier text survives.
    std::string out = "x\n";
    segment_pair_line(out, ctx, "T", c.summary);
    EXPECT_EQ(out, std::string("x\n") + c.line);
  }
}

TEST(FactSignals, NestReferenceLinesPutTheChildInsideTheParentSegment) {
  const auto parent_analysis = daily_analysis(4);
  // It has no strokes, so no span can match one and child times are written out as clock times.
  aldergrim::LevelAnalysis child_analysis;
  child_analysis.level = "1m";

  SegmentSummary child_summary;
  child_summary.area_ratio = 1.5;
  child_summary.entry = SegmentEntry{FactCentre{.zd = 11, .zg = 11.2, .dd = 10.9, .gg = 11.3, .members = 3,
                                                .start_at = dt(2025, 6, 1, 10, 5)},
                                     dt(2025, 6, 1, 9, 50), dt(2025, 6, 1, 10, 5), 0.4};
  child_summary.departure = SegmentDeparture{dt(2025, 6, 1, 10, 40), dt(2025, 6, 1, 11, 0), true, 0.6};
  child_summary.new_extreme = true;
  const std::string child_line =
      "10:05 起3笔 核心11.00/11.20 外围10.90/11.30 · 入09:50→10:05 面0.4 · 离10:40→11:00(行) 面0.6 · "
      "离入面积比1.5 · 新极值 是 · 分型待确认\n";
  auto no_centre = full_summary();
  no_centre.entry.reset();

  struct Case {
    const char* name;
    std::optional<SegmentSummary> parent;
    bool with_child;
    std::optional<SegmentSummary> child;
    std::optional<ChildCentreState> state;
    std::string text;
  };
  const std::string parent_line =
      "1m 在5m回试内 01-05 起4笔 核心11.50/12.50 外围10.00/13.46 · 入止01-08 面3.5 · 离止01-11 面2.17 · "
      "离入面积比0.62 · 新极值 是 · 分型确认01-13\n";
  // The child's state matters only when there is no child summary, and a null child context
  // silences both, as the last case shows. The wording of the child line follows the parent: 计入笔
  // when the parent summary has no centre, 离开段 otherwise, including when there is no parent
  // summary and so no parent line.
  const std::vector<Case> cases = {
      {"parent and child lines", full_summary(), true, child_summary, std::nullopt,
       parent_line + "1m 在1d离开段内 " + child_line},
      {"parent without a centre", no_centre, true, std::nullopt, ChildCentreState::unfinished,
       "1m 在5m回试内 无中枢 · 计入笔止01-11 面2.17 · 分型确认01-13\n1m 在1d计入笔内有中枢，未完成\n"},
      {"no parent summary", std::nullopt, true, std::nullopt, ChildCentreState::none, "1m 在1d离开段内无中枢\n"},
      {"child with nothing to say", full_summary(), true, std::nullopt, std::nullopt, parent_line},
      {"no child level", full_summary(), false, child_summary, ChildCentreState::none, parent_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = context_for(parent_analysis);
    auto child = context_for(child_analysis, Period::min1, day(2025, 6, 1));
    std::string out;
    nest_reference_lines(out, parent, c.with_child ? &child : nullptr, c.parent, c.child, c.state, "1m 在5m回试内");
    EXPECT_EQ(out, c.text);
  }
}

TEST(FactSignals, DepartureSegmentLinesAndTheNoTurnLine) {
  DepartureSegmentSummary summary;
  std::string out;
  departure_segment_lines(out, summary, Period::day, day(2025, 6, 1), 100);
  EXPECT_EQ(out, "");

  // At the 30m level the times carry a clock, and the ratio of 0.0004 takes the scientific form.
  summary.segment = UpwardDepartureSegment{dt(2025, 5, 6, 10, 0), dt(2025, 5, 20, 14, 30), 15.678, true, 4.25, 0.0004};
  departure_segment_lines(out, summary, Period::min30, day(2025, 6, 1), 100);
  EXPECT_EQ(out, "30m向上离开段 05-06 10:00→05-20 14:30 高15.68 · 创新高 · 面4.25 · 离入面积比4.00e-4\n");

  summary.segment->new_high = false;
  // The rally adds a second line of its own, and 0.9996 reads "<1". The week level drops the
  // clock, while the 2026 reference brings the year back.
  summary.rally = RallyComparison{false, 0.9996};
  out.clear();
  departure_segment_lines(out, summary, Period::week, day(2026, 1, 1), 1000);
  EXPECT_EQ(out,
            "1w向上离开段 25-05-06→25-05-20 高15.678 · 未创新高 · 面4.25 · 离入面积比4.00e-4\n"
            "1w上涨段对离开段 · 未创新高 · 面积比<1\n");

  // The summary still holds a segment and a rally here, yet the 5m level writes nothing.
  out.clear();
  departure_segment_lines(out, summary, Period::min5, day(2025, 6, 1), 100);
  EXPECT_EQ(out, "");

  push_no_turn_line(out);
  EXPECT_EQ(out, "当前无三级转折\n");
}

}  // namespace
}  // namespace strovant::chan
