// Internal forms of the signal detectors that let one detector run, and the steps of a replay, share work
// without changing a single answer.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/bar.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/prebuilt.hpp"
#include "aldergrim/signal.hpp"
#include "centre_walk.hpp"

namespace aldergrim::detail {

// `valid_centres` of one level, kept from one call to the next. The centre walk before stroke k depends
// only on strokes 0 .. k-1, and a closed centre only on the strokes up to the one that closed it, so when
// the level's strokes change only from some index on (as they do while bars are pushed), the walk is
// rewound to the first changed stroke and only what follows is walked and checked again.
class ValidCentreMemo {
 public:
  const std::vector<Centre>& of(const LevelContext& level);

 private:
  // The strokes as last walked: only starts, ends (the extension applied) and directions.
  std::vector<AnalyzerStroke> strokes_;
  CentreWalk walk_;
  std::vector<Centre> all_;    // the walk's centres, valid or not
  std::vector<bool> valid_;    // parallel to all_
  std::vector<Centre> centres_;
};

// The parent setups from the parent's `valid_centres`.
std::optional<ThirdBuySetup> third_buy_setup(const LevelContext& parent, std::span<const Centre> centres);
std::optional<FirstBuySetup> first_buy_setup(const LevelContext& parent, std::span<const Centre> centres);
std::optional<SellSetup> sell_setup(const LevelContext& parent, std::span<const Centre> centres);

// What a replay over a chain pushes and reads: each level's bars without repeated times, and the MACD of
// those bars' closes.
struct ReplayLevels {
  std::vector<std::vector<AnalysisBar>> bars;
  std::vector<MacdSeries> macds;
};
// With `macds`, a MACD it lends for a level's bars is copied instead of computed.
ReplayLevels replay_levels(std::span<const std::vector<AnalysisBar>> levels, const PrebuiltMacds* macds = nullptr);

}  // namespace aldergrim::detail
