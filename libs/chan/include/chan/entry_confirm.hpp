// Whether the primary signal of an entry-watch plan is confirmed on the symbol's stored bars right now.
// Three readings are asked in a fixed order, the first that confirms decides: the stage events standing
// at the latest bar, the signals of the level's chain, and where price stands against the level's latest
// centre. Pure; keeps nothing between calls.
#pragma once

#include "chan/level_chains.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

bool entry_signal_confirmed(const protocol::Symbol& symbol, protocol::Period level, protocol::PrimarySignal signal,
                            const LevelBarRecords& records);

// The last of the three readings, on the level's own analysis: price holds above the latest centre it
// left upwards (3B, any buy), or left it downwards to a new low with less power than the centre's entry
// stroke and rebounded (2B, L2B, any buy). Never for 1B.
bool latest_position_confirms(const aldergrim::LevelAnalysis& analysis, protocol::PrimarySignal signal);

}  // namespace strovant::chan
