// Stage events: the structural buy points found at the right edge of one level's strokes. A second buy
// follows a first buy that diverges on the MACD, a third buy pulls back above a centre it left, and a
// quasi-second buy forms inside the centre that a second buy started. Only buy points exist at this level.
//
// `detect_stages` reads an Analyzer as it stands; it computes the MACD only when a power reading is needed.
// It is pure: several threads may run it on one Analyzer that nobody pushes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"

namespace aldergrim {

enum class StageKind : uint8_t { SecondBuy = 0, ThirdBuy = 1, QuasiSecondBuy = 2 };

// Stroke indices refer to the Analyzer's committed strokes.
struct StageEvent {
  Centre centre;
  std::optional<std::size_t> rebound;        // the up stroke before the last stroke
  std::optional<std::size_t> first_buy_leg;  // the down stroke whose end is the first-buy low
  // Quasi-second buy: the up stroke after the earlier first buy and the last stroke of the earlier second
  // buy.
  std::optional<std::pair<std::size_t, std::size_t>> prior_pair;
  std::size_t entry = 0;      // the stroke entering the centre (centre.first - 1)
  std::size_t departure = 0;  // the stroke leaving the centre
  std::size_t last = 0;       // the buy point is its end
  StageKind kind = StageKind::SecondBuy;
};

// The events that hold now: at most one of each kind, in the order second, third, quasi-second buy.
std::vector<StageEvent> detect_stages(const Analyzer& analyzer);

// The same detection with the MACD of the analyzer's bars and the facts of its bar list already at hand,
// as a bar-by-bar replay keeps them.
std::vector<StageEvent> detect_stages(const Analyzer& analyzer, const MacdSeries& macd,
                                      const BarListFacts& facts);

// Number of strokes that count as confirmed: all of them once the pending window holds five merged bars,
// else all but the last (0 without strokes).
std::size_t confirmed_stroke_count(const Analyzer& analyzer);

}  // namespace aldergrim
