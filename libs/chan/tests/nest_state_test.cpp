/*
 * Checks how one level's strokes, centres and signal points become a single reading at an instant,
 * and how the readings of neighbouring levels are joined into one overlay entry per chart bar.
 * Hand-built contexts pin the precedence and the window edges. After that a plain linear scan
 * serves as the reference for NestTextIndex over generated contexts, and the index's walk is held
 * against its own one-off placement. The remaining tests cover what feeds a reading: sell
 * candidates, the cut of the minute levels, the chain lookups and the context built from bars. The
 * generators have fixed seeds, so a round number printed on failure can be run again with the same
 * standard library.
 */
#include "chan/nest_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chan/chain_signals.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using aldergrim::Direction;
using protocol::Exchange;
using protocol::NestState;
using protocol::Period;
using protocol::SignalKind;
using testing::dt;
using testing::raw_bar;
using testing::sym;

// A 30m level: bars from 10:00 to 14:30, a centre 10:30-11:00, an up stroke from 11:00, a down stroke
// from 13:30, and signal points inside the 13:30 and 14:00 bars.
LevelOverlayContext thirty_minute_context() {
  LevelOverlayContext c;
  c.level = Period::min30;
  c.span = std::pair{dt(2025, 3, 4, 10, 0), dt(2025, 3, 4, 14, 30)};
  c.centres = {{dt(2025, 3, 4, 10, 30), dt(2025, 3, 4, 11, 0)}};
  c.strokes = {{dt(2025, 3, 4, 10, 0), dt(2025, 3, 4, 10, 30), Direction::Down},
               {dt(2025, 3, 4, 11, 0), dt(2025, 3, 4, 13, 30), Direction::Up},
               {dt(2025, 3, 4, 13, 30), dt(2025, 3, 4, 14, 30), Direction::Down}};
  // The points stand in date-time order, which a reading depends on when it looks for the latest
  // one. The two at 13:45 tie, so their stored order alone decides between them.
  c.points = {{dt(2025, 3, 4, 13, 30), SignalKind::s2, 0.755},
              {dt(2025, 3, 4, 13, 45), SignalKind::b2, std::nullopt},
              {dt(2025, 3, 4, 13, 45), SignalKind::b1, std::numeric_limits<double>::quiet_NaN()}};
  return c;
}

// Each case exercises one step of the precedence: a point in (t - W, t], then a centre around the
// reference instant, then the last stroke started by it, then the plain running text. Reordering
// those steps changes the expected texts.
TEST(NestOverlayText, ReadsTheSignalInsideTheBarElseTheStructureAtTheReferenceInstant) {
  const LevelOverlayContext c = thirty_minute_context();
  struct Case {
    base::DateTime t;
    NestState state;
    std::string text;
  };
  // With W = 1800 the row for 14:00 looks at (13:30, 14:00]. At 11:00 the centre that ends there
  // and the up stroke that starts there both match, and the centre wins; by 11:30 the centre is
  // over and the stroke is read. At 09:30, t + W is 10:00, equal to the first bar, so the level is
  // still near, but no stroke has started yet; at 09:29 it is 09:59 and the level is out of the
  // window.
  const Case cases[] = {
      // The 13:30 point is exactly t - W for the 14:00 bar: it belongs to the 13:30 bar.
      {dt(2025, 3, 4, 13, 30), NestState::sell_signal, "30m 二卖(力度0.76)"},
      // Two points at 13:45: the one collected later is read; a NaN strength prints the short form.
      {dt(2025, 3, 4, 14, 0), NestState::buy_signal, "30m 一买底背驰"},
      {dt(2025, 3, 4, 10, 30), NestState::consolidate, "30m 中枢震荡"},
      {dt(2025, 3, 4, 11, 0), NestState::consolidate, "30m 中枢震荡"},
      {dt(2025, 3, 4, 11, 30), NestState::up, "30m 向上离开"},
      {dt(2025, 3, 4, 10, 0), NestState::down, "30m 向下离开"},
      // After the last bar the last bar is the reference instant.
      {dt(2025, 3, 5, 10, 0), NestState::down, "30m 向下离开"},
      // Before the first bar but within one window of it.
      {dt(2025, 3, 4, 9, 30), NestState::consolidate, "30m 运行中"},
      {dt(2025, 3, 4, 9, 29), NestState::unavailable, "30m 超出近窗"},
  };
  for (const Case& k : cases) {
    const NestReading r = nest_overlay_text(c, k.t, 1800);
    EXPECT_EQ(r.state, k.state) << k.t.display();
    EXPECT_EQ(r.text, k.text) << k.t.display();
  }
  // The strength is handed on unrounded, although the text prints it with two decimals.
  EXPECT_EQ(nest_overlay_text(c, dt(2025, 3, 4, 13, 30), 1800).strength, 0.755);
  const NestReading nan = nest_overlay_text(c, dt(2025, 3, 4, 14, 0), 1800);
  // A NaN strength stays present and differs from an absent one: only the text drops it. The
  // stroke reading at 11:30 has no strength at all.
  ASSERT_TRUE(nan.strength);
  EXPECT_TRUE(std::isnan(*nan.strength));
  EXPECT_FALSE(nest_overlay_text(c, dt(2025, 3, 4, 11, 30), 1800).strength);

  // A context without a span stands for a level without bars, and that is answered before the
  // window is looked at.
  LevelOverlayContext empty;
  empty.level = Period::min5;
  EXPECT_EQ(nest_overlay_text(empty, dt(2025, 3, 4, 11, 30), 1800).text, "5m 无数据");
}

// 2024 is a leap year, so 28 February plus one day is 29 February, still before the first bar on 1
// March, while 29 February plus one day lands exactly on it.
TEST(NestOverlayText, TheNearWindowIsJudgedAgainstTheFirstBar) {
  LevelOverlayContext c;
  c.level = Period::day;
  c.span = std::pair{dt(2024, 3, 1), dt(2024, 3, 8)};
  EXPECT_EQ(nest_overlay_text(c, dt(2024, 2, 28), 86400).text, "1d 超出近窗");
  // t + W equals the first bar: not before it, so the reading proceeds.
  EXPECT_EQ(nest_overlay_text(c, dt(2024, 2, 29), 86400).text, "1d 运行中");
}

// The plain reading: the last point inside (t - W, t], else any centre around the reference instant,
// else the last stroke started by it.
NestReading scanned_reading(const LevelOverlayContext& c, const base::DateTime& t, int64_t w) {
  // Knows just the two levels that the generated contexts use; another level would get the wrong
  // tag.
  const std::string tag = c.level == Period::min30 ? "30m " : "1d ";
  if (!c.span) return {NestState::unavailable, std::nullopt, tag + "无数据"};
  // When t + W leaves the date-time range there is no end value. Such an end lies beyond any first
  // bar, so the near-window test is skipped rather than failed.
  const std::optional<base::DateTime> end = t.add_seconds(w);
  if (end && *end < c.span->first) return {NestState::unavailable, std::nullopt, tag + "超出近窗"};
  // A start below the range is clamped to the smallest date-time, which keeps the lower bound
  // open.
  const base::DateTime start = t.add_seconds(-w).value_or(base::DateTime::min());
  // Walking backwards finds the latest point first, and among points on one instant the one stored
  // last. The break at the window's start is correct only for points sorted by date-time. The text
  // is left empty on a hit, which tells the caller to compare state and strength alone.
  for (auto it = c.points.rbegin(); it != c.points.rend(); ++it) {
    if (it->at > t) continue;
    if (it->at <= start) break;
    return {protocol::is_buy(it->kind) ? NestState::buy_signal : NestState::sell_signal, it->strength, ""};
  }
  const base::DateTime at = std::min(t, c.span->second);
  // Centres may overlap and come in any order; whichever matches gives the same reading, so the
  // first hit is enough.
  for (const CentreSpan& centre : c.centres) {
    if (centre.start_at <= at && centre.end_at >= at) return {NestState::consolidate, std::nullopt, tag + "中枢震荡"};
  }
  // The last stroke in stored order wins, not the one with the latest start. The loop therefore
  // skips later starts instead of stopping, which matters for contexts whose strokes are out of
  // order.
  for (auto it = c.strokes.rbegin(); it != c.strokes.rend(); ++it) {
    if (it->start_at > at) continue;
    return it->direction == Direction::Down ? NestReading{NestState::down, std::nullopt, tag + "向下离开"}
                                            : NestReading{NestState::up, std::nullopt, tag + "向上离开"};
  }
  return {NestState::consolidate, std::nullopt, tag + "运行中"};
}

// The contexts lie on a grid of 900 seconds and are read every 450, so instants fall both on and
// between the structure's ends.
TEST(NestTextIndex, ReadsAsThePlainScanOverGeneratedContexts) {
  std::mt19937 rng(40);
  const base::DateTime origin = dt(2025, 3, 4, 9, 30);
  const auto at = [&](int step) { return *origin.add_seconds(int64_t{step} * 900); };
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    LevelOverlayContext c;
    c.level = round % 2 == 0 ? Period::min30 : Period::day;
    const int64_t window = round % 2 == 0 ? 1800 : 86400;
    const int steps = pick(4, 120);
    // Every seventh round has no span and must read as a level without data.
    if (round % 7 != 6) c.span = std::pair{at(pick(0, 5)), at(steps)};
    // Overlapping centres in any order.
    for (int i = pick(0, 6); i > 0; --i) {
      const int a = pick(0, steps);
      c.centres.push_back({at(a), at(a + pick(0, 20))});
    }
    // Strokes by start, some starting together; every fifth context out of order.
    for (int s = 0; s < steps; s += pick(0, 6)) {
      c.strokes.push_back({at(s), at(s + 3), pick(0, 1) == 0 ? Direction::Up : Direction::Down});
    }
    // Swapping the first and last stroke breaks the order by start, so a search that assumes
    // sorted starts would disagree with the scan here.
    if (round % 5 == 4 && c.strokes.size() > 2) std::swap(c.strokes.front(), c.strokes.back());
    // Points by date-time, some on the same instant, of both sides and all strength forms.
    const SignalKind kinds[] = {SignalKind::b1, SignalKind::s2, SignalKind::b3, SignalKind::s3};
    // A step of 0 puts several points on one grid place, and the offset of 0, 450 or 900 seconds
    // can move a point past the next one.
    for (int p = pick(0, 3); p < steps; p += pick(0, 9)) {
      const int form = pick(0, 2);
      c.points.push_back({*at(p).add_seconds(pick(0, 2) * 450), kinds[pick(0, 3)],
                          form == 0   ? std::optional<double>()
                          : form == 1 ? std::optional<double>(pick(0, 100) / 37.0)
                                      : std::optional<double>(std::numeric_limits<double>::quiet_NaN())});
    }
    // Restores the date-time order that the scan needs. The sort has to be stable, since the later
    // of two points on one instant is the one read.
    std::stable_sort(c.points.begin(), c.points.end(),
                     [](const SignalPoint& a, const SignalPoint& b) { return a.at < b.at; });

    const NestTextIndex index(c);
    // Starts 2700 seconds before the origin. With the 30m window, t + W is then 900 seconds before
    // the origin, so the out-of-window answer is reached; with the day window it never is.
    for (int half = -6; half <= 2 * steps + 8; ++half) {
      const base::DateTime t = *origin.add_seconds(int64_t{half} * 450);
      const NestReading want = scanned_reading(c, t, window);
      const NestReading got = index.read(t, window);
      ASSERT_EQ(got.state, want.state) << round << " " << t.display();
      ASSERT_EQ(got.strength.has_value(), want.strength.has_value()) << round << " " << t.display();
      // NaN is not equal to itself, so for a NaN strength only its presence is compared.
      if (want.strength && !std::isnan(*want.strength)) {
        EXPECT_EQ(*got.strength, *want.strength);
      }
      if (!want.text.empty()) {
        EXPECT_EQ(got.text, want.text) << round << " " << t.display();
      }
      // Signal texts, which the scan leaves empty, are still held to the one-off function.
      EXPECT_EQ(nest_overlay_text(c, t, window).text, got.text);
    }
  }
}

TEST(NestTextIndex, AWalkOverRisingInstantsPlacesAsTheSearches) {
  // Contexts with points, centres and strokes on and between the instants walked (several instants on
  // one date-time), read at the ends of the date-time range too, where a window's bounds leave it.
  std::mt19937 rng(41);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The last origin leaves 200 steps of 600 seconds below the maximum. The furthest structure end
  // is step 150 (120 + 30), so building a context never overflows, while t plus a day or five days
  // can.
  const base::DateTime origins[] = {dt(2025, 3, 4, 9, 30), base::DateTime::min(),
                                    *base::DateTime::max().add_seconds(-200 * 600)};
  const int64_t windows[] = {60, 1800, 86400, 432000};
  for (int round = 0; round < 90; ++round) {
    const base::DateTime origin = origins[round % 3];
    const auto at = [&](int step) { return *origin.add_seconds(int64_t{step} * 600); };
    const int64_t window = windows[round % 4];
    const int steps = pick(2, 120);
    LevelOverlayContext c;
    c.level = Period::min30;
    if (round % 9 != 8) c.span = std::pair{at(pick(0, 4)), at(steps)};
    for (int i = pick(0, 5); i > 0; --i) {
      const int a = pick(0, steps);
      c.centres.push_back({at(a), at(a + pick(0, 30))});
    }
    for (int s = 0; s < steps; s += pick(0, 5)) {
      c.strokes.push_back({at(s), at(s + 2), pick(0, 1) == 0 ? Direction::Up : Direction::Down});
    }
    if (round % 5 == 4 && c.strokes.size() > 2) std::swap(c.strokes.front(), c.strokes.back());
    // The points are generated in rising order, so no sort is needed.
    for (int p = pick(0, 2); p < steps; p += pick(0, 7)) {
      c.points.push_back({at(p), pick(0, 1) == 0 ? SignalKind::b2 : SignalKind::s1, std::nullopt});
    }
    const NestTextIndex index(c);
    // One walk serves the whole round with a fixed window, so its instants must not go back; a
    // step of 0 repeats an instant, which is allowed.
    NestTextIndex::Walk walk = index.walk(window);
    for (int step = 0; step <= steps + 10; step += pick(0, 2)) {
      const std::optional<base::DateTime> t = origin.add_seconds(int64_t{step} * 600 - 1200);
      // From the smallest origin the first instants, up to 1200 seconds earlier, do not exist and
      // are skipped.
      if (!t) continue;
      ASSERT_EQ(index.place_after(*t, walk), index.place(*t, window)) << round << " " << t->display();
    }
  }
}

TEST(SellCandidateFromEngine, RatioAppliesOnlyToAHigherLaterRise) {
  aldergrim::SellSignal s;
  s.up_end_price = 12.5;
  s.up_end = dt(2025, 3, 4, 10, 30);
  s.id = "2025-03-04T10:00:00|2025-03-04T10:30:00";
  s.lower_high = true;
  s.middle_top_divergence = false;
  s.sell_state = 4;
  struct Case {
    const char* name;
    std::optional<aldergrim::SellSetup> setup;
    std::optional<double> strength;
    bool applies;
  };
  const auto setup = [](aldergrim::LaterVsLeaving later, bool higher) {
    aldergrim::SellSetup out;
    out.later_vs_leaving = later;
    out.later_higher = higher;
    return out;
  };
  const Case cases[] = {
      {"no setup", std::nullopt, std::nullopt, false},
      {"no later move", setup(aldergrim::NoLaterMove{}, true), std::nullopt, false},
      {"later rise not higher", setup(0.6, false), 0.6, false},
      {"higher later rise", setup(0.6, true), 0.6, true},
      {"higher later rise without a reading", setup(aldergrim::ReadingUnavailable{}, true), std::nullopt, true},
  };
  for (const Case& c : cases) {
    s.setup = c.setup;
    const SellCandidate out = sell_candidate(s);
    EXPECT_EQ(out.strength, c.strength) << c.name;
    EXPECT_EQ(out.ratio_applies, c.applies) << c.name;
    EXPECT_EQ(out.anchor_price, 12.5);
    EXPECT_EQ(out.at, s.up_end);
    EXPECT_EQ(out.key, s.id);
    EXPECT_TRUE(out.second_sell);
    EXPECT_FALSE(out.confirmed);
    EXPECT_EQ(out.depth, 4);
  }
}

TEST(NestOverlay, OneEntryPerChartBarWithTheNeighbouringLevels) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  market::LevelBars bars;
  for (int d = 3; d <= 5; ++d) bars.of(Period::day).push_back(raw_bar(s, Period::day, dt(2025, 3, d), 1100, 1000, 1050));

  protocol::ChartPayload chart;
  chart.bars = bars.of(Period::day);
  chart.forming = bars.of(Period::day).back();  // same label as the last stored bar: no second entry
  LevelNestSignals nest;
  // The buy is dated 10:00 within 4 March, so it must show up on that day's entry and leave the
  // entry of 3 March without a signal.
  nest.first_buy = FirstBuyCandidate{.stage = 3, .centre_count = 1, .anchor_price = 10, .at = dt(2025, 3, 4, 10, 0),
                                     .strength = 0.8};
  const std::vector<protocol::NestPoint> day = build_nest_overlay(s, Period::day, bars, chart, &nest);
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day[1].at, dt(2025, 3, 4));
  EXPECT_EQ(day[1].upper_period, Period::week);
  EXPECT_EQ(day[1].upper_state, NestState::unavailable);
  EXPECT_EQ(day[1].current_state, NestState::buy_signal);
  EXPECT_EQ(day[1].lower_period, Period::min30);
  // Only the current reading has a strength.
  EXPECT_EQ(day[1].divergence_ratio, 0.8);
  EXPECT_EQ(day[1].summary, "1w 无数据 ｜ 1d 一买底背驰(力度0.80) ｜ 30m 无数据");
  EXPECT_EQ(day[0].summary, "1w 无数据 ｜ 1d 运行中 ｜ 30m 无数据");
  EXPECT_FALSE(day[0].divergence_ratio);

  // The coarsest and the finest level have one neighbour each; the 09:30 minute is no chart instant.
  protocol::ChartPayload week;
  // The week bar is in the chart but not among the stored bars. Its own level still reads as
  // without data, because the chart supplies the instants and the stored bars the levels.
  week.bars = {raw_bar(s, Period::week, dt(2025, 3, 7), 1100, 1000, 1050)};
  const auto w = build_nest_overlay(s, Period::week, bars, week, nullptr);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_FALSE(w[0].upper_period);
  EXPECT_EQ(w[0].lower_period, Period::day);
  EXPECT_EQ(w[0].summary, "1w 无数据 ｜ 1d 运行中");

  protocol::ChartPayload minute;
  minute.bars = {raw_bar(s, Period::min1, dt(2025, 3, 4, 9, 30), 1100, 1000, 1050),
                 raw_bar(s, Period::min1, dt(2025, 3, 4, 9, 31), 1100, 1000, 1050)};
  // This forming bar has a label of its own, so unlike the day chart's it adds an entry.
  minute.forming = raw_bar(s, Period::min1, dt(2025, 3, 4, 9, 32), 1100, 1000, 1050);
  const auto m = build_nest_overlay(s, Period::min1, bars, minute, nullptr);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].at, dt(2025, 3, 4, 9, 31));
  EXPECT_EQ(m[1].at, dt(2025, 3, 4, 9, 32));
  EXPECT_FALSE(m[0].lower_period);
  EXPECT_EQ(m[0].summary, "5m 无数据 ｜ 1m 无数据");

  EXPECT_TRUE(build_nest_overlay(s, Period::day, bars, protocol::ChartPayload{}, nullptr).empty());
}

// The last 1m bar is at 11:09, so the 30m bar of 13:00 and the 5m bars of 11:10 and 11:15 are
// dropped. The triple runs from coarse to fine: 30m, 5m, 1m.
TEST(MinuteLevelTriple, CutsTheUpperMinuteLevelsAtTheLastMinuteBar) {
  const protocol::Symbol s = sym(Exchange::SZ, "159915");  // a fund: prices at scale 1000
  market::LevelBars bars;
  for (int h : {10, 11, 13}) bars.of(Period::min30).push_back(raw_bar(s, Period::min30, dt(2025, 3, 4, h, 0), 2100, 2000, 2050));
  for (int mi : {5, 10, 15}) bars.of(Period::min5).push_back(raw_bar(s, Period::min5, dt(2025, 3, 4, 11, mi), 2100, 2000, 2050));
  bars.of(Period::min1).push_back(raw_bar(s, Period::min1, dt(2025, 3, 4, 11, 9), 2100, 2000, 2050));
  const auto triple = minute_level_triple(s, bars);
  ASSERT_EQ(triple[0].size(), 2u);  // 10:00 and 11:00
  ASSERT_EQ(triple[1].size(), 1u);  // 11:05
  ASSERT_EQ(triple[2].size(), 1u);
  EXPECT_DOUBLE_EQ(triple[2][0].high, 2.1);

  // Without a 1m bar there is no instant to cut at: the upper levels stay whole, and the triple
  // gives no signals.
  bars.of(Period::min1).clear();
  const auto uncut = minute_level_triple(s, bars);
  EXPECT_EQ(uncut[0].size(), 3u);
  EXPECT_EQ(uncut[1].size(), 3u);
  EXPECT_FALSE(minute_triple_signals(s, bars));
}

TEST(NestSignalsForLevel, NoneWithoutAnyChainMaterial) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  market::LevelBars bars;
  bars.of(Period::min1).push_back(raw_bar(s, Period::min1, dt(2025, 3, 4, 10, 0), 1100, 1000, 1050));
  for (Period p : {Period::week, Period::day, Period::min30, Period::min5, Period::min1}) {
    EXPECT_FALSE(nest_signals_for_level(s, p, bars)) << protocol::period_text(p);
  }
  // The 1m level heads no chain and the week sits below no head, so both lookups answer empty
  // rather than fail.
  EXPECT_TRUE(chain_headed_by(Period::min1).empty());
  EXPECT_TRUE(chain_below_head(Period::week).empty());
  EXPECT_EQ(chain_headed_by(Period::min5).size(), 2u);
  EXPECT_EQ(chain_below_head(Period::min1).size(), 2u);
}

TEST(LevelOverlayContext, StrokesCentresAndSpanFromTheEngine) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  // The bars are spaced 300 seconds apart to match the 5m level they are stored as.
  aldergrim::testing::SeriesOptions options;
  options.start = dt(2025, 3, 4, 9, 35);
  options.step_seconds = 300;
  const aldergrim::testing::Series series = aldergrim::testing::zigzag({10, 20, 14, 26, 18, 30}, 6, options);
  std::vector<protocol::RawBar> records;
  for (const aldergrim::AnalysisBar& b : series.bars) {
    records.push_back(raw_bar(s, Period::min5, b.dt, std::llround(b.high * 100), std::llround(b.low * 100),
                              std::llround(b.close * 100)));
  }
  const LevelOverlayContext c = level_overlay_context(s, Period::min5, records, nullptr);
  ASSERT_TRUE(c.span);
  EXPECT_EQ(c.span->first, series.bars.front().dt);
  EXPECT_EQ(c.span->second, series.bars.back().dt);
  // The engine may find more strokes than the series was built from, so only the leading ones are
  // compared; the assertion also keeps the indexing below within bounds.
  ASSERT_GE(c.strokes.size(), series.strokes.size());
  for (std::size_t i = 0; i < series.strokes.size(); ++i) {
    EXPECT_EQ(c.strokes[i].start_at, series.strokes[i].start.dt) << i;
    EXPECT_EQ(c.strokes[i].end_at, series.strokes[i].end.dt) << i;
    EXPECT_EQ(c.strokes[i].direction, series.strokes[i].direction) << i;
  }
  // The first three legs, 10 to 20, 20 to 14 and 14 to 26, share the range 14 to 20, so a centre
  // has to be found.
  ASSERT_FALSE(c.centres.empty());
  // Readings rely on this order of the points; equal instants are allowed.
  for (std::size_t i = 1; i < c.points.size(); ++i) EXPECT_LE(c.points[i - 1].at, c.points[i].at);
}

}  // namespace
}  // namespace strovant::chan
