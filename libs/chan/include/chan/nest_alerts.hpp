// The buy and sell points the alert engine reports while the user is away: first and third buys found by
// nesting a level into the levels below it, sell points of a chain's middle level, and the second-buy,
// third-buy and quasi-second-buy stage events of the 1d, 30m and 5m levels, each with the date-time of
// the bar at which it was first seen.
//
// Every signal carries a stable key; the alert engine tells a signal it already reported from a new one
// by it, and the keys are stored (dedup rows, stream events), so their texts never change.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "aldergrim/signal_observe.hpp"
#include "base/date_time.hpp"
#include "chan/nest_state.hpp"
#include "market/cache.hpp"
#include "protocol/enums.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan {

struct NestSignal {
  std::optional<int64_t> anchor_price_scaled;  // always present in the signals found here
  std::string key;
  base::DateTime at;  // the bar at which the signal was first seen
  protocol::SignalKind kind = protocol::SignalKind::b1;
  protocol::Period level = protocol::Period::day;

  friend bool operator==(const NestSignal&, const NestSignal&) = default;
};

// One detection run: the keys taken so far and the signals found, in the order pushed.
struct NestSignalRun {
  explicit NestSignalRun(protocol::Symbol symbol) : symbol(std::move(symbol)) {}

  protocol::Symbol symbol;
  std::set<std::tuple<protocol::Period, bool, std::string>> taken;  // (level, is a buy, key)
  std::vector<NestSignal> signals;
};

// Appends the signal unless its (level, buy or sell, key) was taken in this run; the anchor price is
// scaled by the run symbol's price scale.
void push_nest_signal(NestSignalRun& run, protocol::Period level, protocol::SignalKind kind, std::string key,
                      const base::DateTime& at, double anchor_price);

// The part of a detection run that reads the 1d, 30m and 5m bars alone (the [1d, 30m, 5m] chain and the
// stage events), kept by a caller that runs again and again over one symbol (the forced monitor tick):
// the next run over equal bars of those levels and the same `since` takes what it found instead of
// finding it again, so a write of 1m bars alone replays only the chains that read them, and those without
// reading their 30m and 5m levels again (`aldergrim::ChainReplayKeep`). It holds the bars it was found
// from; what a run takes from it is what that run would have found.
class NestCoarseSignals {
 public:
  NestCoarseSignals();
  ~NestCoarseSignals();
  NestCoarseSignals(NestCoarseSignals&&) noexcept;
  NestCoarseSignals& operator=(NestCoarseSignals&&) noexcept;

 private:
  struct Kept;
  friend std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                                     const base::DateTime& since);
  friend std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                                     const base::DateTime& since, NestCoarseSignals& coarse);
  bool keeps_ = true;           // false for a run that keeps nothing for the next
  std::unique_ptr<Kept> kept_;  // none before the first run
  // What the [30m, 5m, 1m] chain's replay read of its 30m and 5m levels alone.
  aldergrim::ChainReplayKeep minute_chain_;
};

// Every nest signal first seen at or after `since`, ordered by `at`. A sell is a 3S when it stands at one
// of its level's beyond-zd points over the bars up to its sighting.
std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                            const base::DateTime& since);
// The same answer, taking the coarse part from `coarse` when it holds the run's and keeping it there.
std::vector<NestSignal> detect_nest_signals(const protocol::Symbol& symbol, const market::LevelBars& bars,
                                            const base::DateTime& since, NestCoarseSignals& coarse);

// A 3B signal's key with "|" is shown as "{date}/{text before the first |}"; other keys unchanged.
std::string signal_display_key(const NestSignal& signal, const base::Date& date);

// "{level} {kind label}{确认 for a buy}", then " · 防守 {price}" (buy) or " · 失效高点 {price}" (sell) when the
// anchor price is known.
std::string signal_label(protocol::Period level, const NestSignal& signal, uint64_t price_scale);

}  // namespace strovant::chan
