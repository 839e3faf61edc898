/*
 * Produces status texts and chart bars one item per call, so nothing is analysed until a caller
 * asks for the next item. Two of the generators analyse a level per step and join its name to a
 * label, and the third filters a list of bars. Each keeps a position that moves forward alone, so
 * an entry is looked at once and an empty optional marks the end.
 */
#include "chan/level_texts.hpp"

#include <utility>

#include "chan/engine_input.hpp"
#include "chan/structure_cards.hpp"

namespace strovant::chan {
namespace {

std::optional<aldergrim::LevelAnalysis> analyse(const protocol::Symbol& symbol, const LevelBarRecords& records,
                                                protocol::Period level) {
  const uint64_t scale = protocol::symbol_is_etf(symbol) ? 1000 : 100;
  auto bars = to_analysis_bars(level, scale, select_level_bars(symbol, level, records[protocol::level_index(level)]));
  // The bars are moved in because nothing here reads them again, and the empty optional of a
  // failed analysis passes straight to the callers.
  return analyze_single_level(level, std::move(bars));
}

std::string level_text(protocol::Period level, std::string_view label) {
  std::string text(level_name(level));
  text += ' ';
  text += label;
  return text;
}

std::string_view default_label(const aldergrim::LevelAnalysis& analysis) { return structure_state_label(&analysis); }

}  // namespace

structure_state_texts::structure_state_texts(protocol::Symbol symbol, const LevelBarRecords& records,
                                             std::vector<protocol::Period> levels)
    : structure_state_texts(std::move(symbol), records, std::move(levels), default_label) {}

structure_state_texts::structure_state_texts(protocol::Symbol symbol, const LevelBarRecords& records,
                                             std::vector<protocol::Period> levels, StateLabel label)
    : symbol_(std::move(symbol)), records_(records), levels_(std::move(levels)), label_(std::move(label)) {}

// One call can pass over several levels: those without an analysis and those labelled not ready
// give no text. With three levels and the first not ready, the first call returns the second
// level's text and leaves position_ at 2.
std::optional<std::string> structure_state_texts::next() {
  while (position_ < levels_.size()) {
    const protocol::Period level = levels_[position_++];
    const auto analysis = analyse(symbol_, records_, level);
    if (!analysis) continue;
    const std::string_view label = label_(*analysis);
    if (label != kStructureNotReady) return level_text(level, label);
  }
  return std::nullopt;
}

benchmark_level_texts::benchmark_level_texts(protocol::Symbol symbol, const LevelBarRecords& records,
                                             std::vector<protocol::Period> levels, std::size_t allowed)
    : benchmark_level_texts(std::move(symbol), records, std::move(levels), allowed, default_label) {}

benchmark_level_texts::benchmark_level_texts(protocol::Symbol symbol, const LevelBarRecords& records,
                                             std::vector<protocol::Period> levels, std::size_t allowed,
                                             StateLabel label)
    : symbol_(std::move(symbol)),
      records_(records),
      levels_(std::move(levels)),
      allowed_(allowed),
      label_(std::move(label)) {}

// The allowance counts calls, not texts: it is taken before the search, so a call that finds no
// ready level uses one up too. With 2 allowed and five ready levels, two texts come out and the
// third call is empty.
std::optional<std::string> benchmark_level_texts::next() {
  if (allowed_ == 0) return std::nullopt;
  --allowed_;
  while (position_ < levels_.size()) {
    const protocol::Period level = levels_[position_++];
    const auto analysis = analyse(symbol_, records_, level);
    // Readiness is read from the analysis status here, so a custom label cannot hide a level by
    // returning the not-ready text.
    if (analysis && analysis->status == "ready") return level_text(level, label_(*analysis));
  }
  return std::nullopt;
}

chart_bar_feed::chart_bar_feed(protocol::Period level, std::vector<const protocol::RawBar*> bars,
                               const protocol::RawBar* extra)
    : level_(level), bars_(std::move(bars)), extra_(extra) {}

std::optional<protocol::RawBar> chart_bar_feed::next() {
  while (position_ < bars_.size()) {
    // The list holds plain pointers, so each must be non-null and its bar must stay alive until it
    // has been read; the caller gets a copy.
    const protocol::RawBar& bar = *bars_[position_++];
    if (level_ == protocol::Period::min1 && bar.dt.hour() == 9 && bar.dt.minute() == 30) continue;
    // A bar with the extra bar's date-time gives way to it. The extra bar itself is not returned
    // from here, so the caller has to add it.
    if (extra_ != nullptr && bar.dt == extra_->dt) continue;
    return bar;
  }
  return std::nullopt;
}

}  // namespace strovant::chan
