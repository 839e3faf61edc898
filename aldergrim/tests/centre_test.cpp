#include "aldergrim/centre.hpp"

#include "centre_walk.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace aldergrim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

DateTime minute(int64_t i) {
  return *DateTime::from_epoch_seconds(1'704'153'600 + 60 * i);
}

// Strokes from explicit (start, end) prices; stroke k runs from minute 2k to minute 2k + 1, so a test can
// tell starts and ends apart.
std::vector<AnalyzerStroke> strokes_of(const std::vector<std::pair<double, double>>& legs) {
  std::vector<AnalyzerStroke> out;
  for (std::size_t k = 0; k < legs.size(); ++k) {
    AnalyzerStroke s;
    s.start = ExtremePoint{legs[k].first, minute(static_cast<int64_t>(2 * k))};
    s.end = ExtremePoint{legs[k].second, minute(static_cast<int64_t>(2 * k + 1))};
    s.direction = legs[k].second > legs[k].first ? Direction::Up : Direction::Down;
    out.push_back(s);
  }
  return out;
}

// Continuous strokes through consecutive turning prices, as an analyzer commits them.
std::vector<std::pair<double, double>> through(const std::vector<double>& turns) {
  std::vector<std::pair<double, double>> legs;
  for (std::size_t i = 0; i + 1 < turns.size(); ++i) legs.emplace_back(turns[i], turns[i + 1]);
  return legs;
}

struct Expected {
  CentreState state;
  std::size_t closed_by;  // checked only when Closed
  std::size_t first, end;
  double zd, zg, dd, gg;
};

TEST(BuildCentresTest, WalksTheStrokesIntoCentres) {
  using enum CentreState;
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> legs;
    std::vector<Expected> centres;
    int last_valid;  // index into `centres`, -1 for none
  };
  const Case cases[] = {
      {"three strokes give only the trailing record",
       through({10, 20, 12, 18}),
       {{Open, 0, 1, 3, 12, 18, 12, 20}},
       -1},
      {"a core of a single price", through({10, 20, 15, 25, 20}), {{Open, 0, 1, 4, 20, 20, 15, 25}}, 0},
      {"a trend without overlap moves the window on by two",
       through({10, 20, 15, 25, 22, 27, 23}),
       {{Open, 0, 3, 6, 23, 25, 22, 27}},
       0},
      {"a down stroke above the core closes and starts the next window",
       through({10, 20, 15, 19, 16, 25, 21, 24, 22}),
       {{Closed, 5, 1, 5, 16, 19, 15, 25}, {Open, 0, 5, 8, 22, 24, 21, 25}},
       1},
      {"a down stroke down to zg extends; the trailing record is skipped",
       through({10, 20, 15, 19, 16, 25, 19, 24, 22}),
       {{Closed, 7, 1, 7, 16, 19, 15, 25}, {Open, 0, 7, 8, 22, 24, 22, 24}},
       0},
      {"an up stroke below the core closes",
       through({30, 20, 25, 21, 24, 15, 18, 14}),
       {{Closed, 5, 1, 5, 21, 24, 15, 25}, {Open, 0, 5, 7, 15, 18, 14, 18}},
       0},
      {"a long run of touching strokes widens the outer range only",
       through({10, 20, 15, 19, 16, 21, 14, 22, 13}),
       {{Open, 0, 1, 8, 16, 19, 13, 22}},
       0},
      {"an up stroke wholly above the core extends but spoils the centre",
       {{10, 20}, {20, 15}, {15, 19}, {19, 16}, {21, 23}},
       {{Open, 0, 1, 5, 16, 19, 15, 23}},
       -1},
  };
  for (const Case& c : cases) {
    const std::vector<AnalyzerStroke> strokes = strokes_of(c.legs);
    const std::vector<Centre> centres = build_centres(strokes, strokes.size());
    ASSERT_EQ(centres.size(), c.centres.size()) << c.name;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const Centre& got = centres[i];
      const Expected& want = c.centres[i];
      EXPECT_EQ(got.state, want.state) << c.name << " centre " << i;
      if (want.state == Closed) {
        EXPECT_EQ(got.closed_by, want.closed_by) << c.name << " centre " << i;
      }
      EXPECT_EQ(got.first, want.first) << c.name << " centre " << i;
      EXPECT_EQ(got.end, want.end) << c.name << " centre " << i;
      EXPECT_EQ(got.zd, want.zd) << c.name << " centre " << i;
      EXPECT_EQ(got.zg, want.zg) << c.name << " centre " << i;
      EXPECT_EQ(got.dd, want.dd) << c.name << " centre " << i;
      EXPECT_EQ(got.gg, want.gg) << c.name << " centre " << i;
      EXPECT_EQ(got.start_at, strokes[want.first].start.dt) << c.name << " centre " << i;
      EXPECT_EQ(got.end_at, strokes[want.end - 1].end.dt) << c.name << " centre " << i;
    }
    const std::optional<Centre> valid = last_valid_centre(strokes, strokes.size());
    ASSERT_EQ(valid.has_value(), c.last_valid >= 0) << c.name;
    if (valid) {
      EXPECT_EQ(valid->first, c.centres[static_cast<std::size_t>(c.last_valid)].first) << c.name;
      EXPECT_EQ(valid->end, c.centres[static_cast<std::size_t>(c.last_valid)].end) << c.name;
    }
  }
}

TEST(BuildCentresTest, CountLimitsTheStrokesConsidered) {
  const std::vector<AnalyzerStroke> strokes = strokes_of(through({10, 20, 15, 19, 16, 25, 21, 24, 22}));
  struct Case {
    std::size_t count;
    std::size_t centres;
    std::size_t last_end;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 2}, {5, 1, 5}, {6, 2, 6}, {7, 2, 7}, {100, 2, 8}};
  for (const Case& c : cases) {
    const std::vector<Centre> centres = build_centres(strokes, c.count);
    ASSERT_EQ(centres.size(), c.centres) << c.count;
    if (!centres.empty()) {
      EXPECT_EQ(centres.back().end, c.last_end) << c.count;
    }
  }
}

TEST(CentreCoreTest, CoreFromTheFirstThreeAndNaNPricesSkipped) {
  // The fourth member is the widest but moves only the outer range.
  const std::vector<AnalyzerStroke> strokes = strokes_of({{0.7, 0.1}, {0.1, 0.9}, {0.9, 0.3}, {0.3, 2.0}});
  const Centre c = centre_core(strokes, 0, 4);
  EXPECT_EQ(c.state, CentreState::Open);
  EXPECT_EQ(c.zg, 0.7);
  EXPECT_EQ(c.zd, 0.3);
  EXPECT_EQ(c.gg, 2.0);
  EXPECT_EQ(c.dd, 0.1);
  EXPECT_EQ(std::bit_cast<uint64_t>(c.mid), std::bit_cast<uint64_t>(0.3 + (0.7 - 0.3) * 0.5));

  const std::vector<AnalyzerStroke> with_nan = strokes_of({{12, kNaN}, {kNaN, kNaN}, {11, 14}});
  EXPECT_EQ(stroke_high(with_nan[0]), 12);
  EXPECT_EQ(stroke_low(with_nan[0]), 12);
  const Centre n = centre_core(with_nan, 0, 3);
  EXPECT_EQ(n.zg, 12);
  EXPECT_EQ(n.zd, 12);
  EXPECT_EQ(n.gg, 14);
  EXPECT_EQ(n.dd, 11);
  // A stroke with no price at all touches nothing, so a centre holding it is never valid.
  EXPECT_FALSE(stroke_touches(with_nan[1], 11, 14));
  EXPECT_FALSE(centre_is_valid(with_nan, n));
}

// A stroke's high and low, and so every core and outer range folded from them, are what fmax and fmin
// give: the larger or smaller value, a NaN giving way to the other operand. (Which zero the library gives
// for 0 and -0 depends on how it is compiled, so two zeros only have to give a zero.)
TEST(StrokeHighLowTest, SameAsTheLibraryFold) {
  const double values[] = {1.5, -2.0, 3.0, 0.0, -0.0, kNaN, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
  auto same = [](double got, double want) {
    if (std::isnan(want)) return std::isnan(got);
    if (want == 0) return got == 0;
    return std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want);
  };
  for (const double a : values) {
    for (const double b : values) {
      const AnalyzerStroke s = strokes_of({{a, b}})[0];
      EXPECT_TRUE(same(stroke_high(s), std::fmax(a, b))) << a << " " << b;
      EXPECT_TRUE(same(stroke_low(s), std::fmin(a, b))) << a << " " << b;
    }
  }
  // The folds of a centre's core and outer range go the same way.
  const Centre c = centre_core(strokes_of({{3.0, -2.0}, {-2.0, 1.5}, {1.5, kNaN}, {kNaN, -4.0}}), 0, 4);
  EXPECT_EQ(c.zg, 1.5);
  EXPECT_EQ(c.zd, 1.5);
  EXPECT_EQ(c.gg, 3.0);
  EXPECT_EQ(c.dd, -4.0);
}

TEST(StrokeTouchesTest, InsideAtEitherEndOrSpanning) {
  struct Case {
    double start, end;
    bool touches;
  };
  // The core is [10, 12].
  const Case cases[] = {{9, 10, true},    {12, 13, true},     {9, 13, true}, {10.5, 11.5, true},
                        {8, 9.99, false}, {12.01, 14, false}, {13, 12, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(stroke_touches(strokes_of({{c.start, c.end}})[0], 10, 12), c.touches)
        << c.start << "->" << c.end;
  }
}

}  // namespace
}  // namespace aldergrim

namespace aldergrim {
namespace {

// The centre list walked exactly as written: every extension recomputes the centre from its members.
std::vector<Centre> literal_centres(std::span<const AnalyzerStroke> strokes, std::size_t count) {
  auto touches_all = [&](const Centre& c) {
    for (std::size_t k = c.first; k < c.end; ++k) {
      if (!stroke_touches(strokes[k], c.zd, c.zg)) return false;
    }
    return true;
  };
  std::vector<Centre> out;
  std::size_t first = 1;
  std::optional<Centre> open;
  for (std::size_t i = 1; i < count; ++i) {
    const AnalyzerStroke& s = strokes[i];
    if (!open) {
      if (i + 1 - first == 3) {
        Centre c = centre_core(strokes, first, i + 1);
        if (c.zg < c.zd || !touches_all(c)) {
          first += 2;
        } else {
          open = c;
        }
      }
    } else if ((s.direction == Direction::Up && stroke_high(s) < open->zd) ||
               (s.direction == Direction::Down && stroke_low(s) > open->zg)) {
      open->state = CentreState::Closed;
      open->closed_by = i;
      out.push_back(*open);
      open.reset();
      first = i;
    } else {
      open = centre_core(strokes, first, i + 1);
    }
  }
  if (open) {
    out.push_back(*open);
  } else if (first < count) {
    out.push_back(centre_core(strokes, first, count));
  }
  return out;
}

void expect_same(const std::vector<Centre>& got, const std::vector<Centre>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].state, want[i].state) << where;
    EXPECT_EQ(got[i].first, want[i].first) << where;
    EXPECT_EQ(got[i].end, want[i].end) << where;
    if (want[i].state == CentreState::Closed) {
      EXPECT_EQ(got[i].closed_by, want[i].closed_by) << where;
    }
    for (auto [g, w] : {std::pair{got[i].zd, want[i].zd},
                        {got[i].zg, want[i].zg},
                        {got[i].mid, want[i].mid},
                        {got[i].dd, want[i].dd},
                        {got[i].gg, want[i].gg}}) {
      EXPECT_EQ(std::bit_cast<uint64_t>(g), std::bit_cast<uint64_t>(w)) << where;
    }
    EXPECT_EQ(got[i].start_at, want[i].start_at) << where;
    EXPECT_EQ(got[i].end_at, want[i].end_at) << where;
  }
}

// The walk's centres and last valid centre of every prefix are those of the literal walk, and so are
// those of build_centres and last_valid_centre, which walk the prefix alone.
void expect_every_prefix_literal(const detail::CentreWalk& walk, std::span<const AnalyzerStroke> strokes,
                                 const std::string& where) {
  for (std::size_t count = 0; count <= strokes.size(); ++count) {
    const std::vector<Centre> want = literal_centres(strokes, count);
    expect_same(walk.centres(strokes, count), want, where + "prefix " + std::to_string(count));
    expect_same(build_centres(strokes, count), want, where + "prefix walked alone " + std::to_string(count));
    std::optional<Centre> valid;
    for (auto it = want.rbegin(); it != want.rend() && !valid; ++it) {
      if (centre_is_valid(strokes, *it)) valid = *it;
    }
    for (const std::optional<Centre>& got : {walk.last_valid(strokes, count), last_valid_centre(strokes, count)}) {
      ASSERT_EQ(got.has_value(), valid.has_value()) << where << count;
      if (got) {
        EXPECT_EQ(got->first, valid->first) << where << count;
        EXPECT_EQ(got->end, valid->end) << where << count;
      }
    }
  }
}

std::vector<AnalyzerStroke> random_strokes(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<double> move(0.5, 6.0);
  std::uniform_int_distribution<int> gap(0, 9);
  std::vector<std::pair<double, double>> legs;
  double at = 50;
  for (std::size_t i = 0; i < n; ++i) {
    // Rising and falling legs alternate; a slight drift makes trends, and so closed centres, common. Now and
    // then a leg starts away from where the last one ended, so that a member can miss the core entirely.
    const double m = move(rng) + (i % 2 == 0 ? 0.4 : 0.0);
    const double start = gap(rng) == 0 ? at + (i % 2 == 0 ? 4.0 : -4.0) : at;
    at = start + (i % 2 == 0 ? m : -m);
    legs.emplace_back(start, at);
  }
  return strokes_of(legs);
}

TEST(CentreWalkTest, EveryPrefixAndEveryRewindMatchesTheLiteralWalk) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<AnalyzerStroke> strokes = random_strokes(rng, 60);
    detail::CentreWalk walk;
    walk.extend_to(strokes, strokes.size());
    expect_every_prefix_literal(walk, strokes, "");
    // Change the tail, rewind to the first changed stroke, walk on.
    const std::size_t k = 30 + static_cast<std::size_t>(round);
    std::vector<AnalyzerStroke> tail = random_strokes(rng, strokes.size() - k);
    for (std::size_t i = k; i < strokes.size(); ++i) {
      strokes[i] = tail[i - k];
      strokes[i].direction = i % 2 == 0 ? Direction::Up : Direction::Down;
    }
    walk.rewind(k);
    walk.extend_to(strokes, strokes.size());
    expect_same(walk.centres(strokes, strokes.size()), literal_centres(strokes, strokes.size()),
                "after rewind");
  }
}

// A walk that keeps states only from stroke `from` on answers every prefix as the literal walk does: those
// it keeps states for from them, shorter ones by a walk of their own; rewound before its first kept state,
// it starts again and walks on as a full walk.
TEST(CentreWalkTest, ATailWalkAnswersEveryPrefixAsTheLiteralWalk) {
  std::mt19937 rng(11);
  for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{52}, std::size_t{60},
                                 std::size_t{99}}) {
    const std::vector<AnalyzerStroke> strokes = random_strokes(rng, 60);
    detail::CentreWalk walk = detail::CentreWalk::tail_of(strokes, from, strokes.size());
    EXPECT_EQ(walk.walked(), strokes.size());
    expect_every_prefix_literal(walk, strokes, "tail from " + std::to_string(from) + ", ");
    walk.rewind(from / 2);
    walk.extend_to(strokes, strokes.size());
    expect_every_prefix_literal(walk, strokes, "tail from " + std::to_string(from) + " rewound, ");
  }
}

// Prices at which the larger and smaller of two values need more than one comparison (NaN, zeros of
// either sign) or stay ordinary all the same (infinities), in and around three-member windows: the walk
// gives the literal walk's centres bit for bit.
TEST(CentreWalkTest, UnusualPricesInAWindowMatchTheLiteralWalk) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> legs;
  };
  const std::vector<Case> cases = {
      {"a member with no price", {{1, 2}, {12, 10}, {kNaN, kNaN}, {11, 14}, {14, 12}, {12, 13}, {13, 11}}},
      {"a member with one price", {{1, 2}, {14, 10}, {10, kNaN}, {11, 14}, {14, 12}, {12, 13}, {13, 9}}},
      {"a NaN that would lower the core", {{1, 2}, {14, 10}, {kNaN, 13}, {10, 14}, {14, 11}, {11, 13}}},
      {"zeros of both signs", {{1, 2}, {0.0, -0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, 0.0}, {0.0, 1.0}}},
      {"a zero at a window's edge", {{1, 2}, {3, 0.0}, {-0.0, 2}, {2, -0.0}, {0.0, 3}, {3, 1}}},
      {"infinite prices", {{1, 2}, {kInf, 10}, {10, 14}, {14, -kInf}, {-kInf, 12}, {12, kInf}}},
      // Ordinary prices whose product underflows to zero, or overflows, within a window.
      {"tiny prices", {{1, 2}, {3, 1e-200}, {1e-200, 2e-200}, {2e-200, 3}, {3, 1e-200}, {1e-200, 2}}},
      {"huge prices", {{1, 2}, {3e200, 1e200}, {1e200, 2e200}, {2e200, 1e300}, {1e300, 1e200}, {1e200, 2}}},
      // The core [11, 13] opens, then members with one price (on it, beyond it) or none extend it.
      {"an open centre extended by a member with one price on its core",
       {{1, 2}, {14, 10}, {10, 13}, {13, 11}, {11, kNaN}, {12, 14}, {14, 5}}},
      {"an open centre extended by a member with one price beyond its core",
       {{1, 2}, {14, 10}, {10, 13}, {13, 11}, {kNaN, 14}, {14, 12}, {12, 9}}},
      {"an open centre extended by a member with no price",
       {{1, 2}, {14, 10}, {10, 13}, {13, 11}, {kNaN, kNaN}, {12, 14}, {14, 5}}},
      // Ordinary prices whose product overflows, or underflows to zero, extending the core [11, 13] and
      // then closing it.
      {"an open centre extended by members with huge and tiny prices",
       {{1, 2}, {14, 10}, {10, 13}, {13, 11}, {1e200, 1e300}, {1e-200, 1e-300}, {11, 14}, {1e-300, 1e-200}}},
  };
  for (const Case& c : cases) {
    const std::vector<AnalyzerStroke> strokes = strokes_of(c.legs);
    detail::CentreWalk walk;
    walk.extend_to(strokes, strokes.size());
    expect_every_prefix_literal(walk, strokes, std::string(c.name) + ", ");
  }
}

}  // namespace
}  // namespace aldergrim
