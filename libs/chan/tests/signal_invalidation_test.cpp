/*
 * Checks when a signal stops being valid, and which cause and time are reported. The tests cover a
 * price passing the signal's anchor, a stroke completing in the opposite direction, and a
 * structure event that is itself broken. Bars are built per period and passed with one signal to
 * check_signal_invalidation, whose reason text and time are then compared. Several causes can
 * apply at once, so the order between them is fixed too: the earliest in time wins, and at the
 * same bar a broken event goes before the plain price break.
 */
#include "chan/signal_invalidation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::SignalKind;
using testing::dt;
using testing::raw_bar;
using testing::sym;

const protocol::Symbol kStock = sym(Exchange::SH, "600000");

struct Bar {
  Period period;
  base::DateTime at;
  int64_t high;
  int64_t low;
  int64_t close;
};

// Bars are appended in the order given, so a case must list the bars of one period oldest first;
// bars of different periods may be mixed.
market::LevelBars level_bars(const std::vector<Bar>& list) {
  market::LevelBars out;
  for (const Bar& b : list) out.of(b.period).push_back(raw_bar(kStock, b.period, b.at, b.high, b.low, b.close));
  return out;
}

NestSignal nest_signal(SignalKind kind, base::DateTime at, std::optional<int64_t> anchor) {
  return NestSignal{.anchor_price_scaled = anchor, .key = "k", .at = at, .kind = kind, .level = Period::min30};
}

protocol::Quote quote_at(base::DateTime at, int64_t last) {
  protocol::Quote q;
  q.instrument = protocol::instrument_from_symbol(kStock, "浦发银行");
  q.exchange_at = at;
  q.last_scaled = last;
  return q;
}

TEST(SignalInvalidation, PriceBreaksOfTheAnchorEarliestFirst) {
  const auto m = [](int h, int mi, int64_t high, int64_t low, int64_t close) {
    return Bar{Period::min1, dt(2025, 3, 4, h, mi), high, low, close};
  };
  const auto h30 = [](int h, int mi, int64_t high, int64_t low, int64_t close) {
    return Bar{Period::min30, dt(2025, 3, 4, h, mi), high, low, close};
  };
  // Lies under the anchor of 1000 and after the signal, so it counts as a break. The suspended and
  // other-symbol copies each differ from it in one field, which shows that this field alone gets
  // them ignored.
  const auto quote_below = quote_at(dt(2025, 3, 4, 10, 3), 990);
  const auto quote_early = quote_at(dt(2025, 3, 4, 9, 59), 900);
  protocol::Quote suspended = quote_below;
  suspended.suspended = true;
  protocol::Quote other = quote_below;
  other.instrument = protocol::instrument_from_symbol(sym(Exchange::SZ, "000001"), "平安银行");

  struct Case {
    const char* name;
    NestSignal signal;
    std::vector<Bar> bars;
    const protocol::Quote* quote;
    std::optional<std::string> reason;
    base::DateTime at;
  };
  // Bars are labelled with their end time. The one labelled 10:01 began before a signal at
  // 10:00:30, so its low of 995 may be older than the signal and only its close, 1002, is held
  // against the anchor of 1000. The 10:02 bar lies wholly after the signal and breaks with its low
  // of 998.
  const NestSignal buy_mid_minute = nest_signal(SignalKind::b1, dt(2025, 3, 4, 10, 0, 30), 1000);
  // The bar labelled 10:00 ends just as this signal appears, so the 10:01 bar is judged by its
  // full range: a low of 995 breaks although the close is 1002. The cases using this signal
  // therefore start with a 10:00 bar.
  const NestSignal buy_on_label = nest_signal(SignalKind::b1, dt(2025, 3, 4, 10, 0), 1000);
  const Case cases[] = {
      {"the straddling minute is judged by its close", buy_mid_minute,
       {m(10, 1, 1010, 995, 1002), m(10, 2, 1010, 998, 1000)}, nullptr, "跌破买点锚点", dt(2025, 3, 4, 10, 2)},
      {"a bar labelled at the signal makes the next one whole", buy_on_label,
       {m(10, 0, 1010, 1005, 1006), m(10, 1, 1010, 995, 1002)}, nullptr, "跌破买点锚点", dt(2025, 3, 4, 10, 1)},
      {"equal to the anchor is no break", buy_on_label, {m(10, 0, 1010, 1005, 1006), m(10, 1, 1010, 1000, 1002)},
       nullptr, std::nullopt, {}},
      {"one unit below is", buy_on_label, {m(10, 0, 1010, 1005, 1006), m(10, 1, 1010, 999, 1002)}, nullptr,
       "跌破买点锚点", dt(2025, 3, 4, 10, 1)},
      {"a sell broken upwards", nest_signal(SignalKind::s3, dt(2025, 3, 4, 10, 0), 1200),
       {m(10, 0, 1195, 1190, 1190), m(10, 1, 1201, 1190, 1195)}, nullptr, "向上越过卖侧高点", dt(2025, 3, 4, 10, 1)},
      {"the minute break comes before the level break", buy_on_label,
       {m(10, 0, 1010, 1005, 1006), m(10, 5, 1010, 995, 1002), h30(10, 0, 1010, 1005, 1006),
        h30(10, 30, 1010, 990, 995)},
       nullptr, "跌破买点锚点", dt(2025, 3, 4, 10, 5)},
      {"the level list breaks alone", buy_on_label, {h30(10, 0, 1010, 1005, 1006), h30(10, 30, 1010, 990, 995)},
       nullptr, "跌破买点锚点", dt(2025, 3, 4, 10, 30)},
      {"a quote below the anchor is earlier still", buy_on_label,
       {m(10, 0, 1010, 1005, 1006), m(10, 5, 1010, 995, 1002)}, &quote_below, "跌破买点锚点", dt(2025, 3, 4, 10, 3)},
      {"a quote before the signal is ignored", buy_on_label, {m(10, 0, 1010, 1005, 1006)}, &quote_early, std::nullopt,
       {}},
      {"a suspended quote is ignored", buy_on_label, {m(10, 0, 1010, 1005, 1006)}, &suspended, std::nullopt, {}},
      {"another symbol's quote is ignored", buy_on_label, {m(10, 0, 1010, 1005, 1006)}, &other, std::nullopt, {}},
      {"no anchor, no price check", nest_signal(SignalKind::b1, dt(2025, 3, 4, 10, 0), std::nullopt),
       {m(10, 0, 1010, 1005, 1006), m(10, 1, 1010, 900, 902)}, &quote_below, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto got = check_signal_invalidation(kStock, Period::min30, c.signal, level_bars(c.bars), c.quote);
    ASSERT_EQ(got.has_value(), c.reason.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->reason, *c.reason) << c.name;
    EXPECT_EQ(got->invalidated_at, c.at) << c.name;
    EXPECT_EQ(got->signal_key, "k") << c.name;
  }
}

TEST(SignalInvalidation, AStrokeFormedAwayFromTheSignal) {
  aldergrim::testing::SeriesOptions options;
  options.start = dt(2025, 3, 4, 9, 35);
  options.step_seconds = 300;
  // Up 10 -> 20, down -> 14, up -> 26, down -> 18, up -> 30, then one bar heading back.
  const aldergrim::testing::Series s = aldergrim::testing::zigzag({10, 20, 14, 26, 18, 30}, 6, options);
  market::LevelBars bars;
  for (const aldergrim::AnalysisBar& b : s.bars) {
    // Converts to integer hundredths. A floating-point product can land just below the whole
    // number; truncating it would shift the price by one unit, enough to change a comparison with
    // the anchor.
    bars.of(Period::min5).push_back(raw_bar(kStock, Period::min5, b.dt, std::llround(b.high * 100),
                                            std::llround(b.low * 100), std::llround(b.close * 100)));
  }
  // Turn 0 is the starting price of 10, so odd turns are highs (20, 26, 30) and the even ones
  // after it lows (14, 18).
  const auto turn_at = [&](std::size_t turn) { return s.bars[s.turn_bars[turn]].dt; };
  // A stroke's end is confirmed by the bar after its turning bar.
  const auto confirmed = [&](std::size_t turn) { return s.bars[s.turn_bars[turn] + 1].dt; };

  struct Case {
    const char* name;
    SignalKind kind;
    base::DateTime at;
    std::string key;
    std::optional<int64_t> anchor;
    base::DateTime expected;
  };
  // In the third case the signal sits at turn 2, but its key ends with the time of turn 4: the up
  // stroke to 26 is passed over, and the one from 18 to 30 ends the signal at the bar after turn
  // 5. In the last case the signal comes two bars into the stroke from 14 to 26, which still
  // counts because it starts at the anchor, 1400.
  const Case cases[] = {
      {"a buy ends with the next up stroke", SignalKind::b1, turn_at(2), "nest:1b:5m:x", std::nullopt, confirmed(3)},
      {"a sell ends with the next down stroke", SignalKind::s1, turn_at(1), "k", std::nullopt, confirmed(2)},
      {"the key's last date-time decides where strokes count from", SignalKind::b3, turn_at(2),
       "a|b|" + turn_at(4).to_iso_seconds(), std::nullopt, confirmed(5)},
      {"a key tail that is no date-time falls back to the signal", SignalKind::b1, turn_at(2), "a|tail",
       std::nullopt, confirmed(3)},
      {"a stroke starting at the anchor counts though it started earlier", SignalKind::b1,
       s.bars[s.turn_bars[2] + 2].dt, "k", 1400, confirmed(3)},
  };
  for (const Case& c : cases) {
    NestSignal signal{.anchor_price_scaled = c.anchor, .key = c.key, .at = c.at, .kind = c.kind, .level = Period::min5};
    const auto got = check_signal_invalidation(kStock, Period::min5, signal, bars, nullptr);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->reason, "反向成笔，结构窗口结束") << c.name;
    EXPECT_EQ(got->invalidated_at, c.expected) << c.name;
  }

  // After the last up stroke formed nothing ends a buy.
  NestSignal late{.key = "k", .at = s.bars.back().dt, .kind = SignalKind::b1, .level = Period::min5};
  EXPECT_FALSE(check_signal_invalidation(kStock, Period::min5, late, bars, nullptr));
}

TEST(SignalInvalidation, ABrokenStageEventIsFoundBeforeThePriceBreakAtTheSameBar) {
  // A second buy: entry 25 -> 10, a centre with the core [12, 14], the departure 14 -> 8, the rebound
  // 8 -> 11 and the pullback 11 -> 9, standing at the last bar; then a bar at 9.3-9.8 and one undercutting
  // the pullback's low at 8.5.
  std::vector<std::size_t> legs(9, 10);
  legs[0] = 150;
  const aldergrim::testing::Series s = aldergrim::testing::zigzag({40, 20, 25, 10, 15, 12, 14, 8, 11, 9}, legs);
  market::LevelBars bars;
  // The close is the middle of the range in hundredths: 9.2 and 8.5 give 885.
  const auto add = [&](base::DateTime at, double high, double low) {
    bars.of(Period::min5).push_back(raw_bar(kStock, Period::min5, at, std::llround(high * 100), std::llround(low * 100),
                                            std::llround((high + low) * 50)));
  };
  for (const aldergrim::AnalysisBar& b : s.bars) add(b.dt, b.high, b.low);
  const base::DateTime appeared = s.bars.back().dt;
  const base::DateTime undercut = appeared.add_seconds(120).value();
  // This bar's low of 930 stays above both anchors used below, 900 and 901, so the next bar, with
  // a low of 850, is the first to break them.
  add(appeared.add_seconds(60).value(), 9.8, 9.3);
  add(undercut, 9.2, 8.5);

  struct Case {
    SignalKind kind;
    int64_t anchor;
    std::string reason;
  };
  // All these signals are undercut at the same bar, so the reason alone shows whether the event
  // was matched. That takes both the kind b2 and an anchor of exactly 900.
  const Case cases[] = {
      {SignalKind::b2, 900, "回试低点已跌破"},
      {SignalKind::b3, 900, "跌破买点锚点"},   // the broken event is a second buy, not a third
      {SignalKind::b2, 901, "跌破买点锚点"},   // the anchor must match the event's exactly
      {SignalKind::b1, 900, "跌破买点锚点"},
  };
  for (const Case& c : cases) {
    const NestSignal signal{.anchor_price_scaled = c.anchor, .key = "k", .at = appeared, .kind = c.kind,
                            .level = Period::min5};
    const auto got = check_signal_invalidation(kStock, Period::min5, signal, bars, nullptr);
    ASSERT_TRUE(got) << c.reason;
    EXPECT_EQ(got->reason, c.reason);
    EXPECT_EQ(got->invalidated_at, undercut);
  }
}

}  // namespace
}  // namespace strovant::chan
