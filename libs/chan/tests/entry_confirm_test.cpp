/*
 * Checks when a plan's entry signal counts as confirmed, at two depths. One test goes from stored
 * raw bars of several levels through the whole decision; the other hands a made-up level analysis
 * straight to the rule that judges the latest centre's position. The helpers build one valid
 * position and then change single facts of it, so a failing row points at one condition. Bars are
 * generated as engine prices and turned back into scaled records, because the stored form is what
 * the full decision takes.
 */
#include "chan/entry_confirm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_chain.hpp"

namespace strovant::chan {
namespace {

using aldergrim::SpanId;
using aldergrim::SpanKind;
using protocol::Exchange;
using protocol::Period;
using protocol::PrimarySignal;
using protocol::RawBar;

// Turns engine bars back into stored records. The scale is fixed at 100, so this fits the stock
// used here but not a fund priced at a scale of 1000.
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

// Returns the records with one level's slot filled. The map is passed and returned by value, so
// calls nest: on(1m, on(5m, on(30m))) fills three slots and leaves the others empty.
LevelBarRecords on(Period level, const std::vector<RawBar>& records, LevelBarRecords all = {}) {
  all[protocol::level_index(level)] = records;
  return all;
}

// A second buy standing at the last bar: entry 25→10, core [12, 14], departure 14→8, rebound 8→11,
// pullback 11→9 confirmed by the last bar.
std::vector<aldergrim::AnalysisBar> second_buy_bars() {
  // The core comes from the legs 10→15, 15→12 and 12→14, whose overlap runs from 12 to 14. The
  // fall to 8 breaks both 12 and the earlier low of 10, the rebound to 11 stays under 12, and the
  // last pullback to 9 holds above 8.
  const std::vector<double> turns = {40, 20, 25, 10, 15, 12, 14, 8, 11, 9};
  std::vector<std::size_t> legs(turns.size() - 1, 10);
  legs[0] = 150;
  return aldergrim::testing::zigzag(turns, legs).bars;
}

TEST(EntrySignalConfirmed, ReadingsInTheirOrderOnStoredBars) {
  const auto stock = testing::sym(Exchange::SH, "600000");
  const auto fresh_2b_1m = records_of(second_buy_bars(), stock, Period::min1);
  const auto chain = aldergrim::testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                                      {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4});
  const auto m30 = records_of(chain.levels[0], stock, Period::min30);
  const auto m5 = records_of(chain.levels[1], stock, Period::min5);
  const auto m1 = records_of(chain.levels[2], stock, Period::min1);
  const LevelBarRecords first_buy_chain = on(Period::min1, m1, on(Period::min5, m5, on(Period::min30, m30)));
  struct Case {
    const char* name;
    Period level;
    PrimarySignal signal;
    LevelBarRecords records;
    bool want;
  };
  // The same records can give opposite answers on different levels: the three-level chain confirms
  // 1B for a 30m plan and refuses it for a 1m plan. Filled 1m bars do not help a 5m plan either.
  const std::vector<Case> cases = {
      {"a fresh second buy confirms 2B", Period::min1, PrimarySignal::b2, on(Period::min1, fresh_2b_1m), true},
      {"and any buy on 1m, which has no chain", Period::min1, PrimarySignal::any_buy, on(Period::min1, fresh_2b_1m),
       true},
      {"but not 1B", Period::min1, PrimarySignal::b1, on(Period::min1, fresh_2b_1m), false},
      {"no bars on the plan's level", Period::min5, PrimarySignal::any_buy, on(Period::min1, fresh_2b_1m), false},
      {"the chain's first buy confirms 1B", Period::min30, PrimarySignal::b1, first_buy_chain, true},
      {"1B without a chain", Period::min1, PrimarySignal::b1, first_buy_chain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry_signal_confirmed(stock, c.level, c.signal, c.records), c.want);
  }
}

// A level whose latest centre (entry stroke 3) was left through zd by stroke 7 to a new low, with the
// rebound stroke 8 staying below zd.
aldergrim::LevelAnalysis departed_below(std::optional<double> ratio) {
  // The ratio is the one open fact. The comparison refers to the departure and the entry by their
  // span ids, strokes 7 and 3, so it belongs to this centre only while the position still names
  // stroke 7 as its departure.
  aldergrim::DepartedPosition p;
  p.departure = {SpanKind::Stroke, 7};
  p.pullback = SpanId{SpanKind::Stroke, 8};
  p.later = std::vector<SpanId>{{SpanKind::Stroke, 9}};
  p.side = "zd";
  p.pullback_extreme = aldergrim::ExtremePoint{.price = 11.0, .dt = {}};
  p.pullback_relation = "beyond";
  p.new_extreme = 1;
  aldergrim::LevelCentre centre;
  centre.entry = 3;
  centre.position.value = p;
  aldergrim::LevelAnalysis a;
  a.centres.push_back(centre);
  aldergrim::LevelComparison c;
  c.name = "departure_vs_entry";
  c.first = p.departure;
  c.second = {SpanKind::Stroke, 3};
  c.area_ratio = ratio;
  a.comparisons.push_back(c);
  return a;
}

// Reuses the position below the core and turns its side to zg. The list of later spans is made
// empty but kept present, because an absent list means a closed centre; the optional tail stands
// for a move still forming.
aldergrim::LevelAnalysis departed_above(bool pullback, const char* relation, bool tail_after) {
  aldergrim::LevelAnalysis a = departed_below(0.5);
  auto& p = std::get<aldergrim::DepartedPosition>(a.centres.back().position.value);
  p.side = "zg";
  if (!pullback) p.pullback.reset();
  p.pullback_relation = relation == nullptr ? std::nullopt : std::optional<std::string>(relation);
  p.later = std::vector<SpanId>{};
  if (tail_after) p.later->push_back({SpanKind::Unfinished, 0});
  return a;
}

// Changes one fact of a position in a copy, so the shared base analysis stays intact for the next
// row. The latest position must be a departed one, or std::get throws.
template <class F>
aldergrim::LevelAnalysis edit(aldergrim::LevelAnalysis a, F f) {
  f(std::get<aldergrim::DepartedPosition>(a.centres.back().position.value));
  return a;
}

TEST(LatestPositionConfirms, EdgeTestsAndTheDepartureAgainstEntryPower) {
  using DP = aldergrim::DepartedPosition;
  // An ordered comparison with NaN is false, so a rule asking for a ratio below 1 refuses it,
  // while one that rejected only ratios of 1 or more would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto weak = departed_below(0.999);
  aldergrim::LevelAnalysis inside = weak;
  inside.centres.back().position.value = aldergrim::InsidePosition{};
  struct Case {
    const char* name;
    aldergrim::LevelAnalysis analysis;
    PrimarySignal signal;
    bool want;
  };
  // The limit is strict: 0.999 confirms and 1.0 does not. The new-extreme reading has three
  // values, and both 0 for no and 2 for undecided refuse 2B. Above zg a missing pullback is
  // accepted, but one that came back inside the core is not.
  const std::vector<Case> cases = {
      {"weaker departure, 2B", weak, PrimarySignal::b2, true},
      {"weaker departure, L2B", weak, PrimarySignal::l2b, true},
      {"weaker departure, any buy", weak, PrimarySignal::any_buy, true},
      {"weaker departure is no 3B", weak, PrimarySignal::b3, false},
      {"never 1B", weak, PrimarySignal::b1, false},
      {"equal power", departed_below(1.0), PrimarySignal::b2, false},
      {"NaN power", departed_below(nan), PrimarySignal::b2, false},
      {"no power ratio", departed_below(std::nullopt), PrimarySignal::b2, false},
      {"no new low", edit(weak, [](DP& p) { p.new_extreme = 0; }), PrimarySignal::b2, false},
      {"new low undecided", edit(weak, [](DP& p) { p.new_extreme = 2; }), PrimarySignal::b2, false},
      {"no rebound yet", edit(weak, [](DP& p) { p.pullback.reset(); }), PrimarySignal::b2, false},
      {"no rebound extreme", edit(weak, [](DP& p) { p.pullback_extreme.reset(); }), PrimarySignal::b2, false},
      {"closed centre (no later spans)", edit(weak, [](DP& p) { p.later.reset(); }), PrimarySignal::b2, false},
      {"a move still forming after the rebound",
       edit(weak, [](DP& p) { p.later->push_back({SpanKind::AfterExtreme, 0}); }), PrimarySignal::b2, false},
      {"another departure measured", edit(weak, [](DP& p) { p.departure = {SpanKind::Stroke, 6}; }),
       PrimarySignal::b2, false},
      {"above zg without a pullback", departed_above(false, nullptr, false), PrimarySignal::b3, true},
      {"above zg, no pullback, whatever the state", departed_above(false, "inside", false), PrimarySignal::b3, true},
      {"pullback held above zg", departed_above(true, "beyond", false), PrimarySignal::b3, true},
      {"pullback back inside", departed_above(true, "inside", false), PrimarySignal::b3, false},
      {"above zg with a move still forming", departed_above(false, nullptr, true), PrimarySignal::b3, false},
      {"above zg, any buy", departed_above(true, "beyond", false), PrimarySignal::any_buy, true},
      {"above zg is no 2B", departed_above(true, "beyond", false), PrimarySignal::b2, false},
      {"inside the core", inside, PrimarySignal::any_buy, false},
      {"no centre", aldergrim::LevelAnalysis{}, PrimarySignal::any_buy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latest_position_confirms(c.analysis, c.signal), c.want);
  }
}

}  // namespace
}  // namespace strovant::chan
