// Selection results from the buy-point checks: the live scan of one symbol against a query's level rules,
// the indexing step of the market-wide selection index for one stock and level, and the hit record both
// scopes return in the same order.
//
// Everything here is a pure computation over the bars or rows handed in; nothing reads a database or the
// clock, so the index step can run on any blocking thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "chan/buy_points.hpp"
#include "chan/level_chains.hpp"
#include "protocol/args.hpp"
#include "protocol/enums.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_selection.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/rows.hpp"

namespace strovant::chan {

// What a scan reads of a selection query: every rule must be matched, the stage filter admits findings,
// and the defence bound (percent) applies only when finite and above 0.
struct ScanRules {
  std::vector<protocol::LevelBuyRule> level_rules;
  protocol::SelectionStage stage = protocol::SelectionStage::all;
  double max_defense_pct = 0;
};

// The finding chosen for one level rule.
struct LevelMatch {
  std::optional<int64_t> defense_price_scaled;
  std::string label;
  store::FeatureStage stage = store::FeatureStage::confirmed;
  protocol::Period level = protocol::Period::day;
};

// At least one rule, and every rule lists at least one signal.
bool scan_rules_usable(const ScanRules& rules);

// "已确认", "回踩就绪", "回踩观察".
std::string_view feature_stage_label(store::FeatureStage stage);
// The label a class's finding is listed under: fixed for every class but 1B, which names its own.
std::string level_signal_label(protocol::LevelSignal signal, const BuyPointFinding& finding);
// all and retest_watch admit every stage; confirmed only confirmed; retest_ready confirmed and retest_ready.
bool stage_admitted(protocol::SelectionStage filter, store::FeatureStage stage);

// One level's check inputs, the engine run once: none when the symbol has no usable bar on `level`.
// `current_scaled` counts only when above 0.
std::optional<LevelScanInputs> build_level_scan_inputs(const protocol::Symbol& symbol, protocol::Period level,
                                                       const LevelBarRecords& records,
                                                       std::optional<int64_t> current_scaled);

// The finding of one class on prepared inputs.
std::optional<BuyPointFinding> level_signal_finding(const LevelScanInputs& in, protocol::LevelSignal signal);

// The live scan: a hit when every rule finds an admitted buy point now. `quote` is the live quote, if any.
std::optional<protocol::ScanHit> scan_symbol_buy_points(const protocol::Symbol& symbol, std::string_view name,
                                                        const protocol::Quote* quote,
                                                        const LevelBarRecords& records, const ScanRules& rules);

// Every buy point of one stock on one level, in the order 1B, 2B, L2B, 3B, up_leave, dated `as_of`.
std::vector<store::SelectionFeatureRow> index_level_buy_points(const protocol::Symbol& symbol,
                                                               protocol::Period level,
                                                               const LevelBarRecords& records,
                                                               std::optional<int64_t> current_scaled,
                                                               const base::DateTime& as_of);

// The hit of a symbol whose rules all matched (`matches` in rule order); none when the defence bound drops
// it or nothing matched.
std::optional<protocol::ScanHit> build_scan_hit(const protocol::Symbol& symbol, std::string_view name,
                                                uint64_t price_scale, std::optional<int64_t> current_scaled,
                                                std::optional<int64_t> change_bps, std::span<const LevelMatch> matches,
                                                double max_defense_pct);

// Most levels matched first, then the nearest defence, the largest change and the code text; stable.
void sort_scan_hits(std::vector<protocol::ScanHit>& hits);

}  // namespace strovant::chan
