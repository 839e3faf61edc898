// The engine's chain signals of one symbol as the structure readers take them: a level chain's signal
// set from the cached bars, the signal set of three ready engine bar lists, and the engine's signal
// records turned into the level candidates the chart, the nest strip and the alerts read.
//
// How the engine's records map onto the candidates:
//   third buy:  stage = `state`, anchor = the pullback `low`, strength = `leaving_vs_entering`;
//   first buy:  stage = `state`, centre count = `descending_centres`, anchor = the `low`,
//               strength = `power_ratio`;
//   sell:       anchor and date-time = the top (`up_end_price`, `up_end`), strength = the parent's later
//               rise against its leaving stroke (`later_vs_leaving` when it is a number), the ratio
//               applies when that later rise went above the leaving high (`later_higher`), second sell =
//               `lower_high`, confirmed = `middle_top_divergence`, depth = `sell_state`.
//
// Pure; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/signal.hpp"
#include "aldergrim/signal_observe.hpp"
#include "chan/nest_candidates.hpp"
#include "market/cache.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

ThirdBuyCandidate third_buy_candidate(const aldergrim::ThirdBuySignal& signal);
FirstBuyCandidate first_buy_candidate(const aldergrim::FirstBuySignal& signal);
SellCandidate sell_candidate(const aldergrim::SellSignal& signal);

// The signal set of `chain` (two or three levels, head first) over the symbol's cached bars: each level
// selected and converted, the upper levels cut at the last bar of the lowest level. None when a level
// has no bar left.
std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> chain,
                                                        const market::LevelBars& bars);

// The signal set of three engine bar lists, head first; none when any list is empty.
std::optional<aldergrim::SignalSet> signals_for_level_triple(std::span<const std::vector<aldergrim::AnalysisBar>, 3> levels);

}  // namespace strovant::chan
