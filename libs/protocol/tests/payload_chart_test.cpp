/*
 * Builds chart payloads by hand, turns them into JSON text and compares that text with literals,
 * so key order, null handling and number form are pinned as readers of the JSON see them. The
 * tests move from an empty chart, through one with nearly every section filled, to the field
 * writers called singly, and end with lists whose entries repeat texts of their neighbours. That
 * last group takes the list written on its own as its reference instead of a literal. Prices are
 * scaled integers throughout; doubles appear just in the MACD values and the divergence ratio.
 */
#include "protocol/payload_chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "payload_testing.hpp"
#include "protocol/payload_market.hpp"

namespace strovant::protocol {
namespace {

using testing::at;
using testing::in_object;
using testing::sym;

// Sections without content still appear: lists as [] and single values as null, so a reader can
// index each key without testing for it. Only symbol, period and price_scale are set here; the
// rest shows what a freshly constructed ChartPayload holds.
TEST(PayloadChartTest, AnEmptyChartWritesEveryKeyWithEmptyListsAndNulls) {
  ChartPayload chart;
  chart.symbol = sym("510300.SH");
  chart.period = Period::min30;
  // Set away from the 100 that the next test gets without assigning it, so the text proves that
  // the field itself is written.
  chart.price_scale = 1000;
  EXPECT_EQ(base::to_json(chart),
            R"({"symbol":{"exchange":"SH","code":"510300"},"period":"30m","price_scale":1000,"quote":null,)"
            R"("bars":[],"forming":null,"fractals":[],"strokes":[],"extending":null,"unfinished":null,)"
            R"("centres":[],"markers":[],"macd":[],"nest":[]})");
}

// Nothing is sorted, checked or dropped on the way out. Values without a JSON form become null,
// and the sections keep the order and content they were given.
TEST(PayloadChartTest, SectionsAreWrittenAsGivenWithFloatsNullWhereAbsentOrNotFinite) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Symbol s = sym("600000.SH");
  ChartPayload chart;
  chart.symbol = s;
  chart.period = Period::day;
  // The positional values run open, close, high, low, volume, amount, with close ahead of high. In
  // the first bar 1010 is therefore the close and 1020 the high; swapping them compiles without
  // complaint and shows up only in the expected text.
  chart.bars = {RawBar{s, Period::day, at(2024, 3, 1, 15, 0, 0), 1000, 1010, 1020, 990, 5000, 505000},
                RawBar{s, Period::day, at(2024, 3, 4, 15, 0, 0), 1010, 1005, 1015, 1001, 4000, 402000}};
  // The amount is absent here, which must give "amount_cents":null and not 0, since 0 would read
  // as a known amount.
  chart.forming = RawBar{s, Period::day, at(2024, 3, 5, 15, 0, 0), 1005, 1007, 1009, 1003, 100, std::nullopt};
  const PricePoint low{at(2024, 3, 1, 15, 0, 0), 990};
  const PricePoint high{at(2024, 3, 4, 15, 0, 0), 1015};
  chart.fractals = {{low, FractalKind::bottom}, {high, FractalKind::top}};
  // The second stroke runs from the high back to the earlier low, so its end lies before its start
  // in time. The expected text keeps that direction, which shows that the writer does not reorder
  // the two points.
  chart.strokes = {Stroke{low, high}, Stroke{high, low}};
  chart.unfinished = Stroke{high, PricePoint{at(2024, 3, 5, 15, 0, 0), 1003}};
  // After the two times the values go out as zd, zg, dd, gg: 995, 1010, 990, 1015. All four
  // differ, so a swapped pair of keys would fail the comparison.
  chart.centres = {ChartCentre{at(2024, 3, 1, 15, 0, 0), at(2024, 3, 4, 15, 0, 0), 995, 1010, 990, 1015}};
  chart.markers = {ChartMarker{low, SignalKind::l2b}, ChartMarker{high, SignalKind::s3}};
  // Three kinds of missing number are covered: NaN, an infinity and an empty optional. JSON has no
  // spelling for the first two, so each must come out as null. The finite values beside them show
  // that one missing figure leaves the others in its point alone.
  chart.macd = {ChartMacdPoint{at(2024, 3, 1, 15, 0, 0), kNaN, kNaN, kNaN},
                ChartMacdPoint{at(2024, 3, 4, 15, 0, 0), 0.5, kNaN, -kInf},
                ChartMacdPoint{at(2024, 3, 5, 15, 0, 0), -0.125, 1e-7, std::nullopt}};
  // An absent period becomes null while an empty summary stays "", so the two remain distinct for
  // a reader. The second point also puts NaN in the ratio, which has to follow the same null rule
  // as the MACD values.
  chart.nest = {NestPoint{at(2024, 3, 4, 15, 0, 0), Period::week, NestState::up, NestState::buy_signal, Period::min30,
                          NestState::consolidate, 0.75, "周线上行，日线买点"},
                NestPoint{at(2024, 3, 5, 15, 0, 0), std::nullopt, NestState::unavailable, NestState::down,
                          std::nullopt, NestState::sell_signal, kNaN, ""}};
  // The expected text writes 1e-7 as 1E-7. Both are valid JSON for the same number, so a plain
  // text comparison would tie this test to one spelling of a double.
  EXPECT_SAME_JSON(
      base::to_json(chart),
      R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","price_scale":100,"quote":null,"bars":[)"
      R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","dt":"2024-03-01T15:00:00","open_scaled":1000,)"
      R"("close_scaled":1010,"high_scaled":1020,"low_scaled":990,"volume_shares":5000,"amount_cents":505000},)"
      R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d","dt":"2024-03-04T15:00:00","open_scaled":1010,)"
      R"("close_scaled":1005,"high_scaled":1015,"low_scaled":1001,"volume_shares":4000,"amount_cents":402000}],)"
      R"("forming":{"symbol":{"exchange":"SH","code":"600000"},"period":"1d","dt":"2024-03-05T15:00:00",)"
      R"("open_scaled":1005,"close_scaled":1007,"high_scaled":1009,"low_scaled":1003,"volume_shares":100,)"
      R"("amount_cents":null},)"
      R"("fractals":[{"point":{"at":"2024-03-01T15:00:00","price_scaled":990},"kind":"bottom"},)"
      R"({"point":{"at":"2024-03-04T15:00:00","price_scaled":1015},"kind":"top"}],)"
      R"("strokes":[{"start":{"at":"2024-03-01T15:00:00","price_scaled":990},)"
      R"("end":{"at":"2024-03-04T15:00:00","price_scaled":1015}},)"
      R"({"start":{"at":"2024-03-04T15:00:00","price_scaled":1015},)"
      R"("end":{"at":"2024-03-01T15:00:00","price_scaled":990}}],"extending":null,)"
      R"("unfinished":{"start":{"at":"2024-03-04T15:00:00","price_scaled":1015},)"
      R"("end":{"at":"2024-03-05T15:00:00","price_scaled":1003}},)"
      R"("centres":[{"start_at":"2024-03-01T15:00:00","end_at":"2024-03-04T15:00:00","zd_scaled":995,)"
      R"("zg_scaled":1010,"dd_scaled":990,"gg_scaled":1015}],)"
      R"("markers":[{"point":{"at":"2024-03-01T15:00:00","price_scaled":990},"kind":"L2B"},)"
      R"({"point":{"at":"2024-03-04T15:00:00","price_scaled":1015},"kind":"3S"}],)"
      R"("macd":[{"at":"2024-03-01T15:00:00","dif":null,"dea":null,"hist":null},)"
      R"({"at":"2024-03-04T15:00:00","dif":0.5,"dea":null,"hist":null},)"
      R"({"at":"2024-03-05T15:00:00","dif":-0.125,"dea":1E-7,"hist":null}],)"
      R"("nest":[{"at":"2024-03-04T15:00:00","upper_period":"1w","upper_state":"up","current_state":"buy_signal",)"
      R"("lower_period":"30m","lower_state":"consolidate","divergence_ratio":0.75,"summary":"周线上行，日线买点"},)"
      R"({"at":"2024-03-05T15:00:00","upper_period":null,"upper_state":"unavailable","current_state":"down",)"
      R"("lower_period":null,"lower_state":"sell_signal","divergence_ratio":null,"summary":""}]})");
}

// Some writers take their key from the caller, such as "point", "extending" and "upper_state",
// while the list writers and the signal kind bring a fixed one. Calling them in one object shows
// both sorts, and that the commas between them come out right.
TEST(PayloadChartTest, EntryWritersTakeTheirKeys) {
  // A quarter of a second, 250'000'000 ns, is written as ".250", and the price is below zero to
  // show that the sign survives.
  const PricePoint p{at(2024, 3, 1, 9, 30, 0, 250'000'000), -12};
  EXPECT_EQ(in_object([&](base::JsonWriter& w) {
              serialize_point_field(w, "point", p);
              // One point serves as both ends, as a stroke of no length is written like any other.
              serialize_opt_stroke_field(w, "extending", Stroke{p, p});
              serialize_opt_stroke_field(w, "unfinished", std::nullopt);
              serialize_strokes_field(w, {});
              serialize_centres_field(w, {});
              serialize_markers_field(w, {});
              serialize_macd_field(w, {});
              serialize_nest_field(w, {});
              serialize_nest_state_field(w, "upper_state", NestState::buy_signal);
              serialize_signal_kind_field(w, SignalKind::b1);
            }),
            R"({"point":{"at":"2024-03-01T09:30:00.250","price_scaled":-12},)"
            R"("extending":{"start":{"at":"2024-03-01T09:30:00.250","price_scaled":-12},)"
            R"("end":{"at":"2024-03-01T09:30:00.250","price_scaled":-12}},"unfinished":null,)"
            R"("strokes":[],"centres":[],"markers":[],"macd":[],"nest":[],"upper_state":"buy_signal","kind":"1B"})");
  // Without a field name the stroke is the root value of its own document, so the writer is used
  // directly here and not through in_object.
  std::string out;
  base::JsonWriter w(out);
  serialize_stroke(w, Stroke{p, p});
  EXPECT_EQ(out, R"({"start":{"at":"2024-03-01T09:30:00.250","price_scaled":-12},)"
                 R"("end":{"at":"2024-03-01T09:30:00.250","price_scaled":-12}})");
}

// The bars, MACD points and nest points share date-time, symbol and summary texts; each list must still
// read as its records written one by one, whichever entries match their neighbours or the bars.
TEST(PayloadChartTest, ListsReadAsTheirRecordsWrittenOneByOne) {
  // The chart built in the loop below uses s; bars of the other symbol must still carry their own
  // symbol text, not the chart's.
  const Symbol s = sym("600000.SH");
  const Symbol other = sym("000001.SZ");
  // The three lists are independent, so a case can give them different lengths and unrelated
  // date-times.
  struct Case {
    const char* name;
    std::vector<RawBar> bars;
    std::vector<ChartMacdPoint> macd;
    std::vector<NestPoint> nest;
  };
  const base::DateTime t0 = at(2024, 3, 1, 15, 0, 0);
  const base::DateTime t1 = at(2024, 3, 4, 15, 0, 0);
  // The half second makes this text longer than the other two: "2024-03-05T09:35:00.500" has 23
  // characters where t0 and t1 give 19. Code that reuses a date-time text of assumed length would
  // go wrong here.
  const base::DateTime t2 = at(2024, 3, 5, 9, 35, 0, 500'000'000);
  // Prices and volume are fixed, leaving the symbol, period, time and amount as what can tell two
  // bars apart.
  const auto bar = [](const Symbol& of, Period p, base::DateTime t, std::optional<int64_t> amount) {
    return RawBar{of, p, t, 1000, 1010, 1020, 990, 5000, amount};
  };
  const auto nest = [](base::DateTime t, std::string summary) {
    return NestPoint{t, Period::week, NestState::up, NestState::consolidate, Period::min30, NestState::down,
                     std::nullopt, std::move(summary)};
  };
  // Runs of points alike but for their date-times, broken by one field at a time (a signed zero too).
  const auto varied = [&] {
    std::vector<NestPoint> out;
    // Each call appends two points, at t0 and t1, carrying the same edit. Every variation is thus
    // a run of two that differ only in time, followed by a change; eleven calls give 22 points.
    const auto push = [&](auto edit) {
      for (const base::DateTime t : {t0, t1}) {
        NestPoint p = nest(t, "same");
        edit(p);
        out.push_back(std::move(p));
      }
    };
    push([](NestPoint&) {});
    push([](NestPoint& p) { p.upper_period = std::nullopt; });
    push([](NestPoint& p) { p.upper_state = NestState::down; });
    push([](NestPoint& p) { p.current_state = NestState::sell_signal; });
    push([](NestPoint& p) { p.lower_period = Period::min5; });
    push([](NestPoint& p) { p.lower_state = NestState::up; });
    push([](NestPoint& p) { p.divergence_ratio = 0.0; });
    // 0.0 == -0.0 is true in C++, yet the two can have different texts. A writer that reuses the
    // previous point's text after comparing ratios with == would lose the sign here.
    push([](NestPoint& p) { p.divergence_ratio = -0.0; });
    push([](NestPoint& p) { p.divergence_ratio = 0.5; });
    push([](NestPoint& p) { p.summary = "other"; });
    // Returns to the unedited point after the changes, so a text kept from the very first run must
    // not be mixed with that of the last one.
    push([](NestPoint&) {});
    return out;
  };
  // Each case bends one assumption a shared text could rest on. In the fourth, for example, the
  // MACD times run t1, t0, t2 against bars at t0, t1: the first two sit at the wrong index and the
  // third lies past the last bar.
  const std::vector<Case> cases = {
      {"points alike but for one field", {bar(s, Period::day, t0, 1), bar(s, Period::day, t1, 2)}, {}, varied()},
      {"aligned lists, one summary run",
       {bar(s, Period::day, t0, 10), bar(s, Period::day, t1, std::nullopt)},
       {{t0, 0.5, 0.25, std::nullopt}, {t1, 1.0, 2.0, 3.0}},
       {nest(t0, "1w 向上离开"), nest(t1, "1w 向上离开")}},
      {"bars of another symbol and period among the chart's own",
       {bar(other, Period::day, t0, 1), bar(s, Period::min5, t1, 2), bar(s, Period::day, t2, 3)},
       {{t0, 1.0, 1.0, 1.0}, {t1, 2.0, 2.0, 2.0}, {t2, 3.0, 3.0, 3.0}},
       {nest(t0, "a"), nest(t1, "a"), nest(t2, "a")}},
      {"points off the bars' date-times, longer and shorter lists than the bars",
       {bar(s, Period::day, t0, 1), bar(s, Period::day, t1, 2)},
       {{t1, 1.0, 1.0, 1.0}, {t0, 2.0, 2.0, 2.0}, {t2, 3.0, 3.0, 3.0}},
       {nest(t2, "x")}},
      {"summaries that change, return and need escaping",
       {bar(s, Period::day, t0, 1), bar(s, Period::day, t1, 2), bar(s, Period::day, t2, 3)},
       {},
       {nest(t0, "say \"hi\"\n"), nest(t1, "say \"hi\"\n"), nest(t2, "other"), nest(t2, "say \"hi\"\n"),
        nest(t2, "")}},
      {"no bars", {}, {{t0, 1.0, 1.0, 1.0}}, {nest(t0, "1d 运行中")}},
  };
  for (const Case& c : cases) {
    // Adds the case name to failure messages, since the checks below are the same two lines for
    // every case.
    SCOPED_TRACE(c.name);
    ChartPayload chart;
    chart.symbol = s;
    chart.period = Period::day;
    chart.bars = c.bars;
    chart.macd = c.macd;
    chart.nest = c.nest;
    const std::string json = base::to_json(chart);
    // The list written alone is the reference. Searching for it together with the key before and
    // the key after pins both ends, so extra entries at the tail cannot pass as a matching prefix.
    EXPECT_NE(json.find(R"("bars":)" + base::to_json(chart.bars) + R"(,"forming":)"), std::string::npos) << json;
    // The closing brace takes the place of a next key, as nest is the last section of the chart.
    EXPECT_NE(json.find(R"("macd":)" + base::to_json(chart.macd) + R"(,"nest":)" + base::to_json(chart.nest) + "}"),
              std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace strovant::protocol
