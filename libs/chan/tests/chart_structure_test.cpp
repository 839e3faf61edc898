/*
 * Checks how stored bars, an optional forming bar and optional candidate signals become one chart
 * payload. The first tests pin the helper rules on their own: which bar a time and price belong
 * to, when a sell candidate is admitted and which kind it gets. The later ones run
 * build_chart_structure on hand-written records or on zigzag series, whose known strokes and
 * turning bars supply the expected values. Engine prices are doubles and payload prices are scaled
 * integers, so a series passes through stored_from before it is charted.
 */
#include "chan/chart_structure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::RawBar;
using protocol::SignalKind;
using testing::dt;
using testing::raw_bar;
using testing::sym;

// Builds a bar in unscaled engine prices. Only the time, high and low matter to the alignment
// cases; the close simply repeats the low.
aldergrim::AnalysisBar engine_bar(base::DateTime at, double high, double low) {
  return aldergrim::AnalysisBar{.high = high, .low = low, .close = low, .volume = 1, .dt = at};
}

// The expected bar is the first one at or after the target, provided it is near enough for the
// level and its range holds the price. Near enough means strictly less than one bar length for
// minute levels, the same date for days and the same ISO week for weeks.
TEST(AlignBarTime, TheBarHoldingTheTargetOnItsLevelAndPrice) {
  const std::vector<aldergrim::AnalysisBar> minutes = {
      engine_bar(dt(2025, 3, 4, 10, 30), 12.5, 12.0),
      engine_bar(dt(2025, 3, 4, 11, 0), 12.8, 12.4),
  };
  // These labels fall at 15:00, so a target of 2025-02-28 15:00:01 has 2025-03-07 as its next bar.
  // That bar lies in the following ISO week, which is why the last case expects no match.
  const std::vector<aldergrim::AnalysisBar> weeks = {
      engine_bar(dt(2024, 12, 27), 11, 9),  // Friday of ISO week 2024-W52
      engine_bar(dt(2025, 1, 3), 11, 9),    // Friday of ISO week 2025-W01, which began 2024-12-30
      engine_bar(dt(2025, 3, 7), 11, 9),
  };
  const std::vector<aldergrim::AnalysisBar> days = {engine_bar(dt(2025, 3, 4), 11, 9)};
  struct Case {
    const char* name;
    const std::vector<aldergrim::AnalysisBar>* bars;
    Period level;
    base::DateTime target;
    double price;
    // Empty means that no bar may be used, as opposed to falling back to a nearby one.
    std::optional<base::DateTime> aligned;
  };
  // The allowed distance comes from the level and not from the spacing of the bars: the same
  // half-hour bars are 299 s away and accepted at 5m, then 300 s away and refused. Both ends of
  // the price range count, so 12.8 matches a high of 12.8. A price of 12.51 would fit the 11:00
  // bar, but that bar is 48 minutes after the target. NaN must be refused explicitly or by a
  // comparison that fails for it.
  const std::vector<Case> cases = {
      {"30m 18 minutes before the bar", &minutes, Period::min30, dt(2025, 3, 4, 10, 12), 12.2, dt(2025, 3, 4, 10, 30)},
      {"30m 35 minutes before the bar", &minutes, Period::min30, dt(2025, 3, 4, 9, 55), 12.2, std::nullopt},
      {"30m at the label", &minutes, Period::min30, dt(2025, 3, 4, 11, 0), 12.8, dt(2025, 3, 4, 11, 0)},
      {"price above the high", &minutes, Period::min30, dt(2025, 3, 4, 10, 12), 12.51, std::nullopt},
      {"price below the low", &minutes, Period::min30, dt(2025, 3, 4, 10, 12), 11.99, std::nullopt},
      {"price not a number", &minutes, Period::min30, dt(2025, 3, 4, 10, 12), std::nan(""), std::nullopt},
      {"after the last bar", &minutes, Period::min30, dt(2025, 3, 4, 11, 0, 1), 12.5, std::nullopt},
      {"5m 299 s", &minutes, Period::min5, dt(2025, 3, 4, 10, 25, 1), 12.2, dt(2025, 3, 4, 10, 30)},
      {"5m 300 s", &minutes, Period::min5, dt(2025, 3, 4, 10, 25), 12.2, std::nullopt},
      {"1m 59 s", &minutes, Period::min1, dt(2025, 3, 4, 10, 29, 1), 12.2, dt(2025, 3, 4, 10, 30)},
      {"1m 60 s", &minutes, Period::min1, dt(2025, 3, 4, 10, 29), 12.2, std::nullopt},
      {"1d same date", &days, Period::day, dt(2025, 3, 4, 10, 0), 10, dt(2025, 3, 4)},
      {"1d next date", &days, Period::day, dt(2025, 3, 3, 14, 0), 10, std::nullopt},
      {"1w Monday to its Friday", &weeks, Period::week, dt(2025, 3, 3, 10, 0), 10, dt(2025, 3, 7)},
      {"1w across New Year", &weeks, Period::week, dt(2024, 12, 30, 10, 0), 10, dt(2025, 1, 3)},
      {"1w the week before", &weeks, Period::week, dt(2025, 2, 28, 15, 0, 1), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(align_bar_time(*c.bars, c.level, c.target, c.price), c.aligned) << c.name;
  }
}

// Depth 3 is needed on either route. A confirmed candidate then needs nothing more, while an
// unconfirmed one needs an applicable ratio, a strength below 1, and a divergence or a second
// sell.
TEST(SellCandidates, AdmissionAndKind) {
  struct Case {
    const char* name;
    bool ratio_applies;
    std::optional<double> strength;
    bool divergence;
    bool second_sell;
    bool confirmed;
    uint8_t depth;
    bool admitted;
  };
  // Rows mostly spoil one condition while the others hold, so a dropped check shows up by name.
  // The shallow row would pass both routes but for its depth of 2. The strength limit is strict:
  // 0.99 is weak, 1.0 is not, and a missing or NaN strength never counts as weak.
  const std::vector<Case> cases = {
      {"confirmed at depth 3", false, std::nullopt, false, false, true, 3, true},
      {"confirmed but shallow", true, 0.5, true, true, true, 2, false},
      {"unconfirmed without a ratio", false, 0.5, true, true, false, 4, false},
      {"weak with a divergence", true, 0.5, true, false, false, 3, true},
      {"weak second sell", true, 0.99, false, true, false, 3, true},
      {"weak with nothing else", true, 0.5, false, false, false, 3, false},
      {"strength 1 is not weak", true, 1.0, true, true, false, 3, false},
      {"NaN strength is not weak", true, std::nan(""), true, true, false, 3, false},
      {"ratio without a strength", true, std::nullopt, true, true, false, 3, false},
  };
  for (const Case& c : cases) {
    SellCandidate s;
    s.ratio_applies = c.ratio_applies;
    s.strength = c.strength;
    s.divergence = c.divergence;
    s.second_sell = c.second_sell;
    s.confirmed = c.confirmed;
    s.depth = c.depth;
    EXPECT_EQ(sell_candidate_admitted(s), c.admitted) << c.name;
  }

  // The kind is decided in order: a beyond-zd point at exactly the sell's time gives s3 even when
  // second_sell is set, then second_sell gives s2, and s1 is what remains. The matching point is
  // second in its list, so looking at the first entry alone would fail, and a point one second
  // later does not count.
  SellCandidate s;
  s.at = dt(2025, 3, 4, 10, 30);
  s.second_sell = true;
  const std::vector<BeyondZdPoint> at_sell = {{dt(2025, 3, 4, 10, 0), 1}, {dt(2025, 3, 4, 10, 30), 1}};
  const std::vector<BeyondZdPoint> elsewhere = {{dt(2025, 3, 4, 10, 30, 1), 1}};
  EXPECT_EQ(sell_candidate_kind(s, at_sell), SignalKind::s3);
  EXPECT_EQ(sell_candidate_kind(s, elsewhere), SignalKind::s2);
  s.second_sell = false;
  EXPECT_EQ(sell_candidate_kind(s, elsewhere), SignalKind::s1);
}

// The records mix two periods so that each case also checks the filtering by level. On the
// one-minute chart the 9:30 bar is left out, whether it is stored or forming.
TEST(ChartStructure, FormingBarUseAndTheBarsListed) {
  const auto stock = sym(Exchange::SZ, "000001");
  const std::vector<RawBar> records = {
      raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 30), 1010, 1000, 1005),
      raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 31), 1012, 1001, 1006),
      raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 0), 1020, 1000, 1010),
      raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 30), 1030, 1010, 1020),
  };
  struct Case {
    const char* name;
    Period level;
    RawBar forming;
    // Whether the forming bar must appear in the payload; a bar of another symbol or period is
    // ignored.
    bool used;
    // Times of the stored bars expected in the list. A forming bar is reported separately, so it
    // is absent here, and a stored bar with the same label gives way to it.
    std::vector<base::DateTime> bars;
  };
  const std::vector<Case> cases = {
      {"1m forming at the opening minute", Period::min1, raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 30, 20), 1, 1, 1),
       false, {dt(2025, 3, 4, 9, 31)}},
      {"1m forming later", Period::min1, raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 32), 1012, 1001, 1006), true,
       {dt(2025, 3, 4, 9, 31)}},
      {"another symbol", Period::min30, raw_bar(sym(Exchange::SH, "600000"), Period::min30, dt(2025, 3, 4, 10, 30), 1, 1, 1),
       false, {dt(2025, 3, 4, 10, 0), dt(2025, 3, 4, 10, 30)}},
      {"another period", Period::min30, raw_bar(stock, Period::min5, dt(2025, 3, 4, 10, 30), 1, 1, 1), false,
       {dt(2025, 3, 4, 10, 0), dt(2025, 3, 4, 10, 30)}},
      {"30m forming over a stored label", Period::min30, raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 0), 1025, 995, 1015),
       true, {dt(2025, 3, 4, 10, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = build_chart_structure(stock, c.level, records, &c.forming, nullptr);
    EXPECT_EQ(payload.forming.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(*payload.forming, c.forming);
    }
    // Comparing the whole list of times checks order and duplicates as well as presence.
    std::vector<base::DateTime> listed;
    for (const RawBar& b : payload.bars) listed.push_back(b.dt);
    EXPECT_EQ(listed, c.bars);
    EXPECT_EQ(payload.symbol, stock);
    EXPECT_EQ(payload.period, c.level);
    EXPECT_EQ(payload.price_scale, 100u);
    EXPECT_FALSE(payload.quote.has_value());
    EXPECT_TRUE(payload.nest.empty());
    // MACD runs over the bars fed to the analyzer: the live ones when the forming bar is used.
    std::size_t fed = payload.bars.size() + (c.used ? 1 : 0);
    // With the forming bar over the stored 10:00 label, one listed bar plus the forming one gives
    // 2 values. With another symbol's forming bar, the two stored bars alone also give 2.
    EXPECT_EQ(payload.macd.size(), fed);
  }
  // None of the records is a day bar, so a level without data must yield empty lists and not an
  // error.
  const auto empty = build_chart_structure(stock, Period::day, records, nullptr, nullptr);
  EXPECT_TRUE(empty.bars.empty() && empty.strokes.empty() && empty.fractals.empty() && empty.markers.empty() &&
              empty.macd.empty() && empty.centres.empty());
}

// Stored bars of one symbol from an engine series, at the given price scale.
std::vector<RawBar> stored_from(const std::vector<aldergrim::AnalysisBar>& bars, const protocol::Symbol& symbol,
                                Period level, uint64_t scale) {
  // The scale has to be the one the symbol's chart uses, or expected and actual prices differ by a
  // factor: 1.8 becomes 1800 at 1000 but 180 at 100.
  std::vector<RawBar> out;
  for (const auto& b : bars) {
    out.push_back(raw_bar(symbol, level, b.dt, engine_price_to_scaled(b.high, scale), engine_price_to_scaled(b.low, scale),
                          engine_price_to_scaled(b.close, scale), static_cast<int64_t>(b.volume)));
  }
  return out;
}

// Both series have the same four strokes and differ in whether the last is confirmed. An open last
// stroke is still listed among the strokes but does not count as a member of a centre.
TEST(ChartStructure, StrokesCentresAndTheUnconfirmedLastStroke) {
  using aldergrim::testing::SeriesOptions;
  using aldergrim::testing::zigzag;
  const auto fund = sym(Exchange::SH, "510300");
  // The tail is the one setting that differs between the two cases; a tail of 7 is what confirms
  // the last stroke.
  SeriesOptions open_tail;
  open_tail.half_range = 0.05;
  SeriesOptions confirmed_tail = open_tail;
  confirmed_tail.tail = 7;
  struct Case {
    const char* name;
    SeriesOptions options;
    std::size_t centres;
  };
  const std::vector<Case> cases = {
      {"last stroke confirmed", confirmed_tail, 1},
      {"last stroke still open", open_tail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto series = zigzag({1.0, 1.8, 1.3, 1.7, 1.4}, 6, c.options);
    const auto records = stored_from(series.bars, fund, Period::min5, 1000);
    const auto payload = build_chart_structure(fund, Period::min5, records, nullptr, nullptr);
    EXPECT_EQ(payload.price_scale, 1000u);
    // A fatal check, because the loop below indexes both lists by the same position.
    ASSERT_EQ(payload.strokes.size(), series.strokes.size());
    for (std::size_t i = 0; i < series.strokes.size(); ++i) {
      EXPECT_EQ(payload.strokes[i].start.at, series.strokes[i].start.dt);
      EXPECT_EQ(payload.strokes[i].end.price_scaled, engine_price_to_scaled(series.strokes[i].end.price, 1000));
    }
    // The first fractal is the first stroke's start.
    ASSERT_FALSE(payload.fractals.empty());
    EXPECT_EQ(payload.fractals.front().point.at, series.strokes.front().start.dt);
    // The series starts by rising from 1.0 to 1.8, so its first turning point is a low.
    EXPECT_EQ(payload.fractals.front().kind, protocol::FractalKind::bottom);
    ASSERT_EQ(payload.centres.size(), c.centres);
    if (c.centres == 1) {
      // The first stroke enters; the members 1.8→1.3, 1.3→1.7, 1.7→1.4 give the core [1.4, 1.7] and the
      // outer range [1.3, 1.8]. Without the last stroke there are only two members.
      const protocol::ChartCentre& centre = payload.centres.front();
      // The core runs from the highest member low, max(1.3, 1.3, 1.4), to the lowest member high,
      // min(1.8, 1.7, 1.7). The outer range takes the lowest low and the highest high instead.
      EXPECT_EQ(centre.zd_scaled, 1400);
      EXPECT_EQ(centre.zg_scaled, 1700);
      EXPECT_EQ(centre.dd_scaled, 1300);
      EXPECT_EQ(centre.gg_scaled, 1800);
      // The centre starts where its first member starts, so the entering stroke at index 0 is
      // outside its time span.
      EXPECT_EQ(centre.start_at, series.strokes[1].start.dt);
      EXPECT_EQ(centre.end_at, series.strokes[3].end.dt);
    }
    // The last part of the chart is described by at most one of these two; both may be absent.
    EXPECT_FALSE(payload.extending.has_value() && payload.unfinished.has_value());
    EXPECT_EQ(payload.macd.size(), series.bars.size());
  }
}

TEST(ChartStructure, CandidateMarkersAreAlignedOrderedAndThinned) {
  const auto stock = sym(Exchange::SH, "600000");
  aldergrim::testing::SeriesOptions half_hours;
  // Spaces the bars half an hour apart to agree with the 30-minute level, so a time 600 s early
  // still belongs to the next bar.
  half_hours.step_seconds = 1800;
  // Entry 20→12, members 12→17→13→16 (core 13..16), departure down to 8, rebound to 11 below zd, confirmed
  // by the fall to 9: the rebound's end is a beyond-zd point at 11.
  const auto series = aldergrim::testing::zigzag({20, 12, 17, 13, 16, 8, 11, 9}, 6, half_hours);
  const auto records = stored_from(series.bars, stock, Period::min30, 100);
  const aldergrim::AnalysisBar& bar = series.bars[series.turn_bars[6]];  // the rebound high of 11
  // Turn 6 is the end of stroke 5, the rise from 8 to 11. This stops the test early if the two
  // indexes ever drift apart, since the expectations below rely on that bar.
  ASSERT_EQ(bar.dt, series.strokes[5].end.dt);
  // The middle of the bar's range, so that the price condition of the alignment holds for both
  // buys.
  const double inside = (bar.high + bar.low) / 2;
  const aldergrim::AnalysisBar& other = series.bars[series.turn_bars[3]];  // the low of 13

  LevelNestSignals nest;
  // The time is deliberately 10 minutes before the bar: it must be moved onto the bar's label at
  // 30m, and it is too far away at 1m.
  nest.third_buy = ThirdBuyCandidate{.stage = 4, .anchor_price = inside, .at = *bar.dt.add_seconds(-600)};
  nest.first_buy = FirstBuyCandidate{.stage = 3, .anchor_price = inside, .at = bar.dt};
  // Confirmed at depth 3, so it is admitted without any ratio. Its price of 12.345 differs from
  // the point's 11, which shows whose price survives a merge.
  nest.sell = SellCandidate{.anchor_price = 12.345, .at = bar.dt, .second_sell = true, .confirmed = true, .depth = 3};

  // Keeps the payload's order, so the comparisons below also check the order of kinds within one
  // bar.
  const auto markers_at = [](const protocol::ChartPayload& p, const base::DateTime& at) {
    std::vector<std::pair<SignalKind, int64_t>> out;
    for (const auto& m : p.markers) {
      if (m.point.at == at) out.emplace_back(m.kind, m.point.price_scaled);
    }
    return out;
  };
  using Markers = std::vector<std::pair<SignalKind, int64_t>>;
  const int64_t anchor = engine_price_to_scaled(inside, 100);
  {
    const auto p = build_chart_structure(stock, Period::min30, records, nullptr, &nest);
    // The beyond-zd point makes the second sell at its bar a 3S, merged with the point's own marker (the
    // first collected keeps its price).
    EXPECT_EQ(markers_at(p, bar.dt), (Markers{{SignalKind::b1, anchor}, {SignalKind::b3, anchor}, {SignalKind::s3, 1100}}));
    // Markers go by time first and by kind within the same time.
    EXPECT_TRUE(std::is_sorted(p.markers.begin(), p.markers.end(), [](const auto& a, const auto& b) {
      return a.point.at != b.point.at ? a.point.at < b.point.at : a.kind < b.kind;
    }));
  }
  {
    // Away from the point the same sell stays a second sell.
    auto moved = nest;
    moved.sell->at = other.dt;
    const auto p = build_chart_structure(stock, Period::min30, records, nullptr, &moved);
    // The price 12.345 rounds to 1235 at scale 100. It lies below this bar's low of 13 and the
    // marker still appears, so a sell is not held to the bar's range as the buys are.
    EXPECT_EQ(markers_at(p, other.dt), (Markers{{SignalKind::s2, 1235}}));
    // The s3 remains after the sell has moved away because the beyond-zd point yields a marker by
    // itself.
    EXPECT_EQ(markers_at(p, bar.dt), (Markers{{SignalKind::b1, anchor}, {SignalKind::b3, anchor}, {SignalKind::s3, 1100}}));
  }
  {
    auto weak = nest;
    // Stage 4 put the third buy on the chart and stage 3 does not, although stage 3 is enough for
    // the first buy.
    weak.third_buy->stage = 3;
    weak.sell->confirmed = false;  // no longer admitted
    const auto p = build_chart_structure(stock, Period::min30, records, nullptr, &weak);
    EXPECT_EQ(markers_at(p, bar.dt), (Markers{{SignalKind::b1, anchor}, {SignalKind::s3, 1100}}));
  }
  {
    // The bars keep their half-hour spacing and only the period changes, so any difference in
    // markers comes from the rules of the level.
    const auto minute_records = stored_from(series.bars, stock, Period::min1, 100);
    const auto p = build_chart_structure(stock, Period::min1, minute_records, nullptr, &nest);
    // No first buy on the one-minute chart; the third buy is 10 minutes early, beyond one bar.
    EXPECT_EQ(markers_at(p, bar.dt), (Markers{{SignalKind::s3, 1100}}));
  }
}

TEST(ChartStructure, AStageStandingAtTheLastStoredBarIsMarkedOnItsLastStroke) {
  // A centre of six members above 13..17 is left upwards to 22 and the pullback holds above zg at 18: a
  // third buy at the end of the last stroke. A forming bar does not move the marker.
  const auto stock = sym(Exchange::SZ, "300750");
  // The first three members, 18→13, 13→17 and 17→12, fix the core at 13..17. The last stroke ends
  // at 18, above 17, which makes it a third buy.
  const auto series = aldergrim::testing::zigzag({10, 18, 13, 17, 12, 16, 14, 22, 18}, 6);
  const auto records = stored_from(series.bars, stock, Period::min5, 100);
  // Copies the last stored bar so that symbol and period match, then moves it 60 s later to keep
  // it from replacing a stored label.
  RawBar forming = records.back();
  forming.dt = *forming.dt.add_seconds(60);
  forming.low_scaled = 1000;  // far below: the stored bars alone decide the markers
  // The same marker is expected without and with the forming bar.
  for (const RawBar* live : std::vector<const RawBar*>{nullptr, &forming}) {
    const auto p = build_chart_structure(stock, Period::min5, records, live, nullptr);
    const protocol::ChartMarker expected{{series.strokes.back().end.dt, 1800}, SignalKind::b3};
    // Looks for this one marker and leaves room for others from the same series.
    EXPECT_NE(std::find(p.markers.begin(), p.markers.end(), expected), p.markers.end());
  }
}

}  // namespace
}  // namespace strovant::chan
