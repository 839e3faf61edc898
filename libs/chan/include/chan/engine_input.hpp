// The bridge from cached K-line bars to the analysis engine: pick one symbol's bars of one level out of a
// record list, turn them into engine bars, and run the engine on that level alone. Every structure fact
// starts here, always in the same order: select, convert, then feed an analyzer or analyse the level.
//
// Selection keeps one record per bar label: of records with the same `dt` the later one in the list wins,
// and a qualifying live record (the bar still forming) wins over them all. Conversion divides the scaled
// prices by the price scale in double precision and, on the one-minute level only, drops the bar labelled
// 09:30 (the opening call, which the vendor reports as a bar of its own).
//
// Pure functions over borrowed records; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/levels_child.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

// The name the engine receives for a level: "1w", "1d", "30m", "5m", "1m".
constexpr std::string_view level_name(protocol::Period level) { return protocol::period_text(level); }

// The records of `symbol` on `level` (and `live` when it is one of them), ascending by `dt`, one per
// distinct `dt`. The pointers refer into `records` and to `live`.
std::vector<const protocol::RawBar*> select_level_bars(const protocol::Symbol& symbol, protocol::Period level,
                                                       std::span<const protocol::RawBar> records,
                                                       const protocol::RawBar* live = nullptr);

// Engine bars in the order given; `price_scale` is 1000 for a fund, 100 otherwise.
std::vector<aldergrim::AnalysisBar> to_analysis_bars(protocol::Period level, uint64_t price_scale,
                                                     std::vector<const protocol::RawBar*> bars);
std::vector<aldergrim::AnalysisBar> to_analysis_bars_iter(protocol::Period level, uint64_t price_scale,
                                                          std::span<const protocol::RawBar* const> bars);

// The engine bars of every level of one symbol's loaded bars (selected, then converted), each formed on
// first use and kept: a view that hands the same levels to several readers converts each level once.
// `bars` must outlive it; not for use from two threads at once.
class EngineLevels {
 public:
  EngineLevels(const protocol::Symbol& symbol, const market::LevelBars& bars) : symbol_(symbol), bars_(&bars) {}

  // to_analysis_bars(level, price_scale_of(symbol), select_level_bars(symbol, level, bars.of(level))).
  const std::vector<aldergrim::AnalysisBar>& of(protocol::Period level) const;
  // Takes a level's engine bars formed elsewhere, equal to those `of` would form.
  void keep(protocol::Period level, std::vector<aldergrim::AnalysisBar> bars) {
    levels_[protocol::level_index(level)] = std::move(bars);
  }

 private:
  protocol::Symbol symbol_;
  const market::LevelBars* bars_;
  mutable std::array<std::optional<std::vector<aldergrim::AnalysisBar>>, 5> levels_;
};

// An analyzer (minimum span 6) with every bar pushed, first to last.
aldergrim::Analyzer build_analyzer(std::vector<aldergrim::AnalysisBar> bars);

// The engine's reading of one level; none for an empty list.
std::optional<aldergrim::LevelAnalysis> analyze_single_level(protocol::Period level,
                                                             std::vector<aldergrim::AnalysisBar> bars);
// The same over borrowed bars, copied only when the reading is not kept already.
std::optional<aldergrim::LevelAnalysis> analyze_level_bars(protocol::Period level,
                                                           std::span<const aldergrim::AnalysisBar> bars);

}  // namespace strovant::chan
