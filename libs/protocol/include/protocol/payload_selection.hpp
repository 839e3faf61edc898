// The records of the selection screen: a scan's result, one `ScanHit` per security that met every level
// rule, and `SelectionIndexStatus`, the state of the market-wide selection index and of its sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/date_time.hpp"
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

// The selection index and its sync. The runtime keeps one of these as the sync's progress; every status
// answer fills `universe_count`, `indexed_count` and `last_synced_at` from the market cache.
struct SelectionIndexStatus {
  bool syncing = false;
  std::string phase = "idle";  // the sync's phase text
  uint64_t universe_count = 0;
  uint64_t indexed_count = 0;
  uint64_t done = 0;   // progress within the phase
  uint64_t total = 0;  // size of the phase
  std::optional<base::DateTime> last_synced_at;
  std::optional<std::string> last_error;  // display text of the error that ended the last run

  friend bool operator==(const SelectionIndexStatus&, const SelectionIndexStatus&) = default;
};
constexpr auto json_fields(std::type_identity<SelectionIndexStatus>) {
  using R = SelectionIndexStatus;
  return base::json_record<R>(
      "SelectionIndexStatus", base::field("syncing", &R::syncing), base::field("phase", &R::phase),
      base::field("universe_count", &R::universe_count), base::field("indexed_count", &R::indexed_count),
      base::field("done", &R::done), base::field("total", &R::total),
      base::field("last_synced_at", &R::last_synced_at), base::field("last_error", &R::last_error));
}

}  // namespace strovant::protocol
