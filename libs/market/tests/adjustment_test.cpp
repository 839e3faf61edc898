/*
 * Tests how adjustment factors are derived from a raw daily series, recorded dividends, the
 * vendor's forward-adjusted series and stored factors. The helpers build weekday dates, a raw
 * series on them and a vendor series computed from known events, so the expected steps can be
 * worked out by hand. Prices are integers scaled by 100, so 1000 means 10.00. Most tests are
 * tables of cases run through build_adjustment_factors; the last one calls fit_segment_relation
 * directly.
 */
#include "market/adjustment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bar_fixtures.hpp"
#include "market/bars.hpp"

namespace strovant::market {
namespace {

using protocol::RawBar;
using store::AdjFactor;
using store::DividendRow;
using testing::day;
using testing::factor;
using testing::sym;

// Bars, dividends and stored factors must share one symbol, so the helpers default to this one and
// a foreign symbol appears just in a refusal case.
const protocol::Symbol kStock = sym("600000.SH");

// `count` weekdays from `first`, as dates.
std::vector<base::Date> weekdays(std::string_view first, size_t count) {
  // Skips weekends but knows no holidays. Starting on Tuesday 2024-01-02, index 3 is Friday 01-05
  // and index 4 is Monday 01-08; the tests count on this when they pick dates by index.
  std::vector<base::Date> out;
  for (base::Date d = day(first); out.size() < count; d = *d.succ()) {
    if (d.iso_weekday() <= 5) out.push_back(d);
  }
  return out;
}

RawBar daily_on(base::Date date, int64_t open, int64_t close, int64_t high, int64_t low) {
  return testing::daily_bar(kStock, date.to_string(), open, close, high, low);
}

// A raw series that moves enough for the segment fits: even closes wandering over about 60 scaled units.
std::vector<RawBar> raw_series(const std::vector<base::Date>& dates) {
  std::vector<RawBar> bars;
  for (size_t i = 0; i < dates.size(); ++i) {
    // Closes run 1000, 1014, 1028, 1042, 1056, 1008 and so on, between 1000 and 1060, repeating
    // after 31 bars. The offsets below are even too, so halving a price for ten bonus shares loses
    // nothing to integer division.
    const int64_t close = 1000 + static_cast<int64_t>((i * 7) % 31) * 2;
    bars.push_back(daily_on(dates[i], close - 4, close, close + 6, close - 8));
  }
  return bars;
}

// One ex-right event as the vendor's forward-adjusted series shows it: every older price is lowered by
// the cash (in scaled units), then divided by 1 + bonus / 10.
struct VendorEvent {
  base::Date ex_date;
  int64_t cash_scaled = 0;
  int64_t bonus_per_ten = 0;
};

// Events must come oldest first, because cash and bonus do not commute. A price of 1000 before a
// cash event of 30 and a later bonus of 10 becomes 970, then 485; in the other order it would be
// 470.
std::vector<RawBar> vendor_series(const std::vector<RawBar>& raw, const std::vector<VendorEvent>& events) {
  std::vector<RawBar> out;
  for (const RawBar& bar : raw) {
    auto adjust = [&](int64_t v) {
      for (const VendorEvent& e : events) {  // oldest event first
        // The comparison is strict, so a bar on the ex-date itself keeps its price. Multiplying by
        // 10 before dividing keeps the fraction until the end.
        if (bar.dt.date() < e.ex_date) v = (v - e.cash_scaled) * 10 / (10 + e.bonus_per_ten);
      }
      return v;
    };
    // Starting from a copy keeps the symbol, time and volume of the raw bar, so both series line
    // up by date.
    RawBar adjusted = bar;
    adjusted.open_scaled = adjust(bar.open_scaled);
    adjusted.close_scaled = adjust(bar.close_scaled);
    adjusted.high_scaled = adjust(bar.high_scaled);
    adjusted.low_scaled = adjust(bar.low_scaled);
    out.push_back(adjusted);
  }
  return out;
}

// Cash is text in currency units per ten shares: "5" means 0.50 a share, or 50 scaled units.
DividendRow dividend(std::string_view ex_date, std::string cash, double bonus = 0) {
  return DividendRow{kStock, day(ex_date), std::move(cash), bonus, ""};
}

TEST(AdjustmentFactorsTest, RecordedEventsGiveSteps) {
  const auto dates = weekdays("2024-01-02", 6);  // 01-02 … 01-09
  std::vector<RawBar> raw;
  for (const auto d : dates) raw.push_back(daily_on(d, 1000, 1000, 1010, 990));
  // Index 2 is 2024-01-04. Its close of 20.00 is the base for the 01-05 bonus, giving 20 / 10 =
  // 2.0, while an event on 01-04 still uses the 10.00 close of 01-03.
  raw[2].close_scaled = 2000, raw[2].high_scaled = 2010;  // the close before the 01-05 event

  struct Case {
    const char* name;
    std::vector<DividendRow> rows;
    std::vector<std::pair<const char*, double>> expected;
  };
  // Each expected list opens with 1.0 on the first raw date, and later entries are cumulative: 10
  // / 9.5 is about 1.0526, and after the bonus about 2.1053.
  const Case cases[] = {
      {"cash 5 per ten on a close of 10.00", {dividend("2024-01-04", "5")}, {{"2024-01-02", 1.0}, {"2024-01-04", 10 / 9.5}}},
      {"ten bonus shares on 20.00", {dividend("2024-01-05", "0", 10)}, {{"2024-01-02", 1.0}, {"2024-01-05", 2.0}}},
      {"steps multiply, rows sorted", {dividend("2024-01-05", "0", 10), dividend("2024-01-04", "5")},
       {{"2024-01-02", 1.0}, {"2024-01-04", 10 / 9.5}, {"2024-01-05", 10 / 9.5 * 2.0}}},
      {"event on the first raw date is ignored", {dividend("2024-01-02", "5")}, {{"2024-01-02", 1.0}}},
      {"nothing paid, no step", {dividend("2024-01-04", "0", 0)}, {{"2024-01-02", 1.0}}},
      {"cash text in the float grammar", {dividend("2024-01-04", "+.5e1")}, {{"2024-01-02", 1.0}, {"2024-01-04", 10 / 9.5}}},
  };
  // Stored factors are only carried across the start of the vendor's series; without one they are not.
  const std::vector<AdjFactor> stored = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-03", 3.0)};
  for (const auto& c : cases) {
    // The vendor series is empty here, so the recorded dividends alone produce the steps.
    const auto factors = build_adjustment_factors(raw, c.rows, {}, day("2024-01-09"), stored);
    ASSERT_TRUE(factors) << c.name << ": " << factors.error().display();
    // The size is asserted before the loop indexes both lists; a shorter result would otherwise be
    // read past its end.
    ASSERT_EQ(factors->size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*factors)[i].trade_date, day(c.expected[i].first)) << c.name;
      EXPECT_DOUBLE_EQ((*factors)[i].adj_factor, c.expected[i].second) << c.name;
      EXPECT_EQ((*factors)[i].symbol, kStock);
    }
  }
  // With no raw bars the result is an empty list and not an error, even though a dividend and
  // stored factors are passed.
  EXPECT_TRUE(build_adjustment_factors({}, std::vector{dividend("2024-01-04", "5")}, {}, std::nullopt, stored)->empty());
}

TEST(AdjustmentFactorsTest, RefusedInputs) {
  const auto dates = weekdays("2024-01-02", 4);
  std::vector<RawBar> raw;
  for (const auto d : dates) raw.push_back(daily_on(d, 1000, 1000, 1010, 990));
  std::vector<RawBar> unordered = raw;
  // Swapping two neighbours breaks the date order while leaving the same set of bars. The series
  // serves both as raw and as vendor input.
  std::swap(unordered[1], unordered[2]);
  std::vector<RawBar> gap_in_vendor = raw;
  // Removes the bar of 2024-01-03 from the middle, the date the error has to name. A gap inside
  // the vendor's range is refused, whereas a series that merely starts later is accepted.
  gap_in_vendor.erase(gap_in_vendor.begin() + 1);
  DividendRow foreign = dividend("2024-01-04", "5");
  foreign.symbol = sym("000001.SZ");

  struct Case {
    std::vector<RawBar> raw;
    std::vector<DividendRow> rows;
    std::vector<RawBar> qfq;
    std::vector<AdjFactor> stored;
    std::string detail;
  };
  // Two kinds of bad dividend are told apart: text that is no number gives an invalid cash error,
  // while a number that leads to an unusable price gives an invalid reference error. Thus "nan"
  // and "-1" parse and fail at the second stage.
  const Case cases[] = {
      {unordered, {}, {}, {}, "expected one ordered daily series"},
      {raw, {}, unordered, {}, "expected one ordered daily series"},
      {raw, {foreign}, {}, {}, "expected one ordered daily series"},
      {raw, {}, {}, {factor(kStock, "2024-01-02", 0.0)}, "expected ordered factors for one symbol"},
      {raw, {}, {}, {factor(kStock, "2024-01-03", 1.0), factor(kStock, "2024-01-03", 2.0)},
       "expected ordered factors for one symbol"},
      {raw, {dividend("2024-01-04", "5"), dividend("2024-01-04", "1")}, {}, {}, "duplicate ex-date 2024-01-04"},
      // The cash text is read as it was received: no trimming, no comma.
      {raw, {dividend("2024-01-04", " 5")}, {}, {}, "invalid cash dividend on 2024-01-04"},
      {raw, {dividend("2024-01-04", "0,5")}, {}, {}, "invalid cash dividend on 2024-01-04"},
      {raw, {dividend("2024-01-04", "-1")}, {}, {}, "invalid ex-right reference on 2024-01-04"},
      {raw, {dividend("2024-01-04", "1", -1)}, {}, {}, "invalid ex-right reference on 2024-01-04"},
      // Paying the whole previous close leaves no reference price.
      {raw, {dividend("2024-01-04", "100")}, {}, {}, "invalid ex-right reference on 2024-01-04"},
      {raw, {dividend("2024-01-04", "nan")}, {}, {}, "invalid ex-right reference on 2024-01-04"},
      {raw, {}, gap_in_vendor, {}, "missing qfqday bar on 2024-01-03"},
  };
  for (const auto& c : cases) {
    const auto factors = build_adjustment_factors(c.raw, c.rows, c.qfq, std::nullopt, c.stored);
    ASSERT_FALSE(factors) << c.detail;
    // The full message is compared, prefix included, so rewording an error breaks this test.
    EXPECT_EQ(factors.error().display(), "invalid adjustment factors payload: " + c.detail);
  }
}

// Ex-dates read from the vendor's series alone: each step is the raw close before the ex-date over the
// same price as the newer segment sees it, found through the segment relations fitted on the way back.
TEST(AdjustmentFactorsTest, ComparisonFindsUnrecordedSteps) {
  // Forty bars with ex-dates at 12 and 27 give segments of 12, 15 and 13 bars, enough in each for
  // a relation to be fitted.
  const auto dates = weekdays("2024-01-02", 40);
  const auto raw = raw_series(dates);
  const base::Date x1 = dates[12];
  const base::Date x2 = dates[27];
  // The step at an ex-date rests on the close of the bar before it: index 11 for x1, which is
  // 1030, and index 26 for x2, which is 1054.
  const double k1 = static_cast<double>(raw[11].close_scaled);
  const double k2 = static_cast<double>(raw[26].close_scaled);
  const base::Date monday = dates[9];  // 2024-01-15
  const double k0 = static_cast<double>(raw[8].close_scaled);
  struct Case {
    const char* name;
    std::vector<VendorEvent> events;
    std::vector<DividendRow> rows;
    std::vector<std::pair<base::Date, double>> expected;
  };
  // In the two cash case the vendor shows the 1030 close as 980. Undoing the newer segment's shift
  // of 20 gives 1000, so the x1 step is 1030 / 1000 = 1.03. In the bonus case it shows 500, which
  // the newer scale of 0.5 turns back into 1000, so the step is again 1.03. Where a dividend is
  // recorded, the expectation is written in currency units, hence the division by 100.
  const Case cases[] = {
      {"identical series", {}, {}, {{dates[0], 1.0}}},
      {"two cash steps", {{x1, 30}, {x2, 20}}, {}, {{dates[0], 1.0}, {x1, k1 / (k1 - 30)}, {x2, k1 / (k1 - 30) * (k2 / (k2 - 20))}}},
      {"a recorded cash step agrees", {{x1, 30}, {x2, 20}}, {dividend(x2.to_string(), "2")},
       {{dates[0], 1.0}, {x1, k1 / (k1 - 30)}, {x2, k1 / (k1 - 30) * (k2 / 100 / (k2 / 100 - 0.2))}}},
      {"bonus shares then an older cash step", {{x1, 30}, {x2, 0, 10}}, {dividend(x2.to_string(), "0", 10)},
       {{dates[0], 1.0}, {x1, k1 / (k1 - 30)}, {x2, k1 / (k1 - 30) * 2.0}}},
      // A recorded event dated on the Sunday before a Monday names the step's date.
      {"recorded ex-date between trading days", {{monday, 30}}, {dividend("2024-01-14", "3")},
       {{dates[0], 1.0}, {day("2024-01-14"), k0 / 100 / (k0 / 100 - 0.3)}}},
  };
  for (const auto& c : cases) {
    const auto qfq = vendor_series(raw, c.events);
    // The last raw date is passed as the trade date, so the newest segment ends on a day both
    // series contain.
    const auto factors = build_adjustment_factors(raw, c.rows, qfq, dates.back(), {});
    ASSERT_TRUE(factors) << c.name << ": " << factors.error().display();
    ASSERT_EQ(factors->size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*factors)[i].trade_date, c.expected[i].first) << c.name << " " << i;
      // The tolerance allows for rounding in the fitted relations, which the exact event
      // arithmetic in the table does not have.
      EXPECT_NEAR((*factors)[i].adj_factor, c.expected[i].second, 1e-12) << c.name << " " << i;
    }
  }
}

TEST(AdjustmentFactorsTest, RecordedStepKeptOnlyWhenTheVendorAgrees) {
  const auto dates = weekdays("2024-01-02", 20);
  std::vector<RawBar> raw;
  for (const auto d : dates) raw.push_back(daily_on(d, 1000, 1000, 1004, 996));
  // Ten bars, indexes 0 to 9, lie before the ex-date. The loop that shifts prices below uses the
  // same 10 and has to change with this index.
  const base::Date ex = dates[10];
  // 5 yuan per ten on 10.00 implies a reference of 950; the vendor shows 949 (within 1.5: kept) or 948
  // (replaced by the vendor's step).
  struct Case {
    int64_t vendor_shift;
    double expected;
  };
  // A shift of 51 shows 949, one unit from the recorded 950, so the step stays 1000 / 950, about
  // 1.0526. A shift of 52 shows 948, two units away, and the step becomes 1000 / 948, about
  // 1.0549.
  const Case cases[] = {{51, 1000.0 / 950.0}, {52, 1000.0 / 948.0}};
  for (const auto& c : cases) {
    std::vector<RawBar> qfq = raw;
    for (size_t i = 0; i < 10; ++i) {
      // All four prices move by the same amount, so the older segment is a pure shift with its
      // scale unchanged.
      qfq[i].open_scaled -= c.vendor_shift, qfq[i].close_scaled -= c.vendor_shift;
      qfq[i].high_scaled -= c.vendor_shift, qfq[i].low_scaled -= c.vendor_shift;
    }
    const auto factors = build_adjustment_factors(raw, std::vector{dividend(ex.to_string(), "5")}, qfq, dates.back(), {});
    ASSERT_TRUE(factors) << factors.error().display();
    ASSERT_EQ(factors->size(), 2u) << c.vendor_shift;
    EXPECT_EQ((*factors)[1].trade_date, ex);
    EXPECT_NEAR((*factors)[1].adj_factor, c.expected, 1e-12) << c.vendor_shift;
  }
}

TEST(AdjustmentFactorsTest, NewestSegmentAndStoredCarry) {
  const auto dates = weekdays("2024-01-02", 12);
  std::vector<RawBar> raw;
  for (const auto d : dates) raw.push_back(daily_on(d, 1000, 1000, 1004, 996));
  // The calendar day after the last bar, 2024-01-18, a Thursday. Neither series has a bar on it,
  // so a step there can come just from the trade date argument.
  const base::Date today = *dates.back().succ();  // the trade date, not yet in the cache

  // The vendor already adjusts for an ex-right of today: every fetched price is 20 lower.
  std::vector<RawBar> shifted = raw;
  for (auto& b : shifted) b.open_scaled -= 20, b.close_scaled -= 20, b.high_scaled -= 20, b.low_scaled -= 20;
  auto factors = build_adjustment_factors(raw, {}, shifted, today, {});
  ASSERT_TRUE(factors) << factors.error().display();
  ASSERT_EQ(factors->size(), 2u);
  EXPECT_EQ((*factors)[1].trade_date, today);
  // The last raw close of 1000 appears as 980, which gives a step of about 1.0204 on the trade
  // date.
  EXPECT_DOUBLE_EQ((*factors)[1].adj_factor, 1000.0 / 980.0);
  // Without a trade date the same drift is a relation of the newest segment, not an ex-date.
  factors = build_adjustment_factors(raw, {}, shifted, std::nullopt, {});
  ASSERT_TRUE(factors);
  // What remains is the opening factor.
  EXPECT_EQ(factors->size(), 1u);

  // The vendor's series starts at dates[5]: stored steps up to its first date survive, later ones are
  // read again from the comparison (here: none).
  const std::vector<RawBar> late(raw.begin() + 5, raw.end());
  const std::vector<AdjFactor> stored = {factor(kStock, dates[0].to_string(), 1.0),
                                         factor(kStock, dates[3].to_string(), 1.25),
                                         factor(kStock, dates[5].to_string(), 2.5),
                                         factor(kStock, dates[8].to_string(), 5.0)};
  factors = build_adjustment_factors(raw, {}, late, dates.back(), stored);
  ASSERT_TRUE(factors) << factors.error().display();
  // The stored factor on dates[5], the vendor's first date, is on the boundary and is kept. The
  // 5.0 on dates[8] goes, because from there on the vendor's prices equal the raw ones.
  ASSERT_EQ(factors->size(), 3u);
  EXPECT_EQ((*factors)[1].trade_date, dates[3]);
  EXPECT_DOUBLE_EQ((*factors)[1].adj_factor, 1.25);
  EXPECT_EQ((*factors)[2].trade_date, dates[5]);
  EXPECT_DOUBLE_EQ((*factors)[2].adj_factor, 2.5);
}

TEST(AdjustmentFactorsTest, SegmentFitPhases) {
  // Builds a pair whose adjusted prices follow adj = raw * scale + offset exactly, so the fit has
  // a known answer. The spread sets how far open, high and low lie from the close.
  auto pair = [](double raw_close, double spread, double scale, double offset) {
    PricePair p{.date = day("2024-01-02")};
    p.raw_open = raw_close - spread, p.raw_close = raw_close, p.raw_high = raw_close + spread;
    p.raw_low = raw_close - 2 * spread;
    p.adj_open = p.raw_open * scale + offset, p.adj_close = p.raw_close * scale + offset;
    p.adj_high = p.raw_high * scale + offset, p.adj_low = p.raw_low * scale + offset;
    return p;
  };
  auto run = [&](double scale, double offset, double spread, std::optional<double> bonus) {
    std::vector<PricePair> pairs;
    // Eight closes from 1000 to 1063 in steps of 9 give the fit a range of prices to find a slope
    // from.
    for (int i = 0; i < 8; ++i) pairs.push_back(pair(1000 + 9 * i, spread, scale, offset));
    return fit_segment_relation(pairs, {1, 0}, bonus);
  };
  struct Case {
    const char* name;
    double scale, offset, spread;
    std::optional<double> bonus;
    double expected_scale, expected_offset;
  };
  // A raw close of 1000 becomes 970, 500 and 805 in the three cases. Ten bonus shares per ten
  // double the share count, so the scale is 1 / (1 + 10 / 10) = 0.5.
  const Case cases[] = {
      {"a shift keeps the scale", 1, -30, 5, std::nullopt, 1, -30},
      {"bonus shares divide the scale", 0.5, 0, 5, 10.0, 0.5, 0},
      {"a free fit finds scale and offset", 0.8, 5, 10, std::nullopt, 0.8, 5},
  };
  for (const auto& c : cases) {
    const auto r = run(c.scale, c.offset, c.spread, c.bonus);
    EXPECT_NEAR(r.scale, c.expected_scale, 1e-9) << c.name;
    // The offset gets a looser bound because a slope error is multiplied by the price: 1e-9 at a
    // price near 1000 is already 1e-6.
    EXPECT_NEAR(r.offset, c.expected_offset, 1e-6) << c.name;
  }
  // A single flat pair has no slope to fit: its close alone fixes the scale.
  PricePair flat{.date = day("2024-01-02")};
  // With open, close, high and low all equal there is one point, and 800 / 1000 gives the scale
  // 0.8 with offset 0.
  flat.raw_open = flat.raw_close = flat.raw_high = flat.raw_low = 1000;
  flat.adj_open = flat.adj_close = flat.adj_high = flat.adj_low = 800;
  const std::vector<PricePair> one = {flat};
  EXPECT_EQ(fit_segment_relation(one, {1, 0}, std::nullopt), (SegmentRelation{0.8, 0}));
}

}  // namespace
}  // namespace strovant::market
