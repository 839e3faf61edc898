/*
 * Replays two or three levels of bars, parent first, and gathers the buy signals that show up on
 * the way. Each bar of the last level drives one pass: the levels above are advanced to its time,
 * it is pushed, and both detectors run on the resulting contexts. A signal becomes an event only
 * when its tag, id and state have not been seen together before.
 */
#include "aldergrim/buy_signal_replay.hpp"

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/invariant.hpp"
#include "signal_detail.hpp"

namespace aldergrim {
namespace {

// One level's context, formed again only when a push has added a bar to the level.
class LevelContextOf {
 public:
  LevelContextOf(const Analyzer& analyzer, const MacdSeries& macd) : analyzer_(analyzer), macd_(macd) {}

  const LevelContext& get() {
    if (!context_ || bars_ != analyzer_.bars().size()) {
      context_.emplace(level_context(analyzer_, macd_));
      bars_ = analyzer_.bars().size();
    }
    return *context_;
  }

 private:
  const Analyzer& analyzer_;
  const MacdSeries& macd_;
  std::size_t bars_ = 0;
  std::optional<LevelContext> context_;
};

}  // namespace

std::vector<SignalEvent> replay_buy_signals(std::span<const std::vector<AnalysisBar>> levels, DateTime start) {
  const std::size_t n = levels.size();
  STROVANT_INVARIANT(n == 2 || n == 3, "a buy replay takes 2 or 3 levels");
  detail::ReplayLevels replayed = detail::replay_levels(levels);
  const std::vector<std::vector<AnalysisBar>>& bars = replayed.bars;
  const std::vector<MacdSeries>& macds = replayed.macds;
  std::vector<Analyzer> analyzers(n);
  std::vector<std::size_t> cursors(n, 0);
  // Holds references into `analyzers` and `macds`, so neither vector may be resized from here on.
  LevelContextOf parent(analyzers[0], macds[0]);
  LevelContextOf middle(analyzers[1], macds[1]);

  // The parent setups depend on the parent level alone: formed again when it gains a bar.
  detail::ValidCentreMemo parent_centres;
  std::optional<std::size_t> setup_bars;
  std::optional<ThirdBuySetup> third_setup;
  std::optional<FirstBuySetup> first_setup;

  std::set<std::tuple<uint8_t, std::string, uint8_t>> seen;  // (tag, id, state) already reported
  std::vector<SignalEvent> events;
  const auto record = [&](uint8_t tag, const auto& signal, const DateTime& at) {
    // One id gives an event per distinct state: states 1, 2, 1 yield two events, the second 1
    // being already in `seen`.
    if (!signal || signal->state == 0) return;
    if (!seen.emplace(tag, signal->id, signal->state).second) return;
    events.push_back(SignalEvent{SignalPayload(*signal), at, tag});
  };

  for (const AnalysisBar& bar : bars.back()) {
    advance_parent_levels(bars, n - 1, analyzers, cursors, bar.dt);
    analyzers.back().push_bar(bar);
    // Earlier bars still build up the analyzers; a signal already standing at `start` is reported
    // on the first bar not before it.
    if (bar.dt < start) continue;
    const LevelContext& p = parent.get();
    const LevelContext& m = middle.get();
    // With two levels the middle one is itself the last, and the detectors get a null child.
    const std::optional<LevelContext> child =
        n == 3 ? std::optional<LevelContext>(level_context(analyzers[2], macds[2])) : std::nullopt;
    // An empty `setup_bars` differs from any count, so the first pass always forms the setups.
    if (setup_bars != analyzers[0].bars().size()) {
      const std::span<const Centre> centres = parent_centres.of(p);
      detail::BuySetups setups = detail::buy_setups(p, centres);
      third_setup = std::move(setups.third);
      first_setup = std::move(setups.first);
      setup_bars = analyzers[0].bars().size();
    }
    const LevelContext* child_ptr = child ? &*child : nullptr;
    record(0, detect_third_buy(p, m, child_ptr, third_setup), bar.dt);
    record(1, detect_first_buy(p, m, child_ptr, first_setup), bar.dt);
  }
  return events;
}

}  // namespace aldergrim
