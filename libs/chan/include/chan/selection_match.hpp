// Answering a selection query from the stored market-wide index instead of running the engine: the
// universe and feature rows loaded from the selection tables give the same hits as the live scan, in the
// same order. The best stored finding per rule is chosen here, and its defence is tested against the
// universe row's price. Touches no database; safe on any blocking thread.
#pragma once

#include <span>
#include <unordered_set>
#include <vector>

#include "chan/scans.hpp"
#include "protocol/payload_selection.hpp"
#include "protocol/symbol.hpp"
#include "store/rows.hpp"

namespace strovant::chan {

// Answers a query from the stored index: the universe in its loaded order, each stock's best stored row per
// rule, hits sorted. `allowed`, when given, limits the stocks considered (an empty set admits none).
std::vector<protocol::ScanHit> match_selection_index(std::span<const store::UniverseRow> universe,
                                                     std::span<const store::SelectionFeatureRow> features,
                                                     const ScanRules& rules,
                                                     const std::unordered_set<protocol::Symbol>* allowed = nullptr);

}  // namespace strovant::chan
