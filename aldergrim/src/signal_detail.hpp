// Internal forms of the signal detectors that let one detector run, and the steps of a replay, share work
// without changing a single answer.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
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

// What `detect_sell` reads of the middle level (and of the child bars inside two middle bars), kept from one
// call to the next. It is a function of the middle level's state, which only a push changes, so it is
// formed again when the middle level (its analyzer, MACD or bar count) or the child's analyzer is another;
// meanwhile the child may only gain bars, as in a replay. The child extremes at the up move's start and
// end bars are found again while the child has not yet reached past both bars.
class SellMemo {
 public:
  // The middle level's side as found at each middle bar count, for replays over the same middle bars.
  struct Middle {
    std::optional<StandingUp> standing;
    bool confirmed = false;
    std::optional<double> up_power;
    bool lower_high = false;
    bool divergence = false;
    bool up_is_last = false;
    std::string id;
  };
  using KeptMiddles = std::map<std::size_t, Middle>;

  // With `kept`, the middle side is taken from it at a bar count it holds and kept there at one it lacks.
  void refresh(const LevelContext& middle, const LevelContext* child, std::span<const Centre> middle_centres,
               KeptMiddles* kept = nullptr);

  std::optional<StandingUp> standing;  // the middle level's latest standing up move; the rest needs one
  std::optional<ExtremePoint> x;       // the child's low in the middle bar of the move's start
  std::optional<ExtremePoint> y;       // the child's high in the middle bar of the move's end
  bool confirmed = false;              // a middle top fractal confirms the move's end
  std::optional<double> up_power;
  bool lower_high = false;
  bool divergence = false;
  bool up_is_last = false;
  std::string id;

 private:
  void find_middle(const LevelContext& middle, std::span<const Centre> middle_centres);
  void find_child_extremes(const LevelContext& middle, std::span<const AnalysisBar> child_bars);

  const Analyzer* middle_ = nullptr;  // none: nothing kept
  const MacdSeries* macd_ = nullptr;
  std::size_t middle_bars_ = 0;
  const Analyzer* child_ = nullptr;
  bool covered_ = false;  // the child reached past both bars when x and y were found
};

// `detect_sell` reading the middle level through `memo` (and `kept`, see `SellMemo::refresh`).
std::optional<SellSignal> detect_sell(const LevelContext& middle, const LevelContext* child,
                                      std::span<const Centre> middle_centres, const std::optional<SellSetup>& setup,
                                      bool middle_top_divergence, SellMemo& memo,
                                      SellMemo::KeptMiddles* kept = nullptr);

// The parent setups from the parent's `valid_centres`.
std::optional<ThirdBuySetup> third_buy_setup(const LevelContext& parent, std::span<const Centre> centres);
std::optional<FirstBuySetup> first_buy_setup(const LevelContext& parent, std::span<const Centre> centres);
std::optional<SellSetup> sell_setup(const LevelContext& parent, std::span<const Centre> centres);
// Both buy setups, from one reading of how price left the last centre.
struct BuySetups {
  std::optional<ThirdBuySetup> third;
  std::optional<FirstBuySetup> first;
};
BuySetups buy_setups(const LevelContext& parent, std::span<const Centre> centres);

// What a replay over a chain pushes and reads: each level's bars without repeated times, and the MACD of
// those bars' closes.
struct ReplayLevels {
  std::vector<std::vector<AnalysisBar>> bars;
  std::vector<MacdSeries> macds;
};
// With `macds`, a MACD it lends for a level's bars is copied instead of computed.
ReplayLevels replay_levels(std::span<const std::vector<AnalysisBar>> levels, const PrebuiltMacds* macds = nullptr);

}  // namespace aldergrim::detail
