#include "chan/nest_alerts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "chan/chain_signals.hpp"
#include "chan_test_support.hpp"
#include "testing/multi_level.hpp"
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

// The chain's levels, parent first, stored as the bars of `periods` (as many levels as periods, from the
// finest level up when there are fewer periods than levels).
market::LevelBars chain_bars(const protocol::Symbol& s, const aldergrim::testing::LevelChain& chain,
                             std::span<const Period> periods) {
  market::LevelBars out;
  const std::size_t skip = chain.levels.size() - periods.size();
  for (std::size_t i = 0; i < periods.size(); ++i) {
    for (const aldergrim::AnalysisBar& b : chain.levels[skip + i]) {
      out.of(periods[i]).push_back(raw_bar(s, periods[i], b.dt, std::llround(b.high * 100), std::llround(b.low * 100),
                                           std::llround(b.close * 100)));
    }
  }
  return out;
}

constexpr Period kMinuteChain[] = {Period::min30, Period::min5, Period::min1};
constexpr Period kDayChain[] = {Period::day, Period::min30, Period::min5};
constexpr Period kFiveMinuteChain[] = {Period::min5, Period::min1};

market::LevelBars minute_bars(const protocol::Symbol& s, const aldergrim::testing::LevelChain& chain) {
  return chain_bars(s, chain, kMinuteChain);
}

std::vector<NestSignal> with_key(const std::vector<NestSignal>& found, std::string_view key) {
  std::vector<NestSignal> out;
  for (const NestSignal& n : found) {
    if (n.key == key) out.push_back(n);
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

// The head buys of each chain, fully confirmed: a first buy below two falling centres and a third buy
// above a centre. The [30m, 5m, 1m] chain reports them on 30m (the third buy under its own key), the
// [1d, 30m, 5m] chain on 1d with its "nest:…:1d:" keys. The [5m, 1m] chain has no child level, so its
// buys stop at stage 3 and it never reports one.
TEST(DetectNestSignals, ChainHeadBuysCarryTheirChainsKeys) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const auto run = [&](const aldergrim::testing::LevelChain& chain, std::span<const Period> periods) {
    return detect_nest_signals(s, chain_bars(s, chain, periods), chain.levels.back().front().dt);
  };
  const auto prefixed = [](const std::vector<NestSignal>& found, std::string_view prefix) {
    std::vector<NestSignal> out;
    for (const NestSignal& n : found) {
      if (n.key.starts_with(prefix)) out.push_back(n);
    }
    return out;
  };

  // Two falling centres ([31, 33] and [23, 25.5]) and a weaker leave down to 18.
  const aldergrim::testing::LevelChain first = aldergrim::testing::zigzag_chain(
      {38, 40, 30, 34, 31, 33, 22, 26, 23, 25.5, 18, 19.5}, {96, 2560, 192, 192, 192, 192, 192, 192, 192, 1280, 96},
      {4, 4});
  const std::string low_at = first.turn_point(10).dt.display();  // the low of 18
  for (const auto& [periods, key, level] : {std::tuple{std::span(kMinuteChain), "nest:1b:30m:" + low_at, Period::min30},
                                            std::tuple{std::span(kDayChain), "nest:1b:1d:" + low_at, Period::day}}) {
    SCOPED_TRACE(key);
    const auto buys = prefixed(run(first, periods), "nest:1b:");
    ASSERT_EQ(buys.size(), 1u);
    EXPECT_EQ(buys[0].key, key);
    EXPECT_EQ(buys[0].level, level);
    EXPECT_EQ(buys[0].kind, SignalKind::b1);
    EXPECT_EQ(buys[0].anchor_price_scaled, 1800) << "the low of 18";
  }
  EXPECT_TRUE(prefixed(run(first, kFiveMinuteChain), "nest:1b:").empty());

  // A centre with core [16, 19] left upwards to 25 and a pullback to 20 above it.
  const aldergrim::testing::LevelChain third = aldergrim::testing::zigzag_chain(
      {12, 8, 20, 15, 19, 16, 18.5, 16.5, 25, 20, 22}, std::vector<std::size_t>(10, 96), {4, 4});
  const auto day_buys = prefixed(run(third, kDayChain), "nest:3b:");
  ASSERT_EQ(day_buys.size(), 1u);
  ASSERT_TRUE(day_buys[0].key.starts_with("nest:3b:1d:"));
  EXPECT_EQ(day_buys[0].level, Period::day);
  EXPECT_EQ(day_buys[0].kind, SignalKind::b3);
  // The same bars as the minute chain: the same third buy, under its own key.
  const std::string id = day_buys[0].key.substr(std::string_view("nest:3b:1d:").size());
  const auto minute_buys = with_key(run(third, kMinuteChain), id);
  ASSERT_EQ(minute_buys.size(), 1u);
  EXPECT_EQ(minute_buys[0].level, Period::min30);
  EXPECT_EQ(minute_buys[0].at, day_buys[0].at);
  EXPECT_TRUE(prefixed(run(third, kFiveMinuteChain), "nest:3b:").empty());
}

// The middle level's sells: the [30m, 5m, 1m] chain reports them on 5m under their own keys, the
// [1d, 30m, 5m] chain on 30m under "nest:sell:30m:"; a lower high is a 2S, otherwise a 1S.
TEST(DetectNestSignals, ChainSellsAreReportedOnTheMiddleLevel) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const auto walk = aldergrim::testing::fine_walk_bars(3000, 22, 0.004);
  const auto middle = aldergrim::testing::aggregate_bars(walk, 5);
  aldergrim::testing::LevelChain chain;
  chain.levels = {aldergrim::testing::aggregate_bars(middle, 6), middle, walk};
  const base::DateTime since = walk.front().dt;

  std::vector<NestSignal> minute_sells;
  for (const NestSignal& n : detect_nest_signals(s, chain_bars(s, chain, kMinuteChain), since)) {
    if (!protocol::is_buy(n.kind) && n.level == Period::min5) minute_sells.push_back(n);
  }
  std::vector<NestSignal> day_sells;
  for (const NestSignal& n : detect_nest_signals(s, chain_bars(s, chain, kDayChain), since)) {
    if (!protocol::is_buy(n.kind) && n.level == Period::min30) day_sells.push_back(n);
  }
  ASSERT_FALSE(minute_sells.empty());
  ASSERT_EQ(day_sells.size(), minute_sells.size()) << "the same bars: the same sells";
  std::set<SignalKind> kinds;
  for (std::size_t i = 0; i < day_sells.size(); ++i) {
    EXPECT_EQ(day_sells[i].key, "nest:sell:30m:" + minute_sells[i].key);
    EXPECT_EQ(day_sells[i].kind, minute_sells[i].kind);
    EXPECT_EQ(day_sells[i].at, minute_sells[i].at);
    EXPECT_EQ(day_sells[i].anchor_price_scaled, minute_sells[i].anchor_price_scaled);
    kinds.insert(day_sells[i].kind);
  }
  EXPECT_EQ(kinds, (std::set<SignalKind>{SignalKind::s1, SignalKind::s2}));
}

// A run that keeps the coarse part answers as a fresh run does through a table of writes, whether they
// leave the 1d, 30m and 5m bars as they were (1m bars written) or not. The day chain holds a first buy
// below two falling centres; the 1m level repeats the 5m bars.
TEST(DetectNestSignals, KeptCoarseSignalsAnswerAsAFreshRun) {
  const protocol::Symbol s = sym(Exchange::SH, "600000");
  const aldergrim::testing::LevelChain chain = aldergrim::testing::zigzag_chain(
      {38, 40, 30, 34, 31, 33, 22, 26, 23, 25.5, 18, 19.5}, {96, 2560, 192, 192, 192, 192, 192, 192, 192, 1280, 96},
      {4, 4});
  const auto as_read = [&] {
    market::LevelBars out = chain_bars(s, chain, kDayChain);
    for (protocol::RawBar b : out.of(Period::min5)) {
      b.period = Period::min1;
      out.of(Period::min1).push_back(b);
    }
    return out;
  };
  market::LevelBars bars = as_read();
  const std::vector<aldergrim::AnalysisBar>& finest = chain.levels.back();
  const std::size_t low = static_cast<std::size_t>(  // the finest bar of the low of 18
      std::ranges::find(finest, chain.turn_point(10).dt, &aldergrim::AnalysisBar::dt) - finest.begin());
  const auto moved = [](protocol::RawBar b, int64_t by) {
    b.close_scaled += by;
    b.high_scaled += by;
    b.low_scaled += by;
    return b;
  };
  const base::DateTime since = finest.front().dt;

  const struct {
    const char* name;
    std::function<void(market::LevelBars&, base::DateTime&)> write;
  } steps[] = {
      {"as read", [](market::LevelBars&, base::DateTime&) {}},
      {"a 1m bar appended",
       [&](market::LevelBars& b, base::DateTime&) {
         protocol::RawBar next = moved(b.of(Period::min1).back(), 3);
         next.dt = *next.dt.add_seconds(60);
         b.of(Period::min1).push_back(next);
       }},
      {"the last 1m bar replaced",
       [&](market::LevelBars& b, base::DateTime&) {
         b.of(Period::min1).back() = moved(b.of(Period::min1).back(), -5);
       }},
      {"an older 1m bar written",
       [&](market::LevelBars& b, base::DateTime&) {
         protocol::RawBar older = b.of(Period::min1).front();
         older.dt = *older.dt.add_seconds(-60);
         b.of(Period::min1).insert(b.of(Period::min1).begin(), older);
       }},
      {"the front 1m bars cut",
       [](market::LevelBars& b, base::DateTime&) {
         auto& m1 = b.of(Period::min1);
         m1.erase(m1.begin(), m1.begin() + 200);
       }},
      {"the 5m bar of the low rewritten lower",
       [&](market::LevelBars& b, base::DateTime&) { b.of(Period::min5)[low] = moved(b.of(Period::min5)[low], -150); }},
      {"the 5m bar of the low as read",
       [&](market::LevelBars& b, base::DateTime&) { b.of(Period::min5)[low] = as_read().of(Period::min5)[low]; }},
      {"a 30m bar rewritten",
       [&](market::LevelBars& b, base::DateTime&) {
         auto& thirty = b.of(Period::min30);
         thirty[thirty.size() - 3] = moved(thirty[thirty.size() - 3], 700);
       }},
      {"a day bar rewritten",
       [&](market::LevelBars& b, base::DateTime&) { b.of(Period::day).back() = moved(b.of(Period::day).back(), 900); }},
      {"every level as read", [&](market::LevelBars& b, base::DateTime&) { b = as_read(); }},
      {"a first new bar after the low",
       [&](market::LevelBars&, base::DateTime& at) { at = *finest[low].dt.add_seconds(1); }},
      {"the 1m bars cut before the low, and with them the 30m and 5m bars after them",
       [&](market::LevelBars& b, base::DateTime& at) {
         auto& m1 = b.of(Period::min1);
         m1.erase(m1.end() - static_cast<std::ptrdiff_t>(finest.size() - low), m1.end());
         at = since;
       }},
      {"every level as read again", [&](market::LevelBars& b, base::DateTime& at) {
         b = as_read();
         at = since;
       }},
  };
  NestCoarseSignals kept;
  base::DateTime at = since;
  std::vector<std::vector<NestSignal>> coarse_answers;  // the distinct ones
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.write(bars, at);
    const std::vector<NestSignal> fresh = detect_nest_signals(s, bars, at);
    EXPECT_EQ(detect_nest_signals(s, bars, at, kept), fresh);
    std::vector<NestSignal> coarse;  // the day chain's
    for (const NestSignal& n : fresh) {
      if (n.level == Period::day || n.key.starts_with("nest:sell:30m:")) coarse.push_back(n);
    }
    if (std::ranges::find(coarse_answers, coarse) == coarse_answers.end()) coarse_answers.push_back(coarse);
  }
  EXPECT_EQ(coarse_answers.size(), 2u) << "the writes take the day chain's first buy away and give it back";
}

}  // namespace
}  // namespace strovant::chan
