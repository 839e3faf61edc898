// A level's buy and sell candidates as the chart, the nest overlay and the alert signals read them, and
// the two rules every reader applies to a sell candidate: whether it counts at all, and which sell kind
// it is. The candidates are filled from the engine's chain signals of the level's chain.
//
// Plain values; the rules are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/date_time.hpp"
#include "protocol/enums.hpp"

namespace strovant::chan {

struct ThirdBuyCandidate {
  uint8_t stage = 0;  // the callers require 4
  double anchor_price = 0;
  base::DateTime at;
  std::string key;  // three date-times "%Y-%m-%dT%H:%M:%S" joined by "|"
  std::optional<double> strength;
};

struct FirstBuyCandidate {
  uint8_t stage = 0;  // 0 to 4
  uint64_t centre_count = 0;
  double anchor_price = 0;
  base::DateTime at;
  double strength = 0;
};

struct SellCandidate {
  double anchor_price = 0;
  base::DateTime at;
  std::string key;
  std::optional<double> strength;
  bool ratio_applies = false;
  bool divergence = false;
  bool second_sell = false;
  bool confirmed = false;
  uint8_t depth = 0;
};

// The candidates of one level: the buys of the chain it heads, the sell of the chain one level above.
struct LevelNestSignals {
  std::optional<ThirdBuyCandidate> third_buy;
  std::optional<FirstBuyCandidate> first_buy;
  std::optional<SellCandidate> sell;
};

// A place where price went beyond a centre's zd and later bars did not undo it.
struct BeyondZdPoint {
  base::DateTime at;
  double price = 0;
};

// Depth 3 or more, and confirmed; when the power ratio applies and a strength is known, a strength
// below 1 with a divergence or a second sell also admits it.
bool sell_candidate_admitted(const SellCandidate& sell);

// 3S at a beyond-zd point, else 2S for a second sell, else 1S.
protocol::SignalKind sell_candidate_kind(const SellCandidate& sell, std::span<const BeyondZdPoint> beyond_zd);

}  // namespace strovant::chan
