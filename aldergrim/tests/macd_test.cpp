/*
 * Checks the MACD calculations down to the last bit: averages, batch series, the stream with push
 * and pop, the list builder, and the points with their histogram runs. The batch series is
 * compared with recurrences written out by hand and then serves as the reference for the stream
 * and the lists. In the series NaN stands for a value that is not published, while a point has an
 * empty value instead. Comparing bits means that results which differ only in rounding fail.
 */
#include "aldergrim/macd.hpp"

#include "macd_lists.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace aldergrim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

DateTime minute(int64_t i) {
  return *DateTime::from_epoch_seconds(1'704'153'600 + 60 * i);
}

std::vector<double> wavy_closes(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(10.0 + std::sin(static_cast<double>(i) * 0.21) * 1.7 + static_cast<double>(i % 7) * 0.013);
  }
  return out;
}

// Returns the size when no value is finite, so one comparison can express either a first index or
// nothing published.
std::size_t first_finite(const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::isfinite(v[i])) return i;
  }
  return v.size();
}

// Stricter than ==: 0.0 and -0.0 differ, a change in the last bit shows, and a NaN matches only a
// NaN with the same bit pattern.
bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(EmaSeriesTest, SeedIsThePlainMeanThenTheWeightedRecurrenceInItsOwnOrder) {
  // Values chosen so that the algebraically equal form prev + alpha * (value - prev) rounds differently:
  // the recurrence must keep prev * (1 - alpha) + value * alpha.
  const std::vector<double> values = {0.1, 0.7, 0.3, 10.37, 2.9, 5.11};
  const std::vector<double> out = ema_series(values, 3);
  ASSERT_EQ(out.size(), values.size());
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_TRUE(std::isnan(out[1]));
  const double seed = (0.1 + 0.7 + 0.3) / 3.0;
  EXPECT_TRUE(same_bits(out[2], seed));
  // The weight is 2 / (period + 1), so 0.5 for period 3.
  const double alpha = 2.0 / 4.0;
  double expect = seed;
  // Guards the fixture: if both forms gave the same bits throughout, the test would pass with
  // either and prove nothing about the order.
  bool orders_differ = false;
  for (std::size_t i = 3; i < values.size(); ++i) {
    const double other = expect + alpha * (values[i] - expect);
    expect = expect * (1.0 - alpha) + values[i] * alpha;
    orders_differ = orders_differ || !same_bits(other, expect);
    EXPECT_TRUE(same_bits(out[i], expect)) << i;
  }
  EXPECT_TRUE(orders_differ) << "the fixture no longer tells the two orders apart";

  EXPECT_EQ(first_finite(ema_series(values, 7)), values.size()) << "fewer values than the period";
  EXPECT_EQ(first_finite(ema_series(values, 0)), values.size()) << "a zero period";
  const std::vector<double> with_nan = {1, 2, kNaN, 4, 5};
  // Period 2 seeds 1.5 at index 1. The NaN then enters the running average on which each later
  // value is built, so the 4 and 5 after it cannot bring it back.
  const std::vector<double> after_nan = ema_series(with_nan, 2);
  EXPECT_EQ(after_nan[1], 1.5);
  EXPECT_TRUE(std::isnan(after_nan[2]) && std::isnan(after_nan[3]) && std::isnan(after_nan[4]));
}

TEST(MacdSeriesTest, PublishesFromTheWarmUpIndexOn) {
  EXPECT_EQ(macd_warmup_index(26), 145u);

  struct Case {
    std::size_t closes;
    std::size_t first_published;  // == closes when nothing is published
  };
  // Index 145 needs a 146th close, so 145 closes publish nothing. Beyond that, more closes do not
  // move the first published index.
  const Case cases[] = {{25, 25}, {26, 26}, {145, 145}, {146, 145}, {400, 145}};
  for (const Case& c : cases) {
    const MacdSeries m = macd_series(wavy_closes(c.closes), 12, 26, 9);
    ASSERT_EQ(m.dif.size(), c.closes);
    ASSERT_EQ(m.dea.size(), c.closes);
    ASSERT_EQ(m.hist.size(), c.closes);
    EXPECT_EQ(first_finite(m.dif), c.first_published) << c.closes;
    EXPECT_EQ(first_finite(m.dea), c.first_published) << c.closes;
    EXPECT_EQ(first_finite(m.hist), c.first_published) << c.closes;
    for (std::size_t i = c.first_published; i < c.closes; ++i) {
      ASSERT_TRUE(std::isfinite(m.hist[i])) << i;
      EXPECT_TRUE(same_bits(m.hist[i], m.dif[i] - m.dea[i])) << "no factor of two, at " << i;
    }
  }
  // With exactly 26 closes both averages already have their seed.
  EXPECT_TRUE(std::isfinite(ema_series(wavy_closes(26), 26)[25]));

  // Zero periods, or a fast period above the slow one, give a series of full length without a
  // finite value. 300 closes are well past the warm-up, so only the periods can be the cause.
  const std::tuple<int, int, int> unusable[] = {{0, 26, 9}, {12, 0, 9}, {12, 26, 0}, {30, 26, 9}};
  for (auto [fast, slow, signal] : unusable) {
    const MacdSeries m = macd_series(wavy_closes(300), fast, slow, signal);
    EXPECT_EQ(first_finite(m.dif), 300u) << fast << "/" << slow << "/" << signal;
  }
}

TEST(MacdSeriesTest, FollowsTheRecurrencesBitForBit) {
  // Small periods keep the expected values short to write out: fast 2 over closes from index 1, slow 3,
  // signal 2 over DIF from its first finite value; the warm-up for 3 publishes from index 16.
  const std::vector<double> closes = wavy_closes(24);
  const MacdSeries m = macd_series(closes, 2, 3, 2);
  const double fa = 2.0 / 3.0, sa = 2.0 / 4.0, ga = 2.0 / 3.0;
  // Both seeds end at index 2: the fast one averages closes 1 and 2, the slow one closes 0 to 2.
  // Starting the fast average at close 0 would give it another history and other bits.
  double fast = (closes[1] + closes[2]) / 2.0;
  double slow = (closes[0] + closes[1] + closes[2]) / 3.0;
  // dif[0] belongs to close 2, so the value for close i is dif[i - 2].
  std::vector<double> dif = {fast - slow};
  for (std::size_t i = 3; i < closes.size(); ++i) {
    fast = fast * (1.0 - fa) + closes[i] * fa;
    slow = slow * (1.0 - sa) + closes[i] * sa;
    dif.push_back(fast - slow);
  }
  ASSERT_EQ(macd_warmup_index(3), 16u);
  double dea = 0;
  // DEA is seeded at index 3 with the mean of the first two DIF values. It must be carried through
  // the unpublished indices as well, because its value at 16 rests on all of that history.
  for (std::size_t i = 3; i < closes.size(); ++i) {
    const double d = dif[i - 2];
    dea = i == 3 ? (dif[0] + dif[1]) / 2.0 : dea * (1.0 - ga) + d * ga;
    if (i < 16) {
      EXPECT_TRUE(std::isnan(m.dif[i])) << i;
      continue;
    }
    EXPECT_TRUE(same_bits(m.dif[i], d)) << i;
    EXPECT_TRUE(same_bits(m.dea[i], dea)) << i;
    EXPECT_TRUE(same_bits(m.hist[i], d - dea)) << i;
  }
}

TEST(MacdSeriesTest, NonFiniteClosesLeaveEveryLaterValueUnpublished) {
  struct Case {
    const char* name;
    std::size_t at;
    double value;
    std::size_t first_published;  // 300 = nothing
  };
  // The slow seed covers closes 0 to 25 and the fast seed closes 14 to 25. Infinity at 20 makes
  // both averages infinite and their difference NaN, so it spoils the series as a NaN does.
  const Case cases[] = {
      {"NaN inside the slow seed", 3, kNaN, 300},
      {"infinity inside the fast seed", 20, kInf, 300},
      {"NaN after the warm-up", 200, kNaN, 145},
  };
  for (const Case& c : cases) {
    std::vector<double> closes = wavy_closes(300);
    closes[c.at] = c.value;
    const MacdSeries m = macd_series(closes, 12, 26, 9);
    EXPECT_EQ(first_finite(m.hist), c.first_published) << c.name;
    // Below index 145 nothing is published anyway, so the check starts at the bad close or at the
    // warm-up, whichever is later.
    for (std::size_t i = std::max(c.at, std::size_t{145}); i < closes.size(); ++i) {
      EXPECT_TRUE(std::isnan(m.dif[i]) && std::isnan(m.dea[i]) && std::isnan(m.hist[i]))
          << c.name << " " << i;
    }
  }
}

TEST(MacdStreamTest, EqualsTheBatchSeriesAfterAnyPushesAndPops) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(-0.3, 0.3);
  std::uniform_int_distribution<int> action(0, 99);
  // {3, 4, 30}: the signal average is seeded after the first published index.
  const std::tuple<int, int, int> periods[] = {{12, 26, 9}, {2, 3, 2}, {5, 5, 1}, {0, 26, 9}, {13, 7, 3}, {3, 4, 30}};
  for (auto [fast, slow, signal] : periods) {
    MacdStream stream(fast, slow, signal);
    std::vector<double> closes;
    double price = 20;
    for (int k = 0; k < 600; ++k) {
      const int a = action(rng);
      // About 15 steps in 100 pop. With nothing to take back the step pushes instead, so pop is
      // not called on an empty stream.
      if (a < 15 && !closes.empty()) {
        closes.pop_back();
        stream.pop();
      } else {
        // The price itself never becomes NaN, so once a stored NaN has been popped the next pushes
        // give finite closes again.
        price += step(rng);
        // An occasional NaN late in the run poisons everything after it; a pop can take it back out.
        const double close = (a == 99 && k > 400) ? kNaN : price;
        closes.push_back(close);
        stream.push(close);
      }
      // The batch series is recomputed after each step and the whole history compared, so state
      // that a pop restored wrongly shows up at the next push.
      const MacdSeries expect = macd_series(closes, fast, slow, signal);
      const MacdSeries& got = stream.series();
      ASSERT_EQ(got.dif.size(), closes.size());
      for (std::size_t i = 0; i < closes.size(); ++i) {
        // Two NaNs match whatever their bits, since sign and payload may depend on how each was
        // computed.
        ASSERT_TRUE(same_bits(got.dif[i], expect.dif[i]) ||
                    (std::isnan(got.dif[i]) && std::isnan(expect.dif[i])))
            << fast << "/" << slow << "/" << signal << " step " << k << " index " << i;
        ASSERT_TRUE(same_bits(got.dea[i], expect.dea[i]) ||
                    (std::isnan(got.dea[i]) && std::isnan(expect.dea[i])));
        ASSERT_TRUE(same_bits(got.hist[i], expect.hist[i]) ||
                    (std::isnan(got.hist[i]) && std::isnan(expect.hist[i])));
      }
    }
    EXPECT_EQ(stream.size(), closes.size());
  }
}

// The lists a one-off reader keeps on pages hold the series bit for bit, fill the points and their runs as
// macd_points does, tell where the values stay finite to the end, and vouch for finite closes only when
// every close is finite.
TEST(MacdListsTest, SameSeriesPointsAndFiniteTail) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t edit_at;  // a close set to `edit` there (past n: none)
    double edit;
    std::size_t flat_until = 0;  // closes before this are all `flat`
    double flat = 0;             // 0 gives DIF, DEA and histogram exactly 0
  };
  const Case cases[] = {
      {"empty", 0, 1, 0},           {"shorter than the slow period", 20, 99, 0},
      {"just the slow period", 26, 99, 0}, {"short of the warm-up", 150, 999, 0},
      {"just past the warm-up", 146, 999, 0}, {"long", 900, 9999, 0},
      {"a NaN close", 900, 400, kNaN}, {"a NaN close in the last bar", 900, 899, kNaN},
      {"an infinite close early", 900, 3, kInf}, {"a huge close", 900, 500, 1.7e308},
      {"zero closes only", 300, 999, 0, 300}, {"zero closes, then a wave", 600, 999, 0, 400},
      // The averages settle, so one run holds the same histogram value over and over: its first stays the extreme.
      {"equal closes", 600, 999, 0, 600, 1.1},
  };
  for (const Case& c : cases) {
    std::vector<double> closes = wavy_closes(c.n);
    // With closes of 0 throughout, the histogram is exactly 0 and a zero starts no run, so that
    // case compares empty run lists.
    for (std::size_t i = 0; i < c.flat_until; ++i) closes[i] = c.flat;
    if (c.edit_at < c.n) closes[c.edit_at] = c.edit;
    std::vector<AnalysisBar> bars;
    for (std::size_t i = 0; i < c.n; ++i) bars.push_back(AnalysisBar{1, 1, closes[i], 1, minute(static_cast<int64_t>(i))});
    const MacdSeries want = macd_of_closes(bars);
    MacdPoints points;
    // One call fills both the lists and the points; they have to agree with the separate calls to
    // macd_of_closes and macd_points.
    const detail::MacdLists lists(bars, &points);
    const MacdView got = lists.view();
    ASSERT_EQ(got.dif.size(), c.n) << c.name;
    // Ends up one past the last index where any of the three values is not finite: 145 for 146
    // closes, and 900 when the close at 400 is NaN, because nothing after it recovers.
    std::size_t finite_from = 0;
    for (std::size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(got.dif[i]), std::bit_cast<uint64_t>(want.dif[i])) << c.name << " " << i;
      ASSERT_EQ(std::bit_cast<uint64_t>(got.dea[i]), std::bit_cast<uint64_t>(want.dea[i])) << c.name << " " << i;
      ASSERT_EQ(std::bit_cast<uint64_t>(got.hist[i]), std::bit_cast<uint64_t>(want.hist[i])) << c.name << " " << i;
      if (!std::isfinite(want.dif[i]) || !std::isfinite(want.dea[i]) || !std::isfinite(want.hist[i])) {
        finite_from = i + 1;
      }
    }
    EXPECT_EQ(got.finite_from, finite_from) << c.name;
    bool closes_finite = true;
    for (const double x : closes) closes_finite = closes_finite && std::isfinite(x);
    // A yes must be true, while a no may be cautious. The next check pins the exact rule: with
    // fewer than kMacdSlow closes the answer is no even if all of them are finite.
    EXPECT_TRUE(!lists.closes_finite() || closes_finite) << c.name;
    EXPECT_EQ(lists.closes_finite(), closes_finite && c.n >= kMacdSlow) << c.name;

    const MacdPoints plain = macd_points(bars, want);
    ASSERT_EQ(points.points.size(), plain.points.size()) << c.name;
    for (std::size_t i = 0; i < c.n; ++i) {
      const MacdPoint& a = points.points[i];
      const MacdPoint& b = plain.points[i];
      ASSERT_TRUE(a.dif == b.dif && a.dea == b.dea && a.hist == b.hist && a.dt == b.dt) << c.name << " " << i;
    }
    ASSERT_EQ(points.runs.size(), plain.runs.size()) << c.name;
    for (std::size_t i = 0; i < plain.runs.size(); ++i) {
      const HistogramRun& a = points.runs[i];
      const HistogramRun& b = plain.runs[i];
      // extreme_at is compared besides the extreme's bits, so a tie given to a later bar fails
      // even though the value is the same.
      EXPECT_TRUE(a.count == b.count && same_bits(a.extreme, b.extreme) && a.extreme_at == b.extreme_at &&
                  a.start_at == b.start_at && a.end_at == b.end_at && a.sign == b.sign)
          << c.name << " run " << i;
    }
  }
}

// Asked to leave the lists out, the lists are made only when a value turns out not finite; the points,
// their runs and where the values stay finite are those made beside the lists either way.
TEST(MacdListsTest, ListsLeftOutWhereThePointsStandForThem) {
  struct Case {
    const char* name;
    std::size_t n;
    std::size_t edit_at;  // a close set to `edit` there (past n: none)
    double edit;
    bool lists;  // made all the same
  };
  // The NaNs of the warm-up do not count: 146 closes leave the lists out although indices 0 to 144
  // have no value. The huge close is still finite and so are the averages it enters, so it needs
  // no lists either.
  const Case cases[] = {
      {"empty", 0, 1, 0, true},          {"shorter than the slow period", 20, 99, 0, true},
      {"just past the warm-up", 146, 999, 0, false}, {"long", 900, 9999, 0, false},
      {"a NaN close", 900, 400, kNaN, true},         {"an infinite close early", 900, 3, kInf, true},
      {"a huge close", 900, 500, 1.7e308, false},
  };
  for (const Case& c : cases) {
    std::vector<double> closes = wavy_closes(c.n);
    if (c.edit_at < c.n) closes[c.edit_at] = c.edit;
    std::vector<AnalysisBar> bars;
    for (std::size_t i = 0; i < c.n; ++i) bars.push_back(AnalysisBar{1, 1, closes[i], 1, minute(static_cast<int64_t>(i))});
    MacdPoints with, without;
    const detail::MacdLists kept(bars, &with);
    // The third argument asks for the lists to be left out; everything else must equal what kept
    // holds.
    const detail::MacdLists left(bars, &without, false);
    EXPECT_EQ(left.has_lists(), c.lists) << c.name;
    EXPECT_TRUE(kept.has_lists()) << c.name;
    // Without lists the view's series are empty while finite_from still holds, so has_lists must
    // be checked before indexing into them.
    EXPECT_EQ(left.view().dif.size(), c.lists ? c.n : 0) << c.name;
    EXPECT_EQ(left.view().finite_from, kept.view().finite_from) << c.name;
    EXPECT_EQ(left.closes_finite(), kept.closes_finite()) << c.name;
    ASSERT_EQ(without.points.size(), with.points.size()) << c.name;
    for (std::size_t i = 0; i < c.n; ++i) {
      const MacdPoint& a = without.points[i];
      const MacdPoint& b = with.points[i];
      ASSERT_TRUE(a.dif == b.dif && a.dea == b.dea && a.hist == b.hist && a.dt == b.dt) << c.name << " " << i;
    }
    ASSERT_EQ(without.runs.size(), with.runs.size()) << c.name;
    for (std::size_t i = 0; i < with.runs.size(); ++i) {
      const HistogramRun& a = without.runs[i];
      const HistogramRun& b = with.runs[i];
      EXPECT_TRUE(a.count == b.count && same_bits(a.extreme, b.extreme) && a.extreme_at == b.extreme_at &&
                  a.start_at == b.start_at && a.end_at == b.end_at && a.sign == b.sign)
          << c.name << " run " << i;
    }
  }
}

// A point's value reads as the optional it stands for: there or not, the same value, and set beside an
// optional, a number or nullopt as that optional would be (an empty one beside an empty optional is equal).
TEST(MacdPointsTest, FiniteValueReadsAsItsOptional) {
  // 0.0 and -0.0 are both here because they compare equal as numbers, and FiniteValue must not
  // tell them apart either.
  const std::optional<double> cases[] = {std::nullopt, 0.0, -0.0, 2.5, -1e300};
  for (const std::optional<double>& x : cases) {
    const FiniteValue v = x;
    EXPECT_EQ(v.has_value(), x.has_value());
    EXPECT_EQ(static_cast<bool>(v), static_cast<bool>(x));
    EXPECT_EQ(v.value_or(7), x.value_or(7));
    EXPECT_TRUE(std::optional<double>(v) == x);
    EXPECT_EQ(v == std::nullopt, x == std::nullopt);
    // Each ordered pair is tried, empty ones included, and the plain optionals give the expected
    // answer on either side of ==.
    for (const std::optional<double>& y : cases) {
      const FiniteValue w = y;
      EXPECT_EQ(v == w, x == y);
      EXPECT_EQ(v == y, x == y);
      EXPECT_EQ(y == v, y == x);
      if (y) {
        EXPECT_EQ(v == *y, x == *y);
        EXPECT_EQ(*y == v, *y == x);
      }
    }
    if (x) {
      EXPECT_EQ(*v, *x);
      EXPECT_EQ(v.value(), *x);
    } else {
      EXPECT_THROW(static_cast<void>(v.value()), std::bad_optional_access);
    }
  }
  EXPECT_FALSE(FiniteValue());
  EXPECT_FALSE(FiniteValue(std::nullopt));
}

TEST(MacdPointsTest, PointsCarryFiniteValuesOnly) {
  std::vector<AnalysisBar> bars;
  for (int i = 0; i < 3; ++i) bars.push_back(AnalysisBar{1, 1, 1, 1, minute(i)});
  // The three values of a bar are judged separately: at bar 2 the infinite DIF and the NaN
  // histogram are dropped while the DEA of 1.0 stays. Only bar 1 has a histogram value, hence one
  // run of one point.
  const MacdSeries macd{{kNaN, 0.5, kInf}, {kNaN, 0.25, 1.0}, {kNaN, 0.25, kNaN}};
  const MacdPoints p = macd_points(bars, macd);
  ASSERT_EQ(p.points.size(), 3u);
  EXPECT_FALSE(p.points[0].dif || p.points[0].dea || p.points[0].hist);
  EXPECT_EQ(p.points[1].dif, 0.5);
  EXPECT_EQ(p.points[1].hist, 0.25);
  EXPECT_FALSE(p.points[2].dif);
  EXPECT_EQ(p.points[2].dea, 1.0);
  EXPECT_EQ(p.points[2].dt, minute(2));
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].count, 1u);

  // A series shorter than the bar list gives points without values, never a read past its end.
  const MacdPoints short_series = macd_points(bars, MacdSeries{{0.1}, {0.1}, {0.0}});
  ASSERT_EQ(short_series.points.size(), 3u);
  EXPECT_FALSE(short_series.points[2].hist);
}

TEST(HistogramRunsTest, SplitsBySignWithZerosExtendingAndGapsEnding) {
  // start, end and extreme_at are point indices, turned into minutes when compared. The extreme
  // keeps its sign, so a negative run expects -0.4 and not 0.4.
  struct Run {
    int sign;
    std::size_t count;
    double extreme;
    int start, end, extreme_at;
  };
  struct Case {
    const char* name;
    std::vector<double> hist;  // NaN = a point without a histogram value
    std::vector<Run> runs;
  };
  // In the first case 0.5 opens a run at index 1 and the zero after it raises the count to 2
  // without touching the extreme. A missing value ends a run, so 0.2, gap, 0.1, 0.3 makes two
  // positive runs. -0.0 counts as zero.
  const Case cases[] = {
      {"zeros extend, a leading zero starts nothing",
       {0, 0.5, 0, -0.2, 0.3},
       {{1, 2, 0.5, 1, 2, 1}, {-1, 1, -0.2, 3, 3, 3}, {1, 1, 0.3, 4, 4, 4}}},
      {"the first of equal magnitudes stays the extreme", {-0.1, -0.4, -0.4, -0.2}, {{-1, 4, -0.4, 0, 3, 1}}},
      {"a gap ends the run even between equal signs",
       {0.2, kNaN, 0.1, 0.3},
       {{1, 1, 0.2, 0, 0, 0}, {1, 2, 0.3, 2, 3, 3}}},
      {"a zero after a gap starts nothing",
       {0.2, kNaN, 0, -0.0, 0.4},
       {{1, 1, 0.2, 0, 0, 0}, {1, 1, 0.4, 4, 4, 4}}},
      {"nothing at all", {kNaN, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    std::vector<MacdPoint> points;
    for (std::size_t i = 0; i < c.hist.size(); ++i) {
      MacdPoint p;
      p.dt = minute(static_cast<int64_t>(i));
      // A NaN is not stored, so the point keeps an empty histogram value, which is the gap that
      // macd_histogram_runs has to recognise.
      if (!std::isnan(c.hist[i])) p.hist = c.hist[i];
      points.push_back(p);
    }
    const HistogramRunList runs = macd_histogram_runs(points);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].sign, c.runs[i].sign) << c.name << " run " << i;
      EXPECT_EQ(runs[i].count, c.runs[i].count) << c.name << " run " << i;
      EXPECT_EQ(runs[i].extreme, c.runs[i].extreme) << c.name << " run " << i;
      EXPECT_EQ(runs[i].start_at, minute(c.runs[i].start)) << c.name << " run " << i;
      EXPECT_EQ(runs[i].end_at, minute(c.runs[i].end)) << c.name << " run " << i;
      EXPECT_EQ(runs[i].extreme_at, minute(c.runs[i].extreme_at)) << c.name << " run " << i;
    }
  }
}

}  // namespace
}  // namespace aldergrim
