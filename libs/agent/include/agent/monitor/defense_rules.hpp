// The inputs and the two rule sets of the alert pass that produce defence cards.
//
// Quotes: a live quote counts for alerts only when it is accepted (of the trade date, stamped 09:30:00 to
// 15:00:00 exactly, a positive last price, not suspended, not later than the market clock); breaches by
// quote also need it fresh (stamped in continuous trading, 09:30:00..=11:30:00 or 13:00:00..<14:57:00, and
// at most 20 s older than the market clock).
//
// Position defence: a held position with a monitor plan is watched against its stop (≤) and its target
// (≥), on fresh quotes only. Entry-watch plan: an observed symbol that is not held is watched for a break
// of the plan's invalidation price (by quote or by the last bar) and, when not broken, for a hit by a kept
// buy signal. Each rule builds at most one card per pass.
//
// The card keys are stored in `alert_dedup` and in the stream entries, and later invalidations name them,
// so their texts never change: a stop key carries the day, a target key does not, entry keys carry the
// plan's activation time in whole seconds.
//
// Pure functions, except `position_defense`, which reads bars with the state lock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "agent/error.hpp"
#include "agent/monitor/alert_records.hpp"
#include "base/date_time.hpp"
#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/args.hpp"
#include "protocol/market.hpp"
#include "protocol/payload_signal.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

struct AgentState;

// ---- quotes ----

// `quote` when it counts for alerts on `trade_date` under the market clock time `market_time`.
std::optional<protocol::Quote> accepted_quote(const std::optional<protocol::Quote>& quote, base::Date trade_date,
                                              const base::DateTime& market_time);
// Whether an accepted quote is also fresh.
bool quote_is_fresh(const protocol::Quote& quote, const base::DateTime& market_time);

// ---- cards ----

// "一买", "二买", "类二买", "三买", "任意买点".
std::string_view primary_signal_label(protocol::PrimarySignal signal);

MonitorCard stop_card(const protocol::Quote& quote, std::optional<int64_t> opening_fill_id, int64_t stop,
                      protocol::Period period);
MonitorCard target_card(const protocol::Quote& quote, std::optional<int64_t> opening_fill_id, int64_t target,
                        protocol::Period period);
MonitorCard entry_hit_card(const protocol::EntryWatchPlan& plan, const chan::NestSignal& hit, int64_t current_price);
MonitorCard entry_break_card(const protocol::EntryWatchPlan& plan, const base::DateTime& at, int64_t price);

// ---- position defence ----

// The defence levels of a held position in this pass. `active`: the plan exists and gave a stop or a target.
struct PositionDefense {
  bool active = false;
  std::optional<int64_t> stop;
  std::optional<int64_t> target;
  friend bool operator==(const PositionDefense&, const PositionDefense&) = default;
};

// The levels of `plan`: its stored stop and target; without a stored stop, basis centre_zg and an accepted
// quote, both from the upper bound of the latest centre on the plan's period (bars loaded for it alone).
AgentResult<PositionDefense> position_defense(AgentState& state, const protocol::Symbol& symbol,
                                              const std::optional<protocol::MonitorPlan>& plan,
                                              const protocol::Quote* accepted, base::Date trade_date);

// Stop first, then target; only with a fresh quote.
std::vector<MonitorCard> defense_cards(const PositionDefense& defense, const protocol::Quote* fresh,
                                       std::optional<int64_t> opening_fill_id, protocol::Period period);

// ---- entry-watch plan ----

struct EntryPlanOutcome {
  std::optional<MonitorCard> card;
  std::optional<std::string> hit_signal_key;  // the key of the signal that hit the plan
};

// A watching plan against this pass's inputs: a break first, else a hit by the first fitting kept buy
// signal (in detection order). `bars_loaded`: the pass was forced.
EntryPlanOutcome evaluate_entry_plan(const protocol::Symbol& symbol, const protocol::EntryWatchPlan& plan,
                                     const protocol::Quote* accepted, const protocol::Quote* fresh,
                                     const market::LevelBars& bars, bool bars_loaded,
                                     std::span<const chan::NestSignal> buys);

}  // namespace strovant::agent
