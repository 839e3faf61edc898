/*
 * Keeps the bars and nest signals of each symbol between monitor rounds, so signals are detected
 * again only when the bars or the start time change. Call bars() before nest_signals(), which
 * works on the bars already in the entry.
 */
#include "agent/monitor/tick_memo.hpp"

#include <algorithm>
#include <memory>

#include "agent/market_state.hpp"
#include "agent/runtime.hpp"

namespace strovant::agent {

AgentResult<const market::LevelBars*> MonitorMemo::bars(AgentState& state, const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> periods,
                                                        base::Date trade_date) {
  Entry& entry = entries_[symbol];
  auto changed = entry.bars.refresh(market_cache_view(state), symbol, periods, trade_date);
  // A failed refresh drops the whole entry, so the next call starts from nothing instead of
  // half-updated bars.
  if (!changed) {
    entries_.erase(symbol);
    return std::unexpected(load_bars_error(std::move(changed.error())));
  }
  if (*changed) {
    entry.since.reset();
    entry.signals.clear();
  }
  // Points into the entry, so it is valid until the entry is erased.
  return &entry.bars.bars();
}

const std::vector<chan::NestSignal>& MonitorMemo::nest_signals(const protocol::Symbol& symbol,
                                                               const base::DateTime& since) {
  Entry& entry = entries_[symbol];
  // An empty since differs from every time, so cleared signals are always detected anew.
  if (entry.since != since) {
    entry.signals = chan::detect_nest_signals(symbol, entry.bars.bars(), since, entry.coarse);
    entry.since = since;
  }
  return entry.signals;
}

void MonitorMemo::keep_only(std::span<const protocol::Symbol> symbols) {
  std::erase_if(entries_, [&](const auto& kept) {
    return std::find(symbols.begin(), symbols.end(), kept.first) == symbols.end();
  });
}

MonitorMemo& monitor_memo(AgentState& state) {
  if (!state.monitor_memo) state.monitor_memo = std::make_shared<MonitorMemo>();
  return *state.monitor_memo;
}

}  // namespace strovant::agent
