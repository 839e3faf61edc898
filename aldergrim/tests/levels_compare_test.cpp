/*
 * Checks how two moves of one level are measured against each other, and which pairs a level
 * compares. The first tests use a hand-made level whose powers and MACD are set directly, so each
 * ratio and sign change can be worked out on paper. The later ones build levels from zigzag bars,
 * run the structure analysis and check the named pairs, split into confirmed and provisional.
 * Strokes are referred to by their index in the level, so a Span and the record at that index have
 * to agree.
 */
#include "aldergrim/levels_compare.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aldergrim/levels.hpp"
#include "aldergrim/levels_child.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::zigzag;

// Marks a MACD value that is not published yet.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A power reading with its status set to ready. A default StrokePower is used in the table below
// for a reading that is not available.
StrokePower ready(std::optional<double> positive, std::optional<double> negative,
                  std::optional<double> volume, std::size_t bars) {
  StrokePower p;
  p.positive_area = positive;
  p.negative_area = negative;
  p.avg_volume = volume;
  p.bar_count = bars;
  p.status = kPowerReady;
  return p;
}

// A hand-made level of ten bars with two up strokes (bars 1-3 and 5-8) around a down stroke, their
// powers and the MACD given directly.
struct HandLevel {
  LevelState level;
  Span first_up, down, second_up;

  HandLevel() {
    // All bars are alike, so the differences between the strokes come from the prices and powers
    // set by hand.
    for (std::size_t i = 0; i < 10; ++i) {
      level.bars.push_back({.high = 11, .low = 9, .close = 10, .volume = 1000, .dt = bar_time(i)});
    }
    // One value per bar, as the lists are indexed by bar. A constant 0.5 keeps dif and dea on one
    // side of zero until a test changes them.
    level.macd.dif.assign(10, 0.5);
    level.macd.dea.assign(10, 0.5);
    level.macd.hist.assign(10, 0.0);
    // Appends the record and returns a Span for it. The index i must equal the record's place in
    // level.strokes, so the three calls have to run in the order 0, 1, 2.
    auto stroke = [&](std::size_t i, std::size_t from, std::size_t to, double a, double b) {
      LevelStroke s;
      s.start_price = a;
      s.end_price = b;
      s.start_at = bar_time(from);
      s.end_at = bar_time(to);
      s.direction = b > a ? Direction::Up : Direction::Down;
      level.strokes.push_back(s);
      return Span{SpanKind::Stroke, i, a, b, s.start_at, s.end_at, s.direction};
    };
    // Neighbouring strokes share their turning bar, 3 and then 5. The price ranges are 4, 2 and 1,
    // so the second up stroke has a quarter of the first one's range.
    first_up = stroke(0, 1, 3, 10, 14);
    down = stroke(1, 3, 5, 14, 12);
    second_up = stroke(2, 5, 8, 12, 13);
  }
};

TEST(CompareSpansTest, RatiosFollowThePresenceRule) {
  struct Case {
    const char* name;
    StrokePower later, earlier;
    std::optional<double> area, volume;
  };
  // An up stroke is measured by its positive area, so the first case gives 1 / 4 = 0.25 and 500 /
  // 1000 = 0.5. A zero area in the earlier span leaves no ratio, even with 7 on the negative side,
  // while a zero in the later span is a valid ratio of 0. A missing reading removes both ratios.
  const Case cases[] = {
      {"both measured", ready(1, 0, 500, 3), ready(4, 0, 1000, 2), 0.25, 0.5},
      {"no area in the earlier span's direction", ready(1, 0, 500, 3), ready(0, 7, 1000, 2), std::nullopt,
       0.5},
      {"no area in the later span", ready(0, 3, 500, 3), ready(4, 0, 1000, 2), 0.0, 0.5},
      {"an unavailable reading", StrokePower{}, ready(4, 0, 1000, 2), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandLevel h;
    // Powers are set on the level's records, not on the spans, and must be in place before the
    // comparison looks them up by index.
    h.level.strokes[2].power = c.later;
    h.level.strokes[0].power = c.earlier;
    const auto cmp = compare_spans(h.level, "x", h.second_up, h.first_up);
    ASSERT_TRUE(cmp.has_value()) << cmp.error();
    EXPECT_EQ(cmp->area_ratio, c.area);
    EXPECT_EQ(cmp->volume_ratio, c.volume);
    EXPECT_EQ(cmp->range_ratio, 0.25);  // 1 against 4
    // The earlier stroke has two bars in every case. Range and bar ratios are expected even when
    // the power reading is unavailable.
    EXPECT_EQ(cmp->bars_ratio, static_cast<double>(c.later.bar_count) / 2);
    EXPECT_EQ(cmp->first, h.second_up.id());
    EXPECT_EQ(cmp->second, h.first_up.id());
    EXPECT_EQ(cmp->name, "x");
  }
}

TEST(CompareSpansTest, DifAndDeaOnTheBarsBetween) {
  // The bars between the up strokes are bars 3, 4 and 5 (the earlier end through the later start).
  struct Case {
    const char* name;
    std::vector<double> dif, dea;  // at bars 3, 4, 5
    std::optional<double> min_abs_dif;
    // 0 means no change of sign, 1 a change, and 2 that it cannot be told.
    uint8_t dif_change, dea_change;
  };
  // The smallest |dif| of 0.3, -0.05 and 0.2 is 0.05, and the sign turns twice, which still reads
  // 1. A zero takes no side, so 0, -0.1, -0.2 is no change. One NaN among the three dea values is
  // enough for 2, while dif is judged separately.
  const Case cases[] = {
      {"one side of the axis", {0.3, 0.1, 0.2}, {0.2, 0.2, 0.2}, 0.1, 0, 0},
      {"both cross the axis", {0.3, -0.05, 0.2}, {0.2, 0.1, -0.1}, 0.05, 1, 1},
      {"zero is on neither side", {0.0, 0.2, 0.3}, {0.0, -0.1, -0.2}, 0.0, 0, 0},
      {"still warming up", {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, std::nullopt, 2, 2},
      {"DEA missing alone", {0.3, -0.1, 0.2}, {kNaN, 0.1, 0.1}, 0.1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandLevel h;
    // If the range were one bar too wide on either side, this -1 would turn the first case's dif
    // change from 0 into 1.
    h.level.macd.dif[2] = -1;  // outside the range on both sides
    h.level.macd.dif[6] = -1;
    for (std::size_t k = 0; k < 3; ++k) {
      h.level.macd.dif[3 + k] = c.dif[k];
      h.level.macd.dea[3 + k] = c.dea[k];
    }
    // The order of the two spans does not change the bars between them.
    for (bool later_first : {true, false}) {
      const Span& a = later_first ? h.second_up : h.first_up;
      const Span& b = later_first ? h.first_up : h.second_up;
      const auto cmp = compare_spans(h.level, "x", a, b);
      ASSERT_TRUE(cmp.has_value());
      EXPECT_EQ(cmp->min_abs_dif, c.min_abs_dif);
      EXPECT_EQ(cmp->dif_sign_change, c.dif_change);
      EXPECT_EQ(cmp->dea_sign_change, c.dea_change);
    }
  }

  // Spans that meet share exactly the bar at the meeting point.
  HandLevel h;
  // The earlier span ends at bar 3, where the later one starts, so the range is a single bar: the
  // minimum is its 0.25, and one value cannot change sign although its neighbours are positive.
  h.level.macd.dif[3] = -0.25;
  const Span earlier_down{SpanKind::Stroke, 0, 14, 10, bar_time(1), bar_time(3), Direction::Down};
  const auto meeting = compare_spans(h.level, "x", h.down, earlier_down);
  ASSERT_TRUE(meeting.has_value());
  EXPECT_EQ(meeting->min_abs_dif, 0.25);
  EXPECT_EQ(meeting->dif_sign_change, 0);
}

TEST(CompareSpansTest, OppositeDirectionsAreRefused) {
  HandLevel h;
  const auto cmp = compare_spans(h.level, "last_vs_previous", h.second_up, h.down);
  ASSERT_FALSE(cmp.has_value());
  // The message carries the comparison's name and both directions in argument order, later span
  // first.
  EXPECT_EQ(cmp.error(), "last_vs_previous: cross-direction pair (Up, Down)");
}

TEST(SpanMetricsTest, TailMovesAreMeasuredOnTheirBars) {
  // Long enough legs for the MACD to be published over the tail.
  const std::vector<AnalysisBar> bars = zigzag({20, 10, 18, 12, 17, 13, 25, 19}, 30, {.tail = 3}).bars;
  LevelState level = build_level_base(bars);
  // This step fills in the strokes and the unfinished move, so the paths can be taken only after
  // it.
  ASSERT_TRUE(analyze_level_structure(level, std::nullopt).has_value());
  ASSERT_TRUE(level.unfinished.has_value());
  const std::vector<Span> path = level_spans(level);
  // The path lists the strokes first, so the index just past the last stroke is the unfinished
  // move.
  const Span& u = path[level.strokes.size()];
  const PowerMetrics m = span_metrics(level, u);
  // The tail rises from the last turn at 19, hence the positive area, and end minus start is
  // already a positive range.
  EXPECT_EQ(m.area, level.unfinished->power.positive_area);
  EXPECT_EQ(m.avg_volume, level.unfinished->power.avg_volume);
  EXPECT_EQ(m.bar_count, static_cast<double>(level.unfinished->power.bar_count));
  EXPECT_EQ(m.range, level.unfinished->end_price - level.unfinished->start_price);
  // A stroke's measures are its record's.
  const PowerMetrics s = span_metrics(level, path[0]);
  EXPECT_EQ(s.bar_count, static_cast<double>(level.strokes[0].power.bar_count));
}

using Named = std::tuple<std::string, SpanId, SpanId>;

// Keeps the name and the two ids in list order, so an expectation also fixes the order in which
// comparisons are produced.
std::vector<Named> named(const std::vector<LevelComparison>& list) {
  std::vector<Named> out;
  for (const LevelComparison& c : list) out.emplace_back(c.name, c.first, c.second);
  return out;
}

constexpr SpanId stroke(std::size_t i) {
  return {SpanKind::Stroke, i};
}
// A level has one unfinished move at most, so its index is 0.
constexpr SpanId kUnfinished{SpanKind::Unfinished, 0};

// A rising staircase of six centres, each left upwards; the last stroke departs the newest one.
std::vector<double> staircase() {
  std::vector<double> turns = {0};
  for (int j = 0; j < 6; ++j) {
    // Step 0 adds 8, 2, 7, 3 and step 1 adds 28, 22, 27, 23. Each step swings within its own band,
    // and the rise from 3 to 28 leaves it upwards.
    for (double d : {8, 2, 7, 3}) turns.push_back(20.0 * j + d);
  }
  // The last rise runs from 103 to 128. With the leading 0 that makes 26 turns and 25 strokes, of
  // which the analysed window keeps the last 21, indexed 0 to 20.
  turns.push_back(128);
  return turns;
}

TEST(LevelComparisonsTest, NamedComparisonsAndTheirLists) {
  struct Case {
    const char* name;
    std::vector<AnalysisBar> bars;
    bool force_extension;
    std::vector<Named> confirmed, provisional;
  };
  const auto one_centre =
      zigzag({30, 10, 20, 15, 19, 17, 23, 21, 28, 25}, {24, 24, 24, 8, 8, 8, 8, 8, 8}, {.tail = 3}).bars;
  const auto stairs = zigzag(staircase(), 5, {.tail = 3}).bars;
  // Compared strokes lie an even number apart because directions alternate. On the staircase,
  // stroke 16 both leaves one centre and enters the next, so it is the entry in one pair and the
  // departure in another. With the extension forced, the pairs using stroke 20 turn provisional,
  // while 16 against 12 stays confirmed.
  const Case cases[] = {
      // One centre on strokes 1..5, left by stroke 5, pulled back by stroke 6 and advanced by stroke 7.
      {"a departure pulled back by a stroke",
       one_centre,
       false,
       {{"last_vs_previous", stroke(8), stroke(6)},
        {"advance_vs_departure", stroke(7), stroke(5)},
        {"departure_vs_previous", stroke(5), stroke(3)}},
       {{"unfinished_vs_previous", kUnfinished, stroke(7)}}},
      // The window holds five centres; the last stroke departs the newest one, so the departure against
      // the previous up stroke is already there as the last stroke against the previous one.
      {"the last stroke departs the newest centre",
       stairs,
       false,
       {{"last_vs_previous", stroke(20), stroke(18)},
        {"departure_vs_entry", stroke(20), stroke(16)},
        {"previous_departure_vs_entry", stroke(16), stroke(12)}},
       {{"unfinished_vs_previous", kUnfinished, stroke(19)}}},
      {"while the last stroke is extended its comparisons are provisional",
       stairs,
       true,
       {{"previous_departure_vs_entry", stroke(16), stroke(12)}},
       {{"last_vs_previous", stroke(20), stroke(18)},
        {"departure_vs_entry", stroke(20), stroke(16)},
        {"unfinished_vs_previous", kUnfinished, stroke(19)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelState level = build_level_base(c.bars);
    ASSERT_TRUE(analyze_level_structure(level, std::nullopt).has_value());
    // Set after the analysis, so the lists stored in the level still describe the state without
    // it. That is why the stored lists are compared only in the other cases.
    if (c.force_extension) level.extended = true;
    const LevelComparisonLists lists = level_comparisons(level);
    EXPECT_EQ(named(lists.comparisons), c.confirmed);
    EXPECT_EQ(named(lists.provisional), c.provisional);
    if (!c.force_extension) {
      EXPECT_EQ(named(level.comparisons), c.confirmed);
      EXPECT_EQ(named(level.provisional), c.provisional);
    }
  }
}

TEST(CentreDepartureTest, OnlyADepartureInItsOwnDirection) {
  LevelState level = build_level_base(zigzag(staircase(), 5, {.tail = 3}).bars);
  ASSERT_TRUE(analyze_level_structure(level, std::nullopt).has_value());
  const auto d = centre_departure(level, 3);
  ASSERT_TRUE(d.has_value());
  // Centre 3 swings between 82 and 88 and is left by the rise from 83 to 108, stroke 16; stroke 17
  // then pulls back to 102.
  EXPECT_EQ(d->departure.id(), stroke(16));
  EXPECT_EQ(d->departure.end_price, 108);
  ASSERT_TRUE(d->pullback.has_value());
  EXPECT_EQ(d->pullback->id(), stroke(17));
  // Centre 4 is left by the last stroke, so no finished stroke follows and the unfinished move is
  // the pullback. Index 5 is past the five centres and gives an empty result.
  EXPECT_EQ(centre_departure(level, 4)->pullback->id(), kUnfinished);
  EXPECT_FALSE(centre_departure(level, 5).has_value());

  // A falling span above the core left it against its own direction: no departure to compare.
  auto& departed = std::get<DepartedPosition>(level.centres[3].position.value);
  // Changes the recorded direction in place and leaves strokes and prices alone, so the empty
  // result below can come only from the direction.
  departed.direction = Direction::Down;
  EXPECT_FALSE(centre_departure(level, 3).has_value());
}

}  // namespace
}  // namespace aldergrim
