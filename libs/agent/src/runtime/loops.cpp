/*
 * Runs the background work of the agent on four threads: the market poll schedule, the polls it
 * triggers, the history refresh and the selection sync. The poll loop sends ticks to the polling
 * thread during a session and wakes the history refresh when a new minute is final; that refresh
 * ends with a forced monitor round. Shared state is read under the state lock, which is released
 * before waiting or syncing. The loops wait on the runtime clock, so jumps and clock changes make
 * them plan again.
 */
#include "agent/runtime/loops.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "agent/clock.hpp"
#include "agent/monitor/tick.hpp"
#include "agent/selection/sync.hpp"
#include "agent/sync/history.hpp"
#include "agent/sync/poll.hpp"
#include "market/session.hpp"
#include "runtime/task_group.hpp"
#include "runtime/wait_set.hpp"
#include "store/monitored_symbols.hpp"

namespace strovant::agent {

using protocol::Period;
using protocol::Symbol;

namespace {

base::DateTime at_time(base::Date date, int h, int m, int s) { return base::DateTime::from_hms(date, h, m, s).value(); }

// The runtime time now with the monotonic instant it was read at, so a deadline measured from it does not
// slip by the time spent between the two reads.
struct Now {
  base::DateTime time;
  runtime::Instant instant;
};
Now read_now(const AgentRuntime& runtime, const AgentState& state) {
  const runtime::Instant instant = runtime.clock->mono_now();
  return Now{runtime_now(runtime, state), instant};
}

// The monotonic deadline of the runtime time `target`.
runtime::Instant deadline_after(const Now& now, base::DateTime target) {
  // A target already past gives a deadline of now, so the wait ends at once.
  return now.instant + std::chrono::nanoseconds(std::max<int64_t>(0, target.nanos_since(now.time)));
}

bool session_open_moment(base::DateTime t) {
  return t.nanos_of_day() == at_time(t.date(), 9, 30, 0).nanos_of_day() ||
         t.nanos_of_day() == at_time(t.date(), 13, 0, 0).nanos_of_day();
}

}  // namespace

// Wakes the refresh at most once for each final minute, and only with an anchored clock, on a
// trade day, within a session. If the last label is 10:01 and the latest is now 10:02, it stores
// 10:02 and notifies; the next call with 10:02 does nothing.
void wake_history_refresh(AgentRuntime& runtime, std::optional<base::DateTime>& last_final_label) {
  auto state = lock_state(runtime);
  const protocol::MarketClock& clock = state->market_clock;
  if (!state->clock_anchor || clock.beijing_time.date() != clock.latest_trade_date) return;
  if (!market::current_session_end(clock.beijing_time)) return;
  auto label = market::latest_final_label(clock, Period::min1);
  if (label && (!last_final_label || *last_final_label < *label)) {
    last_final_label = label;
    runtime.history_refresh_wakeup.notify();
  }
}

// One job per symbol with five periods, then one per board benchmark with three. Symbols A, A and
// B that share benchmark X give jobs for A, B and X.
std::vector<HistoryJob> history_refresh_jobs(std::vector<Symbol> symbols) {
  auto by_text = [](const Symbol& a, const Symbol& b) {
    return protocol::symbol_to_string(a) < protocol::symbol_to_string(b);
  };
  std::sort(symbols.begin(), symbols.end(), by_text);
  // unique() drops only neighbouring duplicates, so the sort above has to come first.
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  std::vector<Symbol> benchmarks;
  for (const Symbol& s : symbols) benchmarks.push_back(protocol::board_benchmark(s));
  std::sort(benchmarks.begin(), benchmarks.end(), by_text);
  benchmarks.erase(std::unique(benchmarks.begin(), benchmarks.end()), benchmarks.end());
  // A benchmark that is also a listed symbol is dropped, as its own job already covers the three
  // benchmark periods.
  std::erase_if(benchmarks, [&](const Symbol& b) { return std::find(symbols.begin(), symbols.end(), b) != symbols.end(); });

  std::vector<HistoryJob> jobs;
  for (const Symbol& s : symbols) {
    jobs.push_back({s, {Period::day, Period::week, Period::min30, Period::min5, Period::min1}});
  }
  for (const Symbol& b : benchmarks) jobs.push_back({b, {Period::day, Period::min30, Period::min1}});
  return jobs;
}

// The refresh lock is held to the end, so two refreshes cannot overlap. A failed calendar sync or
// a failed symbol is logged and the work goes on; a failed symbol list ends the refresh, since
// there is nothing to sync.
void run_history_refresh(AgentRuntime& runtime, runtime::BlockingPool& pool) {
  auto held = runtime.history_refresh_lock.lock();
  if (auto core = sync_core_index_history(runtime); !core) {
    fmt::print(stderr, "Strovant trade calendar: {}\n", agent_error_display(core.error()));
  }
  std::vector<Symbol> symbols;
  {
    // The list is copied out under the state lock, which is gone before the syncs start.
    auto state = lock_state(runtime);
    auto listed = store::watchlist_and_holding_symbols(state->app_db, state->market_db,
                                                       state->market_clock.latest_trade_date);
    if (!listed) {
      fmt::print(stderr, "Strovant history refresh: {}\n", agent_error_display(AgentError(listed.error())));
      return;
    }
    symbols = std::move(listed->watchlist);
    symbols.insert(symbols.end(), listed->held.begin(), listed->held.end());
    if (state->active_stock) symbols.push_back(*state->active_stock);
    if (state->active_chart) symbols.push_back(*state->active_chart);
  }
  const std::vector<HistoryJob> jobs = history_refresh_jobs(std::move(symbols));
  std::vector<std::future<AgentResult<void>>> results;
  {
    // An empty job list would make the limit 0, so it is raised to 1. The tasks hold references
    // into jobs, which is why jobs is declared outside this block and the group is waited for
    // inside it.
    runtime::TaskGroup group(&pool, std::max<std::size_t>(1, jobs.size()));
    for (const HistoryJob& job : jobs) {
      results.push_back(group.spawn([&runtime, &job] { return sync_history_batch(runtime, job.symbol, job.periods); }));
    }
    group.wait();
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // Futures were added in job order, so index i names the symbol whose sync failed.
    auto result = results[i].get();
    if (!result) {
      fmt::print(stderr, "Strovant history for {}: {}\n", protocol::symbol_to_string(jobs[i].symbol),
                 agent_error_display(result.error()));
    }
  }
  // Runs after all syncs, even failed ones, so the monitor sees whatever history did arrive.
  if (auto ticked = run_monitor_tick(runtime, true); !ticked) {
    fmt::print(stderr, "Strovant history refresh: {}\n", agent_error_display(ticked.error()));
  }
}

// On a trading day 10:00 gives 11:31:05 with reuse, 13:00 gives 15:01:05 without reuse, and
// 15:01:05 itself already gives 11:31:05 of the next day. A day without trading also points to the
// next calendar day, whose status is looked up again when the time comes.
SelectionSlot next_selection_slot(base::DateTime now, bool trading_day) {
  const base::Date today = now.date();
  const base::DateTime midday = at_time(today, 11, 31, 5);
  const base::DateTime close = at_time(today, 15, 1, 5);
  const base::DateTime next_midday = at_time(today.succ().value(), 11, 31, 5);
  if (!trading_day) return {next_midday, true};
  if (now < midday) return {midday, true};
  if (now < close) return {close, false};
  return {next_midday, true};
}

// Each turn works out the next poll time, waits for it, then either polls directly or sends a
// tick. Stop is tested first after every wait.
void run_market_poll_loop(AgentRuntime& runtime, TickWatch& ticks, std::stop_token stop) {
  auto clock_changes = runtime.clock_watch.subscribe();
  std::optional<base::DateTime> stored_target;
  std::optional<base::DateTime> last_final_label;
  bool anchored = false;
  {
    auto state = lock_state(runtime);
    anchored = state->clock_anchor.has_value();
  }
  // Without an anchor there is no market time to plan from, so one poll is made before the loop.
  if (!anchored) poll_market_logged(runtime, std::nullopt);

  while (!stop.stop_requested()) {
    wake_history_refresh(runtime, last_final_label);
    Now now;
    base::DateTime next;
    {
      auto state = lock_state(runtime);
      now = read_now(runtime, *state);
      // Planning starts no earlier than the last handled target, so a clock that reads slightly
      // behind it does not bring the same slot back.
      const base::DateTime from = stored_target ? std::max(*stored_target, now.time) : now.time;
      next = market::next_market_poll_at(state->market_clock, from);
    }

    runtime::WaitSet wait(*runtime.clock);
    const std::size_t stopped = wait.stop(stop);
    const std::size_t jumped = wait.add(runtime.clock_jump_wakeup);
    const std::size_t clock_changed = wait.add(clock_changes);
    wait.deadline(deadline_after(now, next));
    const std::size_t woke = wait.wait();
    if (woke == stopped) return;
    // A changed clock only needs a new plan, so stored_target is kept; a jump makes it
    // meaningless, so it is cleared and the market is polled again.
    if (woke == clock_changed) continue;
    if (woke == jumped) {
      stored_target.reset();
      repoll_market(runtime);
      continue;
    }

    bool drifted = false;
    {
      auto state = lock_state(runtime);
      // Drift that raised no wakeup is caught here, before the deadline just reached is trusted.
      drifted = state->clock_anchor && clock_drifted(runtime, *state->clock_anchor);
    }
    if (drifted) {
      stored_target.reset();
      repoll_market(runtime);
      continue;
    }
    // Set before the work, so the schedule moves on whether or not the poll succeeds.
    stored_target = next;
    auto end = market::current_session_end(next);
    // Outside a session the poll runs on this thread. Within one it is left to the tick thread, so
    // a slow poll does not delay the schedule.
    if (!end) {
      poll_market_logged(runtime, next);
      continue;
    }
    base::DateTime tick;
    {
      auto state = lock_state(runtime);
      const base::DateTime now2 = runtime_now(runtime, *state);
      // The tick is the current time held between the target and the session end: with target
      // 10:00:03 and now 10:00:05 it is 10:00:05, but waking at 11:30:02 gives 11:30:00.
      tick = whole_seconds(std::min(*end, std::max(next, now2)));
      // The maximum keeps the shared market time from stepping back.
      state->market_clock.beijing_time = std::max(state->market_clock.beijing_time, tick);
    }
    ticks.send(tick);
    if (session_open_moment(next)) broadcast_state_changed(runtime, StateDomain::market);
  }
}

// Polls with the tick the watch holds at that moment. The watch starts out empty, and an empty
// value is passed over.
void run_poll_on_tick_loop(AgentRuntime& runtime, runtime::WatchReceiver<std::optional<base::DateTime>> ticks,
                           std::stop_token stop) {
  while (ticks.changed(stop)) {
    if (auto tick = ticks.borrow_and_update()) poll_market_logged(runtime, *tick);
  }
}

void run_history_refresh_loop(AgentRuntime& runtime, runtime::BlockingPool& pool, std::stop_token stop) {
  while (runtime.history_refresh_wakeup.wait_or_cancel(stop)) run_history_refresh(runtime, pool);
}

// Starts a selection sync at each slot of a trading day. An unknown trade calendar counts as no
// trading, so nothing starts on a guess.
void run_selection_schedule(AgentRuntime& runtime, const std::function<void(bool reuse)>& start_sync,
                            std::stop_token stop) {
  auto clock_changes = runtime.clock_watch.subscribe();
  std::optional<std::pair<base::Date, bool>> last_run;
  auto now_and_trading = [&runtime] {
    auto state = lock_state(runtime);
    const Now now = read_now(runtime, *state);
    return std::pair(now, trade_calendar_today(*state, now.time).value_or(false));
  };
  while (!stop.stop_requested()) {
    const auto [now, trading] = now_and_trading();
    const SelectionSlot slot = next_selection_slot(now.time, trading);

    runtime::WaitSet wait(*runtime.clock);
    const std::size_t stopped = wait.stop(stop);
    const std::size_t clock_changed = wait.add(clock_changes);
    wait.deadline(deadline_after(now, slot.target));
    const std::size_t woke = wait.wait();
    if (woke == stopped) return;
    if (woke == clock_changed) continue;

    // Time and calendar are read again because either may have changed during the wait. A sync
    // needs a trading day, a reached target and a run not yet made.
    const auto [at, trading_now] = now_and_trading();
    // Date and reuse flag together name a run, so the midday and closing runs of one day both
    // start, but neither starts twice in a row.
    const std::pair run(at.time.date(), slot.reuse);
    if (trading_now && at.time >= slot.target && last_run != run) {
      last_run = run;
      start_sync(slot.reuse);
    }
  }
}

BackgroundLoops::BackgroundLoops(SharedRuntime runtime)
    : runtime_(std::move(runtime)), ticks_(std::nullopt), pool_(4, 256) {
  AgentRuntime& rt = *runtime_;
  // The receiver is subscribed while this thread is being created, before the poll loop starts
  // sending on the last line.
  threads_.emplace_back([&rt, receiver = ticks_.subscribe()](std::stop_token stop) mutable {
    run_poll_on_tick_loop(rt, std::move(receiver), stop);
  });
  threads_.emplace_back([&rt, this](std::stop_token stop) { run_history_refresh_loop(rt, pool_, stop); });
  // This thread holds its own shared pointer, since sync_selection_index takes the shared runtime
  // and not a reference.
  threads_.emplace_back([runtime = runtime_](std::stop_token stop) {
    run_selection_schedule(
        *runtime,
        [&runtime](bool reuse) {
          if (auto started = sync_selection_index(runtime, reuse); !started) {
            fmt::print(stderr, "Strovant selection scheduled sync: {}\n", agent_error_display(started.error()));
          }
        },
        stop);
  });
  threads_.emplace_back([&rt, this](std::stop_token stop) { run_market_poll_loop(rt, ticks_, stop); });
}

BackgroundLoops::~BackgroundLoops() {
  // All threads are told to stop before clear() joins them one by one, so they wind down together.
  // Joining here, in the body, also ends them before the members they use are destroyed.
  for (auto& thread : threads_) thread.request_stop();
  threads_.clear();
}

std::unique_ptr<BackgroundLoops> start_background_loops(const SharedRuntime& runtime) {
  return std::make_unique<BackgroundLoops>(runtime);
}

}  // namespace strovant::agent
