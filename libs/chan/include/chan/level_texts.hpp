// Step-by-step producers over one symbol's stored bars: the "{level} {label}" texts behind a symbol's
// structure summary and a benchmark's structure line, and the stored bars of one chart level in the
// order the chart draws them. Each `next()` gives one item or the end.
//
// The texts carry each level's structure-state label (`structure_state_label`); a caller may supply
// another labelling (`StateLabel`).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aldergrim/levels_child.hpp"
#include "chan/level_chains.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// The structure-state label of one level's analysis ("中枢震荡", ..., "结构未就绪").
using StateLabel = std::function<std::string_view(const aldergrim::LevelAnalysis&)>;

// "{level} {label}" for each listed level whose analysis exists and is labelled other than "结构未就绪".
// `records` must outlive the producer.
class structure_state_texts {
 public:
  structure_state_texts(protocol::Symbol symbol, const LevelBarRecords& records, std::vector<protocol::Period> levels);
  structure_state_texts(protocol::Symbol symbol, const LevelBarRecords& records, std::vector<protocol::Period> levels,
                        StateLabel label);
  std::optional<std::string> next();

 private:
  protocol::Symbol symbol_;
  LevelBarRecords records_;
  std::vector<protocol::Period> levels_;
  StateLabel label_;
  std::size_t position_ = 0;
};

// "{level} {label}" for the first `allowed` listed levels whose analysis is "ready" (whatever its label).
// `records` must outlive the producer.
class benchmark_level_texts {
 public:
  benchmark_level_texts(protocol::Symbol symbol, const LevelBarRecords& records, std::vector<protocol::Period> levels,
                        std::size_t allowed);
  benchmark_level_texts(protocol::Symbol symbol, const LevelBarRecords& records, std::vector<protocol::Period> levels,
                        std::size_t allowed, StateLabel label);
  std::optional<std::string> next();

 private:
  protocol::Symbol symbol_;
  LevelBarRecords records_;
  std::vector<protocol::Period> levels_;
  std::size_t allowed_;
  StateLabel label_;
  std::size_t position_ = 0;
};

// Copies of a level's stored bars (oldest first) except those the chart does not draw from storage: the
// 1m bar labelled 09:30 and, when the chart appends a live bar itself, the stored bar of the same
// date-time. The bars and `extra` must outlive the feed.
class chart_bar_feed {
 public:
  chart_bar_feed(protocol::Period level, std::vector<const protocol::RawBar*> bars,
                 const protocol::RawBar* extra = nullptr);
  std::optional<protocol::RawBar> next();

 private:
  protocol::Period level_;
  std::vector<const protocol::RawBar*> bars_;
  const protocol::RawBar* extra_;
  std::size_t position_ = 0;
};

}  // namespace strovant::chan
