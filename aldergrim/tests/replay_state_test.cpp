#include "replay_state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "centre_walk.hpp"
#include "stage_detect.hpp"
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


// The replay as it was before the analyzer told it which strokes each push edited: on every detection it
// compares every walked stroke, from the first on, with the analyzer's, and rewinds the walk to the first
// that differs. Kept here as the reference the journal-driven replay must agree with.
class FromTheFirstReplay {
 public:
  std::vector<StageEvent> detect(const Analyzer& analyzer) {
    const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
    std::size_t same = 0;
    while (same < walked_.size() && same < strokes.size() && walked_[same] == Walked(strokes[same])) ++same;
    walk_.rewind(same);
    walked_.erase(walked_.begin() + static_cast<std::ptrdiff_t>(same), walked_.end());
    for (std::size_t i = same; i < strokes.size(); ++i) walked_.emplace_back(strokes[i]);
    walk_.extend_to(strokes, strokes.size());
    return detail::detect_stages_with(analyzer, walk_, nullptr, nullptr);
  }

 private:
  // What the centre walk reads of a stroke.
  struct Walked {
    uint64_t start_price, end_price;
    DateTime start_dt, end_dt;
    Direction direction;
    explicit Walked(const AnalyzerStroke& s)
        : start_price(std::bit_cast<uint64_t>(s.start.price)),
          end_price(std::bit_cast<uint64_t>(s.end.price)),
          start_dt(s.start.dt),
          end_dt(s.end.dt),
          direction(s.direction) {}
    friend bool operator==(const Walked&, const Walked&) = default;
  };
  detail::CentreWalk walk_;
  std::vector<Walked> walked_;
};

// Bars rising strictly, each a little above the one before: no fractal, so no stroke ever.
std::vector<AnalysisBar> rising_run(std::size_t count) {
  std::vector<testing::Range> ranges;
  for (std::size_t i = 0; i < count; ++i) {
    const double mid = 10 + 0.05 * static_cast<double>(i);
    ranges.push_back({mid + 0.2, mid - 0.2});
  }
  return testing::bars_from_ranges(ranges);
}

// Legs of varying length and height swinging about a slowly drifting level: they overlap enough to build
// centres, and the drift leaves them, so stages come and go.
std::vector<AnalysisBar> saw_tooth(std::size_t legs) {
  std::vector<double> turns;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i <= legs; ++i) {
    const double drift = 8 * std::sin(static_cast<double>(i) / 9);
    const double jitter = 0.7 * static_cast<double>((i * (i % 2 == 0 ? 7 : 5)) % 4);
    turns.push_back((i % 2 == 0 ? 20 : 27) + drift + jitter);
    if (i > 0) lengths.push_back(4 + i % 5);
  }
  return testing::zigzag(turns, lengths).bars;
}

// Over series of every shape, with bars still forming replaced at random and detections skipped at random
// (so that the edits of several pushes pile up between two detections), the replay that starts at the
// lowest stroke edited answers exactly what the comparison from the first stroke answers, and what a fresh
// detection answers.
TEST(ReplayStateTest, JournalDrivenReplayAnswersTheComparisonFromTheFirstStroke) {
  struct Case {
    std::string name;
    std::vector<AnalysisBar> bars;
  };
  std::vector<Case> cases;
  for (uint64_t seed : {1u, 7u, 23u, 41u}) {
    cases.push_back({"walk " + std::to_string(seed), testing::random_walk_bars(1200, seed)});
  }
  // Rounded to a tick, highs and lows are often equal.
  for (uint64_t seed : {5u, 11u}) {
    cases.push_back({"ticked walk " + std::to_string(seed), testing::random_walk_bars(1200, seed, 0.05)});
  }
  cases.push_back({"inclusion runs", testing::inclusion_run_bars(1200, 40, 13)});
  cases.push_back({"rising", rising_run(400)});
  cases.push_back({"saw-tooth", saw_tooth(120)});

  std::size_t events = 0;
  for (const Case& c : cases) {
    testing::SeriesRandom rng(c.bars.size() + c.name.size());
    Analyzer analyzer;
    detail::ReplayState state(c.bars.size());
    FromTheFirstReplay reference;
    for (std::size_t k = 0; k < c.bars.size(); ++k) {
      std::vector<AnalysisBar> pushes;
      for (std::size_t forming = rng.below(3) == 0 ? 1 + rng.below(2) : 0; forming > 0; --forming) {
        AnalysisBar bar = c.bars[k];
        bar.high = bar.close + rng.uniform(0, 1.5);
        bar.low = bar.close - rng.uniform(0, 1.5);
        bar.close = rng.uniform(bar.low, bar.high);
        pushes.push_back(bar);
      }
      pushes.push_back(c.bars[k]);
      for (const AnalysisBar& bar : pushes) {
        state.push(analyzer, bar);
        if (rng.below(3) == 0) continue;
        const std::string where = c.name + " bar " + std::to_string(k);
        const std::vector<StageEvent> want = reference.detect(analyzer);
        expect_same_events(state.detect(analyzer), want, where);
        if (k % 97 == 0) expect_same_events(want, detect_stages(analyzer), where + " (fresh)");
        events += want.size();
      }
    }
    expect_same_events(state.detect(analyzer), reference.detect(analyzer), c.name + " at the end");
  }
  EXPECT_GT(events, 0u) << "the series no longer exercise any stage event";
}

}  // namespace
}  // namespace aldergrim
