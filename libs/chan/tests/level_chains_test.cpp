/*
 * Checks how stored records of several levels are selected, cut to a common end and handed to the
 * signal engine, and how beyond-zd points and level comparisons are found in its results.
 * Synthetic zigzag series supply bars whose turns are known in advance. For the chains, the
 * expected signals come from calling the engine directly on lists cut by the test, and both
 * results are compared as text. Those tests therefore pin down the selection and cutting, not the
 * engine's own judgement.
 */
#include "chan/level_chains.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_chain.hpp"
#include "testing/signal_text.hpp"

namespace strovant::chan {
namespace {

using aldergrim::AnalysisBar;
using protocol::Exchange;
using protocol::Period;
using protocol::RawBar;

// Turns engine bars back into stored records at scale 100, so that a chain run has to go through
// symbol selection and conversion again. Prices are rounded to that scale on the way, which is why
// expected lists are converted from these records and not taken from the generated bars.
std::vector<RawBar> records_of(const std::vector<AnalysisBar>& bars, const protocol::Symbol& symbol, Period level) {
  std::vector<RawBar> out;
  for (const AnalysisBar& b : bars) {
    out.push_back(testing::raw_bar(symbol, level, b.dt, engine_price_to_scaled(b.high, 100),
                                   engine_price_to_scaled(b.low, 100), engine_price_to_scaled(b.close, 100),
                                   static_cast<int64_t>(b.volume)));
  }
  return out;
}

// The minimum keeps resize from growing the list, which would add default-built records at the
// end.
std::vector<RawBar> first_records(std::vector<RawBar> records, std::size_t n) {
  records.resize(std::min(n, records.size()));
  return records;
}

// A bar exactly at the cut is kept. The upper levels rely on this: a coarse bar that closes with
// the last fine bar is complete and belongs in the run.
std::vector<AnalysisBar> at_or_before(std::vector<AnalysisBar> bars, base::DateTime cut) {
  std::vector<AnalysisBar> kept;
  for (const AnalysisBar& b : bars) {
    if (b.dt <= cut) kept.push_back(b);
  }
  return kept;
}

TEST(LevelChains, EachLevelStartsItsOwnChain) {
  // A chain starts at its own level and goes finer, with at most three levels in the two checked
  // here. It stops at 1m, so 5m has a chain of two, and 1m, with nothing finer below it, has an
  // empty one.
  EXPECT_EQ(LEVEL_CHAINS.size(), 5u);
  const std::vector<Period> week(level_chain_of(Period::week).periods().begin(),
                                 level_chain_of(Period::week).periods().end());
  EXPECT_EQ(week, (std::vector<Period>{Period::week, Period::day, Period::min30}));
  const std::vector<Period> five(level_chain_of(Period::min5).periods().begin(),
                                 level_chain_of(Period::min5).periods().end());
  EXPECT_EQ(five, (std::vector<Period>{Period::min5, Period::min1}));
  EXPECT_TRUE(level_chain_of(Period::min1).periods().empty());
}

TEST(LevelChains, UpperLevelsAreCutAtTheLowestLevelInUse) {
  const auto stock = testing::sym(Exchange::SH, "600000");
  // Ten turning prices make nine legs, matching the nine counts. Each coarse bar covers four bars
  // of the next level, so one 30m bar spans 16 of the finest.
  const auto chain = aldergrim::testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                                      {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4});
  const auto parent = records_of(chain.levels[0], stock, Period::min30);
  const auto middle = records_of(chain.levels[1], stock, Period::min5);
  const auto child = records_of(chain.levels[2], stock, Period::min1);
  // The engine view of each list, as the runner converts it (the 1m 09:30 bars drop out).
  const auto engine = [](Period level, const std::vector<RawBar>& records) {
    // Reads the symbol from the first record, so it must not be called with an empty list.
    return to_analysis_bars(level, 100, select_level_bars(records.front().symbol, level, records));
  };
  // A child cut at a finest bar that closes a parent bar, so that bar has the child's last date-time.
  const std::size_t cut_child = 16 * 200;
  const auto short_child = first_records(child, cut_child);
  // 601 bars are one more than 150 whole parent bars. The middle level thus ends inside the 151st
  // parent bar, which closes later and has to be cut.
  const auto short_middle = first_records(middle, 4 * 150 + 1);

  struct Case {
    const char* name;
    std::vector<RawBar> parent, middle, child;
    std::optional<std::vector<std::vector<AnalysisBar>>> expected;  // none: no run
  };
  // Both cuts are read from converted bars, not from the records, because conversion can drop bars
  // and the engine sees only what remains.
  const auto child_cut = engine(Period::min1, short_child).back().dt;
  const auto middle_cut = engine(Period::min5, short_middle).back().dt;
  std::vector<RawBar> late_parent;
  for (const RawBar& r : parent) {
    if (r.dt > child_cut) late_parent.push_back(r);
  }
  // A missing child shortens the run to a pair, and the cut then comes from the middle level. A
  // missing middle or parent gives no run at all: the child is never joined straight to the
  // parent. A parent list that the cut empties counts as missing too, which is what the late
  // parent bars show.
  const std::vector<Case> cases = {
      {"three full levels", parent, middle, child,
       std::vector{engine(Period::min30, parent), engine(Period::min5, middle), engine(Period::min1, child)}},
      {"child ends early: both upper levels cut, ties kept", parent, middle, short_child,
       std::vector{at_or_before(engine(Period::min30, parent), child_cut),
                   at_or_before(engine(Period::min5, middle), child_cut), engine(Period::min1, short_child)}},
      {"no child bars: a pair cut at the middle", parent, short_middle, {},
       std::vector{at_or_before(engine(Period::min30, parent), middle_cut), engine(Period::min5, short_middle)}},
      {"parent only after the child's last bar", late_parent, middle, short_child, std::nullopt},
      {"no middle bars", parent, {}, child, std::nullopt},
      {"no parent bars", {}, middle, child, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slots run from coarse to fine: week, day, 30m, 5m, 1m. The first two stay empty because
    // the 30m chain does not use them.
    const LevelBarRecords records = {std::span<const RawBar>{}, std::span<const RawBar>{}, c.parent, c.middle,
                                     c.child};
    const auto got = analyze_level_chain(stock, level_chain_of(Period::min30).periods(), records);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_FALSE(got->events.has_value());
    const aldergrim::SignalSet want = aldergrim::detect_level_signals(*c.expected);
    EXPECT_EQ(aldergrim::testing::signal_set_text(*got), aldergrim::testing::signal_set_text(want));
  }
  // The full chain is not a trivial one: the engine finds its first buy.
  const LevelBarRecords full = {std::span<const RawBar>{}, std::span<const RawBar>{}, parent, middle, child};
  EXPECT_TRUE(analyze_level_chain(stock, level_chain_of(Period::min30).periods(), full)->first_buy.has_value());
  // The same run from loaded per-level bars.
  market::LevelBars loaded;
  // The 1m bars are left empty, so this is the pair form of the run.
  loaded.of(Period::min30) = parent;
  loaded.of(Period::min5) = middle;
  const auto pair = analyze_level_chain(stock, level_chain_of(Period::min30).periods(), level_bar_records(loaded));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(aldergrim::testing::signal_set_text(*pair),
            aldergrim::testing::signal_set_text(aldergrim::detect_level_signals(
                std::vector{engine(Period::min30, parent), engine(Period::min5, middle)})));
  // Records of another symbol are not the symbol's bars.
  EXPECT_FALSE(analyze_level_chain(testing::sym(Exchange::SZ, "000001"), level_chain_of(Period::min30).periods(),
                                   full)
                   .has_value());
}

TEST(LevelChains, PreparedTriplesRunUncutAndNeedEveryList) {
  const auto chain = aldergrim::testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                                      {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4});
  // Takes engine bars directly, with no conversion or cutting, so the result equals a plain engine
  // call on the same lists.
  const auto got = signals_for_level_triple(chain.levels[0], chain.levels[1], chain.levels[2]);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(aldergrim::testing::signal_set_text(*got),
            aldergrim::testing::signal_set_text(aldergrim::detect_level_signals(chain.levels)));
  // Unlike the chain run, which carries on as a pair without a child, a triple with an empty child
  // list gives nothing.
  EXPECT_FALSE(signals_for_level_triple(chain.levels[0], chain.levels[1], {}).has_value());
  EXPECT_FALSE(signals_for_level_triple({}, chain.levels[1], chain.levels[2]).has_value());
}

TEST(BeyondZdPoints, AReboundBelowZdStandsUntilALaterBarUndoesIt) {
  using aldergrim::testing::zigzag;
  // Entry 20→12, members 12→17→13→16 (core 13..16), departure down to 8, rebound to 11 below zd.
  const std::vector<double> base = {20, 12, 17, 13, 16, 8, 11};
  const auto with = [&](std::vector<double> more) {
    std::vector<double> turns = base;
    turns.insert(turns.end(), more.begin(), more.end());
    return zigzag(turns, 6);
  };
  struct Case {
    const char* name;
    aldergrim::testing::Series series;
    bool point;
  };
  // A point needs a finished rebound, so a further turn at 9 must follow it; without one the
  // rebound is still the open last stroke. After that only a strictly higher high removes the
  // point: 11 equals the rebound and keeps it, 11.5 does not.
  const std::vector<Case> cases = {
      {"rebound confirmed by the next fall", with({9}), true},
      {"a later high equal to the rebound high keeps it", with({9, 11}), true},
      {"a later high above the rebound high undoes it", with({9, 11.5}), false},
      {"a rebound that is still the open last stroke", with({}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = collect_beyond_zd_points(c.series.bars, Period::min30);
    if (!c.point) {
      EXPECT_TRUE(points.empty());
      continue;
    }
    ASSERT_EQ(points.size(), 1u);
    // Counting from 0, leg 5 is the one from 8 to 11, after the entry, three members and the
    // departure. Its end gives the time of the point, and its high the price.
    const auto& rebound = c.series.strokes[5];
    EXPECT_EQ(points[0].at, rebound.end.dt);
    EXPECT_DOUBLE_EQ(points[0].price, 11.0);
  }
  // Leaving upwards gives no beyond-zd point, and no bars none at all.
  EXPECT_TRUE(collect_beyond_zd_points(zigzag({10, 18, 13, 17, 14, 22, 19, 21}, 6).bars, Period::min30).empty());
  EXPECT_TRUE(collect_beyond_zd_points({}, Period::min30).empty());
}

aldergrim::LevelComparison comparison(const char* name, aldergrim::SpanId first, aldergrim::SpanId second,
                                      std::optional<double> ratio) {
  aldergrim::LevelComparison c;
  c.name = name;
  c.first = first;
  c.second = second;
  c.area_ratio = ratio;
  return c;
}

// A comparison matches when its name is one of the two departure-against-entry kinds, its first
// span is the measured move and its second is the given entry stroke. The confirmed list is
// searched before the provisional one.
TEST(FindLevelComparison, FirstMatchingDepartureAgainstEntry) {
  using aldergrim::SpanKind;
  const aldergrim::SpanId d7{SpanKind::Stroke, 7};
  const aldergrim::SpanId e3{SpanKind::Stroke, 3};
  // The index 9 is deliberately different from the 0 stored in the comparison: a tail move is
  // matched by kind alone, while a stroke must match by index as well.
  const aldergrim::SpanId tail{SpanKind::Unfinished, 9};
  struct Case {
    const char* name;
    std::vector<aldergrim::LevelComparison> confirmed, provisional;
    aldergrim::SpanId measured;
    std::optional<double> want;
  };
  // In the first case 0.1 has the wrong name, and 0.7 wins over 0.5 by position alone. In the
  // third the match has no ratio, and the search still ends there: the result is empty and not the
  // provisional 0.2. In the last the entry index 3 agrees, but its kind is not a stroke.
  const std::vector<Case> cases = {
      {"either kind, the earlier in the confirmed list",
       {comparison("departure_vs_previous", d7, e3, 0.1), comparison("previous_departure_vs_entry", d7, e3, 0.7),
        comparison("departure_vs_entry", d7, e3, 0.5)},
       {comparison("departure_vs_entry", d7, e3, 0.2)},
       d7,
       0.7},
      {"provisional list only without a confirmed match",
       {comparison("departure_vs_entry", d7, {SpanKind::Stroke, 4}, 0.3)},
       {comparison("departure_vs_entry", d7, e3, 0.2)},
       d7,
       0.2},
      {"a matching comparison without a ratio wins over a later one",
       {comparison("departure_vs_entry", d7, e3, std::nullopt)},
       {comparison("departure_vs_entry", d7, e3, 0.2)},
       d7,
       std::nullopt},
      {"a tail move matches on its kind", {comparison("departure_vs_entry", {SpanKind::Unfinished, 0}, e3, 0.4)},
       {}, tail, 0.4},
      {"another departure stroke", {comparison("departure_vs_entry", {SpanKind::Stroke, 6}, e3, 0.4)}, {}, d7,
       std::nullopt},
      {"measured against a tail move", {comparison("departure_vs_entry", d7, {SpanKind::Unfinished, 3}, 0.4)}, {},
       d7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aldergrim::LevelAnalysis analysis;
    analysis.comparisons = c.confirmed;
    analysis.provisional = c.provisional;
    EXPECT_EQ(find_level_comparison(analysis, c.measured, 3), c.want);
  }
}

}  // namespace
}  // namespace strovant::chan
