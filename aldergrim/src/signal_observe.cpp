#include "aldergrim/signal_observe.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/invariant.hpp"
#include "levels_detail.hpp"
#include "signal_detail.hpp"

namespace aldergrim {
namespace {

constexpr uint8_t kThirdBuyTag = 0;
constexpr uint8_t kFirstBuyTag = 1;
constexpr uint8_t kSellTag = 2;

bool is_chain_length(std::size_t n) {
  return n == 2 || n == 3;
}

std::optional<ExtremePoint> last_usable_low(const LevelContext& middle) {
  const auto& strokes = middle.analyzer.strokes();
  for (std::size_t k = std::min(middle.usable, strokes.size()); k-- > 0;) {
    if (strokes[k].direction != Direction::Down) continue;
    if (k + 1 == strokes.size() && middle.extension) return *middle.extension;
    return strokes[k].end;
  }
  return std::nullopt;
}

// Distinct signal states of a replay, in order of first appearance.
class EventLog {
 public:
  void record(uint8_t tag, const std::string& id, uint8_t state, SignalPayload payload, const DateTime& at) {
    if (!seen_.emplace(tag, id, state).second) return;
    events_.push_back(SignalEvent{std::move(payload), at, tag});
  }

  void record_all(const SignalSet& signals, const DateTime& at) {
    if (const auto& s = signals.third_buy; s && s->state != 0) record(kThirdBuyTag, s->id, s->state, *s, at);
    if (const auto& s = signals.first_buy; s && s->state != 0) record(kFirstBuyTag, s->id, s->state, *s, at);
    if (const auto& s = signals.sell) record(kSellTag, s->id, s->sell_state, *s, at);
  }

  std::vector<SignalEvent> take() { return std::move(events_); }

 private:
  std::set<std::tuple<uint8_t, std::string, uint8_t>> seen_;
  std::vector<SignalEvent> events_;
};

// A level's context as of its bar count: it is a function of the level's state, which only a push changes,
// and in a replay (bars de-duplicated) every push adds a bar.
class ContextMemo {
 public:
  const LevelContext& of(const Analyzer& analyzer, const MacdSeries& macd) {
    if (!context_ || &context_->analyzer != &analyzer || bars_ != analyzer.bars().size()) {
      context_.emplace(level_context(analyzer, macd));
      bars_ = analyzer.bars().size();
    }
    return *context_;
  }

 private:
  std::size_t bars_ = 0;
  std::optional<LevelContext> context_;
};

// What the steps of one replay carry besides the cache: the contexts of the parent and middle levels,
// which change only every few steps, and their valid centres, brought up to date stroke by stroke instead
// of rebuilt.
struct ReplayMemo {
  ContextMemo parent_context;
  ContextMemo middle_context;
  detail::ValidCentreMemo parent;
  detail::ValidCentreMemo middle;
  detail::SellMemo sell;
};

// Every bar alike, each price to the bit.
bool same_bars(std::span<const AnalysisBar> a, std::span<const AnalysisBar> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AnalysisBar& x, const AnalysisBar& y) {
    return std::bit_cast<uint64_t>(x.high) == std::bit_cast<uint64_t>(y.high) &&
           std::bit_cast<uint64_t>(x.low) == std::bit_cast<uint64_t>(y.low) &&
           std::bit_cast<uint64_t>(x.close) == std::bit_cast<uint64_t>(y.close) &&
           std::bit_cast<uint64_t>(x.volume) == std::bit_cast<uint64_t>(y.volume) && x.dt == y.dt;
  });
}

}  // namespace

// The readings of a chain's parent and middle levels by their bar counts, with the bars they were read from.
struct ChainReplayKeep::Kept {
  struct ParentReading {
    std::optional<ThirdBuySetup> third;
    std::optional<SellSetup> sell;
    std::optional<FirstBuySetup> first;
  };
  std::vector<AnalysisBar> parent_bars;  // as replayed (without repeated date-times)
  std::vector<AnalysisBar> middle_bars;
  std::map<std::size_t, ParentReading> parents;
  std::map<std::size_t, std::vector<Centre>> middle_centres;
  std::map<std::pair<std::size_t, std::size_t>, bool> top_divergences;  // by (parent, middle) counts
  detail::SellMemo::KeptMiddles sells;
  std::map<std::size_t, detail::BuySetups> lower_setups;  // the last two levels' buy setups, by middle count
};

ChainReplayKeep::ChainReplayKeep() = default;
ChainReplayKeep::~ChainReplayKeep() = default;
ChainReplayKeep::ChainReplayKeep(ChainReplayKeep&&) noexcept = default;
ChainReplayKeep& ChainReplayKeep::operator=(ChainReplayKeep&&) noexcept = default;

namespace {

using Kept = ChainReplayKeep::Kept;

// The buy replay of a chain's last two levels (`replay_buy_signals` over them) run inside the replay of
// the chain: its parent is the chain's middle level and its middle the chain's child, which the chain's
// replay pushes with the same bars in the same order, so every step reads the two contexts and the
// middle level's valid centres as the chain's step formed them instead of pushing and forming them again.
class LowerBuyReplay {
 public:
  // One step at `at`: `parent_centres` are the parent's valid centres as it stands. With `kept`, the setups
  // are taken from it at a parent bar count it holds and kept there at one it lacks.
  void step(const LevelContext& parent, const LevelContext& middle, std::span<const Centre> parent_centres,
            const DateTime& at, std::map<std::size_t, detail::BuySetups>* kept) {
    // The setups depend on the parent alone: formed again when it gains a bar.
    const std::size_t bars = parent.analyzer.bars().size();
    if (setup_bars_ != bars) {
      const auto found = kept ? kept->find(bars) : std::map<std::size_t, detail::BuySetups>::iterator{};
      if (kept && found != kept->end()) {
        third_setup_ = found->second.third;
        first_setup_ = found->second.first;
      } else {
        detail::BuySetups setups = detail::buy_setups(parent, parent_centres);
        if (kept) kept->emplace(bars, setups);
        third_setup_ = std::move(setups.third);
        first_setup_ = std::move(setups.first);
      }
      setup_bars_ = bars;
    }
    record(kThirdBuyTag, detect_third_buy(parent, middle, nullptr, third_setup_), at);
    record(kFirstBuyTag, detect_first_buy(parent, middle, nullptr, first_setup_), at);
  }

  std::vector<SignalEvent> take() { return std::move(events_); }

 private:
  void record(uint8_t tag, const auto& signal, const DateTime& at) {
    if (!signal || signal->state == 0) return;
    if (!seen_.emplace(tag, signal->id, signal->state).second) return;
    events_.push_back(SignalEvent{SignalPayload(*signal), at, tag});
  }

  std::optional<std::size_t> setup_bars_;
  std::optional<ThirdBuySetup> third_setup_;
  std::optional<FirstBuySetup> first_setup_;
  std::set<std::tuple<uint8_t, std::string, uint8_t>> seen_;  // (tag, id, state) already reported
  std::vector<SignalEvent> events_;
};

// The levels' analyzers and MACDs are read in place (a view's lent ones are never copied). With `lower`
// (three levels only) the step of the last two levels' buy replay runs too, dated `at`; with `kept` (a
// replay's memo only) the parent's and middle level's readings are taken from it or kept there.
SignalSet run_detectors(std::span<const Analyzer* const> analyzers, std::span<const MacdSeries* const> macds,
                        DetectorCache& cache, ReplayMemo* memo, LowerBuyReplay* lower = nullptr,
                        const DateTime* at = nullptr, Kept* kept = nullptr) {
  const std::size_t n = std::min(analyzers.size(), macds.size());
  STROVANT_INVARIANT(is_chain_length(n), "signals takes 2 or 3 levels");
  std::optional<LevelContext> own_parent;
  std::optional<LevelContext> own_middle;
  if (!memo) {
    own_parent.emplace(level_context(*analyzers[0], *macds[0]));
    own_middle.emplace(level_context(*analyzers[1], *macds[1]));
  }
  const LevelContext& parent = memo ? memo->parent_context.of(*analyzers[0], *macds[0]) : *own_parent;
  const LevelContext& middle = memo ? memo->middle_context.of(*analyzers[1], *macds[1]) : *own_middle;
  const std::optional<LevelContext> child =
      n == 3 ? std::optional<LevelContext>(level_context(*analyzers[2], *macds[2])) : std::nullopt;
  const LevelContext* child_ptr = child ? &*child : nullptr;

  const std::size_t parent_count = analyzers[0]->bars().size();
  const std::size_t middle_count = analyzers[1]->bars().size();
  const bool parent_same = cache.valid && cache.parent_bar_count == parent_count;
  const bool middle_same = cache.valid && cache.middle_bar_count == middle_count;
  const auto parent_found = kept ? kept->parents.find(parent_count) : decltype(kept->parents)::iterator{};
  if (!parent_same && kept && parent_found != kept->parents.end()) {
    cache.third_buy_setup = parent_found->second.third;
    cache.sell_setup = parent_found->second.sell;
    cache.first_buy_setup = parent_found->second.first;
  } else if (!parent_same) {
    std::vector<Centre> computed;
    std::span<const Centre> centres;
    if (memo) {
      centres = memo->parent.of(parent);
    } else {
      computed = valid_centres(parent);
      centres = computed;
    }
    detail::BuySetups setups = detail::buy_setups(parent, centres);
    cache.third_buy_setup = std::move(setups.third);
    cache.sell_setup = detail::sell_setup(parent, centres);
    cache.first_buy_setup = std::move(setups.first);
    if (kept) {
      kept->parents.emplace(parent_count,
                            Kept::ParentReading{cache.third_buy_setup, cache.sell_setup, cache.first_buy_setup});
    }
  }
  if (!middle_same) {
    const auto found = kept ? kept->middle_centres.find(middle_count) : decltype(kept->middle_centres)::iterator{};
    if (kept && found != kept->middle_centres.end()) {
      cache.middle_centres = found->second;
    } else {
      cache.middle_centres = memo ? memo->middle.of(middle) : valid_centres(middle);
      if (kept) kept->middle_centres.emplace(middle_count, cache.middle_centres);
    }
  }
  if (!parent_same || !middle_same) {
    const std::pair<std::size_t, std::size_t> counts{parent_count, middle_count};
    const auto found = kept ? kept->top_divergences.find(counts) : decltype(kept->top_divergences)::iterator{};
    if (kept && found != kept->top_divergences.end()) {
      cache.middle_top_divergence = found->second;
    } else {
      cache.middle_top_divergence = middle_top_divergence(parent, middle);
      if (kept) kept->top_divergences.emplace(counts, cache.middle_top_divergence);
    }
    cache.valid = true;
    cache.parent_bar_count = parent_count;
    cache.middle_bar_count = middle_count;
  }

  SignalSet out;
  out.third_buy = detect_third_buy(parent, middle, child_ptr, cache.third_buy_setup);
  out.first_buy = detect_first_buy(parent, middle, child_ptr, cache.first_buy_setup);
  if (memo) {
    out.sell = detail::detect_sell(middle, child_ptr, cache.middle_centres, cache.sell_setup,
                                   cache.middle_top_divergence, memo->sell, kept ? &kept->sells : nullptr);
  } else {
    out.sell = detect_sell(middle, child_ptr, cache.middle_centres, cache.sell_setup, cache.middle_top_divergence);
  }
  out.middle_last_low = last_usable_low(middle);
  if (lower != nullptr && child_ptr != nullptr) {
    lower->step(middle, *child_ptr, cache.middle_centres, *at, kept ? &kept->lower_setups : nullptr);
  }
  return out;
}

}  // namespace

SignalSet run_signal_detectors(std::span<const Analyzer> analyzers, std::span<const MacdSeries> macds,
                               DetectorCache& cache) {
  std::vector<const Analyzer*> read;
  read.reserve(analyzers.size());
  for (const Analyzer& a : analyzers) read.push_back(&a);
  std::vector<const MacdSeries*> series;
  series.reserve(macds.size());
  for (const MacdSeries& m : macds) series.push_back(&m);
  return run_detectors(read, series, cache, nullptr);
}

namespace detail {

ReplayLevels replay_levels(std::span<const std::vector<AnalysisBar>> levels, const PrebuiltMacds* macds) {
  ReplayLevels out;
  out.bars.reserve(levels.size());
  out.macds.reserve(levels.size());
  for (const std::vector<AnalysisBar>& level : levels) {
    out.bars.push_back(dedup_bars_by_time(level));
    out.macds.push_back(level_macd(out.bars.back(), macds));
  }
  return out;
}

}  // namespace detail

void advance_parent_levels(std::span<const std::vector<AnalysisBar>> levels, std::size_t parent_levels,
                           std::span<Analyzer> analyzers, std::span<std::size_t> cursors,
                           std::optional<DateTime> cut) {
  for (std::size_t i = 0; i < parent_levels; ++i) {
    const std::vector<AnalysisBar>& bars = levels[i];
    std::size_t& cursor = cursors[i];
    while (cursor < bars.size() && (!cut || !(*cut < bars[cursor].dt))) {
      analyzers[i].push_bar(bars[cursor]);
      ++cursor;
    }
  }
}

SignalSet detect_viewed_level_signals(std::span<const std::span<const AnalysisBar>> levels,
                                      const PrebuiltAnalyzers* prebuilt, const PrebuiltMacds* lent_macds) {
  STROVANT_INVARIANT(is_chain_length(levels.size()), "signals takes 2 or 3 levels");
  const std::size_t n = levels.size();
  std::vector<Analyzer> analyzers(n);
  std::vector<const Analyzer*> read(n);
  std::vector<const MacdSeries*> series(n);
  DetectorCache cache;
  // A level's bars are read where they stand unless they repeat a date-time, and a lent analyzer or MACD
  // is read where its lender keeps it; only what nobody lends is built here.
  std::vector<std::vector<AnalysisBar>> distinct(n);
  std::vector<MacdSeries> own_macds(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::span<const AnalysisBar> bars = levels[i];
    if (detail::repeats_a_time(bars)) {
      distinct[i] = dedup_bars_by_time(bars);
      bars = distinct[i];
    }
    read[i] = detail::lent_analyzer(bars, prebuilt);
    if (read[i] == nullptr) {
      analyzers[i].push_bars(bars);
      read[i] = &analyzers[i];
    }
    // The analyzer holds the same bars; a lender that keeps it knows its own list without comparing it.
    series[i] = detail::lent_macd(read[i]->bars(), lent_macds);
    if (series[i] == nullptr) {
      own_macds[i] = macd_of_closes(bars);
      series[i] = &own_macds[i];
    }
  }
  return run_detectors(read, series, cache, nullptr);
}

namespace {

// The replay of `detect_level_signals` from `start`, with the lower levels' buy replay when asked for and
// the parent's and middle level's readings kept in `keep` when it is given (made afresh unless it holds
// those levels' bars).
SignalSet replay_level_signals(std::span<const std::vector<AnalysisBar>> levels, const DateTime& start,
                               const PrebuiltMacds* lent_macds, LowerBuyReplay* lower,
                               std::unique_ptr<Kept>* keep = nullptr) {
  const std::size_t n = levels.size();
  std::vector<Analyzer> analyzers(n);
  std::vector<const Analyzer*> read(n);
  std::vector<const MacdSeries*> series(n);
  DetectorCache cache;

  detail::ReplayLevels replayed = detail::replay_levels(levels, lent_macds);
  const std::vector<std::vector<AnalysisBar>>& bars = replayed.bars;
  for (std::size_t i = 0; i < n; ++i) {
    read[i] = &analyzers[i];
    series[i] = &replayed.macds[i];
  }
  Kept* kept = nullptr;
  if (keep != nullptr) {
    if (!*keep || !same_bars((*keep)->parent_bars, bars[0]) || !same_bars((*keep)->middle_bars, bars[1])) {
      *keep = std::make_unique<Kept>();
      (*keep)->parent_bars = bars[0];
      (*keep)->middle_bars = bars[1];
    }
    kept = keep->get();
  }
  std::vector<std::size_t> cursors(n, 0);
  ReplayMemo memo;
  EventLog log;
  for (const AnalysisBar& bar : bars.back()) {
    advance_parent_levels(bars, n - 1, analyzers, cursors, bar.dt);
    analyzers.back().push_bar(bar);
    if (bar.dt < start) continue;
    log.record_all(run_detectors(read, series, cache, &memo, lower, &bar.dt, kept), bar.dt);
  }
  advance_parent_levels(bars, n - 1, analyzers, cursors, std::nullopt);
  SignalSet out = run_detectors(read, series, cache, &memo, nullptr, nullptr, kept);
  out.events = log.take();
  return out;
}

}  // namespace

SignalSet detect_level_signals(std::span<const std::vector<AnalysisBar>> levels, std::optional<DateTime> start,
                               const PrebuiltAnalyzers* prebuilt, const PrebuiltMacds* lent_macds) {
  STROVANT_INVARIANT(is_chain_length(levels.size()), "signals takes 2 or 3 levels");
  if (!start) {
    const std::vector<std::span<const AnalysisBar>> views(levels.begin(), levels.end());
    return detect_viewed_level_signals(views, prebuilt, lent_macds);
  }
  return replay_level_signals(levels, *start, lent_macds, nullptr);
}

ChainReplay replay_chain_with_lower_buys(std::span<const std::vector<AnalysisBar>> levels, DateTime start) {
  STROVANT_INVARIANT(levels.size() == 3, "a replay with the lower buys takes 3 levels");
  LowerBuyReplay lower;
  ChainReplay out;
  out.signals = replay_level_signals(levels, start, nullptr, &lower);
  out.lower_buys = lower.take();
  return out;
}

ChainReplay replay_chain_with_lower_buys(std::span<const std::vector<AnalysisBar>> levels, DateTime start,
                                         ChainReplayKeep& keep) {
  STROVANT_INVARIANT(levels.size() == 3, "a replay with the lower buys takes 3 levels");
  LowerBuyReplay lower;
  ChainReplay out;
  out.signals = replay_level_signals(levels, start, nullptr, &lower, &keep.kept_);
  out.lower_buys = lower.take();
  return out;
}

}  // namespace aldergrim
