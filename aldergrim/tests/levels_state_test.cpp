/*
 * Checks how price is placed against one centre: inside its core, departed from it, or never back
 * at it after the third member. The table cases draw zigzag bars and a span path, edit them, then
 * take a centre from the finished path and pass it all to classify_price_position, which answers
 * with a position or an error message. Bars, path and centre must describe the same data. Expected
 * moments are bar numbers, turned into times through the level. Two small tests cover bar ranges
 * and the metric ratio.
 */
#include "aldergrim/levels_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::zigzag;

// A level drawn as a zigzag (4 bars a leg, so turn k sits at bar 1 + 4k and stroke k runs from bar 1 + 4k
// to bar 5 + 4k; each bar is 0.5 high) with its path: one stroke span per leg, from turning bar to turning
// bar at the turning prices.
struct Level {
  std::vector<AnalysisBar> bars;
  std::vector<Span> path;
  std::vector<std::size_t> turn_bars;

  // There is no bounds check, so a bar must be added before a span names it.
  DateTime at(std::size_t bar) const { return bars[bar].dt; }

  void add_bar(double high, double low, double close) {
    bars.push_back({.high = high, .low = low, .close = close, .volume = 1000, .dt = bar_time(bars.size())});
  }
  // A stroke's index is the current path length, which is its stroke number only while no other
  // kind has been added, so strokes go in first. Equal prices give Down.
  void add_span(SpanKind kind, std::size_t from_bar, std::size_t to_bar, double from_price, double to_price) {
    const std::size_t strokes = kind == SpanKind::Stroke ? path.size() : 0;
    path.push_back({kind, strokes, from_price, to_price, at(from_bar), at(to_bar),
                    to_price > from_price ? Direction::Up : Direction::Down});
  }
  // Keeps the bars up to `bar` and the strokes ending by then.
  void cut_after(std::size_t bar) {
    // The bars are cut first, which leaves `bar` as the last one, still readable below. A span
    // ending exactly there stays: cut_after(17) keeps strokes 0 to 3 and drops stroke 4. turn_bars
    // is not shortened.
    bars.resize(bar + 1);
    std::erase_if(path, [&](const Span& s) { return at(bar) < s.end_at; });
  }
};

// The tail bars after the last turn belong to no span; a case that needs them held adds an
// Unfinished span itself.
Level level_through(const std::vector<double>& turns, std::size_t tail) {
  const testing::Series s = zigzag(turns, 4, {.tail = tail});
  Level level{s.bars, {}, s.turn_bars};
  for (std::size_t k = 0; k + 1 < turns.size(); ++k) {
    level.add_span(SpanKind::Stroke, s.turn_bars[k], s.turn_bars[k + 1], turns[k], turns[k + 1]);
  }
  return level;
}

// The centre over path strokes first .. end-1, as the centre builder computes its core.
Centre centre_over(const Level& level, std::size_t first, std::size_t end,
                   std::optional<std::size_t> closed_by = std::nullopt) {
  std::vector<AnalyzerStroke> strokes;
  for (const Span& s : level.path) {
    if (s.kind != SpanKind::Stroke) continue;
    AnalyzerStroke a;
    a.start = {s.start_price, s.start_at};
    a.end = {s.end_price, s.end_at};
    a.direction = s.direction;
    strokes.push_back(a);
  }
  // end is exclusive: first 1 and end 5 make strokes 1 to 4 members, while the core still comes
  // from the first three. For turns 20, 10, 18, 12, 17 those strokes share [12, 17].
  Centre c = centre_core(strokes, first, end);
  // The closing stroke is taken as given, not checked against the core, so a case can also build a
  // contradictory centre.
  if (closed_by) {
    c.state = CentreState::Closed;
    c.closed_by = *closed_by;
  }
  return c;
}

constexpr SpanId stroke(std::size_t i) {
  return {SpanKind::Stroke, i};
}
constexpr SpanId kUnfinished{SpanKind::Unfinished, 0};
constexpr SpanId kAfterExtreme{SpanKind::AfterExtreme, 0};

TEST(BarsBetweenTest, HalfOpenRangeByDateTime) {
  const Level level = level_through({10, 20}, 1);  // bars 0 .. 6
  struct Case {
    std::size_t from, to, lo, hi;
  };
  // The bar at the first time is left out and the one at the second is included. An end before the
  // start, 4 to 1, collapses to an empty range at 5 instead of running backwards.
  const Case cases[] = {{0, 6, 1, 7}, {2, 2, 3, 3}, {4, 1, 5, 5}, {5, 6, 6, 7}};
  for (const Case& c : cases) {
    const BarRange r = bars_between(level.bars, level.at(c.from), level.at(c.to));
    EXPECT_EQ(r.lo, c.lo);
    EXPECT_EQ(r.hi, c.hi);
  }
  const BarRange before = bars_between(level.bars, level.at(0).add_seconds(-60).value(), level.at(0));
  EXPECT_EQ(before.lo, 0u);
  EXPECT_EQ(before.hi, 1u);
}

TEST(ClassifyPricePositionTest, InsideTheCoreNamesTheSpanHoldingTheLastBar) {
  // Core [12, 17] from strokes 1..3; stroke 4 falls back inside it, an unfinished move follows.
  struct Case {
    const char* name;
    double last_close;
    bool up_to_third;  // the data end with the centre's third member
    SpanId expect;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both edges belong to the core, and a NaN is neither above 17 nor below 12.
  const Case cases[] = {
      {"close at zg", 17, false, kUnfinished},
      {"close at zd", 12, false, kUnfinished},
      {"a NaN close is not beyond the core", nan, false, kUnfinished},
      {"no bar after the third member", 15, true, stroke(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Level level = level_through({20, 10, 18, 12, 17, 14}, 1);
    // Stroke 4 ends at bar 21, so tail bar 22 needs a span of its own; without one the
    // classification fails.
    level.add_span(SpanKind::Unfinished, 21, 22, 14, level.bars[22].high);
    // The cut comes before the close is set, so the edited close lands on the bar that is then
    // last: 17 in the cut case, 22 otherwise.
    if (c.up_to_third) level.cut_after(17);
    level.bars.back().close = c.last_close;
    const Centre centre = centre_over(level, 1, c.up_to_third ? 4 : 5);
    const auto pos = classify_price_position(level.bars, level.path, 0, centre);
    ASSERT_TRUE(pos.has_value()) << pos.error();
    ASSERT_NE(pos->inside(), nullptr);
    EXPECT_EQ(pos->tag(), 3);
    EXPECT_EQ(pos->inside()->span, c.expect);
  }
}

// An expected departure. In the cases here tag 0 goes with a pullback and tag 1 with none. A
// closed centre has nullopt in later, while an open one with nothing to list has an empty list.
struct ExpectDeparted {
  uint8_t tag;
  SpanId departure;
  std::optional<SpanId> pullback;
  std::optional<std::vector<SpanId>> later;
  const char* side;
  std::optional<std::pair<double, std::size_t>> departure_extreme;  // price, bar
  std::optional<std::pair<double, std::size_t>> pullback_extreme;
  std::optional<std::string> relation;
  std::size_t leave_bar;
  Direction direction;
  bool in_centre;
  uint8_t new_extreme;
};

void expect_departed(const Level& level, const PricePosition& pos, const ExpectDeparted& e) {
  const PricePosition::Departed* d = pos.departed();
  // A failed ASSERT leaves only this helper, so the caller carries on; the check must still come
  // before the reads through d.
  ASSERT_NE(d, nullptr) << "tag " << int(pos.tag());
  EXPECT_EQ(pos.tag(), e.tag);
  EXPECT_EQ(d->departure, e.departure);
  EXPECT_EQ(d->pullback, e.pullback);
  EXPECT_EQ(d->later, e.later);
  EXPECT_EQ(d->side, e.side);
  auto point = [&](const std::optional<ExtremePoint>& p) -> std::optional<std::pair<double, DateTime>> {
    if (!p) return std::nullopt;
    return std::pair{p->price, p->dt};
  };
  auto at_bar = [&](const std::optional<std::pair<double, std::size_t>>& p)
      -> std::optional<std::pair<double, DateTime>> {
    if (!p) return std::nullopt;
    return std::pair{p->first, level.at(p->second)};
  };
  EXPECT_EQ(point(d->departure_extreme), at_bar(e.departure_extreme));
  EXPECT_EQ(point(d->pullback_extreme), at_bar(e.pullback_extreme));
  EXPECT_EQ(d->pullback_relation, e.relation);
  EXPECT_EQ(d->leave_at, level.at(e.leave_bar));
  EXPECT_EQ(d->direction, e.direction);
  EXPECT_EQ(d->departure_in_centre, e.in_centre);
  EXPECT_EQ(d->new_extreme, e.new_extreme);
}

TEST(ClassifyPricePositionTest, DepartureLeaveBarPullbackAndExtremes) {
  using enum Direction;
  struct Case {
    const char* name;
    std::function<Level()> build;
    std::function<Centre(const Level&)> centre;
    ExpectDeparted expect;
  };
  // Core [12, 17] from strokes 1..3, stroke 4 back into it, stroke 5 up and away to 25. Stroke 5's bars
  // step 13.25, 16.125, 19, 21.875, 25 (centres); the one at 16.125 still touches the core, so price
  // leaves it at the next bar (23).
  const std::vector<double> up_and_away = {20, 10, 18, 12, 17, 13, 25};
  const Case cases[] = {
      {"closed centre: the closing stroke is the pullback, later spans are ignored",
       [&] {
         // Stroke 6 falls from 25 to 19 and stays above 17, so it is a pullback beyond the core.
         // The unfinished move added after it must not show up in the result.
         Level l = level_through({20, 10, 18, 12, 17, 13, 25, 19}, 1);
         l.add_span(SpanKind::Unfinished, 29, 30, 19, l.bars[30].high);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 6, 6); },
       {0, stroke(5), stroke(6), std::nullopt, "zg", std::pair{25.0, 25}, std::pair{19.0, 29}, "beyond", 23,
        Up, true, 1}},
      {"equal highs: the earliest bar is the departure extreme",
       [&] {
         Level l = level_through({20, 10, 18, 12, 17, 13, 25, 19}, 1);
         // Bar 24 now ties with turning bar 25, so only the departure extreme moves one bar
         // earlier.
         l.bars[24].high = 25;
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 6, 6); },
       {0, stroke(5), stroke(6), std::nullopt, "zg", std::pair{25.0, 24}, std::pair{19.0, 29}, "beyond", 23,
        Up, true, 1}},
      {"open centre: the unfinished move is the pullback and nothing follows it",
       [&] {
         Level l = level_through(up_and_away, 2);
         // No stroke follows stroke 5, so this move down to 18.75 takes the pullback's place;
         // 18.75 is still above 17.
         l.add_span(SpanKind::Unfinished, 25, 27, 25, l.bars[27].low);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 6); },
       {0, stroke(5), kUnfinished, std::vector<SpanId>{}, "zg", std::pair{25.0, 25}, std::pair{18.75, 27},
        "beyond", 23, Up, true, 1}},
      {"open centre: spans after the pullback are listed",
       [&] {
         Level l = level_through(up_and_away, 2);
         // Bar 28 turns up again and gives the AfterExtreme span its end. The centre stops at
         // stroke 4 here, so the departing stroke 5 lies outside it.
         l.add_bar(20, 19.5, 19.8);
         l.add_span(SpanKind::Unfinished, 25, 27, 25, l.bars[27].low);
         l.add_span(SpanKind::AfterExtreme, 27, 28, l.bars[27].low, 20);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 5); },
       {0, stroke(5), kUnfinished, std::vector<SpanId>{kAfterExtreme}, "zg", std::pair{25.0, 25},
        std::pair{18.75, 27}, "beyond", 23, Up, false, 1}},
      {"the unfinished move departs: a stop bar closing above in a rising span is the leave bar",
       [&] {
         Level l = level_through({20, 10, 18, 12, 17, 13}, 0);  // ends on the bottom at bar 21
         l.add_bar(15.5, 14.5, 15);
         // This is bar 23. Its low of 16.5 still touches the core, but it closes at 17.2, above
         // 17, in a rising span, so it is the leave bar. Waiting for a bar wholly above the core
         // would give bar 24.
         l.add_bar(17.5, 16.5, 17.2);
         l.add_bar(19.5, 18, 19);
         l.add_bar(20.5, 19.6, 20);
         l.add_span(SpanKind::Unfinished, 21, 25, 13, 20.5);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 5); },
       {1, kUnfinished, std::nullopt, std::vector<SpanId>{}, "zg", std::pair{20.5, 25}, std::nullopt,
        std::nullopt, 23, Up, false, 1}},
      {"a last bar dipping into the core in a falling span is still the leave bar",
       [&] {
         Level l = level_through(up_and_away, 1);
         // Bar 27 dips to 16.5, inside the core, which ends the departure of stroke 5. Its close
         // of 17.5 starts a new one within the falling span, so the extreme is this bar's high of
         // 19 and not the 25 where the span began.
         l.add_bar(19, 16.5, 17.5);
         l.add_span(SpanKind::Unfinished, 25, 27, 25, 16.5);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 6); },
       {1, kUnfinished, std::nullopt, std::vector<SpanId>{}, "zg", std::pair{19.0, 27}, std::nullopt,
        std::nullopt, 27, Down, false, 2}},
      {"below the core",
       [&] {
         // The up_and_away turns mirrored, each price being 30 minus its counterpart: the core is
         // [13, 18] and price leaves downwards. The departure extreme is now a low and the
         // pullback extreme a high.
         Level l = level_through({10, 20, 12, 18, 13, 17, 5}, 1);
         l.add_span(SpanKind::Unfinished, 25, 26, 5, l.bars[26].high);
         return l;
       },
       [](const Level& l) { return centre_over(l, 1, 6); },
       {0, stroke(5), kUnfinished, std::vector<SpanId>{}, "zd", std::pair{5.0, 25}, std::pair{8.375, 26},
        "beyond", 23, Down, true, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Level level = c.build();
    const auto pos = classify_price_position(level.bars, level.path, 0, c.centre(level));
    ASSERT_TRUE(pos.has_value()) << pos.error();
    expect_departed(level, *pos, c.expect);
  }
}

TEST(ClassifyPricePositionTest, FirstIndexShiftsMembersOntoThePath) {
  // The same closed centre read from a path that starts at level stroke 3: members 1..5 are items -2..2,
  // which the path cannot hold, and from stroke 1 they are items 0..4.
  Level level = level_through({20, 10, 18, 12, 17, 13, 25, 19}, 1);
  const Centre centre = centre_over(level, 1, 6, 6);
  Level shifted = level;
  shifted.path.erase(shifted.path.begin());
  // Indices must match positions again after the erase. The centre keeps its old numbers, so with
  // a first index of 1 its closing stroke 6 becomes item 5.
  for (Span& s : shifted.path) --s.index;
  const auto pos = classify_price_position(shifted.bars, shifted.path, 1, centre);
  ASSERT_TRUE(pos.has_value()) << pos.error();
  expect_departed(shifted, *pos,
                  {0, stroke(4), stroke(5), std::nullopt, "zg", std::pair{25.0, 25}, std::pair{19.0, 29},
                   "beyond", 23, Direction::Up, true, 1});
  shifted.path.erase(shifted.path.begin(), shifted.path.begin() + 2);
  EXPECT_FALSE(classify_price_position(shifted.bars, shifted.path, 3, centre).has_value());
}

TEST(ClassifyPricePositionTest, ThreeMemberCentreNeverMet) {
  // Core [12, 18]; the third member ends at 22 and nothing after it comes back down to 18.
  struct Case {
    const char* name;
    std::optional<std::size_t> closed_by;
    bool up_to_third;
    std::vector<SpanId> later;
  };
  const Case cases[] = {
      {"open: every later span is listed", std::nullopt, false, {stroke(4), stroke(5)}},
      {"closed: the path ends with the closing stroke", 4, false, {stroke(4)}},
      {"no bar after the third member", std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tail bar 26 is held by no span here, and that is no error: this answer only lists the spans
    // after the third member.
    Level level = level_through({20, 10, 18, 12, 22, 19.5, 24}, 1);
    if (c.up_to_third) level.cut_after(17);
    const auto pos =
        classify_price_position(level.bars, level.path, 0, centre_over(level, 1, 4, c.closed_by));
    ASSERT_TRUE(pos.has_value()) << pos.error();
    ASSERT_NE(pos->never_met(), nullptr);
    EXPECT_EQ(pos->tag(), 4);
    EXPECT_EQ(pos->never_met()->third, stroke(3));
    EXPECT_EQ(pos->never_met()->later, c.later);
  }
}

TEST(ClassifyPricePositionTest, ContradictionsAreReportedAsMessages) {
  struct Case {
    const char* name;
    std::function<std::expected<PricePosition, std::string>()> classify;
    std::string message;
  };
  // The lambdas in the table capture these levels by reference and run later, in the loop, so the
  // levels are declared first.
  const Level closes_inside = level_through({20, 10, 18, 12, 17, 13, 25, 15}, 1);
  const Level far_above = level_through({20, 10, 18, 12, 22, 19.5, 24}, 1);
  Level unheld = level_through({20, 10, 18, 12, 17, 14}, 1);  // no span holds the tail bar
  const Case cases[] = {
      {"a closing stroke that ends inside the core",
       [&] {
         // Stroke 6 falls from 25 to 15, between 12 and 17, which contradicts its role as the
         // stroke that closed the centre.
         return classify_price_position(closes_inside.bars, closes_inside.path, 0,
                                        centre_over(closes_inside, 1, 6, 6));
       },
       "centre starting at stroke 1: the stroke that closed it ends inside its core [12, 17]"},
      {"a four-member centre that the path never meets",
       [&] {
         // A fourth member would have to meet [12, 18], but stroke 4 only falls from 22 to 19.5.
         // The 9 bars in the message run from bar 18, just after the third member's end, to bar
         // 26.
         return classify_price_position(far_above.bars, far_above.path, 0, centre_over(far_above, 1, 5));
       },
       "centre starting at stroke 1: 4 members but the path never meets the core [12, 18] (ended false, "
       "path 9 bars after 2024-01-02 09:48:00, until 2024-01-02 09:57:00, side above)"},
      {"a bar that no span holds",
       [&] { return classify_price_position(unheld.bars, unheld.path, 0, centre_over(unheld, 1, 5)); },
       "no segment holds 2024-01-02 09:53:00 (centre starting at stroke 1)"},
      {"no bars", [&] { return classify_price_position({}, unheld.path, 0, centre_over(unheld, 1, 5)); },
       "a level with strokes has bars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pos = c.classify();
    ASSERT_FALSE(pos.has_value());
    EXPECT_EQ(pos.error(), c.message);
  }
}

TEST(MetricRatioTest, PresenceRule) {
  struct Case {
    std::optional<double> first, second, ratio;
  };
  // The ratio is first / second and exists only when both values do, the first is not negative and
  // the second is above zero.
  const Case cases[] = {{2, 4, 0.5},
                        {0, 4, 0},
                        {4, 0, std::nullopt},
                        {-1, 4, std::nullopt},
                        {std::nullopt, 4, std::nullopt},
                        {4, std::nullopt, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(metric_ratio(c.first, c.second), c.ratio);
}

}  // namespace
}  // namespace aldergrim
