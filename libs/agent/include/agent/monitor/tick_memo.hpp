// What the forced monitor tick keeps from one tick to the next for each monitored symbol: the alert levels'
// bars it loaded from the market cache and the structure signals it found in them.
//
// Forced ticks come after every history sync and stock load, and most of them find most symbols' bars as
// the tick before left them; reading and replaying those again is most of a tick's work. A kept series is
// handed out again only while everything it was read from is unchanged: the same periods and trade date,
// the same newest admitted bar label of every period (which the clock moves), and the same cache stamp of
// the market connection (`store::cache_stamp`, moved by any row write on it and by any other connection's
// commit). Kept signals are those of the kept bars for the same first new bar. So every answer is the one
// a fresh read and detection would give.
//
// Lives in the state beside the market connection and is used with the state lock held. It holds the
// bars of the symbols the latest tick monitored, no others.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "agent/error.hpp"
#include "base/date_time.hpp"
#include "chan/nest_alerts.hpp"
#include "market/cache.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {

struct AgentState;

class MonitorMemo {
 public:
  // The bars `load_bars(state, symbol, periods, trade_date)` gives: the kept ones when they are still
  // current, else read afresh and kept. The answer stays valid until the next call for the symbol or the
  // next `keep_only`.
  AgentResult<const market::LevelBars*> bars(AgentState& state, const protocol::Symbol& symbol,
                                             std::span<const protocol::Period> periods,
                                             base::Date trade_date);

  // `chan::detect_nest_signals(symbol, bars, since)` over the bars the last `bars` call for the symbol gave,
  // kept with them for the same `since`.
  const std::vector<chan::NestSignal>& nest_signals(const protocol::Symbol& symbol,
                                                    const base::DateTime& since);

  // Drops what is kept for any other symbol.
  void keep_only(std::span<const protocol::Symbol> symbols);

  // The number of symbols with kept bars.
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<store::CacheStamp> stamp;  // none: read without a stamp, never handed out again
    base::Date trade_date;
    uint8_t periods = 0;  // a bit per level index
    std::array<base::DateTime, protocol::kPeriods.size()> bounds{};
    market::LevelBars bars;
    std::optional<base::DateTime> since;  // the first new bar `signals` were found from
    std::vector<chan::NestSignal> signals;
  };
  std::map<protocol::Symbol, Entry> entries_;
};

// The state's memo, made on first use.
MonitorMemo& monitor_memo(AgentState& state);

}  // namespace strovant::agent
