/*
 * Checks the functions that turn engine numbers, times and stroke references into short fact
 * texts, by comparing their output with exact literals. The number and time functions take all
 * they need as arguments. The label and row functions read a context built from a fixture
 * analysis, whose optional records are filled in before that context is made. Labels that resolve
 * to a stroke also add its index to the context's referenced strokes, so the tests that check this
 * set depend on which calls came before on the same context.
 */
#include "chan/fact_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "fact_fixture.hpp"

namespace strovant::chan {
namespace {

using aldergrim::SpanKind;
using protocol::Period;
using testing::context_for;
using testing::daily_analysis;
using testing::day;
using testing::dt;
using testing::stroke_ref;

// Day and week levels write only a date, minute levels add the clock. A part is dropped when the
// reference makes it plain: the year when both fall in the same calendar year, the whole date when
// a minute-level time falls on the reference day. Calendar years are compared, not distance, so
// 2024-12-31 seen from 2025-01-02 keeps its year. Seconds are cut, not rounded: 09:31:59 reads
// 09:31.
TEST(FactTexts, LevelTimeFollowsTheLevelAndTheReferenceDate) {
  struct Case {
    Period level;
    base::DateTime at;
    base::Date reference;
    const char* text;
  };
  const std::vector<Case> cases = {
      {Period::day, dt(2025, 3, 4), day(2025, 6, 1), "03-04"},
      {Period::day, dt(2025, 3, 4), day(2026, 1, 2), "25-03-04"},
      {Period::week, dt(2009, 12, 31), day(2025, 1, 1), "09-12-31"},
      {Period::min5, dt(2025, 6, 1, 10, 35), day(2025, 6, 1), "10:35"},
      {Period::min30, dt(2025, 5, 30, 14, 0), day(2025, 6, 1), "05-30 14:00"},
      {Period::min1, dt(2024, 12, 31, 9, 31, 59), day(2025, 1, 2), "24-12-31 09:31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_level_time(c.level, c.at, c.reference), c.text) << c.text;
  }
  // The scale sets the decimals as well as the rounding: the high of 12.345 reads 12.35 at scale
  // 100 but 12.345 at scale 1000, and the low of 9.8 is padded to 9.80 or 9.800.
  const FactSpan span{.high = 12.345, .low = 9.8, .start = dt(2025, 3, 4), .end = dt(2025, 3, 18)};
  EXPECT_EQ(span_times_text(Period::day, day(2025, 6, 1), span), "03-04→03-18");
  EXPECT_EQ(span_price_text(Period::day, day(2025, 6, 1), 100, span), "03-04→03-18 高12.35 低9.80");
  EXPECT_EQ(span_price_text(Period::day, day(2025, 6, 1), 1000, span), "03-04→03-18 高12.345 低9.800");
}

// Casting a double outside the int64_t range, or a NaN, to an integer is undefined in C++, so
// these inputs need results of their own: 1e300 and minus infinity stop at the integer limits, NaN
// becomes 0. In range, 12.345 at scale 100 is about 1234.5 and becomes 1235, with the negative
// price as its mirror image.
TEST(FactTexts, EnginePricesRoundHalfAwaySaturateAndMapNotANumberToZero) {
  struct Case {
    double price;
    uint64_t scale;
    int64_t scaled;
  };
  const std::vector<Case> cases = {
      {12.345, 100, 1235},
      {-12.345, 100, -1235},
      {1.2345, 1000, 1235},
      {std::nan(""), 100, 0},
      {1e300, 100, std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), 100, std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_price_to_scaled(c.price, c.scale), c.scaled) << c.price;
  // At scale 100 this is -5, and -5 / 100 is 0 in integer arithmetic, which has no sign. The minus
  // must therefore come from the scaled value and not from its whole part.
  EXPECT_EQ(engine_price_text(-0.05, 100), "-0.05");
  EXPECT_EQ(engine_price_text(1.5, 1000), "1.500");
  EXPECT_EQ(engine_price_text(-0.001, 1000), "-0.001");
  EXPECT_EQ(engine_price_text(123456.78, 100), "123456.78");
  EXPECT_EQ(engine_price_text(1.5, 10), "1.5");  // a scale other than a stock's or a fund's
}

// Both functions write a dash for a missing, infinite or NaN value. Otherwise value_text keeps up
// to two decimals and ratio_text up to three, and ratio_text alone has special forms where
// rounding would hide something: small non-zero values turn scientific, and values that would
// round to 1 show their side.
TEST(FactTexts, RatioValueAndPercentTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct RatioCase {
    std::optional<double> value;
    const char* ratio;
    const char* plain;
  };
  // 0.99971 would round to 1 at three decimals, so the ratio says "<1" to keep the side, while
  // only exactly 1.0 reads "1". The sign outlives rounding in the plain form: -0.00012345 becomes
  // -0.00 and then "-0".
  const std::vector<RatioCase> cases = {
      {std::nullopt, "—", "—"},
      {inf, "—", "—"},
      {std::nan(""), "—", "—"},
      {0.0004, "4.00e-4", "0"},
      {-0.00012345, "-1.23e-4", "-0"},
      {0.99971, "<1", "1"},
      {1.0004, ">1", "1"},
      {1.0, "1", "1"},
      {0.0, "0", "0"},
      {1.25, "1.25", "1.25"},
      {12.3456, "12.346", "12.35"},
      {2.5, "2.5", "2.5"},
      {3.0, "3", "3"},
      {0.125, "0.125", "0.12"},  // an exact binary tie rounds to even
      {0.375, "0.375", "0.38"},
      {-2.0, "-2", "-2"},
      {-9.995, "-9.995", "-9.99"},  // just above -9.995 in binary
      {-0.0, "-0", "-0"},
      {123456789012.3456, "123456789012.346", "123456789012.35"},
      {1e15, "1000000000000000", "1000000000000000"},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(ratio_text(c.value), c.ratio);
    EXPECT_EQ(value_text(c.value), c.plain);
  }
  // Every value reads as its exact decimal expansion rounded by base::f64_to_fixed, trailing zeros dropped:
  // binary ties at both widths, values next to a decimal tie, and magnitudes up to and past 10^15.
  const auto stripped = [](double v, int decimals) {
    // Only called with two or three decimals, so the text has a point and the loop stops there at
    // the latest. That protects zeros of the whole part: 100.00 becomes "100." and then "100", not
    // "1".
    std::string text = base::f64_to_fixed(v, decimals);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
  };
  // The divisors hit exact ties: k = 18 gives 18/16 = 1.125, a tie at two decimals, and k = -3
  // gives -0.1875, a tie at three. The nextafter values sit one step nearer zero than a decimal
  // tie, so they fail if rounding goes through an inexact multiplication.
  for (int k = -4000; k <= 4000; k += 7) {
    for (const double v : {k / 16.0, k / 1024.0, std::nextafter(k / 1000.0 + 0.0005, 0.0), k * 1.0e11 + 0.125, -k * 3.7e12}) {
      SCOPED_TRACE(v);
      EXPECT_EQ(value_text(v), stripped(v, 2));
      // Leaves out the ranges where ratio_text has its own forms, below 0.001 in size and within
      // 0.0005 of 1, since plain rounding does not describe them.
      if (std::fabs(v) >= 0.001 && std::fabs(v - 1) > 0.0005) {
        EXPECT_EQ(ratio_text(v), stripped(v, 3));
      }
    }
  }

  // The change is taken relative to the reference and rounded to whole basis points: 1000 to 1015
  // is 15/1000, or 150 bps, written 1.50%. A zero on either side gives a dash, as does a change
  // too large to compute.
  struct PercentCase {
    int64_t reference;
    int64_t price;
    const char* text;
  };
  const std::vector<PercentCase> percents = {
      {1000, 1015, "1.50%"},
      {1000, 996, "-0.40%"},
      {10000, 9965, "-0.35%"},
      {3, 2, "-33.33%"},
      {2000, 2001, "0.05%"},    // 5 bps exactly
      {20000, 20001, "0.01%"},  // 0.5 bp rounds away from zero
      {20000, 19999, "-0.01%"},
      {1000, 1000, "0.00%"},
      {0, 1000, "—"},
      {1000, 0, "—"},
      {1, std::numeric_limits<int64_t>::max(), "—"},  // the change does not fit 64 bits
  };
  for (const PercentCase& c : percents) EXPECT_EQ(percent_text(c.reference, c.price), c.text) << c.text;
}

// A stroke is labelled by the date it ends, so stroke 1, from 01-05 to 01-08, reads 止01-08. Index
// 4 lies past the last stroke, 3, and gets the unknown label without entering the referenced set.
// The candidate and after-extreme labels leave the set alone too.
TEST(FactLabels, StrokeReferencesSpansAndPoints) {
  auto a = daily_analysis(4);
  a.unfinished = aldergrim::UnfinishedRecord{};
  a.unfinished->start_at = dt(2025, 1, 14);
  a.unfinished->end_at = dt(2025, 1, 20);
  a.unfinished->end_price = 13.5;
  a.after_extreme = aldergrim::AfterExtremeRecord{};
  a.after_extreme->start_at = dt(2025, 1, 20);
  a.after_extreme->end_at = dt(2025, 1, 22);
  auto ctx = context_for(a);

  EXPECT_EQ(stroke_ref_label(ctx, stroke_ref(1)), "止01-08");
  EXPECT_EQ(stroke_ref_label(ctx, stroke_ref(4)), "未知笔");
  EXPECT_EQ(stroke_ref_label(ctx, {SpanKind::Unfinished, 0}), "候选");
  EXPECT_EQ(stroke_ref_label(ctx, {SpanKind::AfterExtreme, 0}), "极值后");
  EXPECT_EQ(ctx.referenced_strokes, (std::set<std::size_t>{1}));

  // span_label searches by both end times. 01-08 to 01-14 covers strokes 2 and 3 together and
  // equals neither, so it falls back to two times, as does a start that differs only in its year.
  // The fallback references no stroke, which is why the set gains just stroke 2.
  EXPECT_EQ(span_label(ctx, dt(2025, 1, 8), dt(2025, 1, 11)), "止01-11");  // stroke 2, now listed
  EXPECT_EQ(span_label(ctx, dt(2025, 1, 14), dt(2025, 1, 20)), "候选");
  EXPECT_EQ(span_label(ctx, dt(2025, 1, 20), dt(2025, 1, 22)), "极值后");
  EXPECT_EQ(span_label(ctx, dt(2025, 1, 8), dt(2025, 1, 14)), "01-08→01-14");  // no span runs so
  EXPECT_EQ(span_label(ctx, dt(2024, 1, 8), dt(2025, 1, 11)), "24-01-08→01-11");
  EXPECT_EQ(ctx.referenced_strokes, (std::set<std::size_t>{1, 2}));

  EXPECT_EQ(point_text(ctx, 12.345, dt(2025, 1, 9)), "12.35@01-09");
  // Stroke 0 ends at 12 on 01-05: its own end point adds nothing, any other point is written.
  EXPECT_EQ(point_suffix(ctx, stroke_ref(0), aldergrim::ExtremePoint{12.0, dt(2025, 1, 5)}), "");
  // Price and time must both equal the stroke's end for the suffix to vanish; a difference in one
  // is enough to write the point.
  EXPECT_EQ(point_suffix(ctx, stroke_ref(0), aldergrim::ExtremePoint{12.1, dt(2025, 1, 5)}), " 12.10@01-05");
  EXPECT_EQ(point_suffix(ctx, stroke_ref(0), aldergrim::ExtremePoint{12.0, dt(2025, 1, 6)}), " 12.00@01-06");
  EXPECT_EQ(point_suffix(ctx, stroke_ref(0), std::nullopt), "");
  // The candidate is compared with its own end, 13.5 on 01-20. An unknown stroke has no end to
  // compare with, so its point is always written, even one that equals stroke 0's end.
  EXPECT_EQ(point_suffix(ctx, {SpanKind::Unfinished, 0}, aldergrim::ExtremePoint{13.5, dt(2025, 1, 20)}), "");
  EXPECT_EQ(point_suffix(ctx, stroke_ref(9), aldergrim::ExtremePoint{12.0, dt(2025, 1, 5)}), " 12.00@01-05");
}

// The row mixes number formats: areas go through the two-decimal form (1.2345 to 1.23), the DIF
// and DEA group through the ratio form (0.99971 to "<1"), and volume is rounded to a whole number.
// The plus and minus before the areas are fixed characters, so a positive stored negative area of
// 0.5 prints as -0.5, and missing areas read +—/-—.
TEST(FactRows, StrokeRowGoldens) {
  auto a = daily_analysis(2);
  auto& up = a.strokes[0];
  up.power.bar_count = 7;
  up.power.positive_area = 1.2345;
  up.power.negative_area = 0.5;
  up.power.end_dif = 0.0004;
  up.power.end_dea = 0.125;
  up.dif_extreme = aldergrim::DifPoint{0.99971, dt(2025, 1, 4)};
  up.power.avg_volume = 12345.5;
  const auto ctx = context_for(a);
  EXPECT_EQ(stroke_row(ctx, "", up), "↑ 01-02→01-05 10.00/12.00 7K|+1.23/-0.5|4.00e-4/0.125/<1|量12346\n");
  EXPECT_EQ(stroke_row(ctx, "未定", a.strokes[1]), "未定↓ 01-05→01-08 12.00/11.00 4K|+—/-—|—/—/—|量—\n");

  // With a minute level and 01-05 as reference, the start of the stroke falls on the reference day
  // and shrinks to 15:00, while its end keeps the date.
  const auto fund_ctx = context_for(a, Period::min5, day(2025, 1, 5), 1000);
  EXPECT_EQ(stroke_row(fund_ctx, "延", a.strokes[1]), "延↓ 15:00→01-08 15:00 12.000/11.000 4K|+—/-—|—/—/—|量—\n");
}

// The second figure of a row is not stored in the comparison. It is worked out from the DIF
// extremes of the two spans: stroke 2 over stroke 0 is 0.25/0.5 = 0.5. The other figures are the
// area, range, volume and bars ratios in that order.
TEST(FactRows, ComparisonCellsAndZeroAxisTexts) {
  auto a = daily_analysis(4);
  a.strokes[0].dif_extreme = aldergrim::DifPoint{0.5, dt(2025, 1, 4)};
  a.strokes[2].dif_extreme = aldergrim::DifPoint{0.25, dt(2025, 1, 10)};
  a.strokes[1].dif_extreme = aldergrim::DifPoint{-0.3, dt(2025, 1, 7)};
  a.strokes[3].dif_extreme = aldergrim::DifPoint{-1e-10, dt(2025, 1, 13)};
  a.unfinished = aldergrim::UnfinishedRecord{};
  a.unfinished->dif_extreme = aldergrim::DifPoint{0.75, dt(2025, 1, 19)};

  const auto cmp = [](aldergrim::SpanId first, aldergrim::SpanId second, uint8_t dif, uint8_t dea,
                      std::optional<double> nearest) {
    aldergrim::LevelComparison c;
    c.first = first;
    c.second = second;
    c.area_ratio = 0.8;
    c.range_ratio = 1.5;
    c.volume_ratio = std::nullopt;
    c.bars_ratio = 2.0;
    c.dif_sign_change = dif;
    c.dea_sign_change = dea;
    c.min_abs_dif = nearest;
    return c;
  };
  struct Case {
    aldergrim::LevelComparison comparison;
    const char* row;
  };
  // In the closing text a flag of 1 decides first, which is why the first case ignores its nearest
  // distance of 0.1. With no 1 in either flag, a DIF flag of 0 and a usable distance give the "not
  // crossed" text, here 0.123 cut to 0.12. A NaN or missing distance leaves a bare "-".
  const std::vector<Case> cases = {
      {cmp(stroke_ref(2), stroke_ref(0), 1, 1, 0.1), "止01-11/止01-05 0.8|0.5|1.5|—|2|双线回零"},
      {cmp(stroke_ref(2), stroke_ref(0), 1, 0, std::nullopt), "止01-11/止01-05 0.8|0.5|1.5|—|2|DIF回零"},
      {cmp(stroke_ref(2), stroke_ref(0), 2, 1, std::nullopt), "止01-11/止01-05 0.8|0.5|1.5|—|2|DEA回零"},
      {cmp(stroke_ref(2), stroke_ref(0), 0, 2, 0.123), "止01-11/止01-05 0.8|0.5|1.5|—|2|未过零(近0.12)"},
      {cmp(stroke_ref(2), stroke_ref(0), 0, 0, std::nan("")), "止01-11/止01-05 0.8|0.5|1.5|—|2|-"},
      // Both DIF extremes negative: |a / b|; a divisor too close to zero gives no ratio.
      {cmp(stroke_ref(1), stroke_ref(3), 2, 2, std::nullopt), "止01-08/止01-14 0.8|—|1.5|—|2|-"},
      {cmp(stroke_ref(3), stroke_ref(1), 2, 2, std::nullopt), "止01-14/止01-08 0.8|3.33e-10|1.5|—|2|-"},
      // Opposite signs give no ratio; the candidate's DIF extreme counts.
      {cmp(stroke_ref(1), stroke_ref(0), 2, 2, std::nullopt), "止01-08/止01-05 0.8|—|1.5|—|2|-"},
      {cmp({SpanKind::Unfinished, 0}, stroke_ref(0), 2, 2, std::nullopt), "候选/止01-05 0.8|1.5|1.5|—|2|-"},
      {cmp({SpanKind::AfterExtreme, 0}, stroke_ref(7), 2, 2, std::nullopt), "极值后/未知笔 0.8|—|1.5|—|2|-"},
  };
  for (const Case& c : cases) {
    // Building a row records its strokes in the context, so each case gets a new one.
    auto ctx = context_for(a);
    EXPECT_EQ(comparison_row(ctx, c.comparison), c.row);
  }
}

TEST(FactRows, ComparisonLabelsAndThePowerRatioLine) {
  // A name without a translation is passed through unchanged, so a new comparison kind still shows
  // up in the text.
  const std::vector<std::pair<const char*, const char*>> labels = {
      {"last_vs_first", "末/首"},
      {"last_vs_previous", "末/同向前"},
      {"departure_vs_entry", "离/入"},
      {"advance_vs_departure", "推进/离"},
      {"departure_vs_previous", "离/同向前"},
      {"unfinished_vs_previous", "候选/同向前"},
      {"after_extreme_vs_previous", "极值后/同向前"},
      {"previous_departure_vs_entry", "前离/入"},
      {"something_new", "something_new"},
  };
  for (const auto& [name, label] : labels) EXPECT_EQ(comparison_label(name), label);

  auto a = daily_analysis(3);
  auto none = context_for(a);
  EXPECT_EQ(power_ratio_line(none), "");

  aldergrim::LevelComparison confirmed;
  confirmed.name = "last_vs_previous";
  confirmed.first = stroke_ref(2);
  confirmed.second = stroke_ref(0);
  confirmed.area_ratio = 0.5;
  // Starts as a copy and then replaces the name, both spans and the ratio. The label 候选 needs only
  // the span kind: this test never fills the analysis's unfinished record.
  aldergrim::LevelComparison forming = confirmed;
  forming.name = "unfinished_vs_previous";
  forming.first = {SpanKind::Unfinished, 0};
  forming.second = stroke_ref(1);
  forming.area_ratio = 1.2;
  a.comparisons = {confirmed};
  a.provisional = {forming};
  auto ctx = context_for(a);
  // 成 marks entries of the confirmed list and 行 those of the provisional list, confirmed first.
  // The separator stands only between entries, so the provisional one alone follows the heading
  // directly, as checked further down.
  EXPECT_EQ(power_ratio_line(ctx),
            "力度比 成末/同向前 止01-11/止01-05 0.5|—|—|—|—|-；行候选/同向前 候选/止01-08 1.2|—|—|—|—|-\n");
  EXPECT_EQ(ctx.referenced_strokes, (std::set<std::size_t>{0, 1, 2}));

  a.comparisons.clear();
  auto only_forming = context_for(a);
  EXPECT_EQ(power_ratio_line(only_forming), "力度比 行候选/同向前 候选/止01-08 1.2|—|—|—|—|-\n");
}

}  // namespace
}  // namespace strovant::chan
