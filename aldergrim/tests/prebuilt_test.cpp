#include "aldergrim/prebuilt.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "aldergrim/observe.hpp"
#include "aldergrim/signal_observe.hpp"
#include "testing/multi_level.hpp"
#include "testing/series_builder.hpp"
#include "testing/signal_text.hpp"

namespace aldergrim {
namespace {

std::string bits(double v) { return std::to_string(std::bit_cast<uint64_t>(v)); }
std::string bits(const std::optional<double>& v) { return v ? bits(*v) : "-"; }

// What a level analysis says, prices by their bits.
std::string describe(const LevelAnalysis& a) {
  std::string out = a.level + " " + a.state + " " + a.status + " " + std::to_string(a.is_member) + " " +
                    std::to_string(a.extended) + " " + a.last_bar_at.to_iso() + " " + a.child_status.value_or("-") +
                    " " + std::to_string(a.fractals.size()) + (a.unfinished ? " u" : "") +
                    (a.after_extreme ? " x" : "") + "\n";
  for (const LevelStroke& s : a.strokes) {
    out += "s " + s.start_at.to_iso() + " " + s.end_at.to_iso() + " " + bits(s.start_price) + " " + bits(s.end_price) +
           " " + std::to_string(s.merged_count) + (s.confirmed ? " c" : "") + "\n";
  }
  for (const LevelCentre& c : a.centres) {
    out += "c " + std::to_string(c.first) + " " + std::to_string(c.last) + " " + std::to_string(c.members) + " " +
           bits(c.zd) + " " + bits(c.zg) + " " + c.close_vs_core + " " + c.next_core.value_or("-") + "\n";
  }
  for (const auto* list : {&a.comparisons, &a.provisional}) {
    for (const LevelComparison& c : *list) {
      out += "m " + c.name + " " + bits(c.area_ratio) + " " + bits(c.range_ratio) + " " + bits(c.volume_ratio) + " " +
             bits(c.bars_ratio) + " " + bits(c.min_abs_dif) + "\n";
    }
  }
  return out;
}

std::string describe(const std::expected<std::vector<LevelAnalysis>, std::string>& result) {
  if (!result) return "error " + result.error();
  std::string out;
  for (const LevelAnalysis& a : *result) out += describe(a);
  return out;
}

// A lender that keeps one Analyzer per bar list it is asked about, as a view's scope does, and counts the
// loans.
struct Lender {
  std::deque<std::pair<std::vector<AnalysisBar>, Analyzer>> kept;
  int loans = 0;
  PrebuiltAnalyzers source = [this](std::span<const AnalysisBar> bars) -> const Analyzer* {
    ++loans;
    for (const auto& [list, analyzer] : kept) {
      if (list.size() == bars.size() && std::equal(list.begin(), list.end(), bars.begin(), [](const auto& x, const auto& y) {
            return x.dt == y.dt && bits(x.high) == bits(y.high) && bits(x.low) == bits(y.low) &&
                   bits(x.close) == bits(y.close) && bits(x.volume) == bits(y.volume);
          })) {
        return &analyzer;
      }
    }
    Analyzer analyzer(Analyzer::kDefaultMinSpan);
    for (const AnalysisBar& bar : bars) analyzer.push_bar(bar);
    kept.emplace_back(std::vector<AnalysisBar>(bars.begin(), bars.end()), std::move(analyzer));
    return &kept.back().second;
  };
};

// Chains of three levels from one fine walk per seed, and a plain random walk on its own.
std::vector<std::vector<std::vector<AnalysisBar>>> generated_chains() {
  std::vector<std::vector<std::vector<AnalysisBar>>> chains;
  for (uint64_t seed : {3u, 17u, 41u, 58u}) {
    const std::vector<AnalysisBar> fine = testing::fine_walk_bars(6000, seed, 0.004);
    const testing::ChainLevel levels[] = {{1, 1500}, {6, 600}, {5, 200}};
    auto chain = testing::level_chain(fine, levels);
    chains.push_back(std::move(chain));
  }
  chains.push_back({testing::random_walk_bars(3000, 9, 0.01)});
  return chains;
}

// A reading given a prebuilt Analyzer answers exactly what it answers pushing the bars itself: the level
// analysis of one level and of a chain, and the chain's signals, over several generated series, with a
// lender asked again for lists it already lent.
TEST(PrebuiltAnalyzersTest, LentAnalyzersGiveTheReadingsOfFreshOnes) {
  for (const auto& chain : generated_chains()) {
    Lender lender;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<LevelInput> inputs;
      const char* names[] = {"1d", "30m", "5m"};
      for (std::size_t i = 0; i < chain.size(); ++i) inputs.push_back({names[i], chain[i]});
      const auto fresh = analyze_levels(inputs);
      ASSERT_TRUE(fresh.has_value());
      ASSERT_FALSE(fresh->front().strokes.empty());
      EXPECT_EQ(describe(analyze_levels(inputs, &lender.source)), describe(fresh)) << "pass " << pass;
      const std::span<const LevelInput> single(inputs.data(), 1);
      EXPECT_EQ(describe(analyze_levels(single, &lender.source)), describe(analyze_levels(single)));
      if (chain.size() >= 2) {
        EXPECT_EQ(testing::signal_set_text(detect_level_signals(chain, std::nullopt, &lender.source)),
                  testing::signal_set_text(detect_level_signals(chain)))
            << "pass " << pass;
      }
    }
    EXPECT_GT(lender.loans, 0);
    EXPECT_EQ(lender.kept.size(), chain.size());
  }
}

std::string describe(const std::vector<Observation>& observations) {
  std::string out;
  for (const Observation& o : observations) {
    for (const StrokeSnapshot* s : {&o.entry, &o.departure, &o.last}) {
      out += bits(s->high) + "/" + bits(s->low) + " " + s->start_at.to_iso() + "-" + s->end_at.to_iso() + " ";
    }
    for (const auto* s : {&o.rebound, &o.first_buy_leg, &o.prior_rebound, &o.prior_last}) {
      out += *s ? bits((*s)->high) + "/" + bits((*s)->low) + " " + (*s)->end_at.to_iso() + " " : "- ";
    }
    out += std::to_string(static_cast<int>(o.kind)) + " " + bits(o.zd) + " " + bits(o.zg) + " " +
           o.centre_start_at.to_iso() + " " + (o.bars_since ? std::to_string(*o.bars_since) : "-") + " " +
           (o.first_seen_at ? o.first_seen_at->to_iso() : "-") + (o.broken ? " broken" : "") +
           (o.reverse_beyond ? " beyond" : "") + "\n";
  }
  return out;
}

// The replay evaluated at the last bar only is the detection on the analyzer of the same bars: over
// random walks, a walk with ticked equal prices, an inclusion run and bars repeating a date-time (the last
// of them counts), including a last bar that breaks below a stroke.
TEST(PrebuiltAnalyzersTest, TheLastBarObservationIsReadOffTheBarsAnalyzer) {
  std::vector<std::vector<AnalysisBar>> series = {testing::random_walk_bars(2500, 52, 0.01),
                                                  testing::random_walk_bars(1800, 5, 0.05),
                                                  testing::inclusion_run_bars(900, 7, 13),
                                                  testing::fine_walk_bars(3000, 21, 0.004)};
  std::vector<AnalysisBar> repeated = series[0];
  for (std::size_t i = 40; i + 1 < repeated.size(); i += 97) repeated[i + 1].dt = repeated[i].dt;
  repeated.back().dt = repeated[repeated.size() - 2].dt;
  series.push_back(repeated);
  std::vector<AnalysisBar> broken = series[0];
  broken.back().low -= 50;
  series.push_back(broken);
  std::size_t events = 0;
  for (const auto& full : series) {
    // Every 97th prefix as well, so the last bar meets many states of the structure.
    Analyzer analyzer(Analyzer::kDefaultMinSpan);
    for (std::size_t n = 1; n <= full.size(); ++n) {
      analyzer.push_bar(full[n - 1]);
      if (n % 97 != 0 && n != full.size()) continue;
      const std::span<const AnalysisBar> bars(full.data(), n);
      const std::vector<Observation> replayed = observe_bars(bars, bars.back().dt, Analyzer::kDefaultMinSpan);
      EXPECT_EQ(describe(observe_last_bar(analyzer)), describe(replayed)) << n << " bars";
      events += replayed.size();
    }
  }
  EXPECT_GT(events, 0u) << "the series no longer have stage events";
  EXPECT_TRUE(observe_last_bar(Analyzer(Analyzer::kDefaultMinSpan)).empty());
}

// A replay pushes bar by bar and borrows nothing.
TEST(PrebuiltAnalyzersTest, ReplayBorrowsNothing) {
  const auto chain = generated_chains().front();
  Lender lender;
  const DateTime start = chain.back()[chain.back().size() - 50].dt;
  EXPECT_EQ(testing::signal_set_text(detect_level_signals(chain, start, &lender.source)),
            testing::signal_set_text(detect_level_signals(chain, start)));
  EXPECT_EQ(lender.loans, 0);
}

// A lender of the MACD of each bar list it is asked about, kept as a view's scope keeps it.
struct MacdLender {
  std::deque<std::pair<std::vector<AnalysisBar>, MacdSeries>> kept;
  int loans = 0;
  PrebuiltMacds source = [this](std::span<const AnalysisBar> bars) -> const MacdSeries* {
    ++loans;
    for (const auto& [list, macd] : kept) {
      if (list.size() == bars.size() && std::equal(list.begin(), list.end(), bars.begin(), [](const auto& x, const auto& y) {
            return x.dt == y.dt && bits(x.close) == bits(y.close);
          })) {
        return &macd;
      }
    }
    kept.emplace_back(std::vector<AnalysisBar>(bars.begin(), bars.end()), macd_of_closes(bars));
    return &kept.back().second;
  };
};

// Lent MACDs (with lent analyzers or without) give the readings of MACDs computed afresh: the level
// analyses, the chain signals and a replay over them, also when a level repeats date-times (the lender is
// asked about the bars without the repeats) and when a lender lends for the second time.
TEST(PrebuiltAnalyzersTest, LentMacdsGiveTheReadingsOfFreshOnes) {
  auto chains = generated_chains();
  auto repeated = chains.front();
  for (std::size_t i = 30; i + 1 < repeated[1].size(); i += 41) repeated[1][i + 1].dt = repeated[1][i].dt;
  chains.push_back(repeated);
  for (const auto& chain : chains) {
    Lender analyzers;
    MacdLender macds;
    std::vector<LevelInput> inputs;
    const char* names[] = {"1d", "30m", "5m"};
    for (std::size_t i = 0; i < chain.size(); ++i) inputs.push_back({names[i], chain[i]});
    const std::string fresh = describe(analyze_levels(inputs));
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(describe(analyze_levels(inputs, nullptr, &macds.source)), fresh) << "pass " << pass;
      EXPECT_EQ(describe(analyze_levels(inputs, &analyzers.source, &macds.source)), fresh) << "pass " << pass;
      if (chain.size() < 2) continue;
      EXPECT_EQ(testing::signal_set_text(detect_level_signals(chain, std::nullopt, &analyzers.source, &macds.source)),
                testing::signal_set_text(detect_level_signals(chain)))
          << "pass " << pass;
      const DateTime start = chain.back()[chain.back().size() - 40].dt;
      EXPECT_EQ(testing::signal_set_text(detect_level_signals(chain, start, nullptr, &macds.source)),
                testing::signal_set_text(detect_level_signals(chain, start)))
          << "pass " << pass;
    }
    EXPECT_GT(macds.loans, 0);
    EXPECT_EQ(macds.kept.size(), chain.size());
  }
}

// Each level read alone beside its chain is what reading that level by itself answers, and the chain's
// readings are those of the chain alone: over chains where the parent's window moves a child's start and
// where it leaves it, with and without lent analyzers and MACDs, and with levels left unmarked.
TEST(LevelChainReadingTest, LevelsReadAloneBesideTheirChainAreTheirOwnReadings) {
  std::size_t moved = 0;
  std::size_t kept = 0;
  auto chains = generated_chains();
  // A parent of 80 child bars a bar has a last stroke longer than the child's five latest centres, so the
  // chain reads the child from further back than it reads itself.
  for (uint64_t seed : {3u, 17u}) {
    const testing::ChainLevel levels[] = {{1, 3000}, {80, 300}};
    chains.push_back(testing::level_chain(testing::fine_walk_bars(12000, seed, 0.004), levels));
  }
  for (const auto& chain : chains) {
    std::vector<LevelInput> inputs;
    const char* names[] = {"1d", "30m", "5m"};
    for (std::size_t i = 0; i < chain.size(); ++i) inputs.push_back({names[i], chain[i]});
    const std::string fresh = describe(analyze_levels(inputs));
    Lender analyzers;
    MacdLender macds;
    const bool all[] = {true, true, true};
    const bool middle[] = {false, true};
    for (const std::span<const bool> marks : {std::span<const bool>(all, inputs.size()),
                                              std::span<const bool>(middle, std::min<std::size_t>(2, inputs.size()))}) {
      for (const bool lend : {false, true}) {
        std::vector<LevelBarsView> views;
        for (const LevelInput& input : inputs) views.push_back({input.level, input.bars});
        const auto reading = analyze_levels_and_alone(views, marks, lend ? &analyzers.source : nullptr,
                                                      lend ? &macds.source : nullptr);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(describe(std::expected<std::vector<LevelAnalysis>, std::string>(reading->levels)), fresh);
        ASSERT_EQ(reading->alone.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          const bool marked = i < marks.size() && marks[i];
          ASSERT_EQ(reading->alone[i].has_value(), marked) << i;
          if (!marked) continue;
          const auto own = analyze_levels(std::span<const LevelInput>(&inputs[i], 1));
          ASSERT_TRUE(own.has_value());
          EXPECT_EQ(describe(*reading->alone[i]), describe(own->front())) << names[i];
          EXPECT_TRUE(reading->alone[i]->child.absent());
          if (lend || marks.size() < inputs.size() || i == 0) continue;
          (reading->alone[i]->strokes.size() == reading->levels[i].strokes.size() ? kept : moved) += 1;
        }
      }
    }
  }
  EXPECT_GT(moved, 0u) << "no chain moves a child's window start any more";
  EXPECT_GT(kept, 0u) << "every chain moves its children's window starts";
}

}  // namespace
}  // namespace aldergrim
