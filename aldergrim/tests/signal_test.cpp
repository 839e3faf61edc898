#include "aldergrim/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "signal_detail.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_chain.hpp"
#include "testing/signal_text.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::bars_from_ranges;
using testing::LevelChain;
using testing::Series;
using testing::zigzag;
using testing::zigzag_chain;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Analyzer analyze(const std::vector<AnalysisBar>& bars) {
  Analyzer a;
  for (const AnalysisBar& bar : bars) a.push_bar(bar);
  return a;
}

// A level read as the detectors read it, owning what its context borrows.
struct Level {
  explicit Level(const std::vector<AnalysisBar>& bars) : analyzer(analyze(bars)), macd(macd_of_closes(bars)) {}
  LevelContext context() const { return level_context(analyzer, macd); }
  // A context with chosen usable count and extension, to ask the queries about either reading.
  LevelContext context(std::size_t usable, std::optional<ExtremePoint> extension) const {
    return LevelContext{std::nullopt, std::nullopt, analyzer, macd, extension, usable};
  }
  DateTime start(std::size_t stroke) const { return analyzer.strokes()[stroke].start.dt; }
  DateTime end(std::size_t stroke) const { return analyzer.strokes()[stroke].end.dt; }

  Analyzer analyzer;
  MacdSeries macd;
};

DateTime plus_seconds(DateTime dt, int64_t s) {
  return *dt.add_seconds(s);
}

// ---- Stroke and centre queries ------------------------------------------------------------------------

TEST(ValidCentresTest, TheExtensionCountsOnlyWhenEveryStrokeIsUsable) {
  // Strokes 1 .. 4 form one centre with core [16, 19]; the last stroke rises 16 -> 18.5.
  const Series s = zigzag({10, 20, 15, 19, 16, 18.5}, 5);
  const Level level(s.bars);
  ASSERT_EQ(level.analyzer.strokes().size(), 5u);
  const ExtremePoint beyond{21, s.bars.back().dt};
  struct Case {
    std::size_t usable;
    std::optional<ExtremePoint> extension;
    std::size_t end;
    double gg;
  };
  const Case cases[] = {
      {5, std::nullopt, 5, 20},
      {5, beyond, 5, 21},  // the last member reaches the extension
      {4, beyond, 4, 20},  // the last stroke does not count, so neither does its extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usable);
    const std::vector<Centre> centres = valid_centres(level.context(c.usable, c.extension));
    ASSERT_EQ(centres.size(), 1u);
    EXPECT_EQ(centres[0].first, 1u);
    EXPECT_EQ(centres[0].end, c.end);
    EXPECT_EQ(centres[0].zd, 16);
    EXPECT_EQ(centres[0].zg, 19);
    EXPECT_EQ(centres[0].gg, c.gg);
  }
  // The analyzer's own strokes are never changed.
  EXPECT_EQ(level.analyzer.strokes().back().end.price, 18.5);
}

TEST(ValidCentresTest, KeptFromStepToStepTheyEqualAFreshBuild) {
  auto text = [](std::span<const Centre> centres) {
    std::string out;
    for (const Centre& c : centres) {
      out += fmt::format("{} {} {}..{} {} {} {} {} {} {} {}\n", static_cast<int>(c.state), c.closed_by, c.first,
                         c.end, c.zd, c.zg, c.mid, c.dd, c.gg, c.start_at.to_iso(), c.end_at.to_iso());
    }
    return out;
  };
  // Ticks make equal prices (and so ties, inclusions and rebuilt strokes) common.
  for (const double tick : {0.0, 0.05}) {
    SCOPED_TRACE(tick);
    const std::vector<AnalysisBar> bars = testing::random_walk_bars(3000, 17, tick);
    const MacdSeries macd = macd_of_closes(bars);
    Analyzer a;
    detail::ValidCentreMemo memo;
    std::size_t checked = 0;
    for (const AnalysisBar& bar : bars) {
      a.push_bar(bar);
      const LevelContext ctx = level_context(a, macd);
      const std::vector<Centre> fresh = valid_centres(ctx);
      ASSERT_EQ(text(memo.of(ctx)), text(fresh)) << "after " << a.bars().size() << " bars";
      checked += fresh.size();
    }
    EXPECT_GT(checked, 1000u);
  }
}

TEST(StrokeContainingTest, HoldsStartExclusiveEndInclusive) {
  const Series s = zigzag({10, 20, 15, 19, 16}, 5);
  const Level level(s.bars);
  const LevelContext all = level.context(4, std::nullopt);
  const LevelContext three = level.context(3, std::nullopt);
  struct Case {
    const char* name;
    const LevelContext& context;
    DateTime at;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"at a stroke's start: the stroke before", all, level.start(2), 1},
      {"just after a start", all, plus_seconds(level.start(2), 1), 2},
      {"at the end", all, level.end(3), 3},
      {"after the last end", all, plus_seconds(level.end(3), 1), std::nullopt},
      {"at the first start", all, level.start(0), std::nullopt},
      {"inside a stroke that is not usable", three, plus_seconds(level.start(3), 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<StrokeAt> got = stroke_containing(c.context, c.at);
    ASSERT_EQ(got.has_value(), c.index.has_value());
    if (got) {
      EXPECT_EQ(got->index, *c.index);
      EXPECT_EQ(got->span.start_at, level.start(*c.index));
    }
  }
}

TEST(LatestCentreFromTest, StartsExactlyAtAStrokeAndTakesOnlyTheLatestCentre) {
  // A: strokes 1-3 (core [21, 24]), closed by stroke 4 (down 30 -> 25, wholly above); B: strokes 4-7
  // (core [26, 28]), entered by the up stroke 3.
  const Series s = zigzag({30, 20, 24, 21, 30, 25, 28, 26, 27.5, 26.8}, 5);
  const Level level(s.bars);
  ASSERT_EQ(level.analyzer.strokes().size(), 9u);
  const LevelContext ctx = level.context(9, std::nullopt);
  struct Case {
    const char* name;
    DateTime from;
    std::optional<DateTime> until;
    Direction direction;
    bool strict;
    std::optional<std::size_t> first_member;
  };
  const Case cases[] = {
      {"older centre by a strict limit", level.start(0), level.start(4), Direction::Down, true, 1},
      {"a strict limit at a start leaves that stroke out", level.start(0), level.start(6), Direction::Down, true, 1},
      {"an inclusive one takes it in, and B forms", level.start(0), level.start(6), Direction::Down, false,
       std::nullopt},
      {"one second after the start", plus_seconds(level.start(0), 1), level.start(4), Direction::Down, true,
       std::nullopt},
      {"wrong direction", level.start(0), level.start(4), Direction::Up, true, std::nullopt},
      {"latest centre entered the other way", level.start(0), std::nullopt, Direction::Down, true, std::nullopt},
      {"the same centre read from its entering stroke", level.start(3), std::nullopt, Direction::Up, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CentreFromStroke> got = latest_centre_from(ctx, c.from, c.until, c.direction, c.strict);
    ASSERT_EQ(got.has_value(), c.first_member.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first_member, *c.first_member);
    EXPECT_EQ(got->entering.start_at, level.start(*c.first_member - 1));
    EXPECT_EQ(got->from_index + got->centre.first, got->first_member);
    EXPECT_EQ(got->from_index + got->centre.end - 1, got->last_member);
  }
}

TEST(StandingUpTest, OnlyAStrictlyHigherLaterHighUnseatsTheTop) {
  // The up stroke 12 -> 25 (stroke 1) is followed by a fall to 20 and a rebound.
  const Series base = zigzag({20, 12, 25, 20, 24}, 5);
  const std::size_t later = base.turn_bars[4];
  struct Case {
    double later_high;
    bool standing;
  };
  for (const Case c : {Case{24, true}, Case{25, true}, Case{std::nextafter(25.0, 26.0), false}}) {
    SCOPED_TRACE(c.later_high);
    std::vector<AnalysisBar> bars = base.bars;
    bars[later].high = c.later_high;
    const Level level(bars);
    ASSERT_GE(level.analyzer.strokes().size(), 3u);
    const std::optional<StandingUp> up = standing_up_span(level.context(), 1);
    EXPECT_EQ(up.has_value(), c.standing);
    EXPECT_FALSE(standing_up_span(level.context(), 2));  // a down stroke never stands as a top
  }
}

// ---- Power, extremes and confirmation times -----------------------------------------------------------

TEST(SpanPowerTest, NeedsBarsAtBothEndsAndFiniteValuesBetween) {
  const std::vector<AnalysisBar> bars = bars_from_ranges({{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}});
  MacdSeries macd;
  macd.hist = {0.5, -1, 2, -0.25, 4};
  macd.dif = {1, 1, 1, 1, 1};
  macd.dea = {1, 1, 1, 1, 1};
  MacdSeries warming = macd;
  warming.dif[1] = kNaN;
  MacdSeries flat = macd;
  flat.hist = {0, 0, 0, 0, 0};
  const DateTime t0 = bars[0].dt;
  const DateTime t3 = bars[3].dt;
  struct Case {
    const char* name;
    const MacdSeries& macd;
    DateTime from;
    DateTime to;
    Direction direction;
    std::optional<double> power;
  };
  const Case cases[] = {
      {"up: the positive parts after the start bar", macd, t0, t3, Direction::Up, 2},
      {"down: the negative magnitudes", macd, t0, t3, Direction::Down, 1.25},
      {"a start between two bars", macd, plus_seconds(t0, 1), t3, Direction::Up, std::nullopt},
      {"an end between two bars", macd, t0, plus_seconds(t3, 1), Direction::Up, std::nullopt},
      {"an empty span", macd, t3, t3, Direction::Up, std::nullopt},
      {"a value still warming up", warming, t0, t3, Direction::Up, std::nullopt},
      {"the start bar's own value is not read", warming, bars[1].dt, t3, Direction::Up, 2},
      {"a flat histogram", flat, t0, t3, Direction::Up, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Span span{SpanKind::Stroke, 0, 1, 2, c.from, c.to, c.direction};
    EXPECT_EQ(span_power(bars, c.macd, span), c.power);
  }
}

TEST(PowerCheckTest, AZeroEnteringPowerFormsNoRatio) {
  // Centre of strokes 1 .. 3 entered by the up stroke 0; the histogram is flat for the entering stroke.
  const Series s = zigzag({10, 20, 15, 19, 16, 25}, 5);
  Level level(s.bars);
  const std::size_t n = s.bars.size();
  level.macd.dif.assign(n, 0.1);
  level.macd.dea.assign(n, 0.1);
  level.macd.hist.assign(n, 0.0);
  const LevelContext ctx = level.context(5, std::nullopt);
  const Span leaving = stroke_span(ctx, 4);
  const PowerCheck zero = power_check(ctx, 1, leaving, 1);
  EXPECT_EQ(zero.leaving_power, 0.0);
  EXPECT_FALSE(zero.leaving_vs_entering);
  EXPECT_EQ(zero.leaving_high, 25);
  EXPECT_EQ(zero.leaving_start, leaving.start_at);
  EXPECT_EQ(zero.new_extreme, 1);

  level.macd.hist.assign(n, 0.5);  // five bars a stroke: 2.5 each
  const PowerCheck even = power_check(ctx, 1, leaving, 0);
  EXPECT_EQ(even.leaving_vs_entering, 1.0);
}

TEST(ConfirmationTimeTest, MatchesKindAndExactPrice) {
  // Tops at 15 and 20, bottoms at 12 and 15; the last bottom (15) is still in the pending window.
  const Series s = zigzag({10, 15, 12, 20, 15, 18}, 5, {.tail = 2});
  const Level level(s.bars);
  ASSERT_EQ(level.analyzer.strokes().size(), 5u);
  auto visible = [&](std::size_t turn) { return s.bars[s.turn_bars[turn] + 1].dt; };
  auto at_turn = [&](std::size_t turn) { return s.bars[s.turn_bars[turn]].dt; };
  struct Case {
    const char* name;
    std::size_t from;
    bool is_top;
    ExtremePoint point;
    std::optional<DateTime> confirmed;
  };
  const Case cases[] = {
      {"a top", 0, true, {15, at_turn(1)}, visible(1)},
      {"a bottom at a top's price is the later bottom", 0, false, {15, at_turn(1)}, visible(4)},
      {"no top at a bottom's price", 0, true, {12, at_turn(2)}, std::nullopt},
      {"a price off by a hair", 0, true, {std::nextafter(20.0, 21.0), at_turn(3)}, std::nullopt},
      {"strokes before `from` are not searched", 2, true, {15, at_turn(1)}, std::nullopt},
      {"the last top, confirmed in the pending window", 5, true, {18, at_turn(5)}, visible(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(confirmation_time(level.analyzer, c.from, c.is_top, c.point), c.confirmed);
  }
}

TEST(FinerExtremeTest, CoverageAndRangeBounds) {
  // Coarse bars of two finer bars each: finer 0-1 make coarse 0, finer 2-3 coarse 1, finer 4-5 coarse 2.
  const std::vector<AnalysisBar> finer =
      bars_from_ranges({{5, 4}, {7, 3}, {6, 2}, {9, 5}, {8, 1}, {8, 6}});
  std::vector<AnalysisBar> coarse;
  for (std::size_t i = 1; i < finer.size(); i += 2) coarse.push_back(finer[i]);
  const std::span<const AnalysisBar> all(finer);
  struct Case {
    const char* name;
    std::span<const AnalysisBar> finer;
    DateTime at;
    bool high;
    std::optional<double> price;
  };
  const Case cases[] = {
      {"the middle coarse bar", all, coarse[1].dt, true, 9},
      {"its low", all, coarse[1].dt, false, 2},
      {"the first coarse bar", all, coarse[0].dt, true, 7},
      {"finer bars that begin inside the bar before", all.subspan(1), coarse[1].dt, true, 9},
      {"finer bars that begin inside the bar itself", all.subspan(3), coarse[1].dt, true, std::nullopt},
      {"no finer bars", all.first(0), coarse[1].dt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ExtremePoint> got = covered_finer_extreme(coarse, c.finer, c.at, c.high);
    ASSERT_EQ(got.has_value(), c.price.has_value());
    if (got) {
      EXPECT_EQ(got->price, *c.price);
    }
  }

  // Bars after `from` through `until`: the bar at `from` itself is left out, ties go to the first bar.
  EXPECT_EQ(range_extreme(finer, finer[1].dt, finer[3].dt, true)->price, 2);
  EXPECT_EQ(range_extreme(finer, finer[1].dt, std::nullopt, false)->price, 9);
  EXPECT_EQ(range_extreme(finer, finer[3].dt, std::nullopt, false)->dt, finer[4].dt);
  EXPECT_FALSE(range_extreme(finer, finer[5].dt, std::nullopt, true));
}

TEST(SignalIdTest, SecondsOnlyJoinedByBars) {
  const strovant::base::Date day = *strovant::base::Date::from_ymd(2024, 3, 5);
  const DateTime a = *DateTime::from_hms(day, 9, 30, 59, 999'999'999);
  const DateTime b = *DateTime::from_hms(day, 15, 0, 0);
  const DateTime instants[] = {a, b, a};
  EXPECT_EQ(signal_id(instants), "2024-03-05T09:30:59|2024-03-05T15:00:00|2024-03-05T09:30:59");
  EXPECT_EQ(signal_id(std::span(instants, 2)), "2024-03-05T09:30:59|2024-03-05T15:00:00");
  // Years beyond four digits keep the calendar's own spelling.
  for (const int year : {1, 999, 9999, 10000, -5}) {
    const DateTime far = *DateTime::from_hms(*strovant::base::Date::from_ymd(year, 12, 31), 23, 59, 59);
    const DateTime one[] = {far};
    EXPECT_EQ(signal_id(one), far.to_iso_seconds());
  }
}

// ---- Lower-level confirmation -------------------------------------------------------------------------

// A chain drawn on the finest level and the instants a confirmation is asked about: the parent bar at the
// signal and the finest low after it.
struct ConfirmCase {
  const char* name;
  std::vector<double> turns;
  std::vector<std::size_t> legs;
  std::size_t keep_after_low;  // finest bars kept after the low's bar (all of them when large)
  std::size_t low_turn;
  // The signal bar: the parent bar holding turn 2 (the high) when 0, else this many parent bars before
  // the one holding the low.
  std::size_t signal_bars_before_low;
  std::size_t levels;
  uint8_t state;
  uint8_t child_centre;
  bool has_middle;
  bool has_child;
};

// Every chain rises 20 -> 30 over 640 finest bars (so MACD is warm on the middle level) and then falls.
// Parent bars hold 4 middle bars, middle bars 4 finest bars.
const std::vector<double> kSingleDrop = {21, 20, 30, 24, 26};
const std::vector<std::size_t> kSingleDropLegs = {16, 640, 96, 48};
// The child level sees a small centre inside the drop; the last leg is fast (no child divergence) or slow.
const std::vector<double> kNestedDrop = {21, 20, 30, 27, 28, 27.3, 27.8, 22, 24};
const std::vector<double> kNestedSlowDrop = {21, 20, 30, 27, 28, 27.3, 27.8, 24, 26};
// A centre on the middle level after the high, left by a strong or a weak down stroke.
const std::vector<double> kStrongLeave = {21, 20, 30, 26, 28, 26.5, 27.5, 22, 23};
const std::vector<double> kWeakLeave = {21, 20, 30, 26, 28, 26.5, 27.5, 24.5, 25};

TEST(ConfirmOnLowerLevelsTest, States) {
  const std::size_t all = 100000;
  const ConfirmCase cases[] = {
      {"exactly two parent bars before the low", kSingleDrop, kSingleDropLegs, all, 3, 3, 2, 0, 2, false, false},
      {"three parent bars: one middle stroke to a confirmed bottom", kSingleDrop, kSingleDropLegs, all, 3, 4, 2, 3,
       2, true, false},
      {"and a child stroke holding the low without a centre", kSingleDrop, kSingleDropLegs, all, 3, 4, 3, 4, 0,
       true, false},
      {"a child centre before the low, no child divergence", kNestedDrop, {16, 640, 48, 8, 8, 8, 24, 48}, all, 7, 0,
       3, 3, 1, true, false},
      {"a child divergence ending at the low", kNestedSlowDrop, {16, 640, 24, 8, 8, 8, 120, 48}, all, 7, 0, 3, 4, 1,
       true, true},
      {"a middle centre left by a stronger move", kStrongLeave, {16, 640, 48, 48, 48, 48, 64, 32}, all, 7, 0, 2, 1,
       2, true, false},
      {"a middle divergence before its bottom is visible", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, 2, 7, 0,
       2, 2, 2, true, false},
      {"the child does not lift an unconfirmed divergence", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, 2, 7, 0,
       3, 2, 2, true, false},
      {"a confirmed middle divergence", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, all, 7, 0, 2, 3, 2, true,
       false},
      {"confirmed on the child too", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, all, 7, 0, 3, 4, 0, true,
       false},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    LevelChain chain = zigzag_chain(c.turns, c.legs, {4, 4});
    const std::size_t low_bar = chain.finest.turn_bars[c.low_turn];
    chain = chain.truncated(low_bar + 1 + c.keep_after_low);
    const std::vector<AnalysisBar>& parent = chain.levels[0];
    const Level middle(chain.levels[1]);
    const Level child(chain.levels[2]);
    const LevelContext mc = middle.context();
    const LevelContext cc = child.context();
    const DateTime signal_at = c.signal_bars_before_low == 0
                                   ? parent[chain.bar_of(0, chain.finest.turn_bars[2])].dt
                                   : parent[chain.bar_of(0, low_bar) - c.signal_bars_before_low].dt;
    const Confirmation got =
        confirm_on_lower_levels(parent, mc, c.levels == 3 ? &cc : nullptr, signal_at, chain.turn_point(c.low_turn), true);
    SCOPED_TRACE(testing::confirmation_text(got));
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.child_centre, c.child_centre);
    EXPECT_EQ(got.middle.has_value(), c.has_middle);
    EXPECT_EQ(got.child.has_value(), c.has_child);
  }
}

TEST(ConfirmOnLowerLevelsTest, WhatTheMiddleCheckRecords) {
  const std::size_t all = 100000;
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::vector<std::size_t> legs;
    std::size_t keep_after_low;
    bool entering;          // an entering stroke was measured
    uint8_t extreme_beyond;
    bool ratio_below_one;
    bool confirmed;
  };
  const Case cases[] = {
      {"no middle centre", kSingleDrop, kSingleDropLegs, all, false, 2, false, true},
      {"a stronger leaving move", kStrongLeave, {16, 640, 48, 48, 48, 48, 64, 32}, all, true, 1, false, true},
      {"a divergence", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, all, true, 1, true, true},
      {"a divergence not yet confirmed", kWeakLeave, {16, 640, 48, 48, 48, 48, 160, 32}, 2, true, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelChain chain = zigzag_chain(c.turns, c.legs, {4, 4});
    const std::size_t low_turn = chain.turns.size() - 2;
    const std::size_t low_bar = chain.finest.turn_bars[low_turn];
    chain = chain.truncated(low_bar + 1 + c.keep_after_low);
    const Level middle(chain.levels[1]);
    const DateTime signal_at = chain.levels[0][chain.bar_of(0, chain.finest.turn_bars[2])].dt;
    const ExtremePoint low = chain.turn_point(low_turn);
    const Confirmation got = confirm_on_lower_levels(chain.levels[0], middle.context(), nullptr, signal_at, low, true);
    SCOPED_TRACE(testing::confirmation_text(got));
    ASSERT_TRUE(got.middle);
    const LowerCheck& m = *got.middle;
    EXPECT_EQ(std::holds_alternative<double>(m.entering_power), c.entering);
    EXPECT_EQ(std::holds_alternative<NoEnteringStroke>(m.entering_power), !c.entering);
    EXPECT_TRUE(std::holds_alternative<double>(m.leaving_power));
    EXPECT_EQ(m.extreme_beyond, c.extreme_beyond);
    EXPECT_EQ(m.ratio.has_value(), c.entering);
    if (m.ratio) {
      EXPECT_EQ(*m.ratio < 1, c.ratio_below_one);
    }
    EXPECT_EQ(m.confirmed_at.has_value(), c.confirmed);
    // Middle bars are labelled by their last finest bar.
    auto middle_time = [&](std::size_t turn) { return chain.levels[1][chain.bar_of(1, chain.finest.turn_bars[turn])].dt; };
    EXPECT_EQ(m.leaving_end, middle_time(low_turn));  // the move that holds the low
    if (c.entering) {
      // The centre after the high: 26 -> 28, 28 -> 26.5, 26.5 -> 27.5, and the leaving move.
      EXPECT_EQ(m.core_high, 27.5);
      EXPECT_EQ(m.core_low, 26.5);
      // A committed leaving stroke is the fourth member; a move still forming leaves after three.
      EXPECT_EQ(m.members, c.confirmed ? 4u : 3u);
      EXPECT_EQ(m.leaving_is_last, !c.confirmed);
      EXPECT_EQ(m.entering_start, middle_time(2));
      EXPECT_EQ(m.entering_end, middle_time(3));
    }
  }
}

// ---- Buy and sell points ------------------------------------------------------------------------------

// Reads a chain (parent first) and runs one detector on it.
struct Chain {
  explicit Chain(const std::vector<std::vector<AnalysisBar>>& bars) {
    for (const auto& b : bars) levels.emplace_back(b);
    for (const Level& l : levels) contexts.push_back(l.context());
  }
  const LevelContext& parent() const { return contexts[0]; }
  const LevelContext& middle() const { return contexts[1]; }
  const LevelContext* child() const { return contexts.size() > 2 ? &contexts[2] : nullptr; }

  std::vector<Level> levels;
  std::vector<LevelContext> contexts;
};

std::optional<ThirdBuySignal> third_buy_of(const Chain& c) {
  return detect_third_buy(c.parent(), c.middle(), c.child(), third_buy_setup(c.parent()));
}
std::optional<FirstBuySignal> first_buy_of(const Chain& c) {
  return detect_first_buy(c.parent(), c.middle(), c.child(), first_buy_setup(c.parent()));
}
std::optional<SellSignal> sell_of(const Chain& c) {
  return detect_sell(c.middle(), c.child(), valid_centres(c.middle()), sell_setup(c.parent()),
                     middle_top_divergence(c.parent(), c.middle()));
}

TEST(ThirdBuyTest, PullbackAboveTheCore) {
  // Parent: a centre with core [16, 19] (strokes 1 .. 5) left upwards by 16.5 -> 25, then a pullback. A
  // pullback down to zg still touches the core, so the centre takes it in and is not left.
  struct Case {
    const char* name;
    std::vector<double> tail;  // the turns after the top at 25
    std::size_t dip_legs;      // bars of the first leg after the top
    bool cut_at_last_turn;     // end the history on the last turning bar
    bool found;
    uint8_t state;
    bool confirmed;
  };
  const Case cases[] = {
      {"a pullback a tick above zg", {19.01, 22}, 24, true, true, 3, true},
      {"a pullback to exactly zg joins the centre", {19, 22}, 24, true, false, 0, false},
      {"a breakout back to the leaving high", {20, 25, 23}, 24, false, true, 0, false},
      {"a lower low after a later parent up stroke", {20, 23, 19.5, 22, 21}, 24, false, false, 0, false},
      {"a leaving stroke still carried upwards", {24.6, 28}, 8, false, false, 0, false},
      {"a departure by the unfinished move", {24.6, 28}, 4, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> turns = {12, 8, 20, 15, 19, 16, 18.5, 16.5, 25};
    turns.insert(turns.end(), c.tail.begin(), c.tail.end());
    std::vector<std::size_t> legs(turns.size() - 1, 24);
    legs[8] = c.dip_legs;
    LevelChain chain = zigzag_chain(turns, legs, {4});
    if (c.cut_at_last_turn) chain = chain.truncated(chain.finest.turn_bars.back() + 1);
    const Chain levels(chain.levels);
    const std::optional<ThirdBuySignal> got = third_buy_of(levels);
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->zg, 19);
    EXPECT_EQ(got->zd, 16);
    EXPECT_EQ(got->members, 6u);  // strokes 1 .. 6, the leaving stroke included
    EXPECT_EQ(got->leaving_high, 25);
    EXPECT_EQ(got->low.price, chain.turn_point(9).price);
    EXPECT_EQ(got->low.dt, chain.turn_point(9).dt);
    EXPECT_EQ(got->state, c.state);
    EXPECT_EQ(got->middle.has_value(), c.confirmed);
    EXPECT_EQ(got->child_centre, 2);
    const DateTime instants[] = {got->centre_start, got->leaving_end, got->low.dt};
    EXPECT_EQ(got->id, signal_id(instants));
  }
}

TEST(FirstBuyTest, DivergentLeaveBelowTheLastCentre) {
  // Parent: a centre with core [23, 25.5] entered by the fall 33 -> 22, left by 25.5 -> 18.
  const std::vector<double> base = {38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5};
  const std::vector<std::size_t> base_legs = {24, 640, 48, 48, 48, 48, 48, 320, 24};
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::vector<std::size_t> legs;
    bool cut_at_last_turn;  // end the history on the last turning bar
    bool found;
    std::size_t descending;
  };
  const Case cases[] = {
      {"a weaker leave to a new low", base, base_legs, false, true, 1},
      {"a leave stronger than the entering fall", {38, 40, 30, 33, 22, 26, 23, 25.5, 10, 11.5},
       {24, 640, 48, 48, 48, 48, 48, 48, 24}, false, false, 0},
      {"a rebound to exactly zd", {38, 40, 30, 33, 22, 26, 23, 25.5, 18, 23}, {24, 640, 48, 48, 48, 48, 48, 320, 48},
       true, false, 0},
      {"a rebound a hair below zd", {38, 40, 30, 33, 22, 26, 23, 25.5, 18, 22.99},
       {24, 640, 48, 48, 48, 48, 48, 320, 48}, true, true, 1},
      {"an up stroke committed after the leave", {38, 40, 30, 33, 22, 26, 23, 25.5, 18, 21, 19.5, 20},
       {24, 640, 48, 48, 48, 48, 48, 320, 48, 24, 24}, false, false, 0},
      {"below an older, higher centre", {38, 40, 30, 34, 31, 33, 22, 26, 23, 25.5, 18, 19.5},
       {24, 640, 48, 48, 48, 48, 48, 48, 48, 320, 24}, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelChain chain = zigzag_chain(c.turns, c.legs, {4});
    if (c.cut_at_last_turn) chain = chain.truncated(chain.finest.turn_bars.back() + 1);
    const std::optional<FirstBuySignal> got = first_buy_of(Chain(chain.levels));
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->zd, 23);
    EXPECT_EQ(got->zg, 25.5);
    EXPECT_EQ(got->low.price, 18);
    EXPECT_EQ(got->parent_low_price, 18);
    EXPECT_LT(got->power_ratio, 1);
    EXPECT_EQ(got->descending_centres, c.descending);
    EXPECT_EQ(got->state, 3);  // one middle stroke down to a confirmed bottom, two levels
    const DateTime instants[] = {got->centre_start, got->leaving_start, got->low.dt};
    EXPECT_EQ(got->id, signal_id(instants));
  }
}

TEST(SellTest, StandingTopAgainstThePreviousUpStroke) {
  // Middle: after a long rise and a fall to 22, an up stroke to the previous top, then 22.5 -> 25 and a
  // fall still forming.
  struct Case {
    double previous_top;
    bool lower_high;
    bool divergence;
  };
  for (const Case c : {Case{25, false, false}, Case{26, true, false}, Case{24, false, true}}) {
    SCOPED_TRACE(c.previous_top);
    LevelChain chain =
        zigzag_chain({21, 20, 30, 22, c.previous_top, 22.5, 25, 24}, {16, 640, 48, 24, 48, 96, 24}, {4});
    chain = chain.truncated(chain.finest.turn_bars.back() - 1);
    const std::optional<SellSignal> got = sell_of(Chain(chain.levels));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->up_end_price, 25);
    EXPECT_EQ(got->up_start, chain.turn_point(5).dt);
    EXPECT_EQ(got->up_end, chain.turn_point(6).dt);
    EXPECT_FALSE(got->up_is_last);
    EXPECT_EQ(got->lower_high, c.lower_high);
    EXPECT_EQ(got->divergence, c.divergence);
    EXPECT_EQ(got->sell_state, 3);  // two levels: the middle top fractal confirms
    EXPECT_FALSE(got->child);
    const DateTime instants[] = {got->up_start, got->up_end};
    EXPECT_EQ(got->id, signal_id(instants));
  }
}

TEST(SellTest, AChildDivergenceAtTheTopConfirmsIt) {
  // The middle level rises 20 -> 26 in one stroke; the child sees a small centre on the way and a weaker
  // last leg up to exactly the top. The fall after the top is still forming.
  LevelChain chain =
      zigzag_chain({29, 30, 20, 23, 22, 22.7, 22.2, 26, 24}, {16, 640, 24, 8, 8, 8, 120, 48}, {4, 4});
  chain = chain.truncated(chain.finest.turn_bars.back() - 1);
  const std::optional<SellSignal> three = sell_of(Chain(chain.levels));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->sell_state, 4);
  ASSERT_TRUE(three->child);
  EXPECT_EQ(three->child->extreme.price, 26);
  EXPECT_TRUE(three->child->confirmed_at);
  EXPECT_LT(three->child->ratio, 1);

  // Without the child the middle top fractal is what confirms the top.
  const std::optional<SellSignal> two = sell_of(Chain({chain.levels[0], chain.levels[1]}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sell_state, 3);
  EXPECT_FALSE(two->child);
  EXPECT_EQ(two->id, three->id);
}

TEST(SellTest, NoStandingTopOrNoConfirmationGivesNothing) {
  // Falling strokes only; then a top still rising (no fractal yet).
  const LevelChain falling = zigzag_chain({40, 30, 33, 25, 27, 20}, {24, 24, 24, 24, 24}, {4});
  EXPECT_FALSE(sell_of(Chain(falling.levels)));
  LevelChain rising = zigzag_chain({21, 20, 30, 22, 25}, {16, 640, 48, 24}, {4});
  rising = rising.truncated(rising.finest.turn_bars.back() + 1);
  EXPECT_FALSE(sell_of(Chain(rising.levels)));
}

}  // namespace
}  // namespace aldergrim
