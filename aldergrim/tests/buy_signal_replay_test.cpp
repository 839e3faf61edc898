/*
 * Compares replays that should agree: the buy-only one with the full one, the three-level chain
 * one with both, and a chain replay that keeps state with a fresh one. Levels run from coarsest to
 * finest, and a start is found by counting back from the end of the finest level. Each pair gets
 * the same start, and its results are turned into text and compared in order.
 */
#include "aldergrim/buy_signal_replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/multi_level.hpp"
#include "testing/signal_chain.hpp"
#include "testing/signal_text.hpp"

namespace aldergrim {
namespace {

using Levels = std::vector<std::vector<AnalysisBar>>;

std::vector<std::string> texts(const std::vector<SignalEvent>& events) {
  std::vector<std::string> out;
  for (const SignalEvent& e : events) {
    out.push_back(e.at.to_iso() + " " + std::to_string(e.kind) + " " + testing::payload_text(e.payload));
  }
  return out;
}

// The full replay's events with the sells left out.
std::vector<std::string> full_replay_buys(const Levels& levels, DateTime start) {
  const SignalSet replay = detect_level_signals(levels, start);
  std::vector<SignalEvent> buys;
  for (const SignalEvent& e : *replay.events) {
    // Kind 2 is the sell; events of the other kinds pass through in their replayed order.
    if (e.kind != 2) buys.push_back(e);
  }
  return texts(buys);
}

// A fine walk, its five-bar aggregate, and the walk again with every tenth bar repeated under its
// date-time, a lower close the second time.
struct WalkLevels {
  std::vector<AnalysisBar> walk;
  std::vector<AnalysisBar> middle;
  std::vector<AnalysisBar> repeated;
};
WalkLevels walk_levels() {
  WalkLevels w;
  w.walk = testing::fine_walk_bars(6000, 9, 0.004);
  w.middle = testing::aggregate_bars(w.walk, 5);
  for (std::size_t i = 0; i < w.walk.size(); ++i) {
    w.repeated.push_back(w.walk[i]);
    // Bars 3, 13, 23 and so on get a second copy right behind them. The middle level was
    // aggregated from the walk before this, so it holds no trace of the copies.
    if (i % 10 == 3) {
      w.repeated.push_back(w.walk[i]);
      w.repeated.back().close -= 0.001;
    }
  }
  return w;
}

TEST(ReplayBuySignalsTest, GivesTheFullReplaysBuyEventsFromAnyStart) {
  const std::vector<double> third = {12, 8, 20, 15, 19, 16, 18.5, 16.5, 25, 20, 26, 24};
  const auto [walk, middle, repeated] = walk_levels();
  const struct {
    const char* name;
    Levels levels;
  } cases[] = {
      {"third buy, two levels",
       testing::zigzag_chain(third, std::vector<std::size_t>(third.size() - 1, 24), {4}).levels},
      {"first buy, three levels",
       testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5}, {96, 2560, 192, 192, 192, 192, 192, 1280, 96},
                             {4, 4})
           .levels},
      {"walk, two levels", {testing::aggregate_bars(middle, 6), middle}},
      {"walk, three levels", {testing::aggregate_bars(middle, 6), middle, walk}},
      {"walk with repeated date-times, three levels", {testing::aggregate_bars(middle, 6), middle, repeated}},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    const std::vector<AnalysisBar>& finest = c.levels.back();
    for (const std::size_t from_end : {finest.size(), std::size_t{1500}, std::size_t{240}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", from " + std::to_string(from_end) + " bars before the end");
      // The clamp keeps the unsigned subtraction from wrapping: with 1000 bars, 1500 becomes 1000
      // and the start is bar 0, while 1 gives the last bar, 999.
      const DateTime start = finest[finest.size() - std::min(from_end, finest.size())].dt;
      const std::vector<std::string> got = texts(replay_buy_signals(c.levels, start));
      EXPECT_EQ(got, full_replay_buys(c.levels, start));
      events += got.size();
    }
    // One second past the last bar leaves no bar at or after the start, so there is nothing to
    // report.
    const DateTime after_last = *finest.back().dt.add_seconds(1);
    EXPECT_TRUE(replay_buy_signals(c.levels, after_last).empty());
  }
  // Two empty lists compare equal, so at least one event has to turn up for the comparisons to
  // mean anything.
  EXPECT_GT(events, 0u);
}

// One replay of three levels answers both the chain's replay and the buy replay of its last two levels.
TEST(ReplayBuySignalsTest, AChainReplayWithTheLowerBuysGivesBothReplays) {
  const auto [walk, middle, repeated] = walk_levels();
  const struct {
    const char* name;
    Levels levels;
  } cases[] = {
      {"first buy", testing::zigzag_chain({38, 40, 30, 33, 22, 26, 23, 25.5, 18, 19.5},
                                          {96, 2560, 192, 192, 192, 192, 192, 1280, 96}, {4, 4})
                        .levels},
      {"walk", {testing::aggregate_bars(middle, 6), middle, walk}},
      {"walk with repeated date-times", {testing::aggregate_bars(middle, 6), middle, repeated}},
  };
  std::size_t lower_events = 0;
  for (const auto& c : cases) {
    const std::vector<AnalysisBar>& finest = c.levels.back();
    // Dropping the coarsest level leaves the two levels on which the chain's lower buys must match
    // replay_buy_signals.
    const Levels lower(c.levels.begin() + 1, c.levels.end());
    const std::size_t from_ends[] = {finest.size(), 1500, 240, 1, 0};
    for (const std::size_t from_end : from_ends) {
      SCOPED_TRACE(std::string(c.name) + ", from " + std::to_string(from_end) + " bars before the end");
      // A from_end of 0 would index one past the last bar, so it stands for a start one second
      // after that bar instead.
      const DateTime start = from_end == 0 ? *finest.back().dt.add_seconds(1)
                                           : finest[finest.size() - std::min(from_end, finest.size())].dt;
      const ChainReplay got = replay_chain_with_lower_buys(c.levels, start);
      EXPECT_EQ(testing::signal_set_text(got.signals), testing::signal_set_text(detect_level_signals(c.levels, start)));
      EXPECT_EQ(texts(got.lower_buys), texts(replay_buy_signals(lower, start)));
      lower_events += got.lower_buys.size();
    }
  }
  EXPECT_GT(lower_events, 0u);
  const std::vector<AnalysisBar> bars = testing::fine_walk_bars(50, 1, 0.01);
  // Two levels are enough for replay_buy_signals, yet here they end the process; gtest runs the
  // call in a child process and matches its error output.
  EXPECT_DEATH(replay_chain_with_lower_buys(Levels{bars, bars}, bars.front().dt),
               "a replay with the lower buys takes 3 levels");
}

// Replays that keep their coarser levels' readings answer as fresh ones through a table of edits to any
// level and of starts, whether the edits leave the coarser levels' bars as they were or not.
TEST(ReplayBuySignalsTest, AKeptChainReplayAnswersAsAFreshOne) {
  const std::vector<AnalysisBar> walk = testing::fine_walk_bars(6000, 9, 0.004);
  const std::vector<AnalysisBar> middle = testing::aggregate_bars(walk, 5);
  Levels levels = {testing::aggregate_bars(middle, 6), middle, walk};
  const DateTime first_start = walk[walk.size() - 1500].dt;
  DateTime start = first_start;
  const auto moved = [](AnalysisBar b, double by) {
    // The range is widened to take in the new close: a close of 10 moved by -0.3 with a low of 9.9
    // gives a close and a low of 9.7.
    b.close += by;
    b.high = std::max(b.high, b.close);
    b.low = std::min(b.low, b.close);
    return b;
  };
  const struct {
    const char* name;
    // The edits change levels and start through references, so they pile up from step to step and
    // their order matters.
    std::function<void()> edit;
  } steps[] = {
      {"as built", [] {}},
      {"the same again", [] {}},
      {"a finest bar appended",
       [&] {
         // The copy moves on by 60 seconds so that it follows the last bar in time.
         AnalysisBar next = moved(levels[2].back(), 0.05);
         next.dt = *next.dt.add_seconds(60);
         levels[2].push_back(next);
       }},
      {"the last finest bar replaced", [&] { levels[2].back() = moved(levels[2].back(), -0.3); }},
      {"an older finest bar written",
       [&] {
         AnalysisBar older = levels[2].front();
         older.dt = *older.dt.add_seconds(-60);
         levels[2].insert(levels[2].begin(), older);
       }},
      {"the front finest bars cut", [&] { levels[2].erase(levels[2].begin(), levels[2].begin() + 300); }},
      {"a later start", [&] { start = walk[walk.size() - 700].dt; }},
      {"a middle bar rewritten",
       [&] { levels[1][levels[1].size() - 60] = moved(levels[1][levels[1].size() - 60], 0.8); }},
      {"a parent bar rewritten",
       [&] { levels[0][levels[0].size() - 12] = moved(levels[0][levels[0].size() - 12], -1.5); }},
      {"the coarser levels as built",
       [&] {
         levels[0] = testing::aggregate_bars(middle, 6);
         levels[1] = middle;
       }},
      {"the first start", [&] { start = first_start; }},
  };
  // One keep serves all the steps, so readings left from an earlier step are there to be wrongly
  // reused when a level or the start changes.
  ChainReplayKeep keep;
  std::size_t events = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.edit();
    const ChainReplay fresh = replay_chain_with_lower_buys(levels, start);
    const ChainReplay kept = replay_chain_with_lower_buys(levels, start, keep);
    EXPECT_EQ(testing::signal_set_text(kept.signals), testing::signal_set_text(fresh.signals));
    EXPECT_EQ(texts(kept.lower_buys), texts(fresh.lower_buys));
    events += fresh.signals.events->size() + fresh.lower_buys.size();
  }
  EXPECT_GT(events, 0u);
}

TEST(ReplayBuySignalsTest, TakesTwoOrThreeLevels) {
  const std::vector<AnalysisBar> bars = testing::fine_walk_bars(50, 1, 0.01);
  // One level falls below the range; the tests above cover two and three.
  EXPECT_DEATH(replay_buy_signals(Levels{bars}, bars.front().dt), "a buy replay takes 2 or 3 levels");
}

}  // namespace
}  // namespace aldergrim
