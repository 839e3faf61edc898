#include "chan/chain_signals.hpp"

#include <variant>

#include "chan/engine_input.hpp"

namespace strovant::chan {

ThirdBuyCandidate third_buy_candidate(const aldergrim::ThirdBuySignal& signal) {
  return ThirdBuyCandidate{.stage = signal.state,
                           .anchor_price = signal.low.price,
                           .at = signal.low.dt,
                           .key = signal.id,
                           .strength = signal.leaving_vs_entering};
}

FirstBuyCandidate first_buy_candidate(const aldergrim::FirstBuySignal& signal) {
  return FirstBuyCandidate{.stage = signal.state,
                           .centre_count = signal.descending_centres,
                           .anchor_price = signal.low.price,
                           .at = signal.low.dt,
                           .strength = signal.power_ratio};
}

SellCandidate sell_candidate(const aldergrim::SellSignal& signal) {
  SellCandidate out{.anchor_price = signal.up_end_price,
                    .at = signal.up_end,
                    .key = signal.id,
                    .divergence = signal.divergence,
                    .second_sell = signal.lower_high,
                    .confirmed = signal.middle_top_divergence,
                    .depth = signal.sell_state};
  if (signal.setup) {
    if (const double* ratio = std::get_if<double>(&signal.setup->later_vs_leaving)) out.strength = *ratio;
    // Without a later rise the flag carries no meaning.
    out.ratio_applies = !std::holds_alternative<aldergrim::NoLaterMove>(signal.setup->later_vs_leaving) &&
                        signal.setup->later_higher;
  }
  return out;
}

std::optional<aldergrim::SignalSet> analyze_level_chain(const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> chain,
                                                        const market::LevelBars& bars) {
  if (chain.size() < 2 || chain.size() > 3) return std::nullopt;
  const uint64_t scale = protocol::price_scale_of(symbol);
  std::vector<std::vector<aldergrim::AnalysisBar>> levels;
  levels.reserve(chain.size());
  for (const protocol::Period level : chain) {
    levels.push_back(to_analysis_bars_iter(level, scale, select_level_bars(symbol, level, bars.of(level))));
  }
  if (levels.back().empty()) return std::nullopt;
  const base::DateTime last = levels.back().back().dt;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    std::erase_if(levels[i], [&](const aldergrim::AnalysisBar& b) { return b.dt > last; });
  }
  for (const auto& level : levels) {
    if (level.empty()) return std::nullopt;
  }
  return aldergrim::detect_level_signals(levels);
}

std::optional<aldergrim::SignalSet> signals_for_level_triple(std::span<const std::vector<aldergrim::AnalysisBar>, 3> levels) {
  for (const auto& level : levels) {
    if (level.empty()) return std::nullopt;
  }
  return aldergrim::detect_level_signals(levels);
}

}  // namespace strovant::chan
