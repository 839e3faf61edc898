// Stage detection over prepared inputs, shared by `detect_stages` and the bar-by-bar replay, which keeps
// the centre walk, the MACD and the bar-list facts up to date itself instead of rebuilding them per bar.
#pragma once

#include <vector>

#include "aldergrim/stage.hpp"
#include "centre_walk.hpp"

namespace aldergrim::detail {

// `walk` has walked every committed stroke of `analyzer`. `macd` and `facts`, when given, describe the
// analyzer's current bars; when absent they are computed the first time a reading needs them.
std::vector<StageEvent> detect_stages_with(const Analyzer& analyzer, const CentreWalk& walk,
                                           const MacdSeries* macd, const BarListFacts* facts);

}  // namespace aldergrim::detail
