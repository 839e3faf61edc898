#include "reading_memo.hpp"

#include <cstring>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "chan/reading_scope.hpp"

namespace strovant::chan {
namespace {

// Bars are equal when their bits are: four doubles and a date-time of two integers, with no padding, so
// equal bytes are exactly equal fields (a NaN equals only the same NaN, 0.0 never equals -0.0).
static_assert(sizeof(aldergrim::AnalysisBar) == 4 * sizeof(double) + sizeof(base::DateTime));
static_assert(sizeof(base::DateTime) == 2 * sizeof(int64_t));

bool same_bars(std::span<const aldergrim::AnalysisBar> a, std::span<const aldergrim::AnalysisBar> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// One bar list a view has read, with what was computed from it so far. Every reading of the same list
// finds this one entry, so the list is compared and copied once, not once per kind of reading.
struct ListEntry {
  // The list: its analyzer's own bars when the analyzer came first and holds exactly the list (no bar of
  // it replaced another), else `copy`.
  std::span<const aldergrim::AnalysisBar> bars;
  std::vector<aldergrim::AnalysisBar> copy;
  std::shared_ptr<const aldergrim::Analyzer> analyzer;
  std::shared_ptr<const aldergrim::MacdSeries> macd;
  std::shared_ptr<const aldergrim::StructureGeometry> geometry;  // of `analyzer`
};
using List = std::shared_ptr<ListEntry>;

// The last few readings of one kind, each with the bar lists it was computed from. A view reads a handful
// of levels, so a few entries hold every repeat; a tick over many symbols moves on from older ones.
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
  List bars;
  std::optional<base::DateTime> from;
};
struct LevelKey {
  protocol::Period level;
  List bars;
};
using ChainKey = std::vector<List>;

struct Memo {
  static constexpr std::size_t kLists = 12;
  // A reading may hold what it was lent while it asks for more (a chain of three levels asks three
  // times), so the lists that made way last stay alive a little longer.
  static constexpr std::size_t kRetired = 4;

  int depth = 0;
  std::deque<List> lists;
  std::deque<List> retired;
  Kept<ObserveKey, std::vector<aldergrim::Observation>> observations;
  Kept<LevelKey, std::optional<aldergrim::LevelAnalysis>> levels;
  Kept<ChainKey, aldergrim::SignalSet> chains;
  aldergrim::PrebuiltAnalyzers lender = [](std::span<const aldergrim::AnalysisBar> bars) {
    return kept_analyzer(bars).get();
  };
  aldergrim::PrebuiltMacds macd_lender = [](std::span<const aldergrim::AnalysisBar> bars) {
    return kept_macd(bars).get();
  };

  // The entry of a list equal to `bars`, or nullptr.
  const List* find(std::span<const aldergrim::AnalysisBar> bars) const {
    for (const List& l : lists) {
      // A kept analyzer's own bars are the list it was fed when no bar of it replaced another; nobody
      // changes them, so they are that list without a comparison.
      if (l->analyzer && bars.data() == l->analyzer->bars().data() && bars.size() == l->bars.size() &&
          l->analyzer->bars().size() == l->bars.size()) {
        return &l;
      }
      if (same_bars(l->bars, bars)) return &l;
    }
    return nullptr;
  }
  // A new entry for `bars` (none is kept for them), keyed by the analyzer's own bars when it holds exactly
  // them, else by a copy.
  const List& add(std::span<const aldergrim::AnalysisBar> bars,
                  std::shared_ptr<const aldergrim::Analyzer> analyzer = nullptr) {
    if (lists.size() == kLists) {
      retired.push_back(std::move(lists.front()));
      lists.pop_front();
      if (retired.size() > kRetired) retired.pop_front();
    }
    auto entry = std::make_shared<ListEntry>();
    if (analyzer && analyzer->bars().size() == bars.size()) {
      entry->bars = analyzer->bars();
    } else {
      entry->copy.assign(bars.begin(), bars.end());
      entry->bars = entry->copy;
    }
    entry->analyzer = std::move(analyzer);
    lists.push_back(std::move(entry));
    return lists.back();
  }
  // The entry of a list equal to `bars`, added (a copy of them) when there is none.
  const List& list(std::span<const aldergrim::AnalysisBar> bars) {
    if (const List* found = find(bars)) return *found;
    return add(bars);
  }
  void clear() {
    observations.clear();
    levels.clear();
    chains.clear();
    lists.clear();
    retired.clear();
  }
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
  m.clear();
}

namespace {

std::shared_ptr<const aldergrim::Analyzer> built_analyzer(std::span<const aldergrim::AnalysisBar> bars) {
  auto analyzer = std::make_shared<aldergrim::Analyzer>(6);
  analyzer->push_bars(bars);
  return analyzer;
}

// The analyzer of a kept list, built on first need.
const std::shared_ptr<const aldergrim::Analyzer>& analyzer_of(const List& list) {
  if (!list->analyzer) list->analyzer = built_analyzer(list->bars);
  return list->analyzer;
}

}  // namespace

std::shared_ptr<const aldergrim::Analyzer> kept_analyzer(std::span<const aldergrim::AnalysisBar> bars) {
  Memo& m = memo();
  if (m.depth == 0) return built_analyzer(bars);
  if (const List* found = m.find(bars)) return analyzer_of(*found);
  return m.add(bars, built_analyzer(bars))->analyzer;
}

std::shared_ptr<const aldergrim::MacdSeries> kept_macd(std::span<const aldergrim::AnalysisBar> bars) {
  Memo& m = memo();
  if (m.depth == 0) return std::make_shared<const aldergrim::MacdSeries>(aldergrim::macd_of_closes(bars));
  const List& list = m.list(bars);
  if (!list->macd) list->macd = std::make_shared<const aldergrim::MacdSeries>(aldergrim::macd_of_closes(bars));
  return list->macd;
}

std::shared_ptr<const aldergrim::StructureGeometry> kept_geometry(
    const std::shared_ptr<const aldergrim::Analyzer>& analyzer) {
  Memo& m = memo();
  if (m.depth > 0) {
    for (const List& l : m.lists) {
      if (l->analyzer != analyzer) continue;
      if (!l->geometry) l->geometry = std::make_shared<const aldergrim::StructureGeometry>(aldergrim::stroke_geometry(*analyzer));
      return l->geometry;
    }
  }
  return std::make_shared<const aldergrim::StructureGeometry>(aldergrim::stroke_geometry(*analyzer));
}

const aldergrim::PrebuiltAnalyzers* kept_analyzers() {
  Memo& m = memo();
  return m.depth == 0 ? nullptr : &m.lender;
}

const aldergrim::PrebuiltMacds* kept_macds() {
  Memo& m = memo();
  return m.depth == 0 ? nullptr : &m.macd_lender;
}

std::vector<aldergrim::Observation> observe_level_bars(std::span<const aldergrim::AnalysisBar> bars,
                                                       std::optional<base::DateTime> from) {
  Memo& m = memo();
  if (m.depth == 0) return aldergrim::observe_bars(bars, from, 6);
  const List list = m.list(bars);
  if (const auto* kept =
          m.observations.find([&](const ObserveKey& k) { return k.from == from && k.bars == list; })) {
    return *kept;
  }
  ObserveKey key{list, from};
  // Evaluated at the last bar only, the replay is one detection on the bars' analyzer, which the view's
  // other readers share.
  if (from && !bars.empty() && *from == bars.back().dt) {
    return m.observations.add(std::move(key), aldergrim::observe_last_bar(*analyzer_of(list)));
  }
  return m.observations.add(std::move(key), aldergrim::observe_bars(bars, from, 6));
}

std::optional<aldergrim::LevelAnalysis> kept_level_analysis(
    protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
    const std::function<std::optional<aldergrim::LevelAnalysis>()>& compute) {
  Memo& m = memo();
  if (m.depth == 0) return compute();
  // The list is kept first: `compute` may take the bars themselves.
  const List list = m.list(bars);
  if (const auto* kept = m.levels.find([&](const LevelKey& k) { return k.level == level && k.bars == list; })) {
    return *kept;
  }
  return m.levels.add(LevelKey{level, list}, compute());
}

void keep_level_analysis(protocol::Period level, std::span<const aldergrim::AnalysisBar> bars,
                         aldergrim::LevelAnalysis analysis) {
  Memo& m = memo();
  if (m.depth == 0) return;
  const List list = m.list(bars);
  if (m.levels.find([&](const LevelKey& k) { return k.level == level && k.bars == list; })) return;
  m.levels.add(LevelKey{level, list}, std::move(analysis));
}

aldergrim::SignalSet kept_chain_signals(
    std::span<const std::span<const aldergrim::AnalysisBar>> lists,
    const std::function<aldergrim::SignalSet(std::span<const std::span<const aldergrim::AnalysisBar>>)>& compute) {
  Memo& m = memo();
  if (m.depth == 0) return compute(lists);
  ChainKey key;
  key.reserve(lists.size());
  for (const std::span<const aldergrim::AnalysisBar> l : lists) key.push_back(m.list(l));
  if (const auto* kept = m.chains.find([&](const ChainKey& k) { return k == key; })) return *kept;
  // Computed over the kept lists themselves (equal to `lists`), which the lenders know without comparing.
  std::vector<std::span<const aldergrim::AnalysisBar>> kept_lists;
  kept_lists.reserve(key.size());
  for (const List& l : key) kept_lists.push_back(l->bars);
  aldergrim::SignalSet computed = compute(kept_lists);
  return m.chains.add(std::move(key), std::move(computed));
}

}  // namespace strovant::chan
