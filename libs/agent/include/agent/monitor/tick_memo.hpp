// What the forced monitor tick keeps from one tick to the next for each monitored symbol: the alert levels'
// bars it loaded from the market cache, with the rows they were made of, and the structure signals it found
// in them.
//
// Forced ticks come after every history sync and stock load, and most of them find most symbols' bars as
// the tick before left them, or only a few series of a few symbols written; reading and replaying the rest
// again would be most of a tick's work. Each tick brings a symbol's kept bars up to date by what the market
// connection's own writes noted since (`market::KeptBars`: only the spans of the series written and the
// rows the clock admits are read, and everything after another connection's commit); its kept signals are
// handed out again while its bars come out equal and for the same first new bar, and the part of them that
// reads only the 1d, 30m and 5m bars while those come out equal (`chan::NestCoarseSignals`). So every
// answer is the one a fresh read and detection would give.
//
// Lives in the state beside the market connection and is used with the state lock held. It holds the
// bars of the symbols the latest tick monitored, no others.
#pragma once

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
  // What is kept for the symbol, none when nothing is (what the latest tick read of it, for tests).
  const market::KeptBars* kept(const protocol::Symbol& symbol) const {
    const auto it = entries_.find(symbol);
    return it == entries_.end() ? nullptr : &it->second.bars;
  }

 private:
  struct Entry {
    market::KeptBars bars;
    std::optional<base::DateTime> since;  // the first new bar `signals` were found from
    std::vector<chan::NestSignal> signals;
    // The signals of the levels above 1m, kept across bar changes: a write of 1m bars alone leaves them.
    chan::NestCoarseSignals coarse;
  };
  std::map<protocol::Symbol, Entry> entries_;
};

// The state's memo, made on first use.
MonitorMemo& monitor_memo(AgentState& state);

}  // namespace strovant::agent
