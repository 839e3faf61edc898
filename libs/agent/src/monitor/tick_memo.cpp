#include "agent/monitor/tick_memo.hpp"

#include <algorithm>
#include <memory>

#include "agent/market_state.hpp"
#include "agent/runtime.hpp"

namespace strovant::agent {

AgentResult<const market::LevelBars*> MonitorMemo::bars(AgentState& state, const protocol::Symbol& symbol,
                                                        std::span<const protocol::Period> periods,
                                                        base::Date trade_date) {
  uint8_t wanted = 0;
  std::array<base::DateTime, protocol::kPeriods.size()> bounds{};
  for (const protocol::Period p : periods) {
    const std::size_t i = protocol::level_index(p);
    wanted = static_cast<uint8_t>(wanted | (1u << i));
    bounds[i] = market::load_bars_bound(state.market_clock, trade_date, p);
  }
  // A stamp that cannot be read keeps nothing: the bars are read afresh and not handed out again.
  auto stamp = store::cache_stamp(state.market_db);
  const std::optional<store::CacheStamp> now = stamp ? std::optional(*stamp) : std::nullopt;

  Entry& entry = entries_[symbol];
  if (now && entry.stamp == now && entry.trade_date == trade_date && entry.periods == wanted &&
      entry.bounds == bounds) {
    return &entry.bars;
  }
  auto loaded = load_bars(state, symbol, periods, trade_date);
  if (!loaded) {
    entries_.erase(symbol);
    return std::unexpected(std::move(loaded.error()));
  }
  entry = Entry{.stamp = now,
                .trade_date = trade_date,
                .periods = wanted,
                .bounds = bounds,
                .bars = std::move(*loaded),
                .since = std::nullopt,
                .signals = {}};
  return &entry.bars;
}

const std::vector<chan::NestSignal>& MonitorMemo::nest_signals(const protocol::Symbol& symbol,
                                                               const base::DateTime& since) {
  Entry& entry = entries_[symbol];
  if (entry.since != since) {
    entry.signals = chan::detect_nest_signals(symbol, entry.bars, since);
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
