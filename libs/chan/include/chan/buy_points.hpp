// Buy-point checks of one symbol on one level: is a first, second, quasi-second or third buy point, or
// an upward leave, present now; how far along it is; and which price defends it. The live scan and the
// selection index run the same checks on the same per-level inputs, built once per level by the caller.
// Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/centre.hpp"
#include "aldergrim/geometry.hpp"
#include "aldergrim/levels_child.hpp"
#include "aldergrim/observe.hpp"
#include "aldergrim/stage.hpp"
#include "chan/level_chains.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/rows.hpp"

namespace strovant::chan {

struct BuyPointFinding {
  store::FeatureStage stage = store::FeatureStage::confirmed;
  std::optional<int64_t> defense_price_scaled;  // every check fills it; stored findings may lack it
  std::string label;                            // only the first-buy check writes one
};

// One level's inputs, shared by the checks.
struct LevelScanInputs {
  protocol::Symbol symbol;
  protocol::Period level = protocol::Period::day;
  uint64_t price_scale = 100;
  LevelBarRecords records;                 // every level's stored bars, for the chain runs
  std::optional<int64_t> current_scaled;   // known only when present and above 0
  std::optional<double> reference_price;   // scaled / scale
  std::vector<aldergrim::Centre> centres;  // the kept centres, oldest first
  aldergrim::PageVector<aldergrim::StrokeGeometry> strokes;
  aldergrim::StrokeStatus status;
  std::vector<aldergrim::Observation> observations;  // kept, newest last
  std::optional<aldergrim::LevelAnalysis> analysis;
};

// The analysis's last fractal is a confirmed bottom dated strictly after `t`.
bool bottom_fractal_after(const aldergrim::LevelAnalysis& analysis, const base::DateTime& t);

std::optional<BuyPointFinding> first_buy_point(const LevelScanInputs& in);
// `kind` is SecondBuy (2B) or QuasiSecondBuy (L2B).
std::optional<BuyPointFinding> stage_buy_point(const LevelScanInputs& in, aldergrim::StageKind kind);
std::optional<BuyPointFinding> third_buy_point(const LevelScanInputs& in);
std::optional<BuyPointFinding> up_leave_point(const LevelScanInputs& in);

}  // namespace strovant::chan
