/*
 * Runs detect_level_signals on chains of two or three levels, coarsest first, in plain mode and as
 * a replay from a start date-time. A replay's events are held against reference_events, which
 * steps the analyzers bar by bar and runs the detectors with nothing cached between steps, while
 * its final signals must equal those of plain mode. Signal sets are compared as text, and
 * without_events drops the field that only a replay fills. Further tests cover refused level
 * counts, provisional bars and an empty finest level.
 */
#include "aldergrim/signal_observe.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/multi_level.hpp"
#include "testing/signal_chain.hpp"
#include "testing/signal_text.hpp"

namespace aldergrim {
namespace {

using testing::LevelChain;
using testing::signal_set_text;
using testing::zigzag_chain;

using Levels = std::vector<std::vector<AnalysisBar>>;

// Chains that hold each kind of signal, and walks that hold many of every kind.
struct NamedChain {
  std::string name;
  Levels levels;
};

// The third-buy chain must stay first: a later test takes it as chains()[0] and relies on its
// ending in state 0.
std::vector<NamedChain> chains() {
  std::vector<NamedChain> out;
  // A third buy confirmed on the middle level, later broken out of (state 0).
  const std::vector<double> third = {12, 8, 20, 15, 19, 16, 18.5, 16.5, 25, 20, 26, 24};
  out.push_back({"third buy", zigzag_chain(third, std::vector<std::size_t>(third.size() - 1, 24), {4}).levels});
  // A first buy below a centre, three levels.
  out.push_back({"first buy", zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                           {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4})
                                  .levels});
  const std::vector<AnalysisBar> walk = testing::fine_walk_bars(6000, 5, 0.004);
  const std::vector<AnalysisBar> middle = testing::aggregate_bars(walk, 5);
  out.push_back({"walk, two levels", {testing::aggregate_bars(middle, 6), middle}});
  out.push_back({"walk, three levels", {testing::aggregate_bars(middle, 6), middle, walk}});
  return out;
}

// Works on a copy, so the caller's events stay. Even an empty event list has to go, because a
// replay holds one where plain mode holds none.
std::string without_events(SignalSet s) {
  s.events.reset();
  return signal_set_text(s);
}

// Joins id and state, so one signal has a new key for each state it reaches. The state comes last
// because the replay test reads the final character to spot a buy in state 0.
std::string event_key(const SignalEvent& e) {
  return std::visit(
      [](const auto& p) {
        if constexpr (requires { p.sell_state; }) {
          return p.id + "/" + std::to_string(p.sell_state);
        } else {
          return p.id + "/" + std::to_string(p.state);
        }
      },
      e.payload);
}

// The replay done by hand from the public steps, with a fresh cache at every step.
std::vector<std::string> reference_events(const Levels& levels, DateTime start) {
  const std::size_t n = levels.size();
  std::vector<Analyzer> analyzers(n);
  std::vector<MacdSeries> macds;
  // MACD at a bar depends only on the closes up to it, so one series over the whole level serves
  // every step.
  for (const auto& l : levels) macds.push_back(macd_of_closes(l));
  std::vector<std::size_t> cursors(n, 0);
  std::set<std::string> seen;
  std::vector<std::string> events;
  for (const AnalysisBar& bar : levels.back()) {
    advance_parent_levels(levels, n - 1, analyzers, cursors, bar.dt);
    analyzers.back().push_bar(bar);
    // Earlier bars are still pushed, since the strokes build on the full history. A state reached
    // before the start is noted at the first later step that still shows it.
    if (bar.dt < start) continue;
    DetectorCache fresh;
    const SignalSet s = run_signal_detectors(analyzers, macds, fresh);
    // A key enters seen once, so a state that goes away and returns adds nothing: states 2, 3, 2
    // of one id give two events, each dated by its first bar.
    auto note = [&](int tag, const SignalPayload& payload, const std::string& id, int state) {
      const std::string key = std::to_string(tag) + "/" + id + "/" + std::to_string(state);
      if (seen.insert(key).second) {
        events.push_back(bar.dt.to_iso() + " " + std::to_string(tag) + " " + testing::payload_text(payload));
      }
    };
    // Third buy, first buy, sell is the order of events on one bar, and the lists are compared in
    // order. Buys in state 0 are passed over; sells are noted in any state.
    if (s.third_buy && s.third_buy->state != 0) note(0, *s.third_buy, s.third_buy->id, s.third_buy->state);
    if (s.first_buy && s.first_buy->state != 0) note(1, *s.first_buy, s.first_buy->id, s.first_buy->state);
    if (s.sell) note(2, *s.sell, s.sell->id, s.sell->sell_state);
  }
  return events;
}

TEST(DetectLevelSignalsTest, TakesTwoOrThreeLevels) {
  const std::vector<AnalysisBar> bars = testing::fine_walk_bars(50, 1, 0.01);
  EXPECT_DEATH(detect_level_signals(Levels{bars}), "signals takes 2 or 3 levels");
  EXPECT_DEATH(detect_level_signals(Levels{bars, bars, bars, bars}, bars.front().dt), "signals takes 2 or 3 levels");
}

TEST(DetectLevelSignalsTest, PlainModeHasNoEventsAndALateReplayMatchesIt) {
  for (const NamedChain& c : chains()) {
    SCOPED_TRACE(c.name);
    const SignalSet plain = detect_level_signals(c.levels);
    EXPECT_FALSE(plain.events);
    // One second past the last bar puts every step before the start, so the replay's event list
    // exists but is empty.
    const DateTime after_last = *c.levels.back().back().dt.add_seconds(1);
    const SignalSet late = detect_level_signals(c.levels, after_last);
    ASSERT_TRUE(late.events);
    EXPECT_TRUE(late.events->empty());
    EXPECT_EQ(without_events(late), signal_set_text(plain));
  }
}

TEST(DetectLevelSignalsTest, ReplayDatesTheFirstAppearanceOfEachState) {
  bool saw_each_kind[3] = {false, false, false};
  for (const NamedChain& c : chains()) {
    SCOPED_TRACE(c.name);
    const std::vector<AnalysisBar>& finest = c.levels.back();
    // Replays at most the last 1500 finest bars: 6000 bars start at index 4500, while 1500 or
    // fewer start at index 0.
    const DateTime start = finest[finest.size() > 1500 ? finest.size() - 1500 : 0].dt;
    const SignalSet replay = detect_level_signals(c.levels, start);
    ASSERT_TRUE(replay.events);

    // The same events as a replay that reuses nothing between steps, and the same final signals as plain mode.
    std::vector<std::string> got;
    std::set<std::tuple<int, std::string>> keys;
    for (const SignalEvent& e : *replay.events) {
      got.push_back(e.at.to_iso() + " " + std::to_string(e.kind) + " " + testing::payload_text(e.payload));
      EXPECT_EQ(e.kind, e.payload.index());
      EXPECT_FALSE(start > e.at);
      EXPECT_TRUE(keys.emplace(e.kind, event_key(e)).second) << "repeated " << event_key(e);
      if (e.kind != 2) {
        EXPECT_NE(event_key(e).back(), '0') << "a buy in state 0";
      }
      saw_each_kind[e.kind] = true;
    }
    EXPECT_EQ(got, reference_events(c.levels, start));
    EXPECT_EQ(without_events(replay), signal_set_text(detect_level_signals(c.levels)));
  }
  EXPECT_TRUE(saw_each_kind[0] && saw_each_kind[1] && saw_each_kind[2]);
}

TEST(DetectLevelSignalsTest, ABrokenOutThirdBuyKeepsStateZeroOutOfTheEvents) {
  const NamedChain c = chains()[0];
  const SignalSet plain = detect_level_signals(c.levels);
  ASSERT_TRUE(plain.third_buy);
  EXPECT_EQ(plain.third_buy->state, 0);
  EXPECT_FALSE(plain.third_buy->middle);

  // Starting at the first finest bar takes the replay through the confirmation as well as the
  // later breakout.
  const SignalSet replay = detect_level_signals(c.levels, c.levels.back().front().dt);
  std::vector<uint8_t> states;
  for (const SignalEvent& e : *replay.events) {
    if (e.kind == 0 && std::get<ThirdBuySignal>(e.payload).id == plain.third_buy->id) {
      states.push_back(std::get<ThirdBuySignal>(e.payload).state);
    }
  }
  EXPECT_EQ(states, std::vector<uint8_t>{3});  // confirmed once, never recorded at state 0
}

TEST(DetectLevelSignalsTest, OnlyTheLastOfARunOfEqualDateTimesCounts) {
  for (const NamedChain& c : chains()) {
    SCOPED_TRACE(c.name);
    // Every fifth bar is first pushed as a provisional version with other prices.
    Levels forming = c.levels;
    for (std::vector<AnalysisBar>& level : forming) {
      std::vector<AnalysisBar> with_drafts;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (i % 5 == 0) {
          // The draft keeps the date-time of the bar pushed right after it, which must replace it
          // in the strokes and in the MACD closes alike.
          AnalysisBar draft = level[i];
          draft.high += 3;
          draft.low -= 3;
          draft.close += 1;
          with_drafts.push_back(draft);
        }
        with_drafts.push_back(level[i]);
      }
      level = std::move(with_drafts);
    }
    EXPECT_EQ(signal_set_text(detect_level_signals(forming)), signal_set_text(detect_level_signals(c.levels)));
    const DateTime start = c.levels.back()[c.levels.back().size() / 2].dt;
    EXPECT_EQ(signal_set_text(detect_level_signals(forming, start)),
              signal_set_text(detect_level_signals(c.levels, start)));
  }
}

TEST(DetectLevelSignalsTest, ALevelWithoutBarsGivesNoSignals) {
  const std::vector<AnalysisBar> walk = testing::fine_walk_bars(2000, 9, 0.004);
  const std::vector<AnalysisBar> middle = testing::aggregate_bars(walk, 5);
  // The finest level is present but empty, so this still counts as three levels and is not
  // refused.
  const Levels empty_child = {testing::aggregate_bars(middle, 6), middle, {}};
  const SignalSet plain = detect_level_signals(empty_child);
  EXPECT_FALSE(plain.third_buy);
  EXPECT_FALSE(plain.first_buy);
  // Without a lowest level a replay has no steps: the final run over the other levels, no events.
  const SignalSet replay = detect_level_signals(empty_child, walk.front().dt);
  ASSERT_TRUE(replay.events);
  EXPECT_TRUE(replay.events->empty());
  EXPECT_EQ(without_events(replay), signal_set_text(plain));
}

}  // namespace
}  // namespace aldergrim
