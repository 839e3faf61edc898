/*
 * Prepares the bars of two or three levels for signal detection and reads two kinds of facts from
 * a single level's analysis. Both analyze_level_chain forms go through chain_signals, which cuts
 * the lists at the last bar of the final one, so the other levels show nothing later than that.
 * signals_for_level_triple hands its lists to detect as they are. Lists travel as views, so their
 * owners must live until detect returns.
 */
#include "chan/level_chains.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <type_traits>
#include <string_view>
#include <utility>

#include "base/invariant.hpp"
#include "chan/engine_input.hpp"
#include "reading_memo.hpp"

namespace strovant::chan {
namespace {

std::vector<aldergrim::AnalysisBar> level_bars(const protocol::Symbol& symbol, protocol::Period level,
                                               uint64_t scale, const LevelBarRecords& records) {
  return to_analysis_bars(level, scale, select_level_bars(symbol, level, records[protocol::level_index(level)]));
}

using BarsView = std::span<const aldergrim::AnalysisBar>;

std::optional<aldergrim::SignalSet> detect(std::span<const BarsView> lists) {
  return kept_chain_signals(lists, [](std::span<const BarsView> read) {
    aldergrim::SignalSet set = aldergrim::detect_viewed_level_signals(read, kept_analyzers(), kept_macds());
    // Events are removed before the set is handed back to kept_chain_signals.
    set.events.reset();
    return set;
  });
}

// The chain's lists from `level_of(period)`, cut and read as `analyze_level_chain` states. A list that
// `level_of` keeps itself is read where it is; one it makes is kept here while it is read.
template <typename LevelOf>
std::optional<aldergrim::SignalSet> chain_signals(std::span<const protocol::Period> chain, LevelOf level_of) {
  // The first two levels are read without a further size check, so a shorter chain has to stop
  // here.
  STROVANT_INVARIANT(chain.size() == 2 || chain.size() == 3, "signals takes 2 or 3 levels");
  // A deque leaves its elements in place as it grows, so views of lists made earlier stay valid.
  std::deque<std::vector<aldergrim::AnalysisBar>> made;
  const auto list_of = [&](protocol::Period level) -> BarsView {
    // The return type of the call decides at compile time. A list returned by value is a
    // temporary, and a view of it would dangle after the return statement, so it is moved into
    // `made`.
    if constexpr (std::is_reference_v<decltype(level_of(level))>) {
      return level_of(level);
    } else {
      return made.emplace_back(level_of(level));
    }
  };
  std::vector<BarsView> lists;
  lists.reserve(chain.size());
  for (std::size_t i = 0; i < 2; ++i) {
    lists.push_back(list_of(chain[i]));
    // The first two levels are required, so an empty one ends the work.
    if (lists.back().empty()) return std::nullopt;
  }
  if (chain.size() == 3) {
    const BarsView child = list_of(chain[2]);
    // An empty third level is left out, and the chain is then read as two levels.
    if (!child.empty()) lists.push_back(child);
  }
  // If the last list ends at 10:30, a bar of another level stamped 11:00 is left out below.
  const base::DateTime cut = lists.back().back().dt;
  for (std::size_t i = 0; i + 1 < lists.size(); ++i) {
    BarsView& list = lists[i];
    // The binary search needs bars in ascending time order. Only the view is shortened; the bars
    // themselves stay untouched.
    const auto end = std::partition_point(list.begin(), list.end(),
                                          [&](const aldergrim::AnalysisBar& b) { return b.dt <= cut; });
    list = list.first(static_cast<std::size_t>(end - list.begin()));
    // Happens when even the first bar of the list is later than the cut.
    if (list.empty()) return std::nullopt;
  }
  return detect(lists);
}

}  // namespace

std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> chain,
                                                        const LevelBarRecords& records) {
  // Prices carry three decimals for an ETF and two otherwise.
  const uint64_t scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  return chain_signals(chain, [&](protocol::Period level) { return level_bars(symbol, level, scale, records); });
}

std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol&,
                                                        std::span<const protocol::Period> chain,
                                                        const EngineLevels& levels) {
  // The written return type matters: without it the lambda would return by value, copying the list
  // and taking the other branch in chain_signals.
  return chain_signals(chain, [&](protocol::Period level) -> const std::vector<aldergrim::AnalysisBar>& {
    return levels.of(level);
  });
}

std::optional<aldergrim::SignalSet> signals_for_level_triple(std::vector<aldergrim::AnalysisBar> parent,
                                                             std::vector<aldergrim::AnalysisBar> middle,
                                                             std::vector<aldergrim::AnalysisBar> child) {
  // All three levels are required here, unlike in chain_signals, where the third may be empty. The
  // parameters own the bars for the whole call, so the views stay valid.
  if (parent.empty() || middle.empty() || child.empty()) return std::nullopt;
  const std::array<BarsView, 3> lists = {BarsView(parent), BarsView(middle), BarsView(child)};
  return detect(lists);
}

// Finds centres left through zd whose rebound is a confirmed stroke that stayed outside the core,
// and keeps those that no later bar has undone. Empty bars or a failed analysis give an empty
// list.
std::vector<BeyondZdPoint> collect_beyond_zd_points(std::span<const aldergrim::AnalysisBar> bars,
                                                    protocol::Period level) {
  std::vector<BeyondZdPoint> points;
  if (bars.empty()) return points;
  const auto analysis = analyze_level_bars(level, bars);
  if (!analysis) return points;
  for (const aldergrim::LevelCentre& centre : analysis->centres) {
    const aldergrim::DepartedPosition* departed = centre.position.departed();
    if (departed == nullptr || departed->side != "zd") continue;
    // Other span kinds have no index into the strokes, which the lookup below needs.
    if (!departed->pullback || departed->pullback->kind != aldergrim::SpanKind::Stroke) continue;
    if (departed->pullback_relation != "beyond") continue;
    const std::size_t index = departed->pullback->index;
    STROVANT_INVARIANT(index < analysis->strokes.size(), "a rebound stroke outside the level's strokes");
    const aldergrim::LevelStroke& stroke = analysis->strokes[index];
    if (!stroke.confirmed) continue;
    // fmax takes the number when one side is NaN.
    const double price =
        departed->pullback_extreme ? std::fmax(stroke.high, departed->pullback_extreme->price) : stroke.high;
    // Starts at the first bar after the stroke's end, so the stroke's own bars cannot undo it. The
    // bars must be in ascending time order.
    const auto later = std::partition_point(bars.begin(), bars.end(),
                                            [&](const aldergrim::AnalysisBar& b) { return b.dt <= stroke.end_at; });
    const bool undone = std::any_of(later, bars.end(), [&](const aldergrim::AnalysisBar& b) {
      // With a price of 9.8 and zd at 10, a later high of 9.7 keeps the point and 9.9 removes it.
      // The negated test also removes it when a high just touches zd or is NaN.
      return b.high > price || !(b.high < centre.zd);
    });
    if (!undone) points.push_back(BeyondZdPoint{.at = stroke.end_at, .price = price});
  }
  return points;
}

// Looks through the finished comparisons before the provisional ones. The first match ends the
// search, whatever its ratio holds.
std::optional<double> find_level_comparison(const aldergrim::LevelAnalysis& analysis, aldergrim::SpanId measured,
                                            std::size_t against_stroke) {
  const aldergrim::SpanId against{aldergrim::SpanKind::Stroke, against_stroke};
  for (const auto* list : {&analysis.comparisons, &analysis.provisional}) {
    for (const aldergrim::LevelComparison& c : *list) {
      // The same two spans may also be compared under other names, so the name is tested before
      // the spans.
      if (c.name != "departure_vs_entry" && c.name != "previous_departure_vs_entry") continue;
      if (c.first == measured && c.second.kind == aldergrim::SpanKind::Stroke && c.second == against) {
        return c.area_ratio;
      }
    }
  }
  return std::nullopt;
}

}  // namespace strovant::chan
