#include "chan/nest_alerts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "chan/chain_signals.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_chain.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::SignalKind;
using testing::day;
using testing::dt;
using testing::raw_bar;
using testing::sym;

NestSignal signal_of(Period level, SignalKind kind, std::string key, std::optional<int64_t> anchor) {
  return NestSignal{.anchor_price_scaled = anchor, .key = std::move(key), .at = dt(2025, 3, 5, 10, 0), .kind = kind,
                    .level = level};
}

TEST(SignalLabel, LevelKindAndAnchor) {
  struct Case {
    NestSignal signal;
    uint64_t scale;
    std::string label;
  };
  const Case cases[] = {
      {signal_of(Period::min30, SignalKind::b1, "k", 1234), 100, "30m 一买确认 · 防守 12.34"},
      {signal_of(Period::min5, SignalKind::s2, "k", std::nullopt), 100, "5m 二卖"},
      {signal_of(Period::day, SignalKind::s3, "k", 12345), 1000, "1d 三卖 · 失效高点 12.345"},
      {signal_of(Period::min5, SignalKind::l2b, "k", -5), 100, "5m 类二买确认 · 防守 -0.05"},
  };
  for (const Case& c : cases) EXPECT_EQ(signal_label(c.signal.level, c.signal, c.scale), c.label);
}

TEST(SignalDisplayKey, AThirdBuyKeyIsShownWithTheDateAndItsFirstPart) {
  const std::string key = "nest:3b:5m:2024-03-01T10:00:00|2024-03-04T10:30:00|2024-03-05T11:00:00";
  EXPECT_EQ(signal_display_key(signal_of(Period::min5, SignalKind::b3, key, 1), day(2024, 3, 5)),
            "2024-03-05/nest:3b:5m:2024-03-01T10:00:00");
  EXPECT_EQ(signal_display_key(signal_of(Period::min30, SignalKind::b1, "nest:1b:30m:2024-03-05 10:00:00", 1),
                               day(2024, 3, 5)),
            "nest:1b:30m:2024-03-05 10:00:00");
  // A key with "|" of another kind, and a 3B key without one, stay as they are.
  EXPECT_EQ(signal_display_key(signal_of(Period::min5, SignalKind::b2, "a|b|c", 1), day(2024, 3, 5)), "a|b|c");
  EXPECT_EQ(signal_display_key(signal_of(Period::min5, SignalKind::b3, "abc", 1), day(2024, 3, 5)), "abc");
}

TEST(PushNestSignal, OnePerLevelSideAndKey) {
  NestSignalRun run(sym(Exchange::SH, "510300"));  // a fund: scale 1000
  push_nest_signal(run, Period::min30, SignalKind::b3, "k", dt(2025, 3, 5, 10, 0), 1.2345);
  push_nest_signal(run, Period::min30, SignalKind::b3, "k", dt(2025, 3, 5, 11, 0), 9);  // the same third buy
  push_nest_signal(run, Period::min30, SignalKind::b1, "k", dt(2025, 3, 5, 11, 0), 9);  // a buy with the same key
  push_nest_signal(run, Period::min30, SignalKind::s1, "k", dt(2025, 3, 5, 11, 0), 9);  // a sell with the same key
  push_nest_signal(run, Period::min5, SignalKind::b3, "k", dt(2025, 3, 5, 11, 0), 9);   // another level
  push_nest_signal(run, Period::min5, SignalKind::b2, "n", dt(2025, 3, 5, 11, 0),
                   std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(run.signals.size(), 4u);
  EXPECT_EQ(run.signals[0].anchor_price_scaled, 1235);  // half away from zero
  EXPECT_EQ(run.signals[0].at, dt(2025, 3, 5, 10, 0));
  EXPECT_EQ(run.signals[1].kind, SignalKind::s1);
  EXPECT_EQ(run.signals[2].level, Period::min5);
  EXPECT_EQ(run.signals[3].anchor_price_scaled, 0);
}

market::LevelBars minute_bars(const protocol::Symbol& s, const aldergrim::testing::LevelChain& chain) {
  market::LevelBars out;
  const Period levels[] = {Period::min30, Period::min5, Period::min1};
  for (std::size_t i = 0; i < 3; ++i) {
    for (const aldergrim::AnalysisBar& b : chain.levels[i]) {
      out.of(levels[i]).push_back(raw_bar(s, levels[i], b.dt, std::llround(b.high * 100), std::llround(b.low * 100),
                                          std::llround(b.close * 100)));
    }
  }
  return out;
}

TEST(DetectNestSignals, AFirstBuyOnOneCentreIsNotReported) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const aldergrim::testing::LevelChain chain = aldergrim::testing::zigzag_chain(
      {38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5}, {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4});
  const market::LevelBars bars = minute_bars(s, chain);
  const base::DateTime since = chain.levels[2].front().dt;

  // The engine replay reaches a fully confirmed first buy, but on a single falling centre.
  const auto triple = minute_level_triple(s, bars);
  const aldergrim::SignalSet replay = aldergrim::detect_level_signals(triple, since);
  ASSERT_TRUE(replay.events);
  const bool confirmed_on_one_centre =
      std::ranges::any_of(*replay.events, [](const aldergrim::SignalEvent& e) {
        const auto* first = std::get_if<aldergrim::FirstBuySignal>(&e.payload);
        return first != nullptr && first->state == 4 && first->descending_centres == 1;
      });
  ASSERT_TRUE(confirmed_on_one_centre);

  const std::vector<NestSignal> found = detect_nest_signals(s, bars, since);
  EXPECT_TRUE(std::ranges::none_of(found, [](const NestSignal& n) { return n.kind == SignalKind::b1; }));
  EXPECT_TRUE(std::ranges::is_sorted(found, {}, &NestSignal::at));
  for (const NestSignal& n : found) EXPECT_GE(n.at, since) << n.key;

  // Nothing is first seen after the last bar, and a symbol without bars has nothing.
  EXPECT_TRUE(detect_nest_signals(s, bars, chain.levels[2].back().dt.add_seconds(60).value()).empty());
  EXPECT_TRUE(detect_nest_signals(s, market::LevelBars{}, since).empty());
}

TEST(DetectNestSignals, StageEventsFirstSeenSinceTheInstant) {
  // A second buy standing from the last bar on (centre core [12, 14], departure 14 -> 8, rebound 8 -> 11,
  // pullback 11 -> 9), on the 5m level.
  std::vector<std::size_t> legs(9, 10);
  legs[0] = 150;
  const aldergrim::testing::Series series =
      aldergrim::testing::zigzag({40, 20, 25, 10, 15, 12, 14, 8, 11, 9}, legs);
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  market::LevelBars bars;
  for (const aldergrim::AnalysisBar& b : series.bars) {
    bars.of(Period::min5).push_back(raw_bar(s, Period::min5, b.dt, std::llround(b.high * 100),
                                            std::llround(b.low * 100), std::llround(b.close * 100)));
  }
  const base::DateTime appeared = series.bars.back().dt;
  const auto& strokes = series.strokes;
  const std::size_t last = strokes.size() - 1;
  // Centre from the start of stroke 3; the departure is stroke 6, the pullback the last stroke.
  const std::string key = strokes[3].start.dt.to_iso_seconds() + "|" + strokes[6].end.dt.to_iso_seconds() + "|" +
                          strokes[last].end.dt.to_iso_seconds();

  const std::vector<NestSignal> found = detect_nest_signals(s, bars, appeared);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (NestSignal{.anchor_price_scaled = 900, .key = key, .at = appeared, .kind = SignalKind::b2,
                                  .level = Period::min5}));
  // Seen before the instant: not reported; every bar before it: the level is skipped.
  EXPECT_TRUE(detect_nest_signals(s, bars, appeared.add_seconds(1).value()).empty());
}

}  // namespace
}  // namespace strovant::chan
