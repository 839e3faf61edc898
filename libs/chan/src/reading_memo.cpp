#include "reading_memo.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "chan/reading_scope.hpp"

namespace strovant::chan {
namespace {

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool same_bars(std::span<const aldergrim::AnalysisBar> a, std::span<const aldergrim::AnalysisBar> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const aldergrim::AnalysisBar& x = a[i];
    const aldergrim::AnalysisBar& y = b[i];
    if (!(x.dt == y.dt && same_bits(x.high, y.high) && same_bits(x.low, y.low) && same_bits(x.close, y.close) &&
          same_bits(x.volume, y.volume))) {
      return false;
    }
  }
  return true;
}

// The last few readings of one kind, each with the bars it was computed from. A view reads a handful of
// levels, so a few entries hold every repeat; a tick over many symbols moves on from older ones.
template <typename Key, typename Result>
class Kept {
 public:
  static constexpr std::size_t kEntries = 8;

  template <typename Same>
  const Result* find(Same same) const {
    for (const Entry& e : entries_) {
      if (same(e.key)) return &e.result;
    }
    return nullptr;
  }
  const Result& add(Key key, Result result) {
    if (entries_.size() == kEntries) entries_.pop_front();
    entries_.push_back(Entry{std::move(key), std::move(result)});
    return entries_.back().result;
  }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    Key key;
    Result result;
  };
  std::deque<Entry> entries_;
};

struct ObserveKey {
  std::vector<aldergrim::AnalysisBar> bars;
  std::optional<base::DateTime> from;
};
struct LevelKey {
  protocol::Period level;
  std::vector<aldergrim::AnalysisBar> bars;
};
using ChainKey = std::vector<std::vector<aldergrim::AnalysisBar>>;

struct Memo {
  int depth = 0;
  Kept<ObserveKey, std::vector<aldergrim::Observation>> observations;
  Kept<LevelKey, std::optional<aldergrim::LevelAnalysis>> levels;
  Kept<ChainKey, aldergrim::SignalSet> chains;
  Kept<std::vector<aldergrim::AnalysisBar>, std::shared_ptr<const aldergrim::Analyzer>> analyzers;
  aldergrim::PrebuiltAnalyzers lender = [](std::span<const aldergrim::AnalysisBar> bars) {
    return kept_analyzer(bars).get();
  };
};

Memo& memo() {
  thread_local Memo m;
  return m;
}

}  // namespace

ReadingScope::ReadingScope() {
  ++memo().depth;
}

ReadingScope::~ReadingScope() {
  Memo& m = memo();
  if (--m.depth > 0) return;
  m.observations.clear();
  m.levels.clear();
  m.chains.clear();
  m.analyzers.clear();
}

std::shared_ptr<const aldergrim::Analyzer> kept_analyzer(std::span<const aldergrim::AnalysisBar> bars) {
  Memo& m = memo();
  const auto build = [&] {
    auto analyzer = std::make_shared<aldergrim::Analyzer>(6);
    for (const aldergrim::AnalysisBar& bar : bars) analyzer->push_bar(bar);
    return std::shared_ptr<const aldergrim::Analyzer>(std::move(analyzer));
  };
  if (m.depth == 0) return build();
  if (const auto* kept = m.analyzers.find([&](const auto& k) { return same_bars(k, bars); })) return *kept;
  std::vector<aldergrim::AnalysisBar> key(bars.begin(), bars.end());
  return m.analyzers.add(std::move(key), build());
}

const aldergrim::PrebuiltAnalyzers* kept_analyzers() {
  Memo& m = memo();
  return m.depth == 0 ? nullptr : &m.lender;
}

std::vector<aldergrim::Observation> observe_level_bars(std::span<const aldergrim::AnalysisBar> bars,
                                                       std::optional<base::DateTime> from) {
  Memo& m = memo();
  if (m.depth == 0) return aldergrim::observe_bars(bars, from, 6);
  if (const auto* kept = m.observations.find(
          [&](const ObserveKey& k) { return k.from == from && same_bars(k.bars, bars); })) {
    return *kept;
  }
  ObserveKey key{{bars.begin(), bars.end()}, from};
  // Evaluated at the last bar only, the replay is one detection on the bars' analyzer, which the view's
  // other readers share.
  if (from && !bars.empty() && *from == bars.back().dt) {
    return m.observations.add(std::move(key), aldergrim::observe_last_bar(*kept_analyzer(bars)));
  }
  return m.observations.add(std::move(key), aldergrim::observe_bars(bars, from, 6));
}

std::optional<aldergrim::LevelAnalysis> kept_level_analysis(
    protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
    const std::function<std::optional<aldergrim::LevelAnalysis>()>& compute) {
  Memo& m = memo();
  if (m.depth == 0) return compute();
  if (const auto* kept =
          m.levels.find([&](const LevelKey& k) { return k.level == level && same_bars(k.bars, bars); })) {
    return *kept;
  }
  // The key is copied first: `compute` may take the bars themselves.
  LevelKey key{level, {bars.begin(), bars.end()}};
  return m.levels.add(std::move(key), compute());
}

aldergrim::SignalSet kept_chain_signals(std::span<const std::vector<aldergrim::AnalysisBar>> lists,
                                        const std::function<aldergrim::SignalSet()>& compute) {
  Memo& m = memo();
  if (m.depth == 0) return compute();
  const auto same = [&](const ChainKey& k) {
    if (k.size() != lists.size()) return false;
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (!same_bars(k[i], lists[i])) return false;
    }
    return true;
  };
  if (const auto* kept = m.chains.find(same)) return *kept;
  ChainKey key(lists.begin(), lists.end());
  return m.chains.add(std::move(key), compute());
}

}  // namespace strovant::chan
