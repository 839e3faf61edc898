#include "aldergrim/stage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::zigzag;

// The first leg is long, so that the strokes after it lie past the MACD warm-up.
std::vector<std::size_t> legs(std::size_t turns, std::size_t first = 150, std::size_t rest = 10) {
  std::vector<std::size_t> out(turns - 1, rest);
  out[0] = first;
  return out;
}

Analyzer analyze(const std::vector<AnalysisBar>& bars) {
  Analyzer a;
  for (const AnalysisBar& b : bars) a.push_bar(b);
  return a;
}

// Down from 40 into a falling entry (stroke 2), a centre of strokes 3-5 with the core [12, 14], a
// departure down to the first-buy low 8 (stroke 6) that falls less hard than the entry, a rebound (7) and
// a pullback (8) that holds above 8.
const std::vector<double> kSecondBuy = {40, 20, 25, 10, 15, 12, 14, 8, 11, 9};
// The same start; the rebound climbs back into the centre, the pullback closes it above zg and starts a
// new centre of strokes 8-11 with the core [15.5, 16]; stroke 12 pulls back above zd.
const std::vector<double> kQuasiSecondBuy = {40, 20, 25, 10, 15, 12, 14, 8, 16, 15, 17, 15.5, 16.5, 15.8};
// A centre of strokes 1-5 with the core [21, 24]; stroke 5 leaves it upwards, stroke 6 pulls back above zg.
const std::vector<double> kThirdBuy = {40, 20, 25, 21, 24, 22, 30, 26};

struct Want {
  StageKind kind;
  std::size_t centre_first, centre_end;
  std::size_t entry, departure, last;
  std::optional<std::size_t> rebound, first_buy_leg;
  std::optional<std::pair<std::size_t, std::size_t>> prior_pair;
};

void expect_events(const std::vector<StageEvent>& got, const std::vector<Want>& want,
                   const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << name;
    EXPECT_EQ(got[i].centre.first, want[i].centre_first) << name;
    EXPECT_EQ(got[i].centre.end, want[i].centre_end) << name;
    EXPECT_EQ(got[i].entry, want[i].entry) << name;
    EXPECT_EQ(got[i].departure, want[i].departure) << name;
    EXPECT_EQ(got[i].last, want[i].last) << name;
    EXPECT_EQ(got[i].rebound, want[i].rebound) << name;
    EXPECT_EQ(got[i].first_buy_leg, want[i].first_buy_leg) << name;
    EXPECT_EQ(got[i].prior_pair, want[i].prior_pair) << name;
  }
}

TEST(DetectStagesTest, EventsOnCraftedSeries) {
  using enum StageKind;
  auto with_last = [](std::vector<double> turns, double last) {
    turns.back() = last;
    return turns;
  };
  auto with_extra = [](std::vector<double> turns, std::initializer_list<double> more) {
    turns.insert(turns.end(), more);
    return turns;
  };
  struct Case {
    const char* name;
    std::vector<double> turns;
    std::size_t tail;
    std::vector<Want> events;
  };
  const Case cases[] = {
      {"second buy", kSecondBuy, 1, {{SecondBuy, 3, 6, 2, 6, 8, 7, 6, std::nullopt}}},
      {"a pullback down to the first-buy low is no second buy", with_last(kSecondBuy, 8), 1, {}},
      {"fewer than three strokes", {40, 20, 25}, 1, {}},
      {"third buy", kThirdBuy, 1, {{ThirdBuy, 1, 6, 0, 5, 6, std::nullopt, std::nullopt, std::nullopt}}},
      // The last stroke counts for the centre once five merged bars follow it; the third buy stands.
      {"third buy, last stroke confirmed",
       kThirdBuy,
       3,
       {{ThirdBuy, 1, 6, 0, 5, 6, std::nullopt, std::nullopt, std::nullopt}}},
      {"a third-buy pullback down to zg", with_last(kThirdBuy, 24), 1, {}},
      {"a centre of three members never gives a third buy", {40, 20, 25, 21, 30, 26}, 1, {}},
      {"quasi-second buy", kQuasiSecondBuy, 1, {{QuasiSecondBuy, 8, 12, 7, 11, 12, 11, 6, std::pair{7, 8}}}},
      {"a quasi-second buy needs its pullback above zd", with_last(kQuasiSecondBuy, 15.4), 1, {}},
      {"a quasi-second buy needs the centre's first member five strokes back",
       with_extra(kQuasiSecondBuy, {16.6, 15.9}),
       1,
       {}},
  };
  for (const Case& c : cases) {
    testing::SeriesOptions options;
    options.tail = c.tail;
    const testing::Series s = zigzag(c.turns, legs(c.turns.size()), options);
    const Analyzer a = analyze(s.bars);
    ASSERT_EQ(a.strokes().size(), s.strokes.size()) << c.name;
    expect_events(detect_stages(a), c.events, c.name);
  }
}

// The power test on the second buy, with the histogram written by hand: the entry's and the departure's
// negative areas decide alone.
TEST(DetectStagesTest, SecondBuyNeedsAWeakerDepartureThanEntry) {
  const testing::Series s = zigzag(kSecondBuy, legs(kSecondBuy.size()));
  const Analyzer a = analyze(s.bars);
  ASSERT_EQ(a.strokes().size(), 9u);
  const std::span<const AnalysisBar> bars = a.bars();
  const BarListFacts facts(bars);

  auto span_of = [&](std::size_t stroke) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (a.strokes()[stroke].start.dt < bars[i].dt && bars[i].dt <= a.strokes()[stroke].end.dt)
        out.push_back(i);
    }
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double entry_hist;      // on every bar of the entry (stroke 2)
    double departure_hist;  // on every bar of the departure (stroke 6)
    bool event;
  };
  const Case cases[] = {
      {"weaker departure", -1.0, -0.5, true},    {"departure without a negative histogram", -1.0, 0.25, true},
      {"equal powers", -1.0, -1.0, false},       {"stronger departure", -0.5, -1.0, false},
      {"entry power of zero", 0.5, -0.5, false}, {"no reading for the entry", nan, -0.5, false},
  };
  for (const Case& c : cases) {
    const std::size_t n = bars.size();
    MacdSeries macd{std::vector<double>(n, 0.1), std::vector<double>(n, 0.1), std::vector<double>(n, 0.0)};
    for (std::size_t i : span_of(2)) macd.hist[i] = c.entry_hist;
    for (std::size_t i : span_of(6)) macd.hist[i] = c.departure_hist;
    const std::vector<StageEvent> events = detect_stages(a, macd, facts);
    EXPECT_EQ(!events.empty() && events[0].kind == StageKind::SecondBuy, c.event) << c.name;
  }
}

TEST(DetectStagesTest, ConfirmedStrokesFollowThePendingWindow) {
  struct Case {
    std::size_t tail;
    std::size_t pending;
    std::size_t confirmed;
  };
  // The pending window starts at the last stroke's end fractal's left bar: two bars and the tail.
  const Case cases[] = {{1, 3, 6}, {2, 4, 6}, {3, 5, 7}, {5, 7, 7}};
  for (const Case& c : cases) {
    testing::SeriesOptions options;
    options.tail = c.tail;
    const Analyzer a = analyze(zigzag(kThirdBuy, 6, options).bars);
    ASSERT_EQ(a.strokes().size(), 7u);
    EXPECT_EQ(a.pending().size(), c.pending) << c.tail;
    EXPECT_EQ(confirmed_stroke_count(a), c.confirmed) << c.tail;
  }
  EXPECT_EQ(confirmed_stroke_count(Analyzer()), 0u);
}

}  // namespace
}  // namespace aldergrim
