// The engine's signal detection run over a chain of levels of one symbol, the beyond-zd points of one
// level that later bars have not undone, and the lookup of one departure-against-entry power comparison.
//
// The chain of a level starts at that level and runs down to its child levels, parent first; the upper
// lists are cut at the child's last bar so that no level looks into a future the child has not seen.
// Everything here is a pure function of its inputs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/levels_child.hpp"
#include "aldergrim/signal_observe.hpp"
#include "chan/engine_input.hpp"
#include "chan/nest_candidates.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// The stored bar records of one symbol per level, indexed by `protocol::level_index` (1w first). A list
// may hold records of other symbols or periods; the runners pick what they need.
using LevelBarRecords = std::array<std::span<const protocol::RawBar>, 5>;

// A view of loaded per-level bars; `bars` must outlive it.
inline LevelBarRecords level_bar_records(const market::LevelBars& bars) {
  LevelBarRecords out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bars.levels[i];
  return out;
}

// A level and the levels below it that its signals are read on, parent first (two or three levels).
struct LevelChain {
  std::array<protocol::Period, 3> levels{};
  std::size_t count = 0;  // 0: the level has no chain

  std::span<const protocol::Period> periods() const { return std::span(levels).first(count); }
};

// Indexed by the top level: 1w [1w, 1d, 30m], 1d [1d, 30m, 5m], 30m [30m, 5m, 1m], 5m [5m, 1m]; 1m has
// none (count 0).
inline constexpr std::array<LevelChain, 5> LEVEL_CHAINS = {{
    {{protocol::Period::week, protocol::Period::day, protocol::Period::min30}, 3},
    {{protocol::Period::day, protocol::Period::min30, protocol::Period::min5}, 3},
    {{protocol::Period::min30, protocol::Period::min5, protocol::Period::min1}, 3},
    {{protocol::Period::min5, protocol::Period::min1, protocol::Period::min1}, 2},
    {{}, 0},
}};

constexpr const LevelChain& level_chain_of(protocol::Period top) { return LEVEL_CHAINS[protocol::level_index(top)]; }

// The signals of `chain` (two or three levels, parent first) over the symbol's stored bars. The upper
// levels keep their bars at or before the last bar of the lowest level in use; a three-level chain whose
// lowest level has no bars runs on its first two. None when a level in use has no bars (before or after
// the cut). The result never carries replay events.
std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> chain,
                                                        const LevelBarRecords& records);
// The same over bars already converted (`levels` of the same symbol).
std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> chain,
                                                        const EngineLevels& levels);

// The signals of three prepared lists, parent first, uncut; none when any list is empty.
std::optional<aldergrim::SignalSet> signals_for_level_triple(std::vector<aldergrim::AnalysisBar> parent,
                                                             std::vector<aldergrim::AnalysisBar> middle,
                                                             std::vector<aldergrim::AnalysisBar> child);

// Every place where price went down through a centre's zd and its confirmed rebound stroke stayed below
// it, oldest first: the rebound's end and its high (the larger of the stroke's high and the rebound
// extreme). A later bar above that high, or reaching zd, undoes the point.
std::vector<BeyondZdPoint> collect_beyond_zd_points(std::span<const aldergrim::AnalysisBar> bars,
                                                    protocol::Period level);

// The area ratio of the first "departure_vs_entry" or "previous_departure_vs_entry" comparison (the
// confirmed list first, then the provisional one) that measures `measured` against the committed stroke
// `against_stroke`. For a centre, `measured` is its departure span and `against_stroke` its entry stroke.
// A span that is not a stroke matches on its kind alone.
std::optional<double> find_level_comparison(const aldergrim::LevelAnalysis& analysis, aldergrim::SpanId measured,
                                            std::size_t against_stroke);

}  // namespace strovant::chan
