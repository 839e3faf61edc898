// The read bodies behind the UI's screens: the shell snapshot (the workbench's frame), one security's
// stream snapshot, the account page, and the small reads (the core-index ticker, a month's profit-and-loss
// calendar, a security's monitor reviews), with the helpers that turn stored rows into the records shown.
//
// Thread contract: each body takes the state mutex itself and reads everything under one hold, so its
// parts belong to one moment; the stream snapshot releases it before running the structure engine over
// the bars it read. The helpers taking `AgentState` run with the caller holding the mutex; the others are
// pure. Nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "protocol/payload_account.hpp"
#include "protocol/payload_market.hpp"
#include "protocol/payload_snapshot.hpp"
#include "protocol/payload_stream.hpp"
#include "protocol/symbol.hpp"
#include "store/fills.hpp"
#include "store/rows.hpp"

namespace strovant::agent {

// ---- the shell snapshot ----

// The members of the list, each once.
std::unordered_set<protocol::Symbol> watchlist_symbol_set(std::span<const protocol::Symbol> symbols);

AgentResult<protocol::ShellSnapshot> shell_snapshot(AgentRuntime& runtime);

// ---- the stock stream snapshot ----

// One `DateSummary` per day, in order, with its preview: the day's summary text up to its first " · "
// (or "{} 条信号已失效" for signals without one), "买入 {} 笔" / "卖出 {} 笔", "{} 次问答", joined by " · ";
// "当日暂无异动与记录" for a day with none of them.
std::vector<protocol::DateSummary> day_summary_lines(std::span<const store::StreamDaySummary> days);

// The chat entry's view of a stored message; its wire text, fact signature and context stay behind.
protocol::ChatMessageView stream_snapshot_row(store::ChatMessageRow row);

// Fill id → the fill as listed, with its security's name and price scale.
store::StoreResult<std::map<int64_t, protocol::FillRow>> collect_fill_map(std::span<const store::FillWithPnl> fills,
                                                                         AgentState& state);
// Message id → message.
std::map<int64_t, store::ChatMessageRow> stream_record_map(std::vector<store::ChatMessageRow> messages);
// Signal key → the invalidation of the day that ended it.
std::map<std::string, protocol::SignalInvalidation> stream_lookup_map(std::span<const store::StreamEventRow> events);

// The security's quote, head-up card, entry plan (when not held), day list up to the latest trade date and
// the stream of `trade_date` (the latest trade date when none). A fill or message an event names that is
// not found yields no entry.
AgentResult<protocol::StockStreamSnapshot> stock_stream_snapshot(AgentRuntime& runtime,
                                                                 const protocol::Symbol& symbol,
                                                                 std::optional<base::Date> trade_date);

// ---- the account page ----

// Each fill as listed, in the same order.
store::StoreResult<std::vector<protocol::FillRow>> collect_fill_rows(std::span<const store::FillWithPnl> fills,
                                                                     AgentState& state);
std::vector<protocol::ChatMessageView> convert_message_rows(std::vector<store::ChatMessageRow> rows);

// The month shown: `year` and `month` when given, else the latest trade date's.
struct YearMonth {
  int32_t year = 1970;
  uint32_t month = 1;
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};
AgentResult<protocol::AccountPageSnapshot> account_page_snapshot(AgentRuntime& runtime,
                                                                 std::optional<YearMonth> month);

// ---- small reads ----

// The six core indices, in the ticker's order.
AgentResult<std::vector<protocol::IndexSnapshot>> index_snapshots(AgentRuntime& runtime);
// The month's calendar valued through the settled day (or without it when a mark or day is missing).
AgentResult<protocol::PnlMonth> daily_pnl_month(AgentRuntime& runtime, int32_t year, uint32_t month);
// The symbol's 20 newest monitor reviews, newest first (same instant: higher id first).
AgentResult<std::vector<store::MonitorReviewRow>> monitor_reviews(AgentRuntime& runtime,
                                                                  const protocol::Symbol& symbol);

}  // namespace strovant::agent
