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

#include "agent/error.hpp"
#include "agent/monitor/alert_records.hpp"
#include "protocol/symbol.hpp"

namespace strovant::agent {

struct AgentState;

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

}  // namespace strovant::agent
