/*
 * Table-driven checks of finding a stroke in a window of merged bars, moving its ends onto raw
 * bars, testing whether its start still holds, and joining its bars to a newer window. The tests
 * fill a BarStore first, with hand-shaped merged bars or plain raw bars, and then call the free
 * functions on ids from that store. In the refinement tables an index names both a raw bar and its
 * instant on the `bar_time` clock. Window positions count merged bars instead, and the two drift
 * apart once a merged bar has several members.
 */
#include "aldergrim/stroke.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::bars_from_ranges;
using testing::Range;

// Ordered comparisons with NaN are false, and the NaN cases below rely on that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A merged bar of `members` raw bars with the same range; `members` == 0 means 1.
struct Shape {
  double high = 0;
  double low = 0;
  // Extra members widen the raw distance between two merged bars without lengthening the window,
  // so the span rule and the gap rule can be tested apart.
  std::size_t members = 1;
};

// Merged bars on consecutive raw times, added to `store`; each merged bar's date-time is its first
// member's.
std::vector<MergedId> window_from(BarStore& store, const std::vector<Shape>& shapes) {
  std::vector<MergedId> window;
  // The raw clock restarts at 0 on each call, so two windows built in one store cover the same
  // instants with different bars. Shapes of 1, 2 and 1 members take raw times 0, 1 to 2, and 3,
  // and their merged bars are dated 0, 1 and 3.
  std::size_t t = 0;
  for (const Shape& s : shapes) {
    const std::size_t count = std::max<std::size_t>(s.members, 1);
    // Must be read before the inner loop moves `t` on; afterwards it would be the next shape's
    // first instant.
    const DateTime dt = bar_time(t);
    std::size_t first = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = store.add_bar(
          AnalysisBar{.high = s.high, .low = s.low, .close = s.low, .volume = 1, .dt = bar_time(t++)});
      // The store may already hold bars from an earlier call, so the first member's index comes
      // from `add_bar` and is not counted from 0.
      if (i == 0) first = at;
    }
    window.push_back(store.add_merged(first, count, s.high, s.low, dt));
  }
  return window;
}

std::size_t position_of(const std::vector<MergedId>& window, MergedId bar) {
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (window[i] == bar) return i;
  }
  // No table row expects this position, so a fractal on a bar outside the window fails the
  // comparison.
  return window.size();
}

// Neighbouring rows isolate one rule each. Single bars with ends at 1 and 4 leave two raw bars
// between them and give no stroke; a second member in bar 2 makes three and gives one. A second
// member of the start bar counts too, because the start's instant is its first member, while extra
// members of the end bar come after its instant. For containment, start bar {20, 9} strictly holds
// {19, 13} and is rejected, but {20, 13} shares its high and passes.
TEST(FindStrokeInWindowTest, EndChoiceSpanGapAndContainment) {
  struct Expect {
    std::size_t start, end;  // window positions of the start and end fractals' middle bars
    // `first` is the start fractal's left bar, and `span` counts merged bars from there through
    // the end fractal's right bar: ends at 2 and 6 give bars 1 to 7, a span of 7. `fractals`
    // includes both ends, so the row with the later, higher top has 4: at 1, 5, 7 and 10.
    std::size_t first, span, next_index, fractals;
  };
  struct Case {
    const char* name;
    std::vector<Shape> window;
    // Inclusive: five merged bars fail a minimum of 6 and meet one of 5. Rows that pass 1 take the
    // span rule out of play, so another rule has to reject the window.
    std::size_t min_span;
    std::optional<Expect> expect;
  };
  const Case cases[] = {
      {"bottom to top, after a leading bar",
       {{13, 11}, {12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {14, 12}},
       6,
       Expect{2, 6, 1, 7, 5, 2}},
      {"top to bottom",
       {{12, 10}, {13, 11}, {12, 10}, {11, 9}, {10, 8}, {9, 7}, {10, 8}},
       6,
       Expect{1, 5, 0, 7, 4, 2}},
      {"a span below the minimum",
       {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {14, 12}},
       8,
       std::nullopt},
      {"a span of 5 is short of 6", {{12, 10}, {11, 9}, {12, 10, 3}, {13, 11}, {12, 10}}, 6, std::nullopt},
      {"the same span of 5 meets a minimum of 5",
       {{12, 10}, {11, 9}, {12, 10, 3}, {13, 11}, {12, 10}},
       5,
       Expect{1, 3, 0, 5, 2, 2}},
      {"a span of exactly 6 qualifies",
       {{12, 10}, {11, 9}, {12, 10, 2}, {13, 11}, {14, 12}, {13, 11}},
       6,
       Expect{1, 4, 0, 6, 3, 2}},
      {"only two raw bars between start and end",
       {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {13, 11}},
       6,
       std::nullopt},
      {"members of the start bar after its raw instant count",
       {{12, 10}, {11, 9, 2}, {12, 10}, {13, 11}, {14, 12}, {13, 11}},
       6,
       Expect{1, 4, 0, 6, 3, 2}},
      {"members of the end bar after its raw instant do not count",
       {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12, 3}, {13, 11}},
       6,
       std::nullopt},
      {"a later, higher top ends the stroke",
       {{12, 10},
        {11, 9},
        {12, 10},
        {13, 11},
        {14, 12},
        {15, 13},
        {14, 12},
        {13, 11},
        {14, 12},
        {16, 14},
        {17, 15},
        {16, 14}},
       6,
       Expect{1, 10, 0, 12, 9, 4}},
      {"of two equal tops the earlier ends the stroke",
       {{12, 10},
        {11, 9},
        {12, 10},
        {13, 11},
        {14, 12},
        {15, 13},
        {14, 12},
        {13, 11},
        {14, 12},
        {14.5, 12.5},
        {15, 13.5},
        {14, 12}},
       6,
       Expect{1, 5, 0, 7, 4, 2}},
      {"a lone bottom", {{12, 10}, {11, 9}, {12, 10}, {13, 11}}, 1, std::nullopt},
      {"the only later bottom lies above the top",
       {{14, 12},
        {15, 13},
        {16, 12.5},
        {18, 16},
        {20, 18},
        {21, 19},
        {22, 20},
        {21, 17.5},
        {20, 17},
        {21, 18}},
       1,
       std::nullopt},
      {"the start bar strictly contains the end bar",
       {{22, 10}, {20, 9}, {21, 10}, {17, 11.5}, {18, 12}, {19, 13}, {18, 12}},
       6,
       std::nullopt},
      {"equal highs are no containment",
       {{22, 10}, {20, 9}, {21, 10}, {17, 11.5}, {18, 12}, {20, 13}, {18, 12}},
       6,
       Expect{1, 5, 0, 7, 4, 2}},
      {"the end bar strictly contains the start bar",
       {{12, 10}, {11, 9}, {12, 10}, {13, 8}, {14, 7.5}, {20, 8}, {19, 7}},
       6,
       std::nullopt},
      {"NaN bars form no fractal to end on",
       {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {kNaN, 13}, {14, 12}},
       6,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarStore store;
    const auto window = window_from(store, c.window);
    const auto found = find_stroke_in_window(store, window, c.min_span);
    // A failed ASSERT leaves the whole test, so later rows do not run. It has to come first,
    // because it makes `*c.expect` below valid whenever `found` holds a value.
    ASSERT_EQ(found.has_value(), c.expect.has_value());
    if (!found) continue;
    const Expect& e = *c.expect;
    const AnalyzerStroke& s = found->stroke;
    EXPECT_EQ(position_of(window, s.start_fractal.middle), e.start);
    EXPECT_EQ(position_of(window, s.end_fractal.middle), e.end);
    // An ASSERT, since `front()` and `back()` on an empty list would be undefined.
    ASSERT_EQ(s.merged.size(), e.span);
    EXPECT_EQ(s.merged.front(), window[e.first]);
    EXPECT_EQ(s.merged.back(), s.end_fractal.right);
    EXPECT_EQ(found->next_index, e.next_index);
    // This is one bar before the end fractal's middle, so the end fractal is still whole in the
    // part of the window that starts at `next_index`.
    EXPECT_EQ(window[found->next_index], s.end_fractal.left);
    ASSERT_EQ(s.fractals.size(), e.fractals);
    EXPECT_EQ(s.fractals.front().dt, s.start_fractal.dt);
    EXPECT_EQ(s.direction, s.start_fractal.is_top ? Direction::Down : Direction::Up);
    // Until refined, the ends sit on the fractals.
    EXPECT_EQ(s.start.price, s.start_fractal.price);
    EXPECT_EQ(s.start.dt, s.start_fractal.dt);
    EXPECT_EQ(s.end.price, s.end_fractal.price);
    EXPECT_EQ(s.end.dt, s.end_fractal.dt);
  }
}

// Shared raw bars for the refinement tables:
//   index  0  1  2  3  4  5   6
//   low    5  3  4  3  6  2   7
//   high   8  9  7  9  8  10  9
std::vector<AnalysisBar> refine_bars() {
  // Bars 1 and 3 tie on both low 3 and high 9, which shows which of two equals wins. Bar 5 has
  // both the lowest low and the highest high, so taking in or leaving out that one instant changes
  // the answer in either direction.
  return bars_from_ranges({{8, 5}, {9, 3}, {7, 4}, {9, 3}, {8, 6}, {10, 2}, {9, 7}});
}

// The raw bars of `bars` in a store.
BarStore store_of(const std::vector<AnalysisBar>& bars) {
  BarStore store;
  for (const AnalysisBar& bar : bars) store.add_bar(bar);
  return store;
}

// A hand-made stroke over `store`'s bars: first raw member at `first`, start at `start`, end fractal at
// `end`; its one merged bar is listed in `merged`.
AnalyzerStroke stroke_of(BarStore& store, Direction d, std::size_t first, ExtremePoint start, std::size_t end,
                         MergedId& merged) {
  AnalyzerStroke s;
  s.direction = d;
  // The span below points at the caller's variable, which must therefore outlive the returned
  // stroke. `first` serves as raw index and as time index, which holds because `store_of` adds the
  // bars in order to an empty store.
  merged = store.merged_bar_of(first);
  s.merged = std::span<const MergedId>(&merged, 1);
  // 99 and -99 lie outside the bars' prices of 2 to 10, so a result that fell back to a fractal
  // cannot be mistaken for a raw bar's extreme.
  s.start_fractal.price = 99;
  s.start_fractal.dt = bar_time(first);
  s.end_fractal.price = -99;
  s.end_fractal.dt = bar_time(end);
  s.start = start;
  return s;
}

// A start is sought from the first member, or strictly after `after`, up to but not including the
// end fractal's bar. Up over bars 0 to 4 sees lows 5, 3, 4, 3, 6 and gives 3 at bar 1; with
// `after` at 1 it sees 4, 3, 6 and gives 3 at bar 3. An end is sought strictly after the start and
// through the end fractal: Up from bar 1 to 5 sees highs 7, 9, 8, 10 and gives 10 at bar 5.
TEST(StrokeRefinementTest, ExtremesOnRawBars) {
  const auto bars = refine_bars();
  BarStore store = store_of(bars);
  const auto t = [](std::size_t i) { return bar_time(i); };
  enum Op { kStart, kEnd, kRecompute };
  struct Case {
    const char* name;
    Op op;
    Direction d;
    std::size_t first;               // first member of the stroke
    std::optional<std::size_t> arg;  // kStart: after; kEnd: start; kRecompute: stroke start
    std::size_t end;                 // end fractal (kRecompute: until)
    double price;
    std::size_t at;
  };
  const Case cases[] = {
      {"start, Up: the earlier of two equal lows", kStart, Direction::Up, 0, std::nullopt, 5, 3, 1},
      {"start, Up: only bars after `after`", kStart, Direction::Up, 0, 1, 5, 3, 3},
      {"start, Up: from the first member on", kStart, Direction::Up, 2, std::nullopt, 6, 2, 5},
      {"start, Down: the end fractal's own bar is left out", kStart, Direction::Down, 0, std::nullopt, 5, 9,
       1},
      {"start, Down: highest high", kStart, Direction::Down, 0, std::nullopt, 6, 10, 5},
      {"start: no candidate gives the start fractal", kStart, Direction::Up, 0, 4, 5, 99, 0},
      {"end, Up: the earlier of two equal highs", kEnd, Direction::Up, 0, 0, 3, 9, 1},
      {"end, Up: through the end fractal", kEnd, Direction::Up, 0, 1, 5, 10, 5},
      {"end, Down: lowest low after the start", kEnd, Direction::Down, 0, 1, 4, 3, 3},
      {"end: no candidate gives the end fractal", kEnd, Direction::Down, 0, 5, 5, -99, 5},
      {"recompute, Up: the current start counts", kRecompute, Direction::Up, 0, 1, 5, 3, 1},
      {"recompute, Up: a lower low before `until`", kRecompute, Direction::Up, 0, 2, 6, 2, 5},
      {"recompute, Down: `until` itself is left out", kRecompute, Direction::Down, 0, 2, 5, 9, 3},
      {"recompute: no candidate keeps the start", kRecompute, Direction::Down, 0, 4, 4, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtremePoint got;
    switch (c.op) {
      case kStart: {
        MergedId merged = 0;
        const auto s = stroke_of(store, c.d, c.first, {}, c.end, merged);
        // A missing `arg` has to arrive as nullopt, meaning no lower bound. Passing bar 0 instead
        // would leave bar 0 itself out of the search.
        got = refine_stroke_start(s, store, c.arg ? std::optional(t(*c.arg)) : std::nullopt);
        break;
      }
      case kEnd: {
        MergedId merged = 0;
        const auto s = stroke_of(store, c.d, c.first, {}, c.end, merged);
        // The price 0 is a filler: the expected ends follow from the start's date-time.
        got = refine_stroke_end(s, bars, ExtremePoint{0, t(*c.arg)});
        break;
      }
      case kRecompute: {
        const auto& b = bars[*c.arg];
        MergedId merged = 0;
        // The current start is itself a candidate, so it is set on a real bar's extreme: Up from
        // bar 1 until 5 keeps 3 at bar 1 against the equal low of bar 3. The end fractal is fixed
        // at 6 because `c.end` is the `until` instant here.
        const auto s = stroke_of(store, c.d, c.first, {c.d == Direction::Up ? b.low : b.high, b.dt}, 6, merged);
        got = recompute_stroke_start(s, bars, t(c.end));
        break;
      }
    }
    EXPECT_EQ(got.price, c.price);
    EXPECT_EQ(got.dt, t(c.at));
  }
}

// Bars after the start and before `at` break it by going strictly beyond its price; mode 1 also
// looks at the bar at `at`. For Up from 3, bar 5 with low 2 breaks the start against a price of
// 2.5 but not against 2 or 1. With `at` at 6 that bar is an earlier one, and the start fails in
// both modes, even with a price of -100.
TEST(StrokeStartHoldsTest, BreaksBeforeAndAtTheInstant) {
  const auto bars = refine_bars();
  BarStore store = store_of(bars);
  struct Case {
    const char* name;
    Direction d;
    std::size_t at;
    int mode;
    double price;
    bool holds;
  };
  // Up starts at (3, t1); Down starts at (9, t1).
  const Case cases[] = {
      {"Up, an equal low does not break", Direction::Up, 4, 0, 0, true},
      {"Up, mode 0 ignores a break at `at`", Direction::Up, 5, 0, 0, true},
      {"Up, a break before `at`", Direction::Up, 6, 0, 0, false},
      {"Up, mode 1: a break at `at` beyond the price", Direction::Up, 5, 1, 2.5, false},
      {"Up, mode 1: a break at `at` short of the price", Direction::Up, 5, 1, 1, true},
      {"Up, mode 1: equal to the price is not beyond", Direction::Up, 5, 1, 2, true},
      {"Up, mode 1 still fails on an earlier break", Direction::Up, 6, 1, -100, false},
      {"Down, an equal high does not break", Direction::Down, 4, 0, 0, true},
      {"Down, mode 0 ignores a break at `at`", Direction::Down, 5, 0, 0, true},
      {"Down, a break before `at`", Direction::Down, 6, 0, 0, false},
      {"Down, mode 1: a break at `at` beyond the price", Direction::Down, 5, 1, 9.5, false},
      {"no bar after the start", Direction::Up, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergedId merged = 0;
    const auto s =
        stroke_of(store, c.d, 0, {c.d == Direction::Up ? bars[1].low : bars[1].high, bars[1].dt}, 6, merged);
    EXPECT_EQ(stroke_start_holds(s, bar_time(c.at), c.mode, c.price, bars), c.holds);
  }

  // A NaN bar compares false and never breaks a start.
  const auto nan_bars = bars_from_ranges({{8, 3}, {kNaN, kNaN}, {kNaN, 4}});
  BarStore nan_store = store_of(nan_bars);
  MergedId nan_merged = 0;
  const auto up = stroke_of(nan_store, Direction::Up, 0, {3, nan_bars[0].dt}, 2, nan_merged);
  // Instant 3 lies past the last bar, so bars 1 and 2 both count as earlier ones. The next call
  // puts bar 2 at the instant itself and makes the price NaN as well.
  EXPECT_TRUE(stroke_start_holds(up, bar_time(3), 0, 0, nan_bars));
  EXPECT_TRUE(stroke_start_holds(up, bar_time(2), 1, kNaN, nan_bars));
}

TEST(WindowThroughStrokeTest, StrokeBarsThenTheWindowsCurrentBars) {
  BarStore store;
  const auto old_bars =
      window_from(store, {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {14, 12}});
  AnalyzerStroke s;
  s.merged = old_bars;
  // The window holds the end fractal's left bar and newer versions of the bars after it.
  auto later =
      window_from(store, {{12, 10}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {14, 11}, {13, 10}});
  std::vector<MergedId> window(later.begin() + 4, later.end());

  // The stroke's seven bars and the window's four overlap in time from position 4 on. Positions 0
  // to 4 come from the stroke and 5 to 7 from the window, so the shared left bar appears once and
  // the newer versions replace the stroke's last two bars.
  const auto through = window_through_stroke(store, s, window);
  ASSERT_EQ(through.size(), 5u + 3u);
  // Ids are compared because ranges could not tell the sources apart: `later[4]` has the same high
  // and low as `old_bars[4]`.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(through[i], old_bars[i]);
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(through[i], later[i]);
}

}  // namespace
}  // namespace aldergrim
