/*
 * Checks the path from stored raw bars to an engine reading: selection picks pointers to one
 * symbol's records on one level, conversion scales them into engine bars, and the analysis reads
 * the result. The first tests take selection and conversion alone with hand-written records. The
 * later ones check that the per-level store gives the same bars as both steps run by hand, and
 * that the two analysis entry points agree. Selected pointers refer to the caller's records, so
 * those vectors must stay alive and unresized while a selection is in use.
 */
#include "chan/engine_input.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "aldergrim/levels_child.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::RawBar;
using testing::dt;
using testing::raw_bar;
using testing::sym;

// The expected order is 3 March 15:00, then 4 March 09:45 and 10:00, which are records 6, 4 and 5.
// Records 0 and 5 share the 10:00 label, and the one further down the list is kept.
TEST(SelectLevelBars, KeepsOnlyTheSymbolAndLevelInAscendingLabelOrderWithTheLaterDuplicateWinning) {
  const auto stock = sym(Exchange::SH, "600000");
  const auto same_code_other_exchange = sym(Exchange::SZ, "000001");
  const auto other = sym(Exchange::SH, "000001");  // same code text as the Shenzhen one, other exchange
  const std::vector<RawBar> records = {
      raw_bar(stock, Period::min5, dt(2025, 3, 4, 10, 0), 1010, 1000, 1005),
      raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 40), 9999, 9999, 9999),        // other level
      raw_bar(other, Period::min5, dt(2025, 3, 4, 9, 55), 8888, 8888, 8888),        // other symbol
      raw_bar(same_code_other_exchange, Period::min5, dt(2025, 3, 4, 9, 50), 7, 7, 7),
      raw_bar(stock, Period::min5, dt(2025, 3, 4, 9, 45), 1001, 990, 995),
      raw_bar(stock, Period::min5, dt(2025, 3, 4, 10, 0), 1020, 1000, 1015),        // later duplicate
      raw_bar(stock, Period::min5, dt(2025, 3, 3, 15, 0), 980, 970, 975),
  };
  const auto picked = select_level_bars(stock, Period::min5, records);
  ASSERT_EQ(picked.size(), 3u);
  // Comparing addresses rather than values shows which of the two 10:00 records was taken, and
  // that the result refers to the caller's list instead of to copies.
  EXPECT_EQ(picked[0], &records[6]);
  EXPECT_EQ(picked[1], &records[4]);
  EXPECT_EQ(picked[2], &records[5]);
  EXPECT_TRUE(select_level_bars(stock, Period::week, records).empty());
}

// A list in rising time is its own selection only when every record is the symbol's on the level: one
// record that differs in the exchange, one code character or the level alone, even last, is left out.
TEST(SelectLevelBars, AnOrderedListLeavesOutTheOneRecordOfAnotherSymbolOrLevel) {
  const auto stock = sym(Exchange::SH, "600000");
  struct Case {
    const char* name;
    protocol::Symbol symbol;
    Period level;
  };
  // Just the third record changes between cases. In the first row it belongs to the selection, so
  // three pointers come back; the other rows must give two.
  const std::vector<Case> cases = {
      {"the same symbol and level", stock, Period::min5},
      {"other exchange", sym(Exchange::SZ, "000001"), Period::min5},
      {"last code character", sym(Exchange::SH, "600004"), Period::min5},
      {"other level", stock, Period::min1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RawBar> records = {
        raw_bar(stock, Period::min5, dt(2025, 3, 4, 9, 35), 1001, 990, 995),
        raw_bar(stock, Period::min5, dt(2025, 3, 4, 9, 40), 1010, 1000, 1005),
        raw_bar(c.symbol, c.level, dt(2025, 3, 4, 9, 45), 1020, 1000, 1015),
    };
    const bool same = c.symbol == stock && c.level == Period::min5;
    const auto picked = select_level_bars(stock, Period::min5, records);
    std::vector<const RawBar*> expected = {&records[0], &records[1]};
    if (same) expected.push_back(&records[2]);
    EXPECT_EQ(picked, expected);
  }
}

TEST(SelectLevelBars, LiveRecordReplacesItsLabelOrComesLastAndIsIgnoredWhenItDoesNotQualify) {
  const auto stock = sym(Exchange::SZ, "000001");
  const std::vector<RawBar> records = {
      raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 0), 1010, 1000, 1005),
      raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 30), 1012, 1001, 1006),
  };
  struct Case {
    const char* name;
    RawBar live;
    std::vector<const RawBar*> expected;  // nullptr stands for the live record
  };
  // The stored labels are 10:00 and 10:30. A live bar at 10:30 takes the place of the second, one
  // at 11:00 is added after both, and one of another level or symbol changes nothing, even at the
  // 10:30 label.
  const std::vector<Case> cases = {
      {"same label as the last stored bar", raw_bar(stock, Period::min30, dt(2025, 3, 4, 10, 30), 1, 1, 1),
       {&records[0], nullptr}},
      {"later label", raw_bar(stock, Period::min30, dt(2025, 3, 4, 11, 0), 1, 1, 1),
       {&records[0], &records[1], nullptr}},
      {"other level", raw_bar(stock, Period::min5, dt(2025, 3, 4, 10, 30), 1, 1, 1), {&records[0], &records[1]}},
      {"other symbol", raw_bar(sym(Exchange::SH, "600000"), Period::min30, dt(2025, 3, 4, 10, 30), 1, 1, 1),
       {&records[0], &records[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picked = select_level_bars(stock, Period::min30, records, &c.live);
    std::vector<const RawBar*> expected = c.expected;
    // The live record sits in the case by value, so its address is not known while the table is
    // being written. The nullptr placeholders are swapped for it here, in a copy because the case
    // is const.
    for (auto& p : expected) {
      if (p == nullptr) p = &c.live;
    }
    EXPECT_EQ(picked, expected);
  }
}

// Both 09:30:00 and 09:30:59 go on the 1m level, so the rule looks at the minute and not at the
// exact time. The 13:00 bar that opens the afternoon stays, which leaves two of the four.
TEST(ToAnalysisBars, DividesByThePriceScaleCopiesVolumeAndDropsOnlyTheOneMinuteOpeningBar) {
  const auto fund = sym(Exchange::SH, "510300");
  const std::vector<RawBar> records = {
      raw_bar(fund, Period::min1, dt(2025, 3, 4, 9, 30, 0), 1234, 1200, 1210, 5),
      raw_bar(fund, Period::min1, dt(2025, 3, 4, 9, 30, 59), 1234, 1200, 1210, 6),
      raw_bar(fund, Period::min1, dt(2025, 3, 4, 9, 31), 1234, 1200, 1210, 123456789),
      raw_bar(fund, Period::min1, dt(2025, 3, 4, 13, 0), 1250, 1230, 1240, 8),
  };
  std::vector<const RawBar*> refs;
  for (const RawBar& r : records) refs.push_back(&r);

  struct Case {
    Period level;
    uint64_t scale;
    std::size_t kept;
    double first_high;
  };
  const std::vector<Case> cases = {
      {Period::min1, 1000, 2, 1.234},  // the 09:30 bars are gone
      {Period::min5, 1000, 4, 1.234},  // a 09:30 label on another level stays
      {Period::min30, 100, 4, 12.34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(level_name(c.level)));
    const auto bars = to_analysis_bars(c.level, c.scale, refs);
    ASSERT_EQ(bars.size(), c.kept);
    // Exact equality holds because 1234 divided by 1000 rounds to the same double as the literal
    // 1.234. A conversion that multiplied by 0.001 instead could differ in the last bit.
    EXPECT_EQ(bars.front().high, c.first_high);
    // The first three records have equal prices, so on 1m it is the label and the volume that show
    // record 2 to be the first bar kept.
    if (c.level == Period::min1) {
      EXPECT_EQ(bars[0].dt, records[2].dt);
      EXPECT_EQ(bars[0].volume, 123456789.0);
      EXPECT_EQ(bars[1].low, 1230.0 / 1000.0);
      EXPECT_EQ(bars[1].close, 1240.0 / 1000.0);
    }
  }
}

// Both records are 09:30 bars, on two different days, so selection keeps two and conversion keeps
// none. An empty input must give no analysis at all, rather than one without strokes.
TEST(AnalyzeSingleLevel, NoneWithoutBarsAndTheEngineReadingOtherwise) {
  const auto stock = sym(Exchange::SH, "600000");
  const std::vector<RawBar> openings = {
      raw_bar(stock, Period::min1, dt(2025, 3, 4, 9, 30), 1010, 1000, 1005),
      raw_bar(stock, Period::min1, dt(2025, 3, 5, 9, 30), 1010, 1000, 1005),
  };
  auto bars = to_analysis_bars(Period::min1, 100, select_level_bars(stock, Period::min1, openings));
  EXPECT_TRUE(bars.empty());
  EXPECT_FALSE(analyze_single_level(Period::min1, std::move(bars)).has_value());

  const auto series = aldergrim::testing::zigzag({10, 20, 14, 26, 18}, 5);
  const auto analysis = analyze_single_level(Period::day, series.bars);
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->level, "1d");
  EXPECT_EQ(analysis->status, "ready");
  EXPECT_EQ(build_analyzer(series.bars).strokes().size(), series.strokes.size());
}

// The kept lists are the ones selection and conversion give, level by level, whatever else the records
// hold: other symbols and levels, a later duplicate, the 1m opening bar, a fund's price scale, a level with
// no bars, a level kept from elsewhere.
TEST(EngineLevels, EachLevelIsItsSelectionConverted) {
  const auto stock = sym(Exchange::SH, "600000");
  const auto fund = sym(Exchange::SH, "510300");
  // Prices and volumes are compared without a tolerance: both sides should go through the same
  // arithmetic, so a difference in the last bit counts.
  const auto same = [](const std::vector<aldergrim::AnalysisBar>& a, const std::vector<aldergrim::AnalysisBar>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i].dt == b[i].dt && a[i].high == b[i].high && a[i].low == b[i].low && a[i].close == b[i].close &&
            a[i].volume == b[i].volume)) {
        return false;
      }
    }
    return true;
  };
  for (const auto& symbol : {stock, fund}) {
    SCOPED_TRACE(protocol::symbol_to_string(symbol));
    market::LevelBars bars;
    // The daily list is out of order and repeats 4 March. What remains is 3 March and then the
    // last record, with high 1030. The 5m record is dropped for its level, and in the fund's pass
    // for its symbol too.
    bars.of(Period::day) = {raw_bar(symbol, Period::day, dt(2025, 3, 4, 15, 0), 1010, 1000, 1005),
                            raw_bar(stock, Period::min5, dt(2025, 3, 4, 15, 0), 9, 9, 9),
                            raw_bar(symbol, Period::day, dt(2025, 3, 3, 15, 0), 1020, 990, 1001),
                            raw_bar(symbol, Period::day, dt(2025, 3, 4, 15, 0), 1030, 1000, 1025)};
    bars.of(Period::min1) = {raw_bar(symbol, Period::min1, dt(2025, 3, 4, 9, 30), 1010, 1000, 1005),
                             raw_bar(symbol, Period::min1, dt(2025, 3, 4, 9, 31), 1011, 1001, 1006),
                             raw_bar(symbol, Period::min1, dt(2025, 3, 4, 9, 32), 1012, 1002, 1007)};
    bars.of(Period::min30) = {raw_bar(symbol, Period::min30, dt(2025, 3, 4, 10, 0), 1010, 1000, 1005)};
    const EngineLevels levels(symbol, bars);
    for (const Period level : protocol::kPeriods) {
      SCOPED_TRACE(protocol::period_text(level));
      // The expected bars come from the functions tested above, so this loop proves only that the
      // store applies them with the symbol's own price scale. The 5m and 1w lists were left empty
      // and must come out empty.
      const auto expected =
          to_analysis_bars(level, protocol::price_scale_of(symbol), select_level_bars(symbol, level, bars.of(level)));
      const std::vector<aldergrim::AnalysisBar>& got = levels.of(level);
      EXPECT_TRUE(same(got, expected));
    }
  }
  market::LevelBars bars;
  EngineLevels levels(stock, bars);
  const auto zigzag = aldergrim::testing::zigzag({10, 20, 14, 26, 18}, 5);
  // No stored bars exist here, so what 1d returns can only be the list handed to keep(). The 1w
  // level stays empty, since keeping one level must not touch another.
  levels.keep(Period::day, zigzag.bars);
  EXPECT_TRUE(same(levels.of(Period::day), zigzag.bars));
  EXPECT_TRUE(levels.of(Period::week).empty());
}

TEST(AnalyzeLevelBars, ReadsAsTheSingleLevelAnalysisOfACopy) {
  const auto series = aldergrim::testing::zigzag({10, 20, 14, 26, 18}, 5);
  EXPECT_FALSE(analyze_level_bars(Period::day, {}).has_value());
  const auto borrowed = analyze_level_bars(Period::day, series.bars);
  const auto copied = analyze_single_level(Period::day, series.bars);
  // Both readings must exist before they are dereferenced. Strokes and centres are then compared
  // by count, not one by one.
  ASSERT_TRUE(borrowed.has_value() && copied.has_value());
  EXPECT_EQ(borrowed->level, copied->level);
  EXPECT_EQ(borrowed->status, copied->status);
  EXPECT_EQ(borrowed->strokes.size(), copied->strokes.size());
  EXPECT_EQ(borrowed->centres.size(), copied->centres.size());
}

}  // namespace
}  // namespace strovant::chan
