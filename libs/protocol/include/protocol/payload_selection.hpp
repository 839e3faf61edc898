// The records of a selection scan's result: one `ScanHit` per security that met every level rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json_record.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

// One selection result, as the selection screen lists it.
struct ScanHit {
  Symbol symbol;
  std::string name;
  uint64_t price_scale = 100;
  std::optional<int64_t> last_scaled;  // the current price, when known
  std::optional<int64_t> change_bps;   // against the previous close
  std::vector<std::string> matched_levels;  // one per level rule, in rule order: "1d 二买"
  uint64_t resonance_count = 0;
  std::string stage_label;
  std::optional<int64_t> defense_price_scaled;
  std::optional<int64_t> defense_distance_bps;  // from the current price down to the defence
  std::string summary;

  friend bool operator==(const ScanHit&, const ScanHit&) = default;
};
constexpr auto json_fields(std::type_identity<ScanHit>) {
  using R = ScanHit;
  return base::json_record<R>(
      "ScanHit", base::field("symbol", &R::symbol), base::field("name", &R::name),
      base::field("price_scale", &R::price_scale), base::field("last_scaled", &R::last_scaled),
      base::field("change_bps", &R::change_bps), base::field("matched_levels", &R::matched_levels),
      base::field("resonance_count", &R::resonance_count), base::field("stage_label", &R::stage_label),
      base::field("defense_price_scaled", &R::defense_price_scaled),
      base::field("defense_distance_bps", &R::defense_distance_bps), base::field("summary", &R::summary));
}

}  // namespace strovant::protocol
