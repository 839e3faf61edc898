// One monitored symbol's alert pass in a monitor tick: from the position, the plans, the live quote and
// (in a forced pass) the bars not examined before, it builds the candidate stream entries — structure
// signals, a held position's stop and target breaches, an entry-watch plan's hit or break — withdraws
// the day's entries that no longer hold, records each candidate once and appends an `AlertRecord` for
// every one recorded for the first time.
//
// Runs with the state lock held by the tick; it never touches the network. Each record and status write
// is its own transaction, so cards recorded before a failure stay recorded; the bar cursors advance only
// when the whole forced pass succeeds.
#pragma once

#include <vector>

#include <optional>

#include "agent/error.hpp"
#include "agent/monitor/alert_records.hpp"
#include "agent/runtime.hpp"
#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

struct AlertPassFlags {
  bool in_watchlist = false;
  bool observed = false;
  bool force = false;  // new bars may have arrived: load bars and look for structure signals
  bool auto_ai_review = false;
  bool desktop_notifications = false;
};

// The first database failure ends the pass; `alerts` keeps what was appended before it.
AgentResult<void> run_alert_engine(AgentState& state, const protocol::Symbol& symbol, const AlertPassFlags& flags,
                                   std::vector<AlertRecord>& alerts);

// ---- steps of the pass ----

// The earliest end time among the first new bars (of the trade date, after the level's cursor) of the
// levels 1d, 30m, 5m and 1m whose latest bar is later than their cursor; none when no level has new bars.
std::optional<base::DateTime> new_bars_since(const market::LevelBars& bars, const AlertBarCursor& cursor,
                                             base::Date trade_date);

// What decides whether a structure signal concerns the user.
struct SignalHolding {
  bool held = false;
  bool swing_thesis = false;    // held with a swing_t thesis
  int64_t available_shares = 0;  // sellable today
  // A watching entry plan with 5m as its primary or nest period: its activation time.
  std::optional<base::DateTime> plan_5m_since;
};

// Held: buys only on 5m with a swing thesis. Not held: 5m buys only after a 5m plan's activation, buys of
// other levels always. Sells only with sellable shares.
bool signal_kept(const chan::NestSignal& signal, const SignalHolding& holding);

// The card of a structure signal, keyed by its display key for the trade date.
MonitorCard structure_card(const chan::NestSignal& signal, base::Date trade_date, uint64_t price_scale);

// Buy cards of one bar, level and anchor price keep only the strongest class (1B < 2B < L2B < 3B), the
// first of them when that class repeats; other cards stay, all in their order.
void keep_strongest_buys(std::vector<MonitorCard>& cards);

}  // namespace strovant::agent
