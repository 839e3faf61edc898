/*
 * Flattens the engine's chain signals into plain candidate records, so that readers such as the
 * chart can test stage, anchor and time without knowing the engine's types. The two buy
 * conversions copy fields one to one, while the sell conversion also unpacks an optional setup.
 */
#include "chan/chain_signals.hpp"

#include <variant>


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

// The anchor is the price and time at which the upward move ended. Without a setup, `strength` and
// `ratio_applies` keep their defaults.
SellCandidate sell_candidate(const aldergrim::SellSignal& signal) {
  SellCandidate out{.anchor_price = signal.up_end_price,
                    .at = signal.up_end,
                    .key = signal.id,
                    .divergence = signal.divergence,
                    .second_sell = signal.lower_high,
                    .confirmed = signal.middle_top_divergence,
                    .depth = signal.sell_state};
  if (signal.setup) {
    // The comparison is a variant, and `get_if` yields null for a non-numeric alternative, leaving
    // `strength` at its default instead of throwing.
    if (const double* ratio = std::get_if<double>(&signal.setup->later_vs_leaving)) out.strength = *ratio;
    // Without a later rise the flag carries no meaning.
    out.ratio_applies = !std::holds_alternative<aldergrim::NoLaterMove>(signal.setup->later_vs_leaving) &&
                        signal.setup->later_higher;
  }
  return out;
}

}  // namespace strovant::chan
