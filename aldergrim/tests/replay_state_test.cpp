#include "replay_state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

bool same_value(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

void expect_same_events(const std::vector<StageEvent>& got, const std::vector<StageEvent>& want,
                        const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const StageEvent& g = got[i];
    const StageEvent& w = want[i];
    EXPECT_EQ(g.kind, w.kind) << where;
    EXPECT_EQ(g.entry, w.entry) << where;
    EXPECT_EQ(g.departure, w.departure) << where;
    EXPECT_EQ(g.last, w.last) << where;
    EXPECT_EQ(g.rebound, w.rebound) << where;
    EXPECT_EQ(g.first_buy_leg, w.first_buy_leg) << where;
    EXPECT_EQ(g.prior_pair, w.prior_pair) << where;
    EXPECT_EQ(g.centre.state, w.centre.state) << where;
    EXPECT_EQ(g.centre.first, w.centre.first) << where;
    EXPECT_EQ(g.centre.end, w.centre.end) << where;
    EXPECT_TRUE(same_value(g.centre.zd, w.centre.zd) && same_value(g.centre.zg, w.centre.zg) &&
                same_value(g.centre.dd, w.centre.dd) && same_value(g.centre.gg, w.centre.gg))
        << where;
    EXPECT_EQ(g.centre.end_at, w.centre.end_at) << where;
  }
}

// Every push, forming bars and their replacements included, is followed by a detection from the carried
// state and one from scratch; they must agree, and so must the carried MACD with a fresh one.
TEST(ReplayStateTest, CarriedStateAnswersWhatAFreshDetectionAnswers) {
  std::size_t events = 0;
  for (uint64_t seed : {3u, 17u, 29u}) {
    const std::vector<AnalysisBar> bars = testing::random_walk_bars(1500, seed, 0.01);
    testing::SeriesRandom rng(seed);
    Analyzer analyzer;
    detail::ReplayState state(bars.size());
    for (std::size_t k = 0; k < bars.size(); ++k) {
      std::vector<AnalysisBar> pushes;
      if (rng.below(4) == 0) {
        // A bar still forming, pushed first with other prices and then replaced by the final one.
        AnalysisBar forming = bars[k];
        forming.high = forming.close + rng.uniform(0, 1);
        forming.low = forming.close - rng.uniform(0, 1);
        forming.close = rng.uniform(forming.low, forming.high);
        pushes.push_back(forming);
      }
      pushes.push_back(bars[k]);
      for (const AnalysisBar& bar : pushes) {
        state.push(analyzer, bar);
        const std::string where = "seed " + std::to_string(seed) + " bar " + std::to_string(k);
        const std::vector<StageEvent> fresh = detect_stages(analyzer);
        expect_same_events(state.detect(analyzer), fresh, where);
        events += fresh.size();
        const MacdSeries want = macd_of_closes(analyzer.bars());
        const MacdSeries& got = state.macd();
        ASSERT_EQ(got.hist.size(), want.hist.size()) << where;
        for (std::size_t i = 0; i < want.hist.size(); ++i) {
          ASSERT_TRUE(same_value(got.dif[i], want.dif[i]) && same_value(got.dea[i], want.dea[i]) &&
                      same_value(got.hist[i], want.hist[i]))
              << where << " index " << i;
        }
        ASSERT_EQ(state.facts().increasing(), BarListFacts(analyzer.bars()).increasing()) << where;
      }
    }
  }
  EXPECT_GT(events, 0u) << "the series no longer exercise any stage event";
}

}  // namespace
}  // namespace aldergrim
