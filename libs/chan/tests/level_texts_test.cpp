/*
 * Checks the producers that analyse one level after another and hand out a short state text for
 * each, and the feed that picks stored bars for a chart. All of them are pulled through next()
 * until it returns nothing. The two text producers differ in what they skip: the summary drops a
 * level whose label says not ready, while the benchmark texts go by the analysis itself and stop
 * at an allowance.
 */
#include "chan/level_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chan/engine_input.hpp"
#include "chan/fact_levels.hpp"
#include "chan_test_support.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using protocol::RawBar;

std::vector<RawBar> records_of(const std::vector<aldergrim::AnalysisBar>& bars, const protocol::Symbol& symbol,
                               Period level) {
  std::vector<RawBar> out;
  for (const auto& b : bars) {
    out.push_back(testing::raw_bar(symbol, level, b.dt, engine_price_to_scaled(b.high, 100),
                                   engine_price_to_scaled(b.low, 100), engine_price_to_scaled(b.close, 100)));
  }
  return out;
}

// A stand-in for the structure-state label: the last stroke's direction, or not ready without strokes.
std::string_view stroke_label(const aldergrim::LevelAnalysis& a) {
  // back() on an empty vector is undefined, so this check has to come first. The text it returns
  // must match, character for character, the one the summary texts leave out.
  if (a.strokes.empty()) return "结构未就绪";
  return a.strokes.back().direction == aldergrim::Direction::Up ? "向上笔" : "向下笔";
}

// Needs to outlive every call that uses it: the record spans only view their vectors, and a
// temporary as the default argument would be gone once the calling expression ends.
const std::vector<RawBar> kNone;

LevelBarRecords recs(const std::vector<RawBar>& w, const std::vector<RawBar>& d, const std::vector<RawBar>& m30,
                     const std::vector<RawBar>& m5, const std::vector<RawBar>& m1 = kNone) {
  return {std::span<const RawBar>(w), std::span<const RawBar>(d), std::span<const RawBar>(m30),
          std::span<const RawBar>(m5), std::span<const RawBar>(m1)};
}

// The producer is taken by value and emptied here. The extra call afterwards makes sure that a
// finished producer neither restarts nor yields a stale text.
template <class Producer>
std::vector<std::string> drain(Producer p) {
  std::vector<std::string> out;
  while (auto text = p.next()) out.push_back(*text);
  // The end stays the end.
  EXPECT_FALSE(p.next().has_value());
  return out;
}

// Members are initialised in declaration order, so the engine bars and the symbol have to stand
// above the records built from them.
struct LevelTexts : ::testing::Test {
  const protocol::Symbol stock = testing::sym(Exchange::SZ, "000001");
  // Rising last stroke, and a level of three bars (analysed, but no stroke: "missing_material").
  const std::vector<aldergrim::AnalysisBar> up = aldergrim::testing::zigzag({10, 14, 11, 15}, 6).bars;
  const std::vector<aldergrim::AnalysisBar> down = aldergrim::testing::zigzag({15, 11, 14, 10}, 6).bars;
  const std::vector<aldergrim::AnalysisBar> few = {up.begin(), up.begin() + 3};
  std::vector<RawBar> w = records_of(up, stock, Period::week);
  std::vector<RawBar> d = records_of(down, stock, Period::day);
  std::vector<RawBar> m30_few = records_of(few, stock, Period::min30);
  std::vector<RawBar> m30 = records_of(up, stock, Period::min30);
  std::vector<RawBar> m5 = records_of(down, stock, Period::min5);
};

TEST_F(LevelTexts, SummaryTextsSkipLevelsWithoutAUsableLabel) {
  struct Case {
    const char* name;
    LevelBarRecords records;
    std::vector<std::string> want;
  };
  // Texts follow the order of the requested levels, here 30m before 1d. A level without bars and
  // one with too few for a stroke are both passed over silently, leaving no gap.
  const std::vector<Case> cases = {
      {"both levels", recs(kNone, d, m30, kNone, kNone), {"30m 向上笔", "1d 向下笔"}},
      {"no 30m bars", recs(kNone, d, kNone, kNone, kNone), {"1d 向下笔"}},
      {"30m not ready", recs(kNone, d, m30_few, kNone, kNone), {"1d 向下笔"}},
      {"no bars at all", recs(kNone, kNone, kNone, kNone), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drain(structure_state_texts(stock, c.records, {Period::min30, Period::day}, stroke_label)), c.want);
  }
  // Bars of another symbol are not this symbol's.
  const LevelBarRecords other = recs(kNone, d, m30, kNone, kNone);
  EXPECT_TRUE(
      drain(structure_state_texts(testing::sym(Exchange::SH, "600000"), other, {Period::day}, stroke_label)).empty());
}

TEST_F(LevelTexts, BenchmarkTextsTakeTheFirstReadyLevelsUpToTheAllowance) {
  const std::vector<Period> order = {Period::day, Period::min30, Period::week, Period::min5};
  const auto not_ready_label = [](const aldergrim::LevelAnalysis&) -> std::string_view { return "结构未就绪"; };
  struct Case {
    const char* name;
    LevelBarRecords records;
    StateLabel label;
    std::vector<std::string> want;
  };
  // In the first case 30m is passed over, so 1w takes the second place and 5m is not reached. In
  // the third the label text says not ready, but the level does have strokes, so it counts and is
  // written as it stands.
  const std::vector<Case> cases = {
      {"a level that is not ready is passed over without counting", recs(w, d, m30_few, m5, kNone), stroke_label,
       {"1d 向下笔", "1w 向上笔"}},
      {"two texts at most", recs(w, d, m30, m5, kNone), stroke_label, {"1d 向下笔", "30m 向上笔"}},
      {"ready counts whatever the label", recs(kNone, d, kNone, kNone, kNone), not_ready_label, {"1d 结构未就绪"}},
      {"nothing ready", recs(kNone, kNone, m30_few, kNone, kNone), stroke_label, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drain(benchmark_level_texts(stock, c.records, order, 2, c.label)), c.want);
  }
  // With an allowance of 0 nothing is produced, although all four levels are ready.
  EXPECT_TRUE(drain(benchmark_level_texts(stock, recs(w, d, m30, m5, kNone), order, 0, stroke_label)).empty());
  // The summary leaves out what the benchmark line keeps.
  const LevelBarRecords day_only = recs(kNone, d, kNone, kNone, kNone);
  EXPECT_TRUE(drain(structure_state_texts(stock, day_only, {Period::day}, not_ready_label)).empty());
}

TEST(ChartBarFeed, SkipsTheOpeningMinuteAndTheLiveBarsTime) {
  const auto stock = testing::sym(Exchange::SH, "600000");
  const auto at = [](int h, int mi, int s = 0, int64_t ns = 0) {
    return *base::DateTime::from_hms(testing::day(2024, 3, 4), h, mi, s, ns);
  };
  // The value half a second before 09:31 tells a match on the minute from a match on the exact
  // time.
  const std::vector<base::DateTime> times = {at(9, 29), at(9, 30), at(9, 30, 59, 500'000'000), at(9, 31), at(9, 32)};
  struct Case {
    const char* name;
    Period level;
    std::optional<base::DateTime> live;
    std::vector<base::DateTime> want;
  };
  // At 1m the whole 09:30 minute is dropped, including 09:30:59.5. The live bar's time is compared
  // exactly at both levels: one nanosecond later and the stored 09:32 stays, and at 5m a live bar
  // at 09:30 removes 09:30:00 but not 09:30:59.5.
  const std::vector<Case> cases = {
      {"1m with a live bar", Period::min1, at(9, 32), {at(9, 29), at(9, 31)}},
      {"1m, the live bar a fraction later", Period::min1, at(9, 32, 0, 1), {at(9, 29), at(9, 31), at(9, 32)}},
      {"5m keeps 09:30", Period::min5, at(9, 30), {at(9, 29), at(9, 30, 59, 500'000'000), at(9, 31), at(9, 32)}},
      {"5m without a live bar", Period::min5, std::nullopt, times},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawBar> stored;
    for (std::size_t i = 0; i < times.size(); ++i) {
      // The highs run from 1100 to 1104, well away from the 9999 of the live bar, so the source of
      // each returned bar can be told from its high.
      stored.push_back(testing::raw_bar(stock, c.level, times[i], 1100 + static_cast<int64_t>(i), 1000, 1050));
    }
    std::vector<const RawBar*> refs;
    // The pointers are taken only once the list is complete, since a later push_back could move
    // the records and leave them dangling.
    for (const RawBar& r : stored) refs.push_back(&r);
    std::optional<RawBar> live;
    if (c.live) live = testing::raw_bar(stock, c.level, *c.live, 9999, 1, 5000);
    chart_bar_feed feed(c.level, refs, live ? &*live : nullptr);
    std::vector<base::DateTime> got;
    while (auto bar = feed.next()) {
      // A copy of the stored bar itself, not of the live one.
      EXPECT_NE(bar->high_scaled, 9999);
      got.push_back(bar->dt);
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace strovant::chan
