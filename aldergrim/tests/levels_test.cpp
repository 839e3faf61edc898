/*
 * Feeds synthetic bars through the level analysis and checks the strokes, centres, window, tail
 * moves and fractals it records. The structure tests go through analysed, which builds the base
 * record and then runs the structure step on it; the others drive an Analyzer directly or call the
 * two extreme lookups. Zigzag legs are 5 bars long, so turn k sits at bar 1 + 5k, and the tail
 * length decides whether the last stroke is confirmed.
 */
#include "aldergrim/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::Series;
using testing::zigzag;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The structure step works on the record that build_level_base returns, so the order is fixed.
// EXPECT is used because ASSERT cannot stand in a function that returns a value; after a failure
// the level is still returned.
LevelState analysed(const std::vector<AnalysisBar>& bars,
                    std::optional<DateTime> window_from = std::nullopt) {
  LevelState level = build_level_base(bars);
  const auto done = analyze_level_structure(level, window_from);
  EXPECT_TRUE(done.has_value()) << done.error();
  return level;
}

void add_bar(std::vector<AnalysisBar>& bars, double high, double low) {
  bars.push_back(
      {.high = high, .low = low, .close = (high + low) / 2, .volume = 1000, .dt = bar_time(bars.size())});
}

// Three strokes up to 26, one bar back, then a bar whose high passes 26 while folding into that bar (so no
// new fractal rebuilds the stroke), then `falling` bars stepping down.
std::vector<AnalysisBar> extended_past_26(std::size_t falling) {
  std::vector<AnalysisBar> bars = zigzag({10, 20, 14, 26}, 5).bars;
  const AnalysisBar back = bars.back();
  // The zigzag ends with bar 17, so this is bar 18. It tops the 26 of the last turn and also
  // reaches lower than bar 17, so its range contains that bar and the two merge.
  add_bar(bars, 26.5, back.low - 0.5);
  double high = back.high;
  double low = back.low - 0.5;
  // High and low fall together, so no falling bar contains its neighbour and each adds one merged
  // bar.
  for (std::size_t i = 0; i < falling; ++i) add_bar(bars, high -= 0.5, low -= 0.5);
  return bars;
}

TEST(UsableStrokesTest, MergedBarsAfterTheLastStrokeOrItsExtension) {
  struct Case {
    const char* name;
    std::vector<AnalysisBar> bars;
    std::size_t usable;
    std::optional<double> extension;
  };
  // The count starts at the bar before the turning bar. With the turn at bar 16, a tail of 2 gives
  // bars 15 to 18, which is four, and a tail of 3 gives the five that make the last stroke usable.
  // An extension counts from the merged bar before the one holding it, so three falling bars give
  // five.
  const Case cases[] = {
      {"no stroke", zigzag({10, 20}, 5, {.tail = 0}).bars, 0, std::nullopt},
      {"four merged bars after the last stroke", zigzag({10, 20, 14, 26}, 5, {.tail = 2}).bars, 2,
       std::nullopt},
      {"five merged bars", zigzag({10, 20, 14, 26}, 5, {.tail = 3}).bars, 3, std::nullopt},
      {"an extension with four merged bars from the one before it", extended_past_26(2), 2, 26.5},
      {"an extension with five", extended_past_26(3), 3, 26.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analyzer analyzer;
    for (const AnalysisBar& bar : c.bars) analyzer.push_bar(bar);
    const UsableStrokes u = usable_strokes(analyzer);
    EXPECT_EQ(u.usable, c.usable);
    EXPECT_EQ(u.extension ? std::optional(u.extension->price) : std::nullopt, c.extension);
    if (u.extension) {
      EXPECT_EQ(u.extension->dt, bar_time(18));
    }
  }
}

TEST(LevelStructureTest, AnExtendedLastStrokeEndsAtTheExtension) {
  for (std::size_t falling : {2, 3}) {
    SCOPED_TRACE(falling);
    const LevelState level = analysed(extended_past_26(falling));
    ASSERT_EQ(level.strokes.size(), 3u);
    // This stroke starts at bar 11. Its merged bars are 10 to 16, the folded pair 17 and 18, and
    // bar 19: 7 + 1 + 1 = 9, whether two or three bars fall.
    const LevelStroke& last = level.strokes.back();
    EXPECT_TRUE(level.extended);
    EXPECT_EQ(last.end_price, 26.5);
    EXPECT_EQ(last.end_at, bar_time(18));
    EXPECT_EQ(last.high, 26.5);
    EXPECT_EQ(last.confirmed, falling == 3);
    // Its merged bars end with the bar that folded the extension in, plus the one after it.
    EXPECT_EQ(last.merged_count, 9u);
    EXPECT_EQ(last.extreme->price, 26.5);
    // The move after the extension runs down to the last bar.
    ASSERT_TRUE(level.after_extreme.has_value());
    EXPECT_EQ(level.after_extreme->start_price, 26.5);
    EXPECT_EQ(level.after_extreme->direction, Direction::Down);
    EXPECT_EQ(level.after_extreme->end_at, level.bars.back().dt);
    EXPECT_EQ(level.after_extreme->end_price, level.bars.back().low);
    EXPECT_EQ(level.after_extreme->bar_count, falling);
    // After an extension the move away from it is kept in after_extreme, so the unfinished slot
    // stays empty.
    EXPECT_FALSE(level.unfinished.has_value());
  }
}

TEST(LevelStructureTest, StateFollowsTheLastStrokeAgainstTheNewestCentre) {
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::size_t tail;
    std::string state;
    std::size_t centres;
    bool last_confirmed;
  };
  // In the first case all three strokes cross 14 to 20 and still make no centre. In the last one
  // stroke 6 falls from 25 to 19 and stays above the core's 17.
  const Case cases[] = {
      {"no centre", {10, 20, 14, 26}, 3, "no_centre", 0, true},
      {"the last stroke is a member", {20, 10, 18, 12, 17, 14}, 3, "member", 1, true},
      // With four merged bars after it the last stroke is unconfirmed and left out of the centre.
      {"an unconfirmed last stroke outside the centre",
       {20, 10, 18, 12, 17, 14},
       2,
       "not_finished",
       1,
       false},
      {"price left and has not come back", {20, 10, 18, 12, 17, 13, 25, 19}, 3, "not_returned", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Series s = zigzag(c.turns, 5, {.tail = c.tail});
    const LevelState level = analysed(s.bars);
    EXPECT_EQ(level.state, c.state);
    EXPECT_EQ(level.is_member, c.state == "member");
    EXPECT_EQ(level.centres.size(), c.centres);
    ASSERT_EQ(level.strokes.size(), c.turns.size() - 1);
    EXPECT_EQ(level.strokes.back().confirmed, c.last_confirmed);
    for (std::size_t i = 0; i < level.strokes.size(); ++i) {
      EXPECT_EQ(level.strokes[i].start_price, c.turns[i]);
      EXPECT_EQ(level.strokes[i].end_price, c.turns[i + 1]);
      EXPECT_EQ(level.strokes[i].start_at, s.bars[s.turn_bars[i]].dt);
    }
  }
}

TEST(LevelStructureTest, ABaseRecordWithoutStrokesStaysEmpty) {
  const LevelState level = analysed(zigzag({10, 20}, 5, {.tail = 0}).bars);
  EXPECT_TRUE(level.strokes.empty());
  EXPECT_TRUE(level.centres.empty());
  EXPECT_TRUE(level.fractals.empty());
  EXPECT_FALSE(level.unfinished || level.after_extreme);
  EXPECT_EQ(level.state, "no_centre");
  EXPECT_EQ(level.bars.size(), level.analyzer.bars().size());
  EXPECT_EQ(level.macd.dif.size(), level.bars.size());
}

// A rising staircase of `blocks` centres: each block's cores are [o + 3, o + 7] for o = 0, 20, 40, ...,
// and a stroke that falls back only to o + 22 closes the block and opens the next.
std::vector<double> staircase(std::size_t blocks) {
  // Six blocks give 26 turns and 25 strokes. In block 0 the strokes 8 to 2, 2 to 7 and 7 to 3
  // share [3, 7]; the next rises to 28, and the fall from 28 to 22 stays above 7.
  std::vector<double> turns = {0};
  for (std::size_t j = 0; j < blocks; ++j) {
    const double o = 20.0 * static_cast<double>(j);
    for (double d : {8, 2, 7, 3}) turns.push_back(o + d);
  }
  turns.push_back(20.0 * static_cast<double>(blocks) + 8);
  return turns;
}

TEST(LevelStructureTest, WindowStartsBeforeTheOldestOfTheLastFiveCentres) {
  const Series s = zigzag(staircase(6), 5, {.tail = 3});
  // A separate run gives the full stroke list and shows that six valid centres exist; with fewer,
  // the limit of five would go untested.
  Analyzer check;
  for (const AnalysisBar& bar : s.bars) check.push_bar(bar);
  std::size_t kept = 0;
  for (const Centre& c : build_centres(check.strokes(), check.strokes().size())) {
    kept += centre_is_valid(check.strokes(), c) ? 1 : 0;
  }
  ASSERT_EQ(kept, 6u);

  const LevelState level = analysed(s.bars);
  ASSERT_EQ(level.centres.size(), 5u);
  // Centre k starts at stroke 1 + 4k; the oldest listed is the second one.
  EXPECT_EQ(level.window_start, 4u);
  // The window starts at the entry stroke of the oldest listed centre, stroke 4, so 25 - 4 = 21
  // strokes remain. Indices in the level count from there, which is why the centres below begin at
  // 1 + 4k again.
  EXPECT_EQ(level.strokes.size(), check.strokes().size() - 4);
  EXPECT_EQ(level.strokes.front().start_at, check.strokes()[4].start.dt);
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const LevelCentre& c = level.centres[k];
    EXPECT_EQ(c.first, 1 + 4 * k);
    EXPECT_EQ(c.entry, 4 * k);
    EXPECT_EQ(c.zd, 20.0 * static_cast<double>(k + 1) + 3);
    EXPECT_EQ(c.zg, 20.0 * static_cast<double>(k + 1) + 7);
    // The newest centre has no next one to be compared with, so four of the five carry these
    // relations.
    EXPECT_EQ(c.next_core.has_value(), k < 4);
    EXPECT_EQ(c.next_outer.has_value(), k < 4);
    if (k < 4) {
      EXPECT_EQ(c.next_core, "below");
      // The closing stroke directly follows the last member and is also the first member of the
      // next centre: members 1 to 4 are closed by 5.
      EXPECT_EQ(std::get<CentreClosed>(c.status).closed_by, c.last + 1);
      EXPECT_EQ(c.close_vs_core, "above");
    }
  }
  EXPECT_EQ(std::get<CentreOpen>(level.centres.back().status).members, level.centres.back().members);
  // Fractals are listed from the first window stroke's start on, each confirmed by the bar after it.
  ASSERT_FALSE(level.fractals.empty());
  EXPECT_EQ(level.fractals.front().at, level.strokes.front().start_at);
  for (const LevelFractal& f : level.fractals) {
    EXPECT_EQ(f.confirmed_at, f.at.add_seconds(60));
  }

  struct From {
    const char* name;
    DateTime window_from;
    std::size_t start;
  };
  // The smaller of two starts wins: 4 from the centres, or the first stroke ending after
  // window_from. The exact end of stroke 1 excludes that stroke and gives 2; the end of stroke 10
  // would give 11, so 4 stays.
  const From froms[] = {
      {"before every stroke end", bar_time(0), 0},
      {"after the end of stroke 1", check.strokes()[1].end.dt, 2},
      {"later than the centres' start", check.strokes()[10].end.dt, 4},
  };
  for (const From& f : froms) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(analysed(s.bars, f.window_from).window_start, f.start);
  }
}

TEST(LevelStructureTest, CloseAgainstTheCoreAndTheOuterRange) {
  // Core [12, 17], outer range [10, 18] from strokes 1..4; the last close is set by hand.
  struct Case {
    double close;
    const char* core;
    const char* outer;
  };
  // The edges count as inside. 17.5 is above the core but within [10, 18], and NaN is neither
  // above nor below, so it reads as inside both.
  const Case cases[] = {{17, "inside", "inside"}, {12, "inside", "inside"}, {17.5, "above", "inside"},
                        {11, "below", "inside"},  {9, "below", "below"},    {kNaN, "inside", "inside"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close);
    std::vector<AnalysisBar> bars = zigzag({20, 10, 18, 12, 17, 14}, 5, {.tail = 3}).bars;
    bars.back().close = c.close;
    const LevelState level = analysed(bars);
    ASSERT_EQ(level.centres.size(), 1u);
    EXPECT_EQ(level.centres[0].zd, 12);
    EXPECT_EQ(level.centres[0].zg, 17);
    EXPECT_EQ(level.centres[0].close_vs_core, c.core);
    EXPECT_EQ(level.centres[0].close_vs_outer, c.outer);
  }
}

TEST(LevelStructureTest, TailMovesAfterTheLastStroke) {
  // The last stroke falls to 19; three bars climb back, then two dip without reaching 19.
  std::vector<AnalysisBar> bars = zigzag({20, 10, 18, 12, 17, 13, 25, 19}, 5, {.tail = 3}).bars;
  // Turn 7 sits at bar 36, so this copy is bar 39, the top of the climb. The bars added next are
  // 40 and 41.
  const AnalysisBar top = bars.back();
  add_bar(bars, top.high - 0.5, top.low - 0.5);
  add_bar(bars, top.high - 1.0, top.low - 1.0);
  const LevelState level = analysed(bars);

  ASSERT_TRUE(level.unfinished.has_value());
  const UnfinishedRecord& u = *level.unfinished;
  EXPECT_EQ(u.direction, Direction::Up);
  EXPECT_EQ(u.start_price, 19);
  EXPECT_EQ(u.start_at, level.strokes.back().end_at);
  EXPECT_EQ(u.end_price, top.high);
  EXPECT_EQ(u.end_at, top.dt);
  EXPECT_EQ(u.bars_after, 2u);
  EXPECT_EQ(u.extreme->price, top.high);
  // The count covers bars 37 to 39 and leaves out bar 36, where the move starts.
  EXPECT_EQ(u.power.bar_count, 3u);

  ASSERT_TRUE(level.after_extreme.has_value());
  const AfterExtremeRecord& x = *level.after_extreme;
  EXPECT_EQ(x.direction, Direction::Down);
  EXPECT_EQ(x.start_price, top.high);
  EXPECT_EQ(x.start_at, top.dt);
  EXPECT_EQ(x.end_price, bars.back().low);
  EXPECT_EQ(x.extreme_at, bars.back().dt);
  EXPECT_EQ(x.end_at, bars.back().dt);
  EXPECT_EQ(x.bar_count, 2u);

  // The path runs in time order: strokes, then the unfinished move, then the move after its
  // extreme.
  const std::vector<Span> path = level_spans(level);
  ASSERT_EQ(path.size(), level.strokes.size() + 2);
  EXPECT_EQ(path[path.size() - 2].id(), (SpanId{SpanKind::Unfinished, 0}));
  EXPECT_EQ(path.back().kind, SpanKind::AfterExtreme);
  EXPECT_EQ(path.back().end_price, x.end_price);
  EXPECT_EQ(path.back().end_at, x.end_at);
  EXPECT_EQ(path[3].index, 3u);
}

TEST(FinerExtremeInBarTest, TheFinerBarsThatMakeUpOneCoarseBar) {
  std::vector<AnalysisBar> finer;
  for (double h : {11, 14, 12, 15, 15, 9, 10, 12}) add_bar(finer, h, h - 5);
  // Coarse bars labelled at finer bars 1, 4 and 7 (the end of each bucket).
  const std::vector<AnalysisBar> coarse = {finer[1], finer[4], finer[7]};
  struct Case {
    const char* name;
    std::span<const AnalysisBar> finer;
    std::size_t at;  // coarse bar
    bool want_high;
    std::optional<std::size_t> bar;  // finer bar found
  };
  // The second bucket has highs 12, 15, 15, so bar 3 wins over bar 4. The last case passes finer
  // bars 0 to 4 only, which leaves the third bucket empty.
  const Case cases[] = {
      {"the first coarse bar takes every finer bar up to it", finer, 0, true, 1},
      {"ties go to the earliest bar", finer, 1, true, 3},
      {"highest high", finer, 2, true, 7},
      {"lowest low", finer, 2, false, 5},
      {"no finer bar in the bucket", std::span(finer).first(5), 2, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = finer_extreme_in_bar(coarse, c.finer, coarse[c.at].dt, c.want_high);
    ASSERT_EQ(x.has_value(), c.bar.has_value());
    if (x) {
      EXPECT_EQ(x->dt, finer[*c.bar].dt);
      EXPECT_EQ(x->price, c.want_high ? finer[*c.bar].high : finer[*c.bar].low);
    }
  }
}

TEST(DifExtremeTest, EarliestExtremeAndNoneOnNonFinite) {
  std::vector<AnalysisBar> bars;
  for (int i = 0; i < 6; ++i) add_bar(bars, 10, 9);
  const std::vector<double> dif = {kNaN, 0.5, -0.2, 0.5, -0.4, 0.1};
  struct Case {
    std::size_t from, to;
    Direction direction;
    std::optional<std::size_t> bar;
  };
  // Up looks for the highest value and Down for the lowest. Over bars 1 to 5 the 0.5 at bar 1
  // comes before its equal at bar 3, and -0.4 at bar 4 is lowest.
  const Case cases[] = {
      {0, 5, Direction::Up, 1}, {0, 5, Direction::Down, 4},
      {2, 5, Direction::Up, 3}, {3, 3, Direction::Up, std::nullopt},  // empty
      {0, 3, Direction::Up, 1},  // the NaN at bar 0 lies outside from < dt
  };
  for (const Case& c : cases) {
    const auto x = dif_extreme(bars, dif, c.direction, bars[c.from].dt, bars[c.to].dt);
    ASSERT_EQ(x.has_value(), c.bar.has_value());
    if (x) {
      EXPECT_EQ(x->value, dif[*c.bar]);
      EXPECT_EQ(x->dt, bars[*c.bar].dt);
    }
  }
  std::vector<double> with_nan = dif;
  // One NaN inside the range voids the whole result, even though bar 1 still holds 0.5.
  with_nan[3] = kNaN;
  EXPECT_FALSE(dif_extreme(bars, with_nan, Direction::Up, bars[0].dt, bars[5].dt).has_value());
}

}  // namespace
}  // namespace aldergrim
