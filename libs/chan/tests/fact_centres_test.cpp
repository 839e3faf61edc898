/*
 * Checks the text and the stroke references produced for a level's centres, comparing whole golden
 * lines against hand-set records. Small builders make centres and departures on the fixture's
 * three-day stroke grid, so dates in the expected text follow from stroke numbers. A context
 * points at its analysis and gathers referenced strokes as the line and table functions run, so
 * the analysis must outlive it. The last test feeds engine output through the same calls and
 * checks properties instead of fixed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chan/fact_levels.hpp"
#include "chan/engine_input.hpp"
#include "fact_fixture.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using aldergrim::SpanKind;
using testing::context_for;
using testing::daily_analysis;
using testing::dt;
using testing::stroke_ref;

// Needs first <= last, since the counts are unsigned. Dates follow the stroke grid: centre(2, 4,
// ...) starts 6 days after 01-02, on 01-08, and ends 15 days after, on 01-17. The outer range is
// the core widened by 1 on both sides, so 11.5/12.5 gives 10.5/13.5.
aldergrim::LevelCentre centre(std::size_t first, std::size_t last, double zd, double zg) {
  aldergrim::LevelCentre c;
  c.status = aldergrim::CentreOpen{last - first + 1};
  // The default position is inside, resting on the last member; tests that need a departure
  // overwrite it.
  c.position.value = aldergrim::InsidePosition{stroke_ref(last)};
  c.first = first;
  c.last = last;
  c.members = last - first + 1;
  c.entry = first - 1;  // wraps for a centre starting at the first listed stroke
  c.zd = zd;
  c.zg = zg;
  c.dd = zd - 1;
  c.gg = zg + 1;
  c.start_at = testing::daily_time(3 * first);
  c.end_at = testing::daily_time(3 * last + 3);
  c.close_vs_core = "inside";
  return c;
}

// Stroke 6 ends on 01-23, which is where that date in the expected details comes from, while 01-21
// is leave_at. In the cases below, new_extreme 1 reads as a new high or low by direction and 0 as
// no new extreme; 2 depends on whether direction agrees with side.
aldergrim::DepartedPosition departed(std::string side, aldergrim::Direction direction, uint8_t new_extreme) {
  aldergrim::DepartedPosition d;
  d.departure = stroke_ref(6);
  d.side = std::move(side);
  d.direction = direction;
  d.new_extreme = new_extreme;
  d.leave_at = dt(2025, 1, 21);
  return d;
}

TEST(CentreLines, NoCentreAndTheLabelsOfTheCentresShown) {
  auto a = daily_analysis(10);
  auto empty_ctx = context_for(a);
  std::string out;
  EXPECT_TRUE(centre_lines(empty_ctx, out, 2).empty());
  EXPECT_EQ(out, "中枢无\n");

  a.centres = {centre(0, 2, 10.5, 11.5), centre(2, 4, 11.5, 12.5), centre(4, 7, 12.5, 13.0)};
  a.centres[0].next_core = "below";
  a.centres[0].next_outer = "overlap";
  a.centres[1].next_core = "touch";
  a.centres[1].next_outer = "touch";
  // Stroke 5 ends 18 days after 01-02, hence the closing date 01-20 in the expected line.
  a.centres[1].status = aldergrim::CentreClosed{5};
  a.centres[2].close_vs_core = "above";

  auto two = context_for(a);
  out.clear();
  const auto shown = centre_lines(two, out, 2);
  EXPECT_EQ(out,
            "前枢 01-08→01-17 3笔 核心11.50/12.50 外围10.50/13.50 · 关闭笔 止01-20 · 核心与外围后枢相触\n"
            "最新中枢 01-14→01-26 4笔 核心12.50/13.00 外围11.50/14.00 · 现价核上 · 核内止01-26\n");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, 2u);
  // 5 is the closing stroke of the earlier centre and 7 the inside stroke of the latest. Stroke 4,
  // the closed centre's own position, is not printed and so not referenced.
  EXPECT_EQ(two.referenced_strokes, (std::set<std::size_t>{5, 7}));

  // A fresh context keeps the references of one call apart from the next.
  auto three = context_for(a);
  out.clear();
  centre_lines(three, out, 3);
  // Lines run oldest first, so the text up to the first newline is the extra centre that a limit
  // of 3 brings in. Its next_core "below" reads as the following centre having moved up.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "更早中枢 01-02→01-11 3笔 核心10.50/11.50 外围9.50/12.50 · 核心后枢上移 外围后枢重叠\n");

  // With one centre left, a limit of 3 gives a single line under the latest label, with no earlier
  // ones.
  a.centres.erase(a.centres.begin(), a.centres.begin() + 2);
  a.centres[0].close_vs_core = "unknown";
  auto one = context_for(a);
  out.clear();
  centre_lines(one, out, 3);
  EXPECT_EQ(out, "最新中枢 01-14→01-26 4笔 核心12.50/13.00 外围11.50/14.00 · 现价未定 · 核内止01-26\n");
}

TEST(CentreLines, TheLatestCentresPositionDetail) {
  using aldergrim::Direction;
  struct Case {
    const char* name;
    aldergrim::PricePosition position;
    std::string detail;  // the text after the price place
  };
  std::vector<Case> cases;
  {
    auto d = departed("zg", Direction::Up, 1);
    // The extreme falls on the day stroke 6 ends, so 15.00 is left out of the text; the next case
    // moves it to 01-22 and 9.50@01-22 appears.
    d.departure_extreme = aldergrim::ExtremePoint{15.0, dt(2025, 1, 23)};  // the stroke's own end point
    cases.push_back({"above zg without a return", {d}, " · ↑离zg 止01-23 新高@01-21 · 未回试\n"});
  }
  {
    auto d = departed("zd", Direction::Down, 0);
    d.departure_extreme = aldergrim::ExtremePoint{9.5, dt(2025, 1, 22)};
    cases.push_back({"below zd without a return", {d}, " · ↓离zd 止01-23 9.50@01-22 无新极值@01-21 · 未反抽\n"});
  }
  {
    auto d = departed("zd", Direction::Down, 1);
    d.pullback = stroke_ref(7);
    // The wording follows this relation and the side, not the prices: 12.5 lies above the zd of
    // 12.0 used below, yet the text says below zd. With side zg the same "beyond" reads as holding
    // zg.
    d.pullback_relation = "beyond";
    d.pullback_extreme = aldergrim::ExtremePoint{12.5, dt(2025, 1, 25)};
    d.later = std::vector<aldergrim::SpanId>{stroke_ref(8), stroke_ref(9)};
    cases.push_back(
        {"below zd with a return and later segments", {d}, " · ↓离zd 止01-23 新低@01-21 · 反抽止01-26 12.50@01-25 低于zd 后2段\n"});
  }
  {
    auto d = departed("zg", Direction::Up, 1);
    d.pullback = stroke_ref(7);
    d.pullback_relation = "beyond";
    // A single later segment adds no count to the text, whereas two give the suffix for 2
    // segments.
    d.later = std::vector<aldergrim::SpanId>{stroke_ref(8)};
    cases.push_back({"above zg holding it, one later segment", {d}, " · ↑离zg 止01-23 新高@01-21 · 回试止01-26 守zg\n"});
  }
  const std::vector<std::pair<std::optional<std::string>, const char*>> relations = {
      {"at", "触沿"}, {"inside", "回核心"}, {std::nullopt, "未定"}};
  for (const auto& [relation, text] : relations) {
    auto d = departed("zg", Direction::Up, 0);
    // An unfinished pullback is labelled a candidate and carries no end date, unlike the finished
    // stroke 7 above.
    d.pullback = aldergrim::SpanId{SpanKind::Unfinished, 0};
    d.pullback_relation = relation;
    cases.push_back({text, {d}, std::string(" · ↑离zg 止01-23 无新极值@01-21 · 回试候选 ") + text + "\n"});
  }
  // With new_extreme 2, a direction opposed to the side reads as a reverse break within the
  // segment; when they agree, as in the undecided case, the extreme is left undecided.
  cases.push_back({"above zg, falling departure", {departed("zg", Direction::Down, 2)}, " · ↑离zg 止01-23 段内反向越出@01-21 · 未回试\n"});
  cases.push_back({"below zd, rising departure", {departed("zd", Direction::Up, 2)}, " · ↓离zd 止01-23 段内反向越出@01-21 · 未反抽\n"});
  cases.push_back({"above zg, undecided", {departed("zg", Direction::Up, 2)}, " · ↑离zg 止01-23 极值未定@01-21 · 未回试\n"});
  // The count covers both later spans, and the candidate ending appears because the last of them
  // is unfinished.
  cases.push_back({"formed outside with later segments",
                   {aldergrim::NeverMetPosition{stroke_ref(6), {stroke_ref(7), {SpanKind::Unfinished, 0}}}},
                   " · 止01-23形成即在外 后2段至候选\n"});
  cases.push_back({"formed outside alone", {aldergrim::NeverMetPosition{stroke_ref(9), {}}}, " · 止02-01形成即在外\n"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = daily_analysis(10);
    // All cases share this centre, so the text before the detail is constant: strokes 4 to 6 give
    // 01-14 to 01-23, and 12.0/12.5 widens to 11.00/13.50.
    a.centres = {centre(4, 6, 12.0, 12.5)};
    a.centres[0].position = c.position;
    auto ctx = context_for(a);
    std::string out;
    centre_lines(ctx, out, 2);
    EXPECT_EQ(out, std::string("最新中枢 01-14→01-23 3笔 核心12.00/12.50 外围11.00/13.50 · 现价核内") + c.detail);
  }
}

TEST(TableStrokes, LatestStrokesCentreMembersReferencesComparisonsAndExtremes) {
  auto a = daily_analysis(12);
  // The planted 99 and -1 lie outside the fixture's own prices, which run from 10 to 17 over
  // twelve strokes, so these strokes are sure to be the extremes.
  a.strokes[1].high = 99;   // highest high, tied by stroke 4: the later one is taken
  a.strokes[4].high = 99;
  a.strokes[2].low = -1;    // lowest low, tied by stroke 3: the earlier one is taken
  a.strokes[3].low = -1;
  a.centres = {centre(0, 2, 10.5, 11.5), centre(3, 5, 11.5, 12.5), centre(6, 8, 12.5, 13.0)};
  auto d = departed("zg", aldergrim::Direction::Up, 1);
  d.departure = stroke_ref(9);
  d.pullback = stroke_ref(15);  // past the list: dropped
  a.centres[2].position.value = d;
  aldergrim::LevelComparison c;
  // An unfinished span with index 0 is not stroke 0; that stroke enters the set through the second
  // side of the comparison.
  c.first = {SpanKind::Unfinished, 0};
  c.second = stroke_ref(0);
  a.provisional = {c};

  auto compact = context_for(a);
  select_table_strokes(compact, true, a.centres);
  // latest 3 (9-11); every entry (2, 5; the first wraps and drops); members of the last centre (6, 8);
  // each position's stroke (2, 5 inside; 9 departure); the comparison's committed stroke (0).
  EXPECT_EQ(compact.referenced_strokes, (std::set<std::size_t>{0, 2, 5, 6, 8, 9, 10, 11}));

  auto full = context_for(a);
  select_table_strokes(full, false, a.centres);
  // latest 8 (4-11), members of the last two centres (3, 5, 6, 8), highest high 4, lowest low 2.
  EXPECT_EQ(full.referenced_strokes, (std::set<std::size_t>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  auto empty_analysis = daily_analysis(0);
  auto none = context_for(empty_analysis);
  // The centres still name strokes, but with an empty stroke list each index is out of range and
  // gets dropped.
  select_table_strokes(none, false, a.centres);
  EXPECT_TRUE(none.referenced_strokes.empty());
}

TEST(CentreLines, AnEngineReadingListsOnlyStrokesItHas) {
  // Overlapping legs around 15 form a centre; the last leg leaves it upwards.
  const auto series = aldergrim::testing::zigzag({10, 18, 13, 17, 12, 16, 14, 30, 22}, 6);
  const auto analysis = analyze_single_level(protocol::Period::min30, series.bars);
  ASSERT_TRUE(analysis.has_value());
  ASSERT_FALSE(analysis->centres.empty());
  auto ctx = context_for(*analysis, protocol::Period::min30, series.bars.back().dt.date());
  std::string out;
  const auto shown = centre_lines(ctx, out, 3);
  EXPECT_EQ(shown.size(), std::min<std::size_t>(3, analysis->centres.size()));
  // The output can begin with the latest label only when there is one centre, since older centres
  // are printed before it.
  EXPECT_EQ(out.rfind("最新中枢 ", 0) == 0, analysis->centres.size() == 1);
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), shown.size());
  EXPECT_EQ(out.find("未知笔"), std::string::npos);
  // The same context is passed on, so the bound checked below covers references from the centre
  // lines, the table selection and the power ratio line together.
  select_table_strokes(ctx, false, shown);
  power_ratio_line(ctx);
  // Stops the test before rbegin() is dereferenced on an empty set. The set is ordered, so
  // checking its largest index bounds all the others.
  ASSERT_FALSE(ctx.referenced_strokes.empty());
  EXPECT_LT(*ctx.referenced_strokes.rbegin(), analysis->strokes.size());
}

}  // namespace
}  // namespace strovant::chan
