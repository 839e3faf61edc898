/*
 * Checks the buy-point scan from its small steps up to its entry points. The first tests feed
 * hand-made matches and hits to the steps that build, sort and filter results, so each expected
 * number can be worked out from the case row. The later ones turn a list of turning prices into
 * daily bars, file those under their level and run the real engine on them, first for one level's
 * inputs and findings, then for a whole symbol under a set of rules. The expected centres,
 * defences and stages there follow from the turning prices, so changing a series means working its
 * expectations out again.
 */
#include "chan/scans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/centre.hpp"
#include "base/json_write.hpp"
#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::LevelSignal;
using protocol::Period;
using protocol::RawBar;
using protocol::ScanHit;
using protocol::SelectionStage;
using store::FeatureStage;

// Passed as the defence bound where a test wants none. DefenceBoundDropsOnlyWhenSetAndExceeded
// checks that NaN disables the bound, so a hit built with it is never dropped for its distance.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const protocol::Symbol kStock = testing::sym(Exchange::SH, "600000");

// Takes the level first so that case rows read naturally, while LevelMatch itself is filled as
// defence, label, stage, level. A new field in that struct has to be matched in this brace list.
LevelMatch match(Period level, std::optional<int64_t> defense, FeatureStage stage = FeatureStage::confirmed,
                 const char* label = "二买") {
  // The label is given as plain text, so a test may pair any label with any level or stage; no
  // engine finding stands behind it.
  return {defense, label, stage, level};
}

// The choice has two steps: among defences at or below the price the finest level wins, and if
// there are none the finest positive defence is taken. Zero and absent defences never take part.
TEST(BuildScanHit, ChoosesTheFinestDefenceAtOrBelowThePrice) {
  struct Case {
    const char* name;
    std::vector<LevelMatch> matches;
    std::optional<int64_t> current;
    std::optional<int64_t> defense;
    // Basis points of the price, positive when the defence lies below it: (1000 - 980) * 10000 /
    // 1000 = 200, and (1000 - 1010) * 10000 / 1000 = -100. It is absent when either the price or
    // the defence is unknown.
    std::optional<int64_t> distance;
  };
  // In the first case both defences lie under 1000, and 980 wins because 5m is finer than 1d. The
  // rows list the day match first so that simply taking the first match would fail.
  const std::vector<Case> cases = {
      {"finest level first, whatever the rule order",
       {match(Period::day, 950), match(Period::min5, 980)}, 1000, 980, 200},
      {"a finer defence above the price gives way",
       {match(Period::day, 950), match(Period::min5, 1010)}, 1000, 950, 500},
      {"none below: the finest positive one", {match(Period::day, 1020), match(Period::min5, 1010)}, 1000, 1010,
       -100},
      {"unknown price: the finest positive one, no distance",
       {match(Period::day, 950), match(Period::min30, 0), match(Period::min5, 1010)}, std::nullopt, 1010,
       std::nullopt},
      {"a zero price counts as unknown", {match(Period::day, 950)}, 0, 950, std::nullopt},
      {"no positive defence", {match(Period::day, 0), match(Period::min5, std::nullopt)}, 1000, std::nullopt,
       std::nullopt},
      {"at the price: distance 0", {match(Period::day, 1000)}, 1000, 1000, 0},
      {"rounded half away from zero", {match(Period::day, 333)}, 1000, 333, 6670},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change of 12 has no bearing on the defence, and the NaN bound keeps far cases such as
    // 333 against 1000 from being dropped.
    const auto hit = build_scan_hit(kStock, "浦发银行", 100, c.current, 12, c.matches, kNaN);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->defense_price_scaled, c.defense);
    EXPECT_EQ(hit->defense_distance_bps, c.distance);
  }
}

// A positive finite bound drops a hit whose distance is greater than the bound, and also one whose
// defence lies above the price. Zero, negative, NaN and infinite bounds all mean no bound.
TEST(BuildScanHit, DefenceBoundDropsOnlyWhenSetAndExceeded) {
  struct Case {
    const char* name;
    int64_t defense;
    // In percent, while the distance is in basis points, so 5 stands for 500: a defence of 950
    // under 1000 is exactly 500 and passes, 949 gives 510 and drops.
    double max_pct;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"at the price passes a bound", 1000, 0.5, true},
      {"one tick above drops with a bound", 1001, 5, false},
      {"one tick above stays without a bound", 1001, 0, true},
      {"negative bound disables", 1001, -1, true},
      {"NaN bound disables", 1001, kNaN, true},
      {"infinite bound disables", 1001, std::numeric_limits<double>::infinity(), true},
      {"exactly at the bound", 950, 5, true},
      {"just past the bound", 949, 5, false},
      {"bound rounds half away: 5.005% is 501 bps", 9499, 5.005, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At a price of 1000 one tick is 10 basis points, too coarse for the rounding case. At 10000 a
    // tick is one basis point: 9499 lies 501 below, and 5.005% is 500.5, rounded to 501, so the
    // hit just passes. The 2000 merely separates that row from the others.
    const int64_t price = c.defense > 2000 ? 10000 : 1000;
    const std::vector<LevelMatch> ms = {match(Period::day, c.defense)};
    EXPECT_EQ(build_scan_hit(kStock, "x", 100, price, std::nullopt, ms, c.max_pct).has_value(), c.hit);
  }
}

TEST(BuildScanHit, TextsStageAndJson) {
  // The 30m defence of 1180 is farther from the price than the day's 1234, yet it must win as the
  // finer level. The third match has no defence but still counts towards the resonance and appears
  // in the texts.
  const std::vector<LevelMatch> ms = {match(Period::day, 1234, FeatureStage::confirmed, "二买"),
                                      match(Period::min30, 1180, FeatureStage::retest_ready, "一买(盘整背驰)"),
                                      match(Period::day, std::nullopt, FeatureStage::confirmed, "三买")};
  const auto hit = build_scan_hit(kStock, "浦发银行", 100, 1250, -35, ms, 0);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->matched_levels, (std::vector<std::string>{"1d 二买", "30m 一买(盘整背驰)", "1d 三买"}));
  EXPECT_EQ(hit->resonance_count, 3u);
  // The hit takes the weakest stage among its matches: one retest_ready outweighs two confirmed
  // ones.
  EXPECT_EQ(hit->stage_label, "回踩就绪");
  EXPECT_EQ(hit->summary, "1d 二买 · 30m 一买(盘整背驰) · 1d 三买 · 防守 11.80");
  // Compared as one exact string, so field order and names are pinned as well as values. The
  // distance is (1250 - 1180) * 10000 / 1250 = 560.
  EXPECT_EQ(base::to_json(*hit),
            R"j({"symbol":{"exchange":"SH","code":"600000"},"name":"浦发银行","price_scale":100,"last_scaled":1250,)j"
            R"j("change_bps":-35,"matched_levels":["1d 二买","30m 一买(盘整背驰)","1d 三买"],"resonance_count":3,)j"
            R"j("stage_label":"回踩就绪","defense_price_scaled":1180,"defense_distance_bps":560,)j"
            R"j("summary":"1d 二买 · 30m 一买(盘整背驰) · 1d 三买 · 防守 11.80"})j");

  // A fund's scale, the weakest stage, no defence.
  const std::vector<LevelMatch> watch = {match(Period::week, std::nullopt, FeatureStage::retest_watch, "向上离开")};
  // Without a price and a defence the hit still exists, and the summary ends after the matched
  // levels with no defence part.
  const auto fund = build_scan_hit(testing::sym(Exchange::SH, "510300"), "f", 1000, std::nullopt, std::nullopt,
                                   watch, 0);
  ASSERT_TRUE(fund.has_value());
  EXPECT_EQ(fund->stage_label, "回踩观察");
  EXPECT_EQ(fund->summary, "1w 向上离开");
  const std::vector<LevelMatch> priced = {match(Period::day, 3502)};
  // The number of decimals follows the scale passed in, not the symbol: 3502 at scale 1000 prints
  // as 3.502, while 1180 at scale 100 printed as 11.80 above.
  EXPECT_EQ(build_scan_hit(kStock, "f", 1000, std::nullopt, std::nullopt, priced, 0)->summary, "1d 二买 · 防守 3.502");
  // Nothing matched is no hit.
  EXPECT_FALSE(build_scan_hit(kStock, "x", 100, 1000, std::nullopt, {}, 0).has_value());
}

// Fills the fields the sort compares, plus a name that serves to tell apart two hits that are
// equal on every key.
ScanHit hit_of(const char* code, Exchange exchange, uint64_t resonance, std::optional<int64_t> distance,
               std::optional<int64_t> change, const char* name = "") {
  ScanHit h;
  h.symbol = testing::sym(exchange, code);
  h.name = name;
  h.resonance_count = resonance;
  h.defense_distance_bps = distance;
  h.change_bps = change;
  return h;
}

// The keys in turn are resonance descending, distance ascending, change descending, then code
// ascending. An absent distance or change goes after every present one, so 600001 with its small
// distance of 10 still comes last, because its resonance of 1 is decided first.
TEST(SortScanHits, KeysInOrderAbsentLastAndStable) {
  std::vector<ScanHit> hits = {
      hit_of("600001", Exchange::SH, 1, 10, 5),
      hit_of("000002", Exchange::SZ, 2, std::nullopt, 50),
      hit_of("600003", Exchange::SH, 2, 300, std::nullopt),
      hit_of("600004", Exchange::SH, 2, 300, -20),
      hit_of("600005", Exchange::SH, 2, 300, 40),
      hit_of("600006", Exchange::SH, 2, -50, 0),
      hit_of("000007", Exchange::SZ, 2, std::nullopt, std::nullopt),
      hit_of("000006", Exchange::SZ, 2, 300, 40),       // code decides; the exchange is not compared
      hit_of("600009", Exchange::SH, 2, 300, 40, "a"),  // equal on every key to the next: order kept
      hit_of("600009", Exchange::SH, 2, 300, 40, "b"),
  };
  sort_scan_hits(hits);
  std::vector<std::string> order;
  // The name is appended so that the two 600009 hits show up as 600009a and 600009b; with the code
  // alone a sort that swapped them would pass.
  for (const ScanHit& h : hits) order.push_back(std::string(h.symbol.code()) + h.name);
  EXPECT_EQ(order, (std::vector<std::string>{"600006", "000006", "600005", "600009a", "600009b", "600004",
                                             "600003", "000002", "000007", "600001"}));
}

// The filters are cumulative: each admits its own stage and the stronger ones. Since retest_watch
// is the weakest stage, filtering by it admits the same as all.
TEST(StageAdmitted, FilterTable) {
  using enum FeatureStage;
  struct Case {
    SelectionStage filter;
    bool confirmed_in, ready_in, watch_in;
  };
  for (const Case& c : {Case{SelectionStage::all, true, true, true}, Case{SelectionStage::retest_watch, true, true, true},
                        Case{SelectionStage::retest_ready, true, true, false},
                        Case{SelectionStage::confirmed, true, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.filter));
    EXPECT_EQ(stage_admitted(c.filter, confirmed), c.confirmed_in);
    EXPECT_EQ(stage_admitted(c.filter, retest_ready), c.ready_in);
    EXPECT_EQ(stage_admitted(c.filter, retest_watch), c.watch_in);
  }
}

// Engine-backed: a zigzag of daily bars for the scan entry points. `tail` bars follow the last turn heading
// back; with none the last leg is still forming.
std::vector<RawBar> daily_records(const std::vector<double>& turns, std::size_t per_leg,
                                  const protocol::Symbol& symbol = kStock, Period level = Period::day,
                                  std::size_t tail = 1) {
  // One bar a day from 15:00 on the start date, with no gaps for weekends or holidays. `per_leg`
  // sets the bars between turns; the tests here use 8, enough for each leg to become a stroke.
  aldergrim::testing::SeriesOptions options;
  options.step_seconds = 86400;
  options.start = testing::dt(2023, 1, 3, 15);
  options.tail = tail;
  std::vector<RawBar> out;
  for (const auto& b : aldergrim::testing::zigzag(turns, per_leg, options).bars) {
    // Engine prices are doubles and records hold scaled integers, so 34.69 becomes 3469 at the
    // stock's scale of 100.
    out.push_back(testing::raw_bar(symbol, level, b.dt, engine_price_to_scaled(b.high, 100),
                                   engine_price_to_scaled(b.low, 100), engine_price_to_scaled(b.close, 100)));
  }
  return out;
}

// The records hold views of the bars, not copies, so `daily` must outlive the result. Pass a named
// vector, never a temporary. All other levels stay empty.
LevelBarRecords on_day(const std::vector<RawBar>& daily) {
  LevelBarRecords r;
  r[protocol::level_index(Period::day)] = daily;
  return r;
}

// Twelve turns give eleven strokes. Strokes 1 to 3 (30-24, 24-28, 28-25) share the range 25..28,
// and the strokes up to 8 still touch it. Stroke 9, from 31 down to 29, stays above 28, which
// makes the third buy with its defence at 29.
const std::vector<double> kTurns = {20, 30, 24, 28, 25, 29, 23, 33, 27, 31, 29, 36};
// A centre with core 15..18 left upwards to 26, a pullback to 21 that held above the core, then a rise
// still forming (no bar after the last turn).
const std::vector<double> kHeldAbove = {8, 20, 14, 18, 15, 26, 21, 24};
// Differs from kHeldAbove in the last turn alone: 27 passes the earlier top of 26, where 24 does
// not. With no tail that changes the third buy from confirmed to retest_ready, and the
// best-finding tests depend on this.
const std::vector<double> kRisingAgain = {8, 20, 14, 18, 15, 26, 21, 27};

// A comparable extract of an engine centre. `first` and `end` are stroke indexes with `end`
// exclusive, so {1, 5} covers strokes 1 to 4.
struct KeptCentre {
  std::size_t first;
  std::size_t end;
  double zd;
  double zg;
  friend bool operator==(const KeptCentre&, const KeptCentre&) = default;
};

// Keeps the order of the inputs, so comparing the result checks the number and order of the
// centres too, and a window that should have been dropped shows up as an extra entry.
std::vector<KeptCentre> kept_centres(const LevelScanInputs& in) {
  std::vector<KeptCentre> out;
  for (const aldergrim::Centre& c : in.centres) out.push_back({c.first, c.end, c.zd, c.zg});
  return out;
}

TEST(LevelScanInputs, BuiltFromTheEngineOnce) {
  const auto daily = daily_records(kTurns, 8);
  const LevelBarRecords records = on_day(daily);
  const auto in = build_level_scan_inputs(kStock, Period::day, records, std::nullopt);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->price_scale, 100u);
  EXPECT_EQ(in->strokes.size(), 11u);
  ASSERT_TRUE(in->analysis.has_value());
  // Without a price the reference is the forward extreme: the low of the bar after the last top.
  EXPECT_EQ(in->reference_price, 34.69);

  // A known price is the reference; zero or negative is unknown.
  const auto priced = build_level_scan_inputs(kStock, Period::day, records, 3456);
  // Both optionals are checked before the lines below dereference them; the assertion leaves the
  // test if either is empty.
  ASSERT_TRUE(priced && priced->reference_price);
  EXPECT_EQ(*priced->reference_price, 34.56);
  EXPECT_EQ(priced->current_scaled, 3456);
  // A zero price must not be used as a reference of 0.00: it is cleared, and the reference falls
  // back to the same value as with no price.
  const auto zero = build_level_scan_inputs(kStock, Period::day, records, 0);
  EXPECT_FALSE(zero->current_scaled.has_value());
  EXPECT_EQ(zero->reference_price, in->reference_price);

  // A fund's scale; no bars of the symbol on the level.
  const auto fund_daily = daily_records(kTurns, 8, testing::sym(Exchange::SH, "510300"));
  // The scale comes from the symbol, 1000 for this fund against 100 for the stock. A current price
  // of 0 is passed because the price plays no part in this check.
  EXPECT_EQ(build_level_scan_inputs(testing::sym(Exchange::SH, "510300"), Period::day, on_day(fund_daily), 0)
                ->price_scale,
            1000u);
  EXPECT_FALSE(build_level_scan_inputs(kStock, Period::min30, records, std::nullopt).has_value());
  // The day level does hold bars here, but they belong to another symbol, so the result is empty
  // just as for a level with none.
  EXPECT_FALSE(build_level_scan_inputs(testing::sym(Exchange::SZ, "000001"), Period::day, records, std::nullopt));
}

// Which centres a level keeps: the engine lists every centre, its last possibly a window of two strokes that
// is no real centre; and a last stroke with four merged bars or fewer after it takes no part yet (the tail
// bars plus the turn's own two make the pending window).
TEST(LevelScanInputs, KeptCentresAndTheUnconfirmedLastStroke) {
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::size_t tail;
    // The expected centres in order. In the series with two, the first ends at stroke 5, where the
    // move from 15 to 19 no longer reaches 22..25, and the second begins at that same stroke.
    std::vector<KeptCentre> want;
  };
  const std::vector<Case> cases = {
      {"a two-stroke window after the centre is dropped", kTurns, 1, {{1, 9, 25, 28}}},
      {"the same after a held pullback", kHeldAbove, 3, {{1, 5, 15, 18}}},
      {"two centres kept, the window after them dropped",
       {30, 20, 26, 22, 25, 15, 19, 16, 18, 11, 14},
       1,
       {{1, 5, 22, 25}, {5, 9, 16, 18}}},
      {"four pending bars: the last stroke is left out", {8, 20, 14, 18, 15, 19}, 2, {{1, 4, 15, 18}}},
      {"five pending bars: it extends the centre", {8, 20, 14, 18, 15, 19}, 3, {{1, 5, 15, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two cases share their turns and differ by one tail bar. With 2, 2 + 2 = 4 bars are
    // pending and stroke 4 is left out, so the centre ends at 4; with 3 there are five, the stroke
    // counts and the centre ends at 5.
    const auto daily = daily_records(c.turns, 8, kStock, Period::day, c.tail);
    const auto in = build_level_scan_inputs(kStock, Period::day, on_day(daily), std::nullopt);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(kept_centres(*in), c.want);
  }
}

// A third buy is defended at the low of its pullback, 29 or 21 here, and an upward leave at the
// top of the core, 18. A price of 17.50 lies under that top, so neither is reported.
TEST(IndexLevelBuyPoints, EveryCheckInFixedOrderWithItsLabel) {
  // Only stamped on the rows: each expected row carries it unchanged, though the bars themselves
  // are from 2023.
  const base::DateTime as_of = testing::dt(2024, 6, 3, 16);
  using Row = store::SelectionFeatureRow;
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::size_t tail;
    std::optional<int64_t> current;
    std::vector<Row> want;
  };
  const std::vector<Case> cases = {
      {"a third buy ready for its retest",
       kTurns,
       1,
       std::nullopt,
       {{kStock, Period::day, LevelSignal::b3, FeatureStage::retest_ready, "三买", 2900, as_of}}},
      {"a rise after a held pullback: the third buy before the leave",
       kRisingAgain,
       0,
       std::nullopt,
       {{kStock, Period::day, LevelSignal::b3, FeatureStage::retest_ready, "三买", 2100, as_of},
        {kStock, Period::day, LevelSignal::up_leave, FeatureStage::confirmed, "向上离开", 1800, as_of}}},
      {"the same with a price above the core",
       kRisingAgain,
       0,
       2000,
       {{kStock, Period::day, LevelSignal::b3, FeatureStage::retest_ready, "三买", 2100, as_of},
        {kStock, Period::day, LevelSignal::up_leave, FeatureStage::confirmed, "向上离开", 1800, as_of}}},
      {"a price back under the core finds nothing", kRisingAgain, 0, 1750, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto daily = daily_records(c.turns, 8, kStock, Period::day, c.tail);
    // Whole rows are compared in sequence, so the third buy must come before the leave even though
    // its stage is the weaker one.
    EXPECT_EQ(index_level_buy_points(kStock, Period::day, on_day(daily), c.current, as_of), c.want);
  }
  const auto daily = daily_records(kTurns, 8);
  EXPECT_TRUE(index_level_buy_points(kStock, Period::min5, on_day(daily), std::nullopt, as_of).empty());
}

TEST(LevelSignalLabel, FixedLabelsAndTheFirstBuysOwn) {
  // One finding is used for every signal. Its own label must come through for b1 and be ignored
  // for the others, which have fixed labels.
  const BuyPointFinding f{FeatureStage::confirmed, 1, "一买(趋势背驰)"};
  EXPECT_EQ(level_signal_label(LevelSignal::b1, f), "一买(趋势背驰)");
  EXPECT_EQ(level_signal_label(LevelSignal::b2, f), "二买");
  EXPECT_EQ(level_signal_label(LevelSignal::l2b, f), "类二买");
  EXPECT_EQ(level_signal_label(LevelSignal::b3, f), "三买");
  EXPECT_EQ(level_signal_label(LevelSignal::up_leave, f), "向上离开");
}


// By default every stage is admitted and the bound of 0 is off, so a test that sets neither sees
// the effect of the signals alone.
ScanRules rules_of(std::vector<protocol::LevelBuyRule> level_rules, SelectionStage stage = SelectionStage::all,
                   double max_pct = 0) {
  return {std::move(level_rules), stage, max_pct};
}

// Change in basis points, rounded half away from zero: (3100 - 3000) * 10000 / 3000 = 333.3,
// giving 333. `previous` must not be zero, as the result is then not a finite number to round.
int64_t change_of(int64_t last, int64_t previous) {
  return static_cast<int64_t>(std::llround(static_cast<double>(last - previous) * 10000.0 / static_cast<double>(previous)));
}

// The price comes from the quote, else from the finest level whose newest close is positive. The
// change needs both quote prices; if either is missing it is taken from the last two daily closes,
// even when the price came from the quote or a finer level.
TEST(ScanSymbolBuyPoints, PriceAndChangeFallBackToTheBars) {
  const auto daily = daily_records(kTurns, 8);
  const int64_t newest = daily.back().close_scaled;
  const int64_t older = daily[daily.size() - 2].close_scaled;
  const RawBar m30 = testing::raw_bar(kStock, Period::min30, daily.back().dt, 3010, 2990, 3000);
  // 1m is the finest level present, but its close is zero, so the scan must pass over it and take
  // 3000 from the 30m bar.
  const RawBar m1_zero = testing::raw_bar(kStock, Period::min1, daily.back().dt, 0, 0, 0);
  const std::vector<protocol::LevelBuyRule> rule = {{Period::day, {LevelSignal::up_leave, LevelSignal::b3}}};

  protocol::Quote quote;
  quote.last_scaled = 3100;
  quote.previous_close_scaled = 3000;
  protocol::Quote no_close = quote;
  no_close.previous_close_scaled = 0;
  // With the last price missing, the previous close of 3000 is left unused too: mixing it with a
  // bar's close would give a different change.
  protocol::Quote no_last = quote;
  no_last.last_scaled = 0;

  struct Case {
    const char* name;
    const protocol::Quote* quote;
    bool finer_bars;
    int64_t current;
    int64_t change;
  };
  const std::vector<Case> cases = {
      {"no quote, daily bars only", nullptr, false, newest, change_of(newest, older)},
      {"no quote: the finest level with a positive close", nullptr, true, 3000, change_of(newest, older)},
      {"the quote", &quote, true, 3100, 333},
      {"a quote without previous close: change from the daily bars", &no_close, false, 3100,
       change_of(newest, older)},
      {"a quote without last price", &no_last, false, newest, change_of(newest, older)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBarRecords records = on_day(daily);
    if (c.finer_bars) {
      // A view of the single local bar, which outlives the records. The quote case adds these bars
      // as well, to show that the quote goes before them.
      records[protocol::level_index(Period::min30)] = std::span(&m30, 1);
      records[protocol::level_index(Period::min1)] = std::span(&m1_zero, 1);
    }
    const auto hit = scan_symbol_buy_points(kStock, "浦发银行", c.quote, records, rules_of(rule));
    // The same checks the index step runs, at the same price: the best admitted finding of the rule.
    const auto rows = index_level_buy_points(kStock, Period::day, records, c.current, {});
    const store::SelectionFeatureRow* best = nullptr;
    for (const auto& r : rows) {
      // A lower stage value is a stronger stage, so the comparison looks for the smallest.
      if ((r.signal == LevelSignal::up_leave || r.signal == LevelSignal::b3) && (!best || r.stage < best->stage)) best = &r;
    }
    ASSERT_NE(best, nullptr);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->name, "浦发银行");
    EXPECT_EQ(hit->last_scaled, c.current);
    EXPECT_EQ(hit->change_bps, c.change);
    EXPECT_EQ(hit->matched_levels, std::vector<std::string>{"1d " + best->label});
    EXPECT_EQ(hit->defense_price_scaled, best->defense_price_scaled);
  }
}

// The rules are joined by "and": the resonance equals the number of rules, and one rule without a
// finding, without signals or without bars removes the hit. An empty rule list gives no hit
// either.
TEST(ScanSymbolBuyPoints, EveryRuleMustMatch) {
  const auto daily = daily_records(kTurns, 8);
  const LevelBarRecords records = on_day(daily);
  // The only finding here is a third buy that is ready for its retest.
  const auto rows = index_level_buy_points(kStock, Period::day, records, daily.back().close_scaled, {});
  // These three assertions check the series rather than the scan. If the engine's findings change,
  // the test stops here instead of failing in every case below.
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].signal, LevelSignal::b3);
  ASSERT_EQ(rows[0].stage, FeatureStage::retest_ready);

  // Bars of 1m labelled 09:30 only: dropped by the conversion, so the level has none.
  std::vector<RawBar> opening;
  for (int d = 3; d < 6; ++d) opening.push_back(testing::raw_bar(kStock, Period::min1, testing::dt(2024, 6, d, 9, 30), 1010, 990, 1000));
  LevelBarRecords with_opening = records;
  with_opening[protocol::level_index(Period::min1)] = opening;

  const protocol::LevelBuyRule day_b3{Period::day, {LevelSignal::b3}};
  struct Case {
    const char* name;
    LevelBarRecords records;
    ScanRules rules;
    // Empty means that no hit is expected; otherwise the value is also the number of matched
    // texts.
    std::optional<uint64_t> resonance;
  };
  const std::vector<Case> cases = {
      {"one rule", records, rules_of({day_b3}), 1},
      {"the same period twice counts twice", records, rules_of({day_b3, day_b3}), 2},
      {"retest_ready admits it", records, rules_of({day_b3}, SelectionStage::retest_ready), 1},
      {"confirmed does not", records, rules_of({day_b3}, SelectionStage::confirmed), std::nullopt},
      {"a signal not found", records, rules_of({{Period::day, {LevelSignal::b2, LevelSignal::up_leave}}}), std::nullopt},
      {"no rules", records, rules_of({}), std::nullopt},
      {"a rule without signals", records, rules_of({day_b3, {Period::day, {}}}), std::nullopt},
      {"a period without bars", records, rules_of({day_b3, {Period::week, {LevelSignal::b3}}}), std::nullopt},
      {"1m bars only at 09:30", with_opening, rules_of({day_b3, {Period::min1, {LevelSignal::up_leave}}}),
       std::nullopt},
      {"the defence bound", records, rules_of({day_b3}, SelectionStage::all, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no quote the price is the newest daily close, at least 34.69. The defence at 29 is then
    // over 16% away, which is why a bound of 1% drops the hit.
    const auto hit = scan_symbol_buy_points(kStock, "x", nullptr, c.records, c.rules);
    ASSERT_EQ(hit.has_value(), c.resonance.has_value());
    if (!hit) continue;
    EXPECT_EQ(hit->resonance_count, *c.resonance);
    // Every hit here comes from the one third buy, so a rule given twice must repeat the same text
    // and not be merged into one.
    EXPECT_EQ(hit->matched_levels, std::vector<std::string>(*c.resonance, "1d 三买"));
    EXPECT_EQ(hit->stage_label, "回踩就绪");
  }
}

// Several findings on one rule: the lowest stage wins, and on equal stages the signal the rule lists first.
TEST(ScanSymbolBuyPoints, TheBestFindingOfEachRule) {
  // A confirmed third buy (its retest seen) and a confirmed leave above the core.
  const auto both_confirmed = daily_records(kHeldAbove, 8, kStock, Period::day, 0);
  // A third buy ready for its retest and a confirmed leave.
  const auto ready_and_confirmed = daily_records(kRisingAgain, 8, kStock, Period::day, 0);
  // The two rules name the same signals in opposite order, so any difference between their results
  // on one series comes from the order alone.
  const protocol::LevelBuyRule b3_first{Period::day, {LevelSignal::b3, LevelSignal::up_leave}};
  const protocol::LevelBuyRule leave_first{Period::day, {LevelSignal::up_leave, LevelSignal::b3}};
  struct Case {
    const char* name;
    const std::vector<RawBar>* daily;
    ScanRules rules;
    std::vector<std::string> want_levels;  // empty: no hit
    const char* want_stage;
    // Tells which finding won: 2100 is the third buy's pullback low, 1800 the leave's core top.
    // Where two rules match on the same level, the expected value is that of the first rule.
    std::optional<int64_t> want_defense;
  };
  const std::vector<Case> cases = {
      {"equal stages: the rule's first signal",
       &both_confirmed,
       rules_of({b3_first}),
       {"1d 三买"},
       "已确认",
       2100},
      {"equal stages, the other order",
       &both_confirmed,
       rules_of({leave_first}),
       {"1d 向上离开"},
       "已确认",
       1800},
      {"the lower stage beats the rule's order",
       &ready_and_confirmed,
       rules_of({b3_first}),
       {"1d 向上离开"},
       "已确认",
       1800},
      {"each rule chooses its own",
       &ready_and_confirmed,
       rules_of({b3_first, {Period::day, {LevelSignal::b3}}}),
       {"1d 向上离开", "1d 三买"},
       "回踩就绪",
       1800},
      {"the filter leaves only the ready one",
       &ready_and_confirmed,
       rules_of({{Period::day, {LevelSignal::b3}}}, SelectionStage::retest_ready),
       {"1d 三买"},
       "回踩就绪",
       2100},
      {"confirmed only: the ready one fails the rule",
       &ready_and_confirmed,
       rules_of({{Period::day, {LevelSignal::b3}}}, SelectionStage::confirmed),
       {},
       "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records are a temporary, but the bars they view are locals of the test, so the views
    // stay valid throughout the call.
    const auto hit = scan_symbol_buy_points(kStock, "x", nullptr, on_day(*c.daily), c.rules);
    // An empty `want_levels` stands for no hit. The assertion settles that question, so the lines
    // after the `continue` can dereference the hit.
    ASSERT_EQ(hit.has_value(), !c.want_levels.empty());
    if (!hit) continue;
    EXPECT_EQ(hit->matched_levels, c.want_levels);
    EXPECT_EQ(hit->resonance_count, c.want_levels.size());
    EXPECT_EQ(hit->stage_label, c.want_stage);
    EXPECT_EQ(hit->defense_price_scaled, c.want_defense);
  }
}

}  // namespace
}  // namespace strovant::chan
