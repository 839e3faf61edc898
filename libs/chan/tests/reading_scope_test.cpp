#include "chan/reading_scope.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aldergrim/geometry.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/observe.hpp"
#include "chan/engine_input.hpp"
#include "reading_memo.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan {
namespace {

using aldergrim::AnalysisBar;
using protocol::Period;

std::string bits(double v) {
  return std::to_string(std::bit_cast<uint64_t>(v));
}

// Everything an observation says, as one line per observation.
std::string describe(const std::vector<aldergrim::Observation>& observations) {
  std::string out;
  for (const aldergrim::Observation& o : observations) {
    out += std::to_string(static_cast<int>(o.kind)) + " " + bits(o.zd) + " " + bits(o.zg) + " " +
           o.centre_start_at.to_iso() + " " + bits(o.last.high) + " " + bits(o.last.low) + " " +
           o.last.end_at.to_iso() + " " + (o.bars_since ? std::to_string(*o.bars_since) : "-") + " " +
           (o.first_seen_at ? o.first_seen_at->to_iso() : "-") + " " + (o.broken ? "broken" : "") +
           (o.reverse_beyond ? "beyond" : "") + "\n";
  }
  return out;
}

std::string describe(const std::optional<aldergrim::LevelAnalysis>& a) {
  if (!a) return "none";
  std::string out = a->level + " " + a->state + " " + a->status + " " + a->last_bar_at.to_iso();
  for (const aldergrim::LevelStroke& s : a->strokes) out += " " + bits(s.high) + "/" + bits(s.low);
  return out + " centres " + std::to_string(a->centres.size());
}

// Inside a scope, a request that differs from a kept one in any input (a bar's price, the evaluation start,
// the level) is answered as afresh, and so is a repeated one; the scope's answers are those with no scope.
TEST(ReadingScopeTest, KeptReadingsAnswerOnlyBitIdenticalRequests) {
  const std::vector<AnalysisBar> base = aldergrim::testing::random_walk_bars(1500, 52, 0.01);
  std::vector<AnalysisBar> moved = base;
  moved.back().low -= 5;  // the last bar breaks below the last stroke
  std::vector<AnalysisBar> last_bit = base;
  last_bit.back().close = std::nextafter(last_bit.back().close, 1e9);
  const std::optional<base::DateTime> late = base[base.size() - 3].dt;

  struct Request {
    const char* name;
    const std::vector<AnalysisBar>* bars;
    std::optional<base::DateTime> from;
    Period level;
  };
  const std::vector<Request> requests = {
      {"base", &base, std::nullopt, Period::day},     {"repeat", &base, std::nullopt, Period::day},
      {"later start", &base, late, Period::day},      {"other level", &base, std::nullopt, Period::min30},
      {"last low", &moved, std::nullopt, Period::day}, {"last close", &last_bit, std::nullopt, Period::day},
  };
  std::vector<std::string> fresh_observations;
  std::vector<std::string> fresh_levels;
  for (const Request& r : requests) {
    fresh_observations.push_back(describe(aldergrim::observe_bars(*r.bars, r.from, 6)));
    fresh_levels.push_back(describe(analyze_single_level(r.level, *r.bars)));
  }
  ASSERT_NE(fresh_observations[0], "") << "the series no longer has a stage event";
  ASSERT_NE(fresh_observations[2], fresh_observations[0]);
  ASSERT_NE(fresh_observations[4], fresh_observations[0]);
  ASSERT_NE(fresh_levels[3], fresh_levels[0]);

  const ReadingScope scope;
  const ReadingScope nested;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      EXPECT_EQ(describe(observe_level_bars(*r.bars, r.from)), fresh_observations[i]) << r.name << " pass " << pass;
      EXPECT_EQ(describe(analyze_single_level(r.level, *r.bars)), fresh_levels[i]) << r.name << " pass " << pass;
    }
  }
}

std::string describe(const aldergrim::MacdSeries& m) {
  std::string out;
  for (const auto* list : {&m.dif, &m.dea, &m.hist}) {
    for (const double v : *list) out += bits(v) + " ";
    out += "|";
  }
  return out;
}

// Inside a scope, a list's analyzer and MACD are kept once and found again by an equal list and by the
// analyzer's own bars, never by a list one bit away; a list with repeated times (whose analyzer holds
// fewer bars) is found by its own bars only. Each answer is the one computed afresh.
TEST(ReadingScopeTest, AListsAnalyzerAndMacdAreKeptOnceAndFoundByEqualBars) {
  const std::vector<AnalysisBar> plain = aldergrim::testing::random_walk_bars(1200, 7, 0.01);
  std::vector<AnalysisBar> repeated = plain;
  for (std::size_t i = 50; i + 1 < repeated.size(); i += 113) repeated[i + 1].dt = repeated[i].dt;
  const std::vector<AnalysisBar>* lists[] = {&plain, &repeated};
  for (const std::vector<AnalysisBar>* list : lists) {
    const bool repeats = list == &repeated;
    std::vector<AnalysisBar> one_bit = *list;
    one_bit[one_bit.size() / 2].high = std::nextafter(one_bit[one_bit.size() / 2].high, 1e9);
    const ReadingScope scope;
    const auto analyzer = kept_analyzer(*list);
    ASSERT_EQ(analyzer->bars().size() < list->size(), repeats);
    const std::vector<AnalysisBar> equal = *list;
    EXPECT_EQ(kept_analyzer(equal), analyzer);
    EXPECT_NE(kept_analyzer(one_bit), analyzer);
    const auto macd = kept_macd(*list);
    EXPECT_EQ(describe(*macd), describe(aldergrim::macd_of_closes(*list)));
    EXPECT_EQ(kept_macd(equal), macd);
    EXPECT_NE(kept_macd(one_bit), macd);
    const auto own = kept_macd(analyzer->bars());
    EXPECT_EQ(describe(*own), describe(aldergrim::macd_of_closes(analyzer->bars())));
    EXPECT_EQ(own == macd, !repeats);
  }
}

TEST(ReadingScopeTest, AKeptAnalyzersGeometryIsFormedOnceAndOnlyForIt) {
  const std::vector<AnalysisBar> bars = aldergrim::testing::random_walk_bars(900, 11, 0.01);
  const auto same = [](const aldergrim::StructureGeometry& a, const aldergrim::StructureGeometry& b) {
    return a.status.availability == b.status.availability && a.strokes.size() == b.strokes.size() &&
           a.macd.points.size() == b.macd.points.size() && a.centres.size() == b.centres.size() &&
           a.material == b.material;
  };
  auto alone = std::make_shared<aldergrim::Analyzer>(6);
  alone->push_bars(bars);
  const std::shared_ptr<const aldergrim::Analyzer> unkept = alone;
  const aldergrim::StructureGeometry plain = aldergrim::stroke_geometry(*unkept);
  // Outside a scope nothing is kept.
  EXPECT_NE(kept_geometry(unkept), kept_geometry(unkept));
  const ReadingScope scope;
  const auto analyzer = kept_analyzer(bars);
  const auto geometry = kept_geometry(analyzer);
  EXPECT_TRUE(same(*geometry, plain));
  EXPECT_EQ(kept_geometry(kept_analyzer(std::vector<AnalysisBar>(bars))), geometry);
  // An analyzer the scope did not build is not one it answers for, even over equal bars.
  const auto other = kept_geometry(unkept);
  EXPECT_NE(other, geometry);
  EXPECT_NE(kept_geometry(unkept), other);
  EXPECT_TRUE(same(*other, plain));
}

}  // namespace
}  // namespace strovant::chan
