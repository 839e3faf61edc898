#include "replay_state.hpp"

#include <algorithm>

#include "stage_detect.hpp"

namespace aldergrim::detail {

ReplayState::ReplayState(std::size_t expected_bars) {
  macd_.reserve(expected_bars);
}

void ReplayState::push(Analyzer& analyzer, const AnalysisBar& bar) {
  const std::size_t before = analyzer.bars().size();
  analyzer.push_bar(bar);
  const std::span<const AnalysisBar> now = analyzer.bars();
  const std::size_t edited = analyzer.lowest_stroke_edited();
  if (now.size() == before && before > 0) {  // the bar took the place of the last one
    facts_.pop(now);
    macd_.pop();
    // The push taken back first restored the strokes it had edited.
    changed_from_ = std::min(changed_from_, last_push_from_);
  }
  changed_from_ = std::min(changed_from_, edited);
  last_push_from_ = edited;
  macd_.push(now.back().close);
  facts_.append(now);
}

std::vector<StageEvent> ReplayState::detect(const Analyzer& analyzer) {
  // A push may change strokes anywhere (a stroke removed and rebuilt, starts corrected backwards); every
  // stroke below the lowest one edited since the last detection is as the walk took it.
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  walk_.rewind(std::min({changed_from_, walk_.walked(), strokes.size()}));
  changed_from_ = kNone;
  walk_.extend_to(strokes, strokes.size());
  return detect_stages_with(analyzer, walk_, &macd_.series(), &facts_);
}

}  // namespace aldergrim::detail
