/*
 * Checks how a chain of bar series, coarse to fine, is analysed when each level but the last is
 * also read through the next one. Most tests take a child series with known turns, aggregate it
 * four to one into its parent, run both through analyze_levels and look at the ChildReading hung
 * on the parent. Some cut bars out of the child first, so that a boundary of the parent's last
 * stroke cannot be found there. classify_child_position and child_crossing are also called
 * directly with hand-made times, and a run over random walks checks that indexes stay within their
 * lists.
 */
#include "aldergrim/levels_child.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aldergrim/levels.hpp"
#include "testing/multi_level.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::aggregate_bars;
using testing::bar_time;
using testing::parent_bucket;
using testing::Series;
using testing::zigzag;

// Shared by the aggregation and by both bucket helpers; if they used different values, a child
// turn would be looked up in the wrong parent bar.
constexpr std::size_t kPerParent = 4;

// A child level whose every four bars make one parent bar. At parent resolution the child's short legs
// vanish: the parent has three strokes, the last one up from 15 to 28 (built by five child strokes: 15-19,
// 19-17, 17-23, 23-21, 21-28), then falls back to 25 (the child's last stroke) and turns up again.
struct TwoLevels {
  // Ten turn prices give nine legs. A leg of 24 child bars covers about six parent bars, but one
  // of 8 covers only about two, which is why the short legs do not survive as parent strokes.
  Series child =
      zigzag({30, 10, 20, 15, 19, 17, 23, 21, 28, 25}, {24, 24, 24, 8, 8, 8, 8, 8, 8}, {.tail = 3});
  // Built from child.bars by its default initialiser, so child has to stay declared above it:
  // members are initialised in declaration order.
  std::vector<AnalysisBar> parent = aggregate_bars(child.bars, kPerParent);

  // k counts the prices given to zigzag from 0: turn 3 is the low at 15, turn 8 the high at 28 and
  // turn 9 the low at 25.
  DateTime turn(std::size_t k) const { return child.bars[child.turn_bars[k]].dt; }
  std::size_t bucket_of_turn(std::size_t k) const { return parent_bucket(child.turn_bars[k], kPerParent); }
  // The child bars without those of the parent bars [first, last).
  std::vector<AnalysisBar> child_without(std::size_t first, std::size_t last) const {
    // The range is half-open, so (end, end + 1) drops one parent bar's children and (0, start + 1)
    // drops everything through the start bar. The remaining bars keep their order and times,
    // leaving a hole or a later beginning rather than a shifted series.
    std::vector<AnalysisBar> out;
    for (std::size_t i = 0; i < child.bars.size(); ++i) {
      const std::size_t b = parent_bucket(i, kPerParent);
      if (b < first || b >= last) out.push_back(child.bars[i]);
    }
    return out;
  }
};

// Runs the levels in the given order, the parent before its child, and names them by position:
// with two series the first is "1w" and the second "1d", whatever their real spacing. The names
// array limits a call to five levels. A refused input records a test failure and yields an empty
// vector, which is why callers check the size before indexing.
std::vector<LevelAnalysis> analyse(const std::vector<std::vector<AnalysisBar>>& levels) {
  const char* names[] = {"1w", "1d", "30m", "5m", "1m"};
  std::vector<LevelInput> inputs;
  for (std::size_t i = 0; i < levels.size(); ++i) inputs.push_back({names[i], levels[i]});
  auto result = analyze_levels(inputs);
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : std::vector<LevelAnalysis>{};
}

using Placed = std::tuple<std::string, std::optional<std::size_t>, std::string, std::vector<std::string>>;

// Flattens each position to kind, index, zone and crossed boundaries, leaving out its times, so a
// test can compare the whole list at once, order included.
std::vector<Placed> placed(const ChildPlacement& p) {
  std::vector<Placed> out;
  for (const ChildPosition& pos : p.positions) out.emplace_back(pos.kind, pos.index, pos.zone, pos.crossed);
  return out;
}

// Follows one parent and child pair from the parent's strokes to the child's placements,
// comparisons and crossings. The parent's last stroke is checked first because the later
// expectations are all stated relative to it.
TEST(AnalyzeLevelsTest, ChildReadingOfTheParentsLastStroke) {
  const TwoLevels f;
  const auto levels = analyse({f.parent, f.child.bars});
  ASSERT_EQ(levels.size(), 2u);
  const LevelAnalysis& parent = levels[0];
  ASSERT_EQ(parent.strokes.size(), 3u);
  const LevelStroke& last = parent.strokes.back();
  EXPECT_EQ(last.direction, Direction::Up);
  EXPECT_EQ(last.start_price, 15);
  EXPECT_EQ(last.end_price, 28);
  ASSERT_TRUE(parent.unfinished.has_value());
  EXPECT_EQ(parent.unfinished->end_price, 25);
  EXPECT_FALSE(parent.child_status.has_value());

  // computed() gives a pointer that is null when there is no reading, so it is asserted before
  // use. The placement inside is a variant: either the placed positions or a reason why they are
  // missing.
  const ChildReading* view = parent.child.computed();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->child_level, "1d");
  EXPECT_FALSE(view->starts_after.has_value());
  const auto* placement = std::get_if<ChildPlacement>(&view->placement);
  ASSERT_NE(placement, nullptr);
  // Each boundary is the child turn that holds the parent's extreme inside its bar.
  EXPECT_EQ(placement->boundaries.last_start, f.turn(3));
  EXPECT_EQ(placement->boundaries.last_end, f.turn(8));
  EXPECT_EQ(placement->boundaries.unfinished_extreme, f.turn(9));
  EXPECT_TRUE(placement->boundaries.has_unfinished);

  // Child strokes 0..2 end by the last start and are skipped; the centre (strokes 1..5) began before it.
  const std::vector<Placed> expect = {
      {"stroke", 3, "inside_last", {}},
      {"stroke", 4, "inside_last", {}},
      {"stroke", 5, "inside_last", {}},
      {"stroke", 6, "inside_last", {}},
      {"stroke", 7, "inside_last", {}},
      {"stroke", 8, "inside_unfinished", {}},
      {"unfinished", std::nullopt, "after_extreme", {}},
      {"centre", 0, "crosses_last_start", {"last_start"}},
  };
  // Child stroke k runs from turn k to turn k + 1. Strokes 3 to 7 therefore fill turns 3 to 8, the
  // parent's last stroke, and stroke 8 runs from turn 8 to turn 9, the unfinished move. The centre
  // on strokes 1 to 5 ends at turn 6, before the last end, so it crosses one boundary and not two.
  EXPECT_EQ(placed(*placement), expect);

  // The up strokes inside the parent's up stroke: 15-19, 17-23, 21-28.
  ASSERT_EQ(view->inside_last.size(), 2u);
  // In each comparison the later stroke is first and the earlier one second, and ratios divide
  // first by second. Stroke 7 is set against the earliest up stroke, 3, and then against the
  // nearest, 5.
  EXPECT_EQ(view->inside_last[0].name, "last_vs_first");
  EXPECT_EQ(view->inside_last[0].first, (SpanId{SpanKind::Stroke, 7}));
  EXPECT_EQ(view->inside_last[0].second, (SpanId{SpanKind::Stroke, 3}));
  EXPECT_EQ(view->inside_last[1].name, "last_vs_previous");
  EXPECT_EQ(view->inside_last[1].second, (SpanId{SpanKind::Stroke, 5}));
  EXPECT_EQ(view->inside_last[0].range_ratio, 7.0 / 4.0);  // 21-28 against 15-19
  // One down stroke inside the unfinished move is not enough for a comparison.
  EXPECT_TRUE(view->inside_unfinished.empty());

  // The parent's high of 28 is found again in the child at turn 8. No later rising move of the
  // child gets above it, so the point is located but has no crossing; the same holds for the low
  // of 25 and later falling moves.
  ASSERT_TRUE(view->last_crossing.has_value());
  EXPECT_TRUE(view->last_crossing->located);
  EXPECT_EQ(view->last_crossing->located_price, 28);
  EXPECT_EQ(view->last_crossing->located_at, f.turn(8));
  EXPECT_EQ(view->last_crossing->point_price, 28);
  EXPECT_FALSE(view->last_crossing->crossing.has_value());
  ASSERT_TRUE(view->unfinished_crossing.has_value());
  EXPECT_EQ(view->unfinished_crossing->located_price, 25);
  EXPECT_FALSE(view->unfinished_crossing->crossing.has_value());
  EXPECT_TRUE(view->after_crossing.has_value());

  // The child level itself: its window reaches back to the stroke before its centre.
  const LevelAnalysis& child = levels[1];
  // The last level has no level below it, so its child is absent. That is a different state from
  // missing_material, which a parent without strokes reports.
  EXPECT_TRUE(child.child.absent());
  EXPECT_EQ(child.status, "ready");
  // Ten turns make nine strokes, and all of them are kept: the centre begins on stroke 1, so the
  // window starts at stroke 0.
  EXPECT_EQ(child.strokes.size(), 9u);
  EXPECT_EQ(child.last_bar_at, f.child.bars.back().dt);
  EXPECT_EQ(child.is_member, 0);
  EXPECT_EQ(child.extended, 0);
}

TEST(AnalyzeLevelsTest, ASingleLevelIsItsOwnStructure) {
  const TwoLevels f;
  const auto levels = analyse({f.child.bars});
  ASSERT_EQ(levels.size(), 1u);
  const LevelAnalysis& a = levels[0];
  EXPECT_TRUE(a.child.absent());
  EXPECT_FALSE(a.child_status.has_value());
  EXPECT_EQ(a.level, "1w");

  // The reference result is built by hand in the two steps the engine needs: bars into a base
  // state, then the structure, which is filled in place. Comparing before the second call would
  // read a state without its structure.
  LevelState direct = build_level_base(f.child.bars);
  ASSERT_TRUE(analyze_level_structure(direct, std::nullopt).has_value());
  // Asserted, not just expected, because the loop below indexes both lists by the same i.
  ASSERT_EQ(a.strokes.size(), direct.strokes.size());
  for (std::size_t i = 0; i < a.strokes.size(); ++i) {
    EXPECT_EQ(a.strokes[i].start_at, direct.strokes[i].start_at);
    EXPECT_EQ(a.strokes[i].end_price, direct.strokes[i].end_price);
  }
  EXPECT_EQ(a.centres.size(), direct.centres.size());
  EXPECT_EQ(a.fractals.size(), direct.fractals.size());
  EXPECT_EQ(a.comparisons.size(), direct.comparisons.size());
  EXPECT_EQ(a.provisional.size(), direct.provisional.size());
  EXPECT_EQ(a.state, direct.state);
  EXPECT_EQ(a.status, "ready");
  EXPECT_FALSE(a.diagnostic.has_value());
}

// Removes different parent bars' worth of child bars and expects a specific reason each time. The
// parent keeps its strokes and status, since the child only adds a reading to it.
TEST(AnalyzeLevelsTest, ChildHistoryThatCannotPlaceTheParentsStroke) {
  const TwoLevels f;
  const std::size_t start = f.bucket_of_turn(3);  // the parent bar holding the last stroke's start
  const std::size_t end = f.bucket_of_turn(8);    // ... and its end
  struct Case {
    const char* name;
    std::vector<AnalysisBar> child;
    std::string reason;
  };
  // The first two cases differ in what follows the hole. Dropping everything from the end bar on
  // makes the child stop too early, while dropping just that bar leaves later child bars and so
  // gives last_end_no_child_bar. The third likewise keeps bars before the start bar; without those
  // the child would merely start late, which still allows a placement.
  const Case cases[] = {
      {"the child ends before the last end's parent bar", f.child_without(end, f.parent.size()),
       "child_ends_before"},
      {"no child bar inside the last end's parent bar", f.child_without(end, end + 1),
       "last_end_no_child_bar"},
      {"no child bar inside the last start's parent bar", f.child_without(start, start + 1),
       "last_start_no_child_bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto levels = analyse({f.parent, c.child});
    const ChildReading* view = levels[0].child.computed();
    ASSERT_NE(view, nullptr);
    const auto* missing = std::get_if<ChildPlacementMissing>(&view->placement);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->reason, c.reason);
    // Comparisons inside a move need its strokes placed, so both lists stay empty once the
    // placement is missing.
    EXPECT_TRUE(view->inside_last.empty());
    EXPECT_TRUE(view->inside_unfinished.empty());
    EXPECT_FALSE(view->starts_after.has_value());
    // The parent's own reading is untouched.
    EXPECT_EQ(levels[0].strokes.size(), 3u);
    EXPECT_EQ(levels[0].status, "ready");
  }
}

TEST(AnalyzeLevelsTest, AChildStartingAfterTheLastStart) {
  const TwoLevels f;
  const std::size_t start = f.bucket_of_turn(3);
  // Drops parent bars 0 through start, so the child begins in the bar after the one holding the
  // last start.
  const auto levels = analyse({f.parent, f.child_without(0, start + 1)});
  const ChildReading* view = levels[0].child.computed();
  ASSERT_NE(view, nullptr);
  // A late beginning is reported by name and does not prevent placement: the last_start boundary
  // stays empty while last_end is still found at turn 8.
  EXPECT_EQ(view->starts_after, "last_start");
  const auto* placement = std::get_if<ChildPlacement>(&view->placement);
  ASSERT_NE(placement, nullptr);
  EXPECT_FALSE(placement->boundaries.last_start.has_value());
  EXPECT_EQ(placement->boundaries.last_end, f.turn(8));
  // Nothing is skipped: every child stroke is placed, from the child's first stroke on.
  const LevelAnalysis& child = levels[1];
  std::size_t strokes_placed = 0;
  // Positions also hold centres and the unfinished move, so strokes are counted by kind before the
  // comparison with the child's own list.
  for (const ChildPosition& p : placement->positions) strokes_placed += p.kind == "stroke" ? 1 : 0;
  EXPECT_EQ(strokes_placed, child.strokes.size());
  ASSERT_FALSE(child.strokes.empty());
  EXPECT_EQ(placement->positions.front().zone, "inside_last");
}

TEST(AnalyzeLevelsTest, LevelsWithoutStrokesAndWithoutBars) {
  const TwoLevels f;
  // Five parent bars are too few to form a stroke here, which gives a level with bars but no
  // material.
  const std::vector<AnalysisBar> few(f.parent.begin(), f.parent.begin() + 5);
  const auto levels = analyse({few, f.child.bars, f.child.bars});
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].status, "missing_material");
  // Both flags read 2 when there are no strokes to decide them by; in the first test the ready
  // child has 0 for both.
  EXPECT_EQ(levels[0].is_member, 2);
  EXPECT_EQ(levels[0].extended, 2);
  EXPECT_TRUE(levels[0].child.missing_material());
  EXPECT_EQ(levels[0].child_status, "missing_material");
  EXPECT_EQ(levels[0].last_bar_at, few.back().dt);
  // The next level still reads its own child.
  EXPECT_NE(levels[1].child.computed(), nullptr);
  EXPECT_TRUE(levels[2].child.absent());

  // Called directly because analyse expects success. A level with no bars at all makes the whole
  // call fail, unlike a level with too few, which only marks itself.
  const std::vector<LevelInput> empty = {{"1d", f.parent}, {"30m", {}}};
  const auto refused = analyze_levels(empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a level has bars");
}

TEST(ClassifyChildPositionTest, ZonesAgainstTheBoundaries) {
  // Small integers stand for times ten bars apart, so the table can be read as positions on a
  // line: last start 2, last end 4, unfinished extreme 6.
  auto t = [](std::size_t i) { return bar_time(10 * i); };
  const Boundaries with_unfinished{t(2), t(4), t(6), true};
  const Boundaries without_unfinished{t(2), t(4), std::nullopt, false};
  // Holds the same times as the boundaries above and differs only in the flag. For a span from 5
  // to 8 that flag decides between after_last and after_extreme.
  const Boundaries unfinished_absent{t(2), t(4), std::nullopt, true};
  const Boundaries no_start{std::nullopt, t(4), t(6), true};
  struct Case {
    const char* name;
    Boundaries b;
    std::size_t s, e;
    std::optional<std::string> zone;  // none: skipped
    std::vector<std::string> crossed;
  };
  // A boundary is crossed when it lies strictly between start and end. With boundaries 2, 4 and 6,
  // a span 2 to 4 touches two of them and is still inside_last, while 1 to 3 crosses the last
  // start. A span 1 to 7 crosses all three; its zone takes the name of the earliest, and crossed
  // lists them in time order.
  const Case cases[] = {
      {"ends at the last start", with_unfinished, 1, 2, std::nullopt, {}},
      {"from the last start to the last end", with_unfinished, 2, 4, "inside_last", {}},
      {"across the last start", with_unfinished, 1, 3, "crosses_last_start", {"last_start"}},
      {"across every boundary",
       with_unfinished,
       1,
       7,
       "crosses_last_start",
       {"last_start", "last_end", "unfinished_extreme"}},
      {"across the last end", with_unfinished, 3, 5, "crosses_last_end", {"last_end"}},
      {"inside the unfinished move", with_unfinished, 4, 6, "inside_unfinished", {}},
      {"across the unfinished extreme",
       with_unfinished,
       5,
       7,
       "crosses_unfinished_extreme",
       {"unfinished_extreme"}},
      {"after the unfinished extreme", with_unfinished, 6, 8, "after_extreme", {}},
      {"after the last end without an unfinished move", without_unfinished, 5, 8, "after_last", {}},
      {"an unfinished move whose extreme the child does not reach",
       unfinished_absent,
       5,
       8,
       "after_extreme",
       {}},
      {"no last start: nothing is skipped", no_start, 0, 1, "inside_last", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pos = classify_child_position({3, "stroke", t(c.s), t(c.e)}, c.b);
    // An empty result means the item was skipped, so its presence must match the case before any
    // field is read.
    ASSERT_EQ(pos.has_value(), c.zone.has_value());
    if (!pos) continue;
    EXPECT_EQ(pos->zone, *c.zone);
    EXPECT_EQ(pos->crossed, c.crossed);
    EXPECT_EQ(pos->index, 3u);
    EXPECT_EQ(pos->start_at, t(c.s));
  }
}

TEST(ChildCrossingTest, OnlyALaterMoveInTheSameDirectionCrosses) {
  // Child bars with highs by index; parent bars of four child bars each. The parent point is the high of
  // parent bar 1 (child bars 4..7), located at child bar 5 (high 20).
  std::vector<AnalysisBar> child_bars;
  // In groups of four the parent highs are 16, 20, 22 and 23. Child bars 8, 12 and 13 exceed the
  // point's 20; bars 5 and 14 merely equal it.
  const double highs[] = {10, 12, 14, 16, 18, 20, 19, 17, 22, 18, 16, 19, 21, 23, 20, 18};
  for (double h : highs) {
    child_bars.push_back(
        {.high = h, .low = h - 1, .close = h - 0.5, .volume = 1, .dt = bar_time(child_bars.size())});
  }
  const std::vector<AnalysisBar> parent = aggregate_bars(child_bars, 4);
  LevelState child = build_level_base(child_bars);
  // Both prices are zero on purpose of the checks below: the expected crossing prices of 22 and 23
  // can then come only from the child's bars.
  auto span = [&](std::size_t i, std::size_t from, std::size_t to, Direction d) {
    return Span{SpanKind::Stroke, i, 0, 0, bar_time(from), bar_time(to), d};
  };
  using enum Direction;
  struct Case {
    const char* name;
    std::vector<Span> spans;
    std::optional<std::size_t> crossing;
    double price;
  };
  // The price is the highest high among the span's bars after the located one. Bars 10 to 13 have
  // 16, 19, 21 and 23, giving 23 and not the first value above 20. A span from 3 to 8 counts from
  // bar 6, with 19, 17 and 22, giving 22. Bars 9 to 11 reach 19 at most, so nothing crosses.
  const Case cases[] = {
      // A falling span whose first bar (8) is above 20 never counts; the next rising span does, on its bars
      // after the located bar only.
      {"a falling span above the point is no crossing",
       {span(0, 5, 7, Down), span(1, 7, 10, Down), span(2, 10, 13, Up)},
       2,
       23},
      {"a rising span that started before the point", {span(0, 3, 8, Up), span(1, 8, 10, Down)}, 0, 22},
      {"a rising span that stays below", {span(0, 9, 11, Up)}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildCrossing x = child_crossing(parent, child, c.spans, Up, parent[1].dt, parent[1].high);
    EXPECT_TRUE(x.located);
    EXPECT_EQ(x.located_price, 20);
    EXPECT_EQ(x.located_at, bar_time(5));
    EXPECT_EQ(x.point_at, parent[1].dt);
    EXPECT_EQ(x.point_price, 20);
    ASSERT_EQ(x.crossing.has_value(), c.crossing.has_value());
    if (x.crossing) {
      EXPECT_EQ(x.crossing->index, *c.crossing);
      EXPECT_EQ(x.crossing_price, c.price);
      EXPECT_EQ(x.crossing_end_at, c.spans[*c.crossing].end_at);
    }
  }
  // A point that no child bar covers is not located.
  const ChildCrossing none = child_crossing(parent, child, {}, Up, parent[3].dt.add_seconds(600).value(), 30);
  // The point is ten minutes past the last parent bar and matches none of them, so the price stays
  // 0 and the time stays empty; located is what tells this from a real price of 0.
  EXPECT_FALSE(none.located);
  EXPECT_EQ(none.located_price, 0);
  EXPECT_FALSE(none.located_at.has_value());
}

}  // namespace
}  // namespace aldergrim

namespace aldergrim {
namespace {

// Whatever the bars, the engine's own centres and paths agree (no level turns unavailable), and every
// index a record carries points into its own lists.
TEST(AnalyzeLevelsTest, RandomChainsStayConsistent) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Ticks make equal highs and lows (ties, inclusions) common; the coarse levels see fewer bars.
    const std::vector<AnalysisBar> fine = testing::random_walk_bars(2400, seed, seed % 2 ? 0.05 : 0);
    const testing::ChainLevel chain[] = {{1, 2400}, {4, 600}, {3, 200}};
    auto bars = testing::level_chain(fine, chain);
    // Every fifth seed puts a NaN high in the middle of the third series. The call must still
    // succeed, and without a diagnostic on any level.
    if (seed % 5 == 0) bars[2][bars[2].size() / 2].high = std::numeric_limits<double>::quiet_NaN();
    const auto levels = analyse(bars);
    ASSERT_EQ(levels.size(), 3u);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const LevelAnalysis& a = levels[i];
      // The streamed dereference runs only when the expectation fails, which is when a diagnostic
      // exists.
      EXPECT_FALSE(a.diagnostic.has_value()) << *a.diagnostic;
      const std::size_t n = a.strokes.size();
      for (const LevelCentre& c : a.centres) {
        // A centre covers at least three strokes, is entered by an earlier one and ends within the
        // list. Strokes 1 to 5, for instance, satisfy 1 + 2 <= 5.
        EXPECT_LT(c.entry, c.first);
        EXPECT_LE(c.first + 2, c.last);
        EXPECT_LT(c.last, n);
      }
      for (const auto* list : {&a.comparisons, &a.provisional}) {
        for (const LevelComparison& c : *list) {
          for (const SpanId& id : {c.first, c.second}) {
            // An id of another kind, such as the unfinished move, does not index the stroke list,
            // so its index is not held against n.
            EXPECT_TRUE(id.kind != SpanKind::Stroke || id.index < n) << c.name;
          }
        }
      }
      // The last level has no child, and levels[i + 1] below would run past the end.
      if (i + 1 == levels.size()) continue;
      const ChildReading* view = a.child.computed();
      if (view == nullptr) continue;
      if (const auto* p = std::get_if<ChildPlacement>(&view->placement)) {
        for (const ChildPosition& pos : p->positions) {
          // The kind is tested first because an unfinished move carries no index; the short
          // circuit keeps the empty optional from being dereferenced.
          ASSERT_TRUE(pos.kind != "stroke" || *pos.index < levels[i + 1].strokes.size());
          ASSERT_TRUE(pos.kind != "centre" || *pos.index < levels[i + 1].centres.size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace aldergrim
