#include "replay_state.hpp"

#include <bit>

#include "stage_detect.hpp"

namespace aldergrim::detail {

ReplayState::WalkedStroke::WalkedStroke(const AnalyzerStroke& s)
    : start_price(std::bit_cast<uint64_t>(s.start.price)),
      end_price(std::bit_cast<uint64_t>(s.end.price)),
      start_dt(s.start.dt),
      end_dt(s.end.dt),
      direction(s.direction) {}

ReplayState::ReplayState(std::size_t expected_bars) {
  macd_.reserve(expected_bars);
}

void ReplayState::push(Analyzer& analyzer, const AnalysisBar& bar) {
  const std::size_t before = analyzer.bars().size();
  analyzer.push_bar(bar);
  const std::span<const AnalysisBar> now = analyzer.bars();
  if (now.size() == before && before > 0) {  // the bar took the place of the last one
    facts_.pop(now);
    macd_.pop();
  }
  macd_.push(now.back().close);
  facts_.append(now);
}

std::vector<StageEvent> ReplayState::detect(const Analyzer& analyzer) {
  // A push may change strokes anywhere (a stroke removed and rebuilt, starts corrected backwards), so the
  // first changed stroke is found by comparison; the walk before it stands.
  const std::span<const AnalyzerStroke> strokes = analyzer.strokes();
  std::size_t same = 0;
  while (same < walked_.size() && same < strokes.size() && walked_[same] == WalkedStroke(strokes[same])) {
    ++same;
  }
  walk_.rewind(same);
  walked_.erase(walked_.begin() + static_cast<std::ptrdiff_t>(same), walked_.end());
  for (std::size_t i = same; i < strokes.size(); ++i) {
    walked_.emplace_back(strokes[i]);
  }
  walk_.extend_to(strokes, strokes.size());
  return detect_stages_with(analyzer, walk_, &macd_.series(), &facts_);
}

}  // namespace aldergrim::detail
