// The background loops that keep the market picture current without being asked, all on the runtime
// clock (the exchange's time), so a `FakeClock` drives them in tests:
//  - market-poll loop: probes the vendor at 09:14:55 and 12:59:55, publishes a tick every 5 s on
//    wall-clock multiples of 5 s inside 09:15:00-11:31:05 and 13:00:00-15:01:05, re-polls after a clock
//    jump or drift, and wakes the history refresh when a new 1-minute bar has become final;
//  - poll-on-tick loop: one market poll per tick; ticks written during a slow poll merge into one;
//  - history-refresh loop: the watched, held and active symbols (1d, 1w, 30m, 5m, 1m) and their board
//    benchmarks (1d, 30m, 1m), then a forced monitor tick;
//  - selection schedule: a sync keeping the stored universe at 11:31:05 and a rediscovering one at
//    15:01:05 of every trading day, each at most once a day.
// Failures are single lines on standard error; no loop stops on one.
//
// Thread contract: `start_background_loops` starts one thread per loop and returns; the loops take the
// state mutex only in short sections. The returned handle stops and joins them when destroyed (the
// application keeps it for the life of the process).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "agent/runtime.hpp"
#include "base/date_time.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/watch.hpp"

namespace strovant::agent {

using TickWatch = runtime::Watch<std::optional<base::DateTime>>;

// Signals the history-refresh wake-up when, on the trade date inside a session with the clock anchored,
// a 1-minute bar newer than `last_final_label` has become final; updates `last_final_label`.
void wake_history_refresh(AgentRuntime& runtime, std::optional<base::DateTime>& last_final_label);

// One history job: a symbol with the periods to synchronise, in order.
struct HistoryJob {
  protocol::Symbol symbol;
  std::vector<protocol::Period> periods;
  friend bool operator==(const HistoryJob&, const HistoryJob&) = default;
};
// The jobs of one refresh: the symbols sorted and de-duplicated with 1d, 1w, 30m, 5m, 1m, then their
// board benchmarks not already among them with 1d, 30m, 1m.
std::vector<HistoryJob> history_refresh_jobs(std::vector<protocol::Symbol> symbols);
// One whole refresh under the history-refresh lock, then the forced monitor tick.
void run_history_refresh(AgentRuntime& runtime, runtime::BlockingPool& pool);

// The next selection slot after `now`: 11:31:05 keeping the universe, 15:01:05 rediscovering it.
struct SelectionSlot {
  base::DateTime target;
  bool reuse = true;
  friend bool operator==(const SelectionSlot&, const SelectionSlot&) = default;
};
SelectionSlot next_selection_slot(base::DateTime now, bool trading_day);

// The loops, each until `stop` fires. The schedule starts syncs through `start_sync` (the reuse flag).
void run_market_poll_loop(AgentRuntime& runtime, TickWatch& ticks, std::stop_token stop);
void run_poll_on_tick_loop(AgentRuntime& runtime, runtime::WatchReceiver<std::optional<base::DateTime>> ticks,
                           std::stop_token stop);
void run_history_refresh_loop(AgentRuntime& runtime, runtime::BlockingPool& pool, std::stop_token stop);
void run_selection_schedule(AgentRuntime& runtime, const std::function<void(bool reuse)>& start_sync,
                            std::stop_token stop);

// The running loops; destroying it stops them and waits for them to end.
class BackgroundLoops {
 public:
  explicit BackgroundLoops(SharedRuntime runtime);
  BackgroundLoops(const BackgroundLoops&) = delete;
  BackgroundLoops& operator=(const BackgroundLoops&) = delete;
  ~BackgroundLoops();

 private:
  SharedRuntime runtime_;
  TickWatch ticks_;
  runtime::BlockingPool pool_;
  std::vector<std::jthread> threads_;  // declared last: stopped and joined first
};

std::unique_ptr<BackgroundLoops> start_background_loops(const SharedRuntime& runtime);

}  // namespace strovant::agent
