// Power comparisons between two spans of one level: is a move losing force against an earlier move in the
// same direction? A comparison sets the later span's MACD area, price range, average volume and length
// against the earlier one's, and tells whether DIF and DEA went back through the zero axis in between.
//
// `level_comparisons` computes the fixed set of named comparisons of a level (the last stroke against the
// previous one, a centre's departure against its entry, ...), routed into a confirmed list and a
// provisional one: a comparison is provisional when the span it measures is still forming (a tail move,
// or the last stroke while price is extending it).
//
// Everything here is pure and reads the level record only.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aldergrim/levels_state.hpp"

namespace aldergrim {

// The four measures of one span of the level's path: a stroke's come from its stroke record's power, a
// tail move's are read over its bars.
PowerMetrics span_metrics(const LevelState& level, const Span& span);

// `first` measured against `second`. Comparing spans of opposite directions is a caller's mistake and
// fails with the message "<name>: cross-direction pair (<first direction>, <second direction>)".
std::expected<LevelComparison, std::string> compare_spans(const LevelState& level, std::string_view name,
                                                          const Span& first, const Span& second);

// A centre record's departure span and the span that pulled back after it, looked up in the level's path;
// none unless price departed in the departure's own direction (up through zg, down through zd).
struct CentreDeparture {
  Span departure;
  std::optional<Span> pullback;
};
std::optional<CentreDeparture> centre_departure(const LevelState& level, std::size_t centre_index);

struct LevelComparisonLists {
  std::vector<LevelComparison> comparisons;  // confirmed
  std::vector<LevelComparison> provisional;
};

// The level's named comparisons, from its stroke records, tail moves and centre records.
LevelComparisonLists level_comparisons(const LevelState& level);

}  // namespace aldergrim
