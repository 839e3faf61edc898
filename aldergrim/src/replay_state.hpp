// What a bar-by-bar replay carries from one bar to the next so that each stage detection costs about as
// much as the bars and strokes that changed: the MACD of the analyzer's bars, the facts of its bar list and
// the centre walk over its strokes, rewound only as far back as the strokes actually changed. Which strokes
// changed is told by the analyzer's journal of each push, so a detection reads no stroke below them.
//
// After every `push`, `detect` answers exactly what `detect_stages` answers for the same analyzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/power.hpp"
#include "aldergrim/stage.hpp"
#include "centre_walk.hpp"

namespace aldergrim::detail {

class ReplayState {
 public:
  explicit ReplayState(std::size_t expected_bars = 0);

  // Pushes the bar into the analyzer and follows it, replacement included.
  void push(Analyzer& analyzer, const AnalysisBar& bar);
  // `detect_stages` of the analyzer that every `push` went to.
  std::vector<StageEvent> detect(const Analyzer& analyzer);

  const MacdSeries& macd() const { return macd_.series(); }
  const BarListFacts& facts() const { return facts_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  MacdStream macd_;
  BarListFacts facts_;
  CentreWalk walk_;
  // The lowest stroke any push edited since the last detection (kNone: none); the walk stands below it.
  std::size_t changed_from_ = kNone;
  // The lowest stroke the last push edited itself, which a push replacing it takes back.
  std::size_t last_push_from_ = kNone;
};

}  // namespace aldergrim::detail
