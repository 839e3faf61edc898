/*
 * Exercises the buy point finders on hand-built analyses, on generated bar series and on the
 * engine's own output. The tables of cases vary a base situation, so that a failing case points at
 * the condition it breaks. Small builders fill in just the fields a finder is to be given, and
 * expect_finding compares stage and defense price. The chain tests analyse their records a second
 * time and derive the expected values from that result, which keeps them from depending on fixed
 * numbers.
 */
#include "chan/buy_points.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "chan/fact_levels.hpp"
#include "chan/scans.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_chain.hpp"

namespace strovant::chan {
namespace {

using aldergrim::SpanId;
using aldergrim::SpanKind;
using aldergrim::StageKind;
using protocol::Exchange;
using protocol::Period;
using protocol::RawBar;
using store::FeatureStage;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

base::DateTime t(int minute) { return testing::dt(2024, 5, 6, 10, minute); }

// What a finder should report. The defense is in scaled units, a hundred to one, so 10.5 is
// written as 1050.
struct Want {
  FeatureStage stage;
  std::optional<int64_t> defense;
};

void expect_finding(const std::optional<BuyPointFinding>& got, const std::optional<Want>& want) {
  // A failed ASSERT leaves only this helper, not the calling test, so the remaining cases of a
  // table still run. Past it both sides are either filled or empty, and the early return covers
  // the empty pair.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(got->stage, want->stage);
  EXPECT_EQ(got->defense_price_scaled, want->defense);
}

aldergrim::LevelFractal fractal(bool top, int minute, bool confirmed = true) {
  return {.price = 1, .at = t(minute), .confirmed_at = confirmed ? std::optional(t(minute + 1)) : std::nullopt,
          .is_top = top};
}

// The cutoff is t(3), so a bottom at minute 5 passes and one at minute 3 does not. In the case
// that ends in a top, the bottom at minute 5 is confirmed and late enough, yet the top at minute 6
// cancels it.
TEST(BottomFractalAfter, OnlyAConfirmedBottomStrictlyLater) {
  struct Case {
    const char* name;
    std::vector<aldergrim::LevelFractal> fractals;
    bool want;
  };
  const std::vector<Case> cases = {
      {"confirmed bottom later", {fractal(true, 1), fractal(false, 5)}, true},
      {"at the same time", {fractal(false, 3)}, false},
      {"not yet confirmed", {fractal(false, 5, false)}, false},
      {"the last is a top", {fractal(false, 5), fractal(true, 6)}, false},
      {"no fractal", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aldergrim::LevelAnalysis a;
    a.fractals = c.fractals;
    EXPECT_EQ(bottom_fractal_after(a, t(3)), c.want);
  }
}

aldergrim::Observation observation(StageKind kind, double retest_low, bool broken = false) {
  aldergrim::Observation o;
  o.kind = kind;
  o.last.low = retest_low;
  o.broken = broken;
  return o;
}

// Leaves analysis, observations, records and prices at their defaults, so a test supplies just the
// source it wants to exercise.
LevelScanInputs inputs_on(Period level) {
  LevelScanInputs in;
  in.symbol = testing::sym(Exchange::SH, "600000");
  in.level = level;
  return in;
}

// With the price at 1000, the newest SecondBuy at 10.5 lies above it, the one at 9.0 is broken,
// and the search ends at 9.5, hence 950. At 940 that one is above the price too and nothing is
// left. A price of 0 behaves like a missing one, so the newest unbroken one is taken.
TEST(StageObservations, NewestUnbrokenOfTheKindNotAboveTheCurrentPrice) {
  LevelScanInputs base = inputs_on(Period::min1);
  // Oldest first.
  base.observations = {observation(StageKind::SecondBuy, 9.5), observation(StageKind::QuasiSecondBuy, 9.0),
                       observation(StageKind::ThirdBuy, 9.8), observation(StageKind::SecondBuy, 9.0, true),
                       observation(StageKind::SecondBuy, 10.5), observation(StageKind::ThirdBuy, 10.2)};
  struct Case {
    const char* name;
    StageKind kind;
    std::optional<int64_t> current;
    std::optional<Want> want;
  };
  const std::vector<Case> cases = {
      {"2B, price unknown: the newest", StageKind::SecondBuy, std::nullopt, Want{FeatureStage::confirmed, 1050}},
      {"2B, a zero price is unknown", StageKind::SecondBuy, 0, Want{FeatureStage::confirmed, 1050}},
      {"2B below the newest retest: an older one, the broken skipped", StageKind::SecondBuy, 1000,
       Want{FeatureStage::confirmed, 950}},
      {"2B below every retest", StageKind::SecondBuy, 940, std::nullopt},
      {"L2B", StageKind::QuasiSecondBuy, 1000, Want{FeatureStage::confirmed, 900}},
      {"3B", StageKind::ThirdBuy, 1000, Want{FeatureStage::confirmed, 980}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelScanInputs in = base;
    in.current_scaled = c.current;
    // ThirdBuy has a finder of its own; the other two kinds share one and pass the kind along.
    expect_finding(c.kind == StageKind::ThirdBuy ? third_buy_point(in) : stage_buy_point(in, c.kind), c.want);
  }
}

// The latest centre (core 12..14, entry stroke 3) left downwards by stroke 7 to a new low of 8 at t(10),
// rebound stroke 8 up to 11 at t(20), then stroke 9; a confirmed bottom at t(30).
aldergrim::LevelAnalysis below_zd(std::optional<double> ratio) {
  aldergrim::DepartedPosition p;
  p.departure = {SpanKind::Stroke, 7};
  p.pullback = SpanId{SpanKind::Stroke, 8};
  // A stroke after the rebound is required: the case that clears this list expects no finding, and
  // so does the one that adds an unfinished span.
  p.later = std::vector<SpanId>{{SpanKind::Stroke, 9}};
  p.side = "zd";
  p.departure_extreme = aldergrim::ExtremePoint{.price = 8.0, .dt = t(10)};
  p.pullback_extreme = aldergrim::ExtremePoint{.price = 11.0, .dt = t(20)};
  p.pullback_relation = "beyond";
  p.new_extreme = 1;
  aldergrim::LevelCentre centre;
  centre.entry = 3;
  centre.zd = 12;
  centre.zg = 14;
  centre.position.value = p;
  aldergrim::LevelAnalysis a;
  a.centres.push_back(centre);
  a.fractals = {fractal(false, 30)};
  aldergrim::LevelComparison c;
  // Pairs the departing stroke with the centre's entry stroke 3. A ratio of 0.8 makes the new low
  // the weaker move, while 1.0 and NaN yield no finding.
  c.name = "departure_vs_entry";
  c.first = p.departure;
  c.second = {SpanKind::Stroke, 3};
  c.area_ratio = ratio;
  a.comparisons.push_back(c);
  return a;
}

// Takes the analysis by value, so the base of a table stays untouched. std::get throws if the
// latest centre is not in a departed position, so this only suits bases built that way.
template <class F>
aldergrim::LevelAnalysis edit(aldergrim::LevelAnalysis a, F f) {
  f(std::get<aldergrim::DepartedPosition>(a.centres.back().position.value));
  return a;
}

TEST(StagePosition, WeakerNewLowThenRebound) {
  using DP = aldergrim::DepartedPosition;
  const auto weak = below_zd(0.8);
  auto top_last = weak;
  // A top at minute 40 comes after the bottom at minute 30, which lowers the stage from ready to
  // watch without changing the defense.
  top_last.fractals.push_back(fractal(true, 40));
  struct Case {
    const char* name;
    aldergrim::LevelAnalysis analysis;
    StageKind kind;
    std::optional<double> reference;
    std::optional<Want> want;
  };
  const std::vector<Case> cases = {
      {"2B defends the new low", weak, StageKind::SecondBuy, std::nullopt, Want{FeatureStage::retest_ready, 800}},
      {"L2B defends zd above the rebound", weak, StageKind::QuasiSecondBuy, std::nullopt,
       Want{FeatureStage::retest_ready, 1200}},
      {"L2B with the rebound at zd", edit(weak, [](DP& p) { p.pullback_extreme->price = 12; }),
       StageKind::QuasiSecondBuy, std::nullopt, std::nullopt},
      {"no bottom after the rebound", top_last, StageKind::SecondBuy, std::nullopt,
       Want{FeatureStage::retest_watch, 800}},
      {"reference at the candidate", weak, StageKind::SecondBuy, 8.0, Want{FeatureStage::retest_ready, 800}},
      {"reference below the candidate", weak, StageKind::SecondBuy, 7.99, std::nullopt},
      {"equal power", below_zd(1.0), StageKind::SecondBuy, std::nullopt, std::nullopt},
      {"NaN power", below_zd(kNaN), StageKind::QuasiSecondBuy, std::nullopt, std::nullopt},
      {"no later stroke yet", edit(weak, [](DP& p) { p.later->clear(); }), StageKind::SecondBuy, std::nullopt,
       std::nullopt},
      {"a move still forming", edit(weak, [](DP& p) { p.later->push_back({SpanKind::Unfinished, 0}); }),
       StageKind::SecondBuy, std::nullopt, std::nullopt},
      {"no new low", edit(weak, [](DP& p) { p.new_extreme = 0; }), StageKind::SecondBuy, std::nullopt, std::nullopt},
      {"no rebound", edit(weak, [](DP& p) { p.pullback.reset(); }), StageKind::SecondBuy, std::nullopt,
       std::nullopt},
      {"above zg", edit(weak, [](DP& p) { p.side = "zg"; }), StageKind::SecondBuy, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelScanInputs in = inputs_on(Period::min1);
    in.analysis = c.analysis;
    in.reference_price = c.reference;
    expect_finding(stage_buy_point(in, c.kind), c.want);
  }
}

// The latest centre (core 12..14) left upwards; a pullback to 14.5 that stayed above zg.
aldergrim::LevelAnalysis above_zg() {
  // Only the position is replaced. The comparison and the confirmed bottom at minute 30 are
  // carried over from below_zd, and that bottom lies after the pullback at minute 20, so the stage
  // is ready.
  aldergrim::LevelAnalysis a = below_zd(0.5);
  return edit(a, [](aldergrim::DepartedPosition& p) {
    p.side = "zg";
    p.new_extreme = 1;
    p.departure_extreme = aldergrim::ExtremePoint{.price = 18, .dt = t(10)};
    p.pullback_extreme = aldergrim::ExtremePoint{.price = 14.5, .dt = t(20)};
    p.pullback_relation = "beyond";
  });
}

// With a pullback span, its low of 14.5 defends and must not fall under zg at 14. If that low is
// absent or NaN, zg itself becomes the defense, 1400; an absent low then needs a reference price,
// whereas NaN passes without one. Without a pullback span the fall after the departure's extreme
// takes over that role.
TEST(ThirdBuyPosition, PriceHoldingAboveZg) {
  using DP = aldergrim::DepartedPosition;
  const auto held = above_zg();
  // No pullback span yet: the departure is the forming move, and the move after its extreme falls to 14.5.
  auto no_pullback = edit(held, [](DP& p) {
    p.departure = {SpanKind::Unfinished, 0};
    p.pullback.reset();
    p.pullback_extreme.reset();
    p.pullback_relation.reset();
    p.later->clear();
  });
  // The fall from the high plays the part of the pullback, so its end at 14.5 is what the cases
  // expect as the defense.
  no_pullback.after_extreme = aldergrim::AfterExtremeRecord{};
  no_pullback.after_extreme->direction = aldergrim::Direction::Down;
  no_pullback.after_extreme->end_price = 14.5;
  no_pullback.after_extreme->extreme_at = t(20);
  // Needed beside edit because these cases change the analysis itself and not its departed
  // position; the copy leaves no_pullback as it was.
  const auto no_pullback_with = [&](auto f) {
    auto a = no_pullback;
    f(a);
    return a;
  };
  struct Case {
    const char* name;
    aldergrim::LevelAnalysis analysis;
    std::optional<double> reference;
    std::optional<Want> want;
  };
  const std::vector<Case> cases = {
      {"pullback held: its low defends", held, std::nullopt, Want{FeatureStage::retest_ready, 1450}},
      {"pullback back inside", edit(held, [](DP& p) { p.pullback_relation = "inside"; }), std::nullopt,
       std::nullopt},
      {"pullback low under zg", edit(held, [](DP& p) { p.pullback_extreme->price = 13.9; }), std::nullopt,
       std::nullopt},
      {"reference under zg", held, 13.9, std::nullopt},
      {"no pullback low: zg against the reference", edit(held, [](DP& p) { p.pullback_extreme.reset(); }),
       15.0, Want{FeatureStage::retest_ready, 1400}},
      {"no pullback low and no reference", edit(held, [](DP& p) { p.pullback_extreme.reset(); }),
       std::nullopt, std::nullopt},
      {"NaN pullback low counts as absent in the candidate",
       edit(held, [](DP& p) { p.pullback_extreme->price = kNaN; }), std::nullopt,
       Want{FeatureStage::retest_ready, 1400}},
      {"no pullback, a bottom after the departure's high", no_pullback, std::nullopt,
       Want{FeatureStage::retest_ready, 1450}},
      {"no pullback, the departure's high after the last bottom",
       edit(no_pullback, [](DP& p) { p.departure_extreme->dt = t(50); }), std::nullopt,
       Want{FeatureStage::retest_watch, 1450}},
      {"no pullback and no departure extreme", edit(no_pullback, [](DP& p) { p.departure_extreme.reset(); }),
       std::nullopt, Want{FeatureStage::retest_watch, 1450}},
      {"no pullback: the last stroke departed, nothing forming",
       edit(no_pullback_with([](aldergrim::LevelAnalysis& a) { a.strokes.resize(8); }),
            [](DP& p) {
              // With 8 strokes, index 7 is the last one, so nothing lies between the departure and
              // the fall.
              p.departure = {SpanKind::Stroke, 7};
            }),
       std::nullopt, Want{FeatureStage::retest_ready, 1450}},
      {"no pullback: an earlier stroke departed",
       edit(no_pullback_with([](aldergrim::LevelAnalysis& a) { a.strokes.resize(9); }),
            [](DP& p) {
              // With 9 strokes, index 7 is no longer the last, so the fall does not follow the
              // departing stroke directly.
              p.departure = {SpanKind::Stroke, 7};
            }),
       std::nullopt, std::nullopt},
      {"no pullback: a move forms after the departing stroke",
       edit(no_pullback_with([](aldergrim::LevelAnalysis& a) {
              a.strokes.resize(8);
              // The stroke count fits again, but a forming move now sits between the departing
              // stroke and the fall.
              a.unfinished = aldergrim::UnfinishedRecord{};
            }),
            [](DP& p) {
              p.departure = {SpanKind::Stroke, 7};
            }),
       std::nullopt, std::nullopt},
      {"no pullback and nothing after the extreme",
       no_pullback_with([](aldergrim::LevelAnalysis& a) { a.after_extreme.reset(); }), 20.0, std::nullopt},
      {"no pullback, the move after the extreme rises", no_pullback_with([](aldergrim::LevelAnalysis& a) {
         // A rise after the extreme is no pullback, so there is no low to defend.
         a.after_extreme->direction = aldergrim::Direction::Up;
       }),
       std::nullopt, std::nullopt},
      {"no pullback, its low under zg",
       no_pullback_with([](aldergrim::LevelAnalysis& a) { a.after_extreme->end_price = 13.9; }), std::nullopt,
       std::nullopt},
      {"no pullback, the reference under zg", no_pullback, 13.9, std::nullopt},
      {"a move still forming",
       edit(held,
            [](DP& p) {
              // A forming span among the later ones rules the position out, although an empty list
              // is accepted here, unlike in the SecondBuy table.
              p.later->push_back({SpanKind::AfterExtreme, 0});
            }),
       std::nullopt, std::nullopt},
      {"no later span passes", edit(held, [](DP& p) { p.later->clear(); }), std::nullopt,
       Want{FeatureStage::retest_ready, 1450}},
      {"below zd", below_zd(0.5), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelScanInputs in = inputs_on(Period::min1);
    in.analysis = c.analysis;
    in.reference_price = c.reference;
    expect_finding(third_buy_point(in), c.want);
  }
}

std::vector<RawBar> records_of(const std::vector<aldergrim::AnalysisBar>& bars, const protocol::Symbol& symbol,
                               Period level) {
  std::vector<RawBar> out;
  for (const auto& b : bars) {
    out.push_back(testing::raw_bar(symbol, level, b.dt, engine_price_to_scaled(b.high, 100),
                                   engine_price_to_scaled(b.low, 100), engine_price_to_scaled(b.close, 100),
                                   static_cast<int64_t>(b.volume)));
  }
  return out;
}

TEST(ChainBuyPoints, FirstBuyAnchorAgainstTheCurrentPrice) {
  const auto chain = aldergrim::testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                                      {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4});
  LevelScanInputs in = inputs_on(Period::min30);
  const auto m30 = records_of(chain.levels[0], in.symbol, Period::min30);
  const auto m5 = records_of(chain.levels[1], in.symbol, Period::min5);
  const auto m1 = records_of(chain.levels[2], in.symbol, Period::min1);
  in.records = {std::span<const RawBar>{}, std::span<const RawBar>{}, m30, m5, m1};
  const auto set = analyze_level_chain(in.symbol, level_chain_of(Period::min30).periods(), in.records);
  ASSERT_TRUE(set && set->first_buy);
  const int64_t anchor = engine_price_to_scaled(set->first_buy->low.price, 100);
  // State 4 is confirmed, any other from 1 up is ready and anything lower is watch.
  const FeatureStage stage = set->first_buy->state == 4   ? FeatureStage::confirmed
                             : set->first_buy->state >= 1 ? FeatureStage::retest_ready
                                                          : FeatureStage::retest_watch;
  // An unknown price and a price exactly at the anchor both keep the finding. One unit below the
  // anchor, tested after the loop, drops it.
  for (const std::optional<int64_t> current : {std::optional<int64_t>{}, std::optional<int64_t>{anchor}}) {
    in.current_scaled = current;
    const auto found = first_buy_point(in);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->defense_price_scaled, anchor);
    EXPECT_EQ(found->stage, stage);
    EXPECT_EQ(found->label, set->first_buy->descending_centres >= 2 ? "一买(趋势背驰)" : "一买(盘整背驰)");
  }
  in.current_scaled = anchor - 1;
  EXPECT_FALSE(first_buy_point(in).has_value());
  // 1m has no chain.
  in.level = Period::min1;
  in.current_scaled.reset();
  EXPECT_FALSE(first_buy_point(in).has_value());
}

// Shows the order of the sources in third_buy_point: the nest answers first, and once the price is
// under its anchor the centre position gets its turn instead of the search ending there.
TEST(ChainBuyPoints, AThirdBuyNestAboveThePriceFallsThroughToThePosition) {
  const std::vector<double> third = {12, 8, 20, 15, 19, 16, 18.5, 16.5, 25, 20, 26, 24};
  const auto chain = aldergrim::testing::zigzag_chain(third, std::vector<std::size_t>(third.size() - 1, 24), {4});
  LevelScanInputs in = inputs_on(Period::min5);
  const auto m5 = records_of(chain.levels[0], in.symbol, Period::min5);
  const auto m1 = records_of(chain.levels[1], in.symbol, Period::min1);
  in.records = {std::span<const RawBar>{}, std::span<const RawBar>{}, std::span<const RawBar>{}, m5, m1};
  const auto set = analyze_level_chain(in.symbol, level_chain_of(Period::min5).periods(), in.records);
  ASSERT_TRUE(set && set->third_buy);
  const auto& nest = *set->third_buy;
  // Up to state 1 the nest defends zg, from state 2 on its low. The stage follows the same
  // boundary: watch up to 1, ready up to 3, confirmed beyond.
  const int64_t anchor = engine_price_to_scaled(nest.state <= 1 ? nest.zg : nest.low.price, 100);
  const FeatureStage stage = nest.state <= 1   ? FeatureStage::retest_watch
                             : nest.state <= 3 ? FeatureStage::retest_ready
                                               : FeatureStage::confirmed;
  expect_finding(third_buy_point(in), Want{stage, anchor});
  // Below the nest's anchor: without a usable position nothing, with one the position's finding.
  in.current_scaled = anchor - 1;
  // The analysis is still unset here, so there is no position to fall back on.
  expect_finding(third_buy_point(in), std::nullopt);
  // Gives the same result as the held pullback in the ThirdBuyPosition table, 14.5 as 1450.
  in.analysis = above_zg();
  expect_finding(third_buy_point(in), Want{FeatureStage::retest_ready, 1450});
}

// On the engine's own output: a centre with core 15..18 drawn by the series builder (turns 8, 20, 14, 18,
// 15 on daily bars), then hand-made bars after it. A departure upwards whose fall from the high is not yet a
// pullback span is defended by the low of that fall.
TEST(ThirdBuyPosition, APullbackStillFormingOnEngineOutput) {
  using R = aldergrim::testing::Range;
  const std::vector<double> centre = {8, 20, 14, 18, 15};
  // Three bars up to 26: too short for a stroke, so the rise is the forming move that departs.
  const std::vector<R> rise = {{19, 16}, {23, 19}, {26, 22}};
  // The expected defense is the lowest price of the fall: 24.5 gives 2450, and 25.8 after the high
  // of 27 gives 2580. A third bar turning up makes that low a confirmed bottom and lifts the stage
  // from watch to ready. A fall to 17.9 or a price of 1790 is under the upper edge at 18 and
  // leaves no finding.
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::vector<R> after;
    std::optional<int64_t> current;
    std::optional<Want> want;
  };
  const std::vector<Case> cases = {
      {"falling from the high: its low defends",
       centre,
       {{25.5, 24.8}, {25.2, 24.5}},
       std::nullopt,
       Want{FeatureStage::retest_watch, 2450}},
      {"a confirmed bottom after the high",
       centre,
       {{25.5, 24.8}, {25.2, 24.5}, {25.6, 24.9}},
       std::nullopt,
       Want{FeatureStage::retest_ready, 2450}},
      {"a price under zg", centre, {{25.5, 24.8}, {25.2, 24.5}}, 1790, std::nullopt},
      {"the fall reaches into the core", centre, {{25.5, 24.8}, {24, 17.9}}, std::nullopt, std::nullopt},
      // The stroke up to 26 is drawn; the bars after it go higher first, so nothing forms after the
      // departing stroke and the fall from 27 follows it directly.
      {"the departing stroke extended",
       {8, 20, 14, 18, 15, 26},
       {{25.5, 24}, {27, 25.5}, {26.5, 25.8}},
       std::nullopt,
       Want{FeatureStage::retest_watch, 2580}},
  };
  const protocol::Symbol symbol = testing::sym(Exchange::SH, "600000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aldergrim::testing::SeriesOptions options;
    options.step_seconds = 86400;
    options.start = testing::dt(2023, 1, 3, 15);
    options.tail = 0;
    auto bars = aldergrim::testing::zigzag(c.turns, 8, options).bars;
    // Turns that end at 26 already contain the rise as a stroke; adding it again would change the
    // case.
    std::vector<R> extra = c.turns == centre ? rise : std::vector<R>{};
    extra.insert(extra.end(), c.after.begin(), c.after.end());
    for (const R& r : extra) {
      bars.push_back({.high = r.high,
                      .low = r.low,
                      .close = (r.high + r.low) / 2,
                      .volume = 1000,
                      .dt = aldergrim::testing::bar_time(bars.size(), options)});
    }
    const auto daily = records_of(bars, symbol, Period::day);
    LevelBarRecords records;
    records[protocol::level_index(Period::day)] = daily;
    const auto in = build_level_scan_inputs(symbol, Period::day, records, c.current);
    ASSERT_TRUE(in && in->analysis && !in->analysis->centres.empty());
    const auto* position = in->analysis->centres.back().position.departed();
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->side, "zg");
    // These checks pin the route: neither a finished pullback nor an observation may be there, or
    // the expected value could come from another source.
    EXPECT_FALSE(position->pullback.has_value());
    EXPECT_TRUE(in->observations.empty());
    expect_finding(third_buy_point(*in), c.want);
  }
}

aldergrim::StrokeGeometry stroke(double start, double end) {
  aldergrim::StrokeGeometry s;
  s.start_price = start;
  s.end_price = end;
  return s;
}

aldergrim::StrokeStatus status(const char* availability, std::optional<double> last_end,
                               std::optional<double> forward) {
  aldergrim::StrokeStatus s;
  s.availability = availability;
  if (last_end) s.last_end = aldergrim::LastStrokeEnd{.price = last_end, .dt = {}, .move_from = {}};
  if (forward) s.forward = aldergrim::ExtremePoint{.price = *forward, .dt = {}};
  return s;
}

// The forward move counts when it rises above the last end, 10 to 11 for instance; 10 to 9 gives
// nothing even though the last stroke rose. Without a forward move, the last stroke has to rise
// and end above zg, so 10.6 passes and 10.5 does not. The defense is zg, 1050, or with no centre
// the stroke's low, 900, or with no stroke either the last end, 1000.
TEST(UpLeavePoint, RisingAboveTheLastKeptCentre) {
  aldergrim::Centre centre;
  centre.zg = 10.5;
  struct Case {
    const char* name;
    aldergrim::StrokeStatus status;
    std::vector<aldergrim::StrokeGeometry> strokes;
    bool with_centre;
    std::optional<double> reference;
    std::optional<Want> want;
  };
  const std::vector<Case> cases = {
      {"forward extreme above zg", status("available", 10, 11), {stroke(9, 10)}, true, std::nullopt,
       Want{FeatureStage::confirmed, 1050}},
      {"the reference exactly at zg", status("available", 10, 11), {stroke(9, 10)}, true, 10.5, std::nullopt},
      {"the reference just above zg", status("available", 10, 11), {stroke(9, 10)}, true, 10.51,
       Want{FeatureStage::confirmed, 1050}},
      {"a falling forward move", status("available", 10, 9), {stroke(9, 10)}, true, std::nullopt, std::nullopt},
      {"no forward move: the last stroke's end", status("unavailable", std::nullopt, std::nullopt),
       {stroke(9, 10.6)}, true, std::nullopt, Want{FeatureStage::confirmed, 1050}},
      {"no forward move, the stroke ends at zg", status("unavailable", std::nullopt, std::nullopt),
       {stroke(9, 10.5)}, true, std::nullopt, std::nullopt},
      {"a falling last stroke", status("none", std::nullopt, std::nullopt), {stroke(10, 9)}, true, std::nullopt,
       std::nullopt},
      {"no centre: the stroke's low", status("none", std::nullopt, std::nullopt), {stroke(9, 10)}, false,
       std::nullopt, Want{FeatureStage::confirmed, 900}},
      {"no centre and no stroke: the last end", status("available", 10, 11), {}, false, std::nullopt,
       Want{FeatureStage::confirmed, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelScanInputs in = inputs_on(Period::min30);
    in.status = c.status;
    in.strokes.assign(c.strokes.begin(), c.strokes.end());
    // Cases without a centre leave the list empty, which is what switches the defense to the
    // stroke or to the last end.
    if (c.with_centre) in.centres = {centre};
    in.reference_price = c.reference;
    expect_finding(up_leave_point(in), c.want);
  }
}

}  // namespace
}  // namespace strovant::chan
