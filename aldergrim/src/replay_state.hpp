// What a bar-by-bar replay carries from one bar to the next so that each stage detection costs about as
// much as the bars and strokes that changed: the MACD of the analyzer's bars, the facts of its bar list and
// the centre walk over its strokes, rewound only as far back as the strokes actually changed.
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
  // What the centre walk reads of a stroke: while it is unchanged, the walk over it stands.
  struct WalkedStroke {
    uint64_t start_price, end_price;  // the bits
    DateTime start_dt, end_dt;
    Direction direction;

    explicit WalkedStroke(const AnalyzerStroke& s);
    friend bool operator==(const WalkedStroke&, const WalkedStroke&) = default;
  };

  MacdStream macd_;
  BarListFacts facts_;
  CentreWalk walk_;
  std::vector<WalkedStroke> walked_;
};

}  // namespace aldergrim::detail
