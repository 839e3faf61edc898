// History synchronisation: brings the market cache's bars of one security and period up to the newest bar
// that is final by the exchange clock, fetching only what is missing from the vendor.
//
// One sync per (symbol, period) runs at a time, served in arrival order by that key's lock in
// `history_sync_locks`; its mark `synced_through` lets a later call whose target is already covered
// return without a request. Daily syncs also store the ex-right rows, rebuild the security's
// forward-adjustment factors and, for the Shanghai composite, the trading calendar; minute syncs seed
// the forming bar of the minute accumulator. Cached bars are never overwritten.
//
// Before a market poll has anchored the runtime clock a sync succeeds at once without a request: its
// callers decide what an empty cache means then.
//
// Thread contract: call from any thread but never with the state mutex held; the state mutex is taken
// in short sections and never across the vendor request or the wait for the history lock. The calls
// block until done.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "market/kline.hpp"
#include "market/tencent.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::agent {

// The two labels that govern one sync: no bar labelled after `cutoff` is stored (the 1m 09:30 bar
// aside), and the cache is complete once it holds `target` (none: the calendar has no day for it).
struct HistoryBounds {
  base::DateTime cutoff;
  std::optional<base::DateTime> target;
  friend bool operator==(const HistoryBounds&, const HistoryBounds&) = default;
};

// The cut-off alone: the newest final label of `period`, or 23:59:59 of the Sunday before the trade date's
// week (1w) or of the day before the trade date (the other periods). Also the bound of the structure
// texts' cached bars.
base::DateTime history_cutoff(const protocol::MarketClock& clock, protocol::Period period);

// The newest final label of the period, or (for 1w) 23:59:59 of the Sunday before the trade date's week
// and (otherwise) of the day before the trade date; the target is that final label, or 15:00:00 of the
// newest calendar day on or before the cut-off's date.
store::StoreResult<HistoryBounds> history_bounds(store::Connection& market, const protocol::MarketClock& clock,
                                                 protocol::Period period);

// How many minute bars to ask for when the newest cached bar is `newest` and the cache must reach
// `target`: 800 without either, or when bars are missing between them — a gap by the calendar, or a
// weekday strictly between the two dates that the calendar lacks (it may have traded: a day the calendar
// has not learnt yet must not become a permanent hole); otherwise the labels between them plus 2.
store::StoreResult<uint32_t> minute_request_count(store::Connection& market, protocol::Period period,
                                                  std::optional<base::DateTime> newest,
                                                  std::optional<base::DateTime> target);

// Synchronises one (symbol, period); success also when skipped, or when the market cache was cleared
// while the request ran (nothing is written then). Store failures are store errors; vendor, reply and
// factor failures market errors. Logs nothing.
AgentResult<void> sync_symbol_history(AgentRuntime& runtime, const protocol::Symbol& symbol,
                                      protocol::Period period);

// A daily or weekly series from `start`, page by page of 700 bars from the newest back: a full page whose
// first bar is after `start` asks for the page ending the day before it (1d) or the Sunday before its
// week (1w). Pages joined oldest first; bars and ex-right rows dated before `keep_from` dropped. A page
// ending after the end it was asked for fails "page exceeds requested end date". Only 1d and 1w.
std::expected<market::KlinePage, market::MarketError> fetch_kline_pages(const market::TencentClient& client,
                                                                        const protocol::Symbol& symbol,
                                                                        protocol::Period period, std::string_view key,
                                                                        bool forward_adjusted, base::Date start,
                                                                        base::Date keep_from);

// One sync per period, all at once; waits for every one and answers the first failure in list order
// (the others' writes stay).
AgentResult<void> sync_history_batch(AgentRuntime& runtime, const protocol::Symbol& symbol,
                                     std::span<const protocol::Period> periods);

// The Shanghai composite's daily bars, which also keep the trading calendar current.
AgentResult<void> sync_core_index_history(AgentRuntime& runtime);

}  // namespace strovant::agent
