// The engine's signal records turned into the level candidates the chart, the nest strip and the alerts
// read. The chain runners that produce those records are in chan/level_chains.hpp.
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
#include "chan/level_chains.hpp"
#include "chan/nest_candidates.hpp"
#include "market/cache.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

ThirdBuyCandidate third_buy_candidate(const aldergrim::ThirdBuySignal& signal);
FirstBuyCandidate first_buy_candidate(const aldergrim::FirstBuySignal& signal);
SellCandidate sell_candidate(const aldergrim::SellSignal& signal);

}  // namespace strovant::chan
