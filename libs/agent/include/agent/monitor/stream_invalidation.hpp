// The re-check of a symbol's live stream entries, run by every alert pass: each structure or defence entry
// of the trade date that no invalidation names yet is judged again, and one that no longer holds gets an
// invalidation event with its reason ("持仓已解除", "监控防线已解除", "价格已离开触线区间", "观察计划已结束",
// or the structure analysis's own reason). The first fitting rule decides; an entry that fits none stays.
//
// `decide_invalidations` is pure; `run_stream_invalidation` reads and writes the application database with
// the state lock held by the caller.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "agent/error.hpp"
#include "agent/monitor/defense_rules.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_signal.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace strovant::agent {

inline constexpr std::string_view kHoldingEndedReason = "持仓已解除";
inline constexpr std::string_view kDefenseLiftedReason = "监控防线已解除";
inline constexpr std::string_view kLeftTouchZoneReason = "价格已离开触线区间";
inline constexpr std::string_view kWatchEndedReason = "观察计划已结束";

// What the pass knows when it re-checks.
struct InvalidationContext {
  bool held = false;
  int64_t shares = 0;
  PositionDefense defense;
  const protocol::Quote* fresh = nullptr;
  const protocol::Quote* accepted = nullptr;
  const market::LevelBars* bars = nullptr;
  const protocol::EntryWatchPlan* plan = nullptr;  // as loaded: only for an observed symbol that is not held
  base::DateTime market_time;
};

struct InvalidationDecision {
  const store::StreamEventRow* row = nullptr;
  protocol::SignalInvalidation invalidation;
};

// The decisions for the day's rows, in row order; `rows` must outlive the result.
std::vector<InvalidationDecision> decide_invalidations(const protocol::Symbol& symbol,
                                                       std::span<const store::StreamEventRow> rows,
                                                       const InvalidationContext& context);

// Loads the symbol's rows of `trade_date`, decides and records each invalidation.
AgentResult<void> run_stream_invalidation(store::Connection& app, const protocol::Symbol& symbol,
                                          base::Date trade_date, const InvalidationContext& context);

}  // namespace strovant::agent
