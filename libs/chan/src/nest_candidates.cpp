/*
 * Decides whether a sell candidate counts and which kind of sell it is, from the passed values
 * alone.
 */
#include "chan/nest_candidates.hpp"

namespace strovant::chan {

bool sell_candidate_admitted(const SellCandidate& sell) {
  if (sell.depth < 3) return false;
  if (sell.confirmed) return true;
  // An unconfirmed sell needs a strength below 1 and a second reason: 0.8 with divergence passes,
  // 1.0 does not.
  if (sell.ratio_applies && sell.strength) {
    // A NaN strength is not below 1.
    return *sell.strength < 1 && (sell.divergence || sell.second_sell);
  }
  return false;
}

protocol::SignalKind sell_candidate_kind(const SellCandidate& sell, std::span<const BeyondZdPoint> beyond_zd) {
  for (const BeyondZdPoint& p : beyond_zd) {
    // Checked first, so a matching point outranks second_sell.
    if (p.at == sell.at) return protocol::SignalKind::s3;
  }
  return sell.second_sell ? protocol::SignalKind::s2 : protocol::SignalKind::s1;
}

}  // namespace strovant::chan
