/*
 * Checks a runtime built on fresh databases: its starting state, the errors of a failed
 * construction, the event channel, the wakeups, the state mutex when its holder throws, and clock
 * and cache reads. Time comes from a fake clock, so it moves only when a test moves it. Each test
 * declares its temporary directory before the runtime, so the runtime and its open databases go
 * first and the directory is removed after them. Signals and events are mostly sent from a second
 * thread, as they have to cross threads.
 */
#include "agent/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/clock.hpp"
#include "agent/market_state.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime_fixture.hpp"
#include "store/market_cache.hpp"
#include "store/sqlite.hpp"

namespace strovant::agent {
namespace {

using namespace std::chrono_literals;
using protocol::ExchangeState;
using testing::TempDir;
using testing::test_runtime_options;

// Takes literals only: the parse result is used unchecked, so the text must be a valid date.
base::Date day(std::string_view text) { return *base::Date::parse(text); }
base::DateTime at(std::string_view text) { return *base::DateTime::parse_iso(text); }

// On failure it records the error text and returns null. That does not stop the caller, so each
// test asserts the pointer before using it.
SharedRuntime build_runtime(const TempDir& dir, std::string_view now = "2024-03-05T08:00:00") {
  auto runtime = build_agent_runtime(test_runtime_options(dir.path(), std::make_shared<runtime::FakeClock>(at(now))));
  if (!runtime) ADD_FAILURE() << agent_error_display(runtime.error());
  return runtime ? *runtime : nullptr;
}

// Works through a connection of its own that is gone when the function returns, before the runtime
// opens the same file. An assertion that fails here leaves only this helper, not the test that
// called it.
void fill_calendar(const TempDir& dir, const std::vector<std::string_view>& dates) {
  auto market = store::open_market_db(dir.path() / "market.sqlite");
  ASSERT_TRUE(market);
  std::vector<base::Date> days;
  for (auto d : dates) days.push_back(day(d));
  ASSERT_TRUE(store::insert_trade_dates(*market, days));
}

TEST(AgentRuntime, StartsOnTheNewestCalendarDayUpToTodayClosedAndOnline) {
  struct Case {
    std::vector<std::string_view> calendar;
    std::string_view now;
    std::string_view trade_date;
  };
  const Case cases[] = {
      {{}, "2024-03-05T08:00:00", "2024-03-05"},                                        // no calendar: today
      {{"2024-03-01", "2024-03-04"}, "2024-03-05T08:00:00", "2024-03-04"},              // the last day before
      {{"2024-03-04", "2024-03-05", "2024-03-06"}, "2024-03-05T23:59:59", "2024-03-05"},  // today, not later
      {{"2024-03-06"}, "2024-03-05T08:00:00", "2024-03-05"},                            // only later days
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // A new directory for each case, as calendar rows from the one before would change which day
    // is the newest.
    TempDir dir;
    fill_calendar(dir, c.calendar);
    auto runtime = build_runtime(dir, c.now);
    ASSERT_TRUE(runtime);
    auto state = lock_state(*runtime);
    EXPECT_EQ(state->market_clock.latest_trade_date, day(c.trade_date));
    EXPECT_EQ(state->market_clock.beijing_time, at(c.now));
    EXPECT_EQ(state->market_clock.sh, ExchangeState::closed);
    EXPECT_EQ(state->market_clock.sz, ExchangeState::closed);
    EXPECT_TRUE(state->market_online);
    // Construction reads the calendar and the wall clock but sets no anchor.
    EXPECT_FALSE(state->clock_anchor.has_value());
    EXPECT_EQ(state->selection, protocol::SelectionIndexStatus{});
    EXPECT_EQ(state->selection.phase, "idle");
    EXPECT_FALSE(state->active_stock || state->active_chart);
    EXPECT_TRUE(state->live_quotes.empty() && state->minute_accumulators.empty() &&
                state->alert_bar_cursors.empty() && state->structure_text_cache.empty() &&
                state->running_chats.empty());
    EXPECT_EQ(state->history_sync_locks.size(), 0u);
  }
}

TEST(AgentRuntime, ConstructionFailsWithTheFailedStepsError) {
  TempDir dir;
  auto clock = std::make_shared<runtime::FakeClock>(at("2024-03-05T08:00:00"));
  {
    // The options own the open database connections and are moved into the builder, so every block
    // has to make its own.
    auto options = test_runtime_options(dir.path(), clock);
    options.test_gateway_url = "http://localhost:8787";
    auto runtime = build_agent_runtime(std::move(options));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(to_ipc_error(runtime.error()), (IpcError{"invalid_gateway", "测试网关需使用本地回环 HTTP 地址"}));
  }
  {
    auto options = test_runtime_options(dir.path(), clock);
    // An address that is not loopback. The error kind is Market here, unlike the gateway error
    // above, so the caller can tell which step failed.
    options.vendor_loopback_base = "http://192.0.2.7:80";
    auto runtime = build_agent_runtime(std::move(options));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().kind(), AgentError::Kind::Market);
  }
  {
    // A market database without its calendar: the calendar read fails and no runtime is made.
    auto options = test_runtime_options(dir.path(), clock);
    // Opening a plain connection creates an empty file without the tables that open_market_db
    // would have made.
    options.market_db = store::Connection::open((dir.path() / "empty.sqlite").string()).value();
    auto runtime = build_agent_runtime(std::move(options));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().kind(), AgentError::Kind::Store);
  }
}

TEST(AgentRuntimeEvents, SendsWithoutReceiversAreDroppedAndEverySendArrives) {
  TempDir dir;
  auto runtime = build_runtime(dir);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->events.receiver_count(), 0u) << "construction keeps no receiver";
  broadcast_state_changed(*runtime, StateDomain::market);  // nobody listens: returns, changes nothing

  auto receiver = runtime->events.subscribe();
  EXPECT_EQ(receiver.try_recv().error().kind, runtime::RecvError::Kind::Empty) << "the dropped event is gone";
  // Declared after the runtime and the receiver, so the thread is joined before either is
  // destroyed, even when an assertion leaves the test early.
  std::jthread sender([&] {
    broadcast_state_changed(*runtime, StateDomain::personal);
    broadcast_state_changed(*runtime, StateDomain::personal);
    send_event(*runtime, TextDeltaEvent{"r1", "你好"});
  });
  const AgentEvent expected[] = {StateChangedEvent{StateDomain::personal}, StateChangedEvent{StateDomain::personal},
                                 TextDeltaEvent{"r1", "你好"}};
  for (const auto& want : expected) {
    // Waits for the sender, so the test does not depend on which thread runs first. With a single
    // sender the events arrive in the order they were sent.
    auto got = receiver.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << "two sends of one domain are two events";
  }
}

TEST(AgentRuntimeEvents, ReceiverMoreThanCapacityBehindIsToldItLaggedThenReadsTheNewest) {
  TempDir dir;
  auto runtime = build_runtime(dir);
  ASSERT_TRUE(runtime);
  auto receiver = runtime->events.subscribe();
  // Six more than the channel holds: events 0 to 5 are overwritten and 6 is the oldest one left.
  constexpr uint64_t kSent = kEventCapacity + 6;
  // Joined on the spot, so all events are sent before the first read. That it ends at all shows
  // that a sender does not wait for a slow receiver.
  std::jthread([&] {
    for (uint64_t i = 0; i < kSent; ++i) send_event(*runtime, ThinkingEvent{.request_id = "r", .elapsed_ms = i});
  }).join();

  auto lagged = receiver.recv();
  ASSERT_FALSE(lagged);
  // The lag is reported once, with the number of lost events, and uses up no event: the next read
  // returns number 6.
  EXPECT_EQ(lagged.error(), (runtime::RecvError{runtime::RecvError::Kind::Lagged, 6}));
  for (uint64_t i = 6; i < kSent; ++i) {
    auto got = receiver.try_recv();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(std::get<ThinkingEvent>(*got).elapsed_ms, i);
  }
  // The lag notice and the remaining kEventCapacity events account for everything sent.
  EXPECT_EQ(receiver.try_recv().error().kind, runtime::RecvError::Kind::Empty);
}

TEST(AgentRuntimeWakeups, TwoSignalsBeforeAnyWaitGiveOnePermit) {
  TempDir dir;
  auto runtime = build_runtime(dir);
  ASSERT_TRUE(runtime);
  // Both wakeups must behave alike, so they run through the same steps.
  for (runtime::Notify* wakeup : {&runtime->clock_jump_wakeup, &runtime->history_refresh_wakeup}) {
    EXPECT_FALSE(wakeup->try_take()) << "no permit at construction";
    // Both signals are given before anyone waits, which is the case where they merge into one
    // permit.
    std::jthread([&] {
      wakeup->notify();
      wakeup->notify();
    }).join();
    wakeup->wait();  // the kept permit: completes at once

    std::atomic<bool> woken{false};
    // A second wait on the same wakeup. Had two permits been kept, it would return at once.
    std::jthread waiter([&] {
      wakeup->wait();
      woken = true;
    });
    while (wakeup->waiting() == 0) std::this_thread::yield();
    // The loop above has seen the waiter inside wait(), so false means that it is blocked there
    // and not merely that it has yet to start.
    EXPECT_FALSE(woken) << "the second signal was merged into the first";
    wakeup->notify();
    // Joined before woken is read, so the store has happened by then.
    waiter.join();
    EXPECT_TRUE(woken);
  }
}

TEST(AgentRuntimeWakeups, ClockWatchReceiverAwayForThreeSignalsSeesOneChange) {
  TempDir dir;
  auto runtime = build_runtime(dir);
  ASSERT_TRUE(runtime);
  auto receiver = runtime->clock_watch.subscribe();
  EXPECT_FALSE(receiver.has_changed());
  std::jthread([&] {
    for (int i = 0; i < 3; ++i) runtime->clock_watch.signal();
  }).join();
  // Returns at once because of the earlier signals and marks all of them as seen.
  EXPECT_TRUE(receiver.changed());
  EXPECT_FALSE(receiver.has_changed()) << "three signals, one change";

  // With nothing new to see, changed() would block, so a stop request from another thread ends the
  // wait, and the false result tells it apart from a change.
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(receiver.changed(stop.get_token())) << "nothing further to see";
}

TEST(AgentRuntimeWakeups, ClockJumpWakesThePollOnlyWhenAnchoredAndDrifted) {
  TempDir dir;
  auto clock = std::make_shared<runtime::FakeClock>(at("2024-03-05T09:58:00"));
  auto runtime = build_agent_runtime(test_runtime_options(dir.path(), clock)).value();
  // Moves the wall time alone, as when the system clock is set by hand; advance() lets time pass
  // normally.
  clock->jump_wall(1h);
  wake_on_clock_jump(*runtime);
  EXPECT_FALSE(runtime->clock_jump_wakeup.try_take()) << "no anchor: nothing to re-anchor";

  // The anchor is taken after the one-hour jump, so drift is measured from here and that jump does
  // not count.
  lock_state(*runtime)->clock_anchor = anchor_clock(*runtime, at("2024-03-05T10:00:00"));
  // Time that simply passes is no drift, so only the jumps that follow matter.
  clock->advance(10s);
  clock->jump_wall(4s);
  wake_on_clock_jump(*runtime);
  EXPECT_FALSE(runtime->clock_jump_wakeup.try_take()) << "4 s is no jump";
  // Drift adds up from the anchor: 4 s and 2 s make 6 s, which is over the limit although neither
  // jump is alone.
  clock->jump_wall(2s);
  wake_on_clock_jump(*runtime);
  EXPECT_TRUE(runtime->clock_jump_wakeup.try_take());
}

// A command body that fails by an exception while it holds the state: the pool answers that call with the
// exception, the mutex is free again, its open transaction is rolled back and nothing it meant to change in
// memory was changed before the commit.
TEST(AgentRuntimeStateMutex, FailedHolderReleasesTheMutexAndRollsItsTransactionBack) {
  TempDir dir;
  auto runtime = build_runtime(dir);
  ASSERT_TRUE(runtime);
  const auto watched = protocol::parse_symbol("600000.SH").value();
  runtime::BlockingPool pool(2);

  auto failing = pool.submit([&] {
    auto state = lock_state(*runtime);
    // Declared after the lock, so when the exception unwinds the body the transaction is rolled
    // back first and the mutex released second. In the opposite order the next holder could meet a
    // transaction still open on the shared connection.
    auto tx = store::Transaction::begin(state->app_db, store::TransactionKind::Immediate).value();
    ASSERT_TRUE(tx.connection().execute("INSERT INTO watchlist (symbol, sort_order) VALUES (?1, 1)",
                                        std::string("600000.SH")));
    // Thrown after the insert and before any commit, so there is a written row to undo.
    throw std::runtime_error("body failed before its commit");
    // The change to the state would follow the commit.
    state->active_stock = watched;
  });
  ASSERT_TRUE(failing);
  // The pool stores the exception in the future; get() rethrows it on this thread.
  EXPECT_THROW(failing->get(), std::runtime_error) << "the caller gets the error";

  auto next = pool.submit([&] {
    auto state = lock_state(*runtime);
    EXPECT_FALSE(state->active_stock.has_value());
    // Reads through the same connection that made the insert, which would see its own uncommitted
    // row. Zero therefore means a real rollback and not just isolation between connections.
    auto rows = state->app_db.query_one("SELECT count(*) FROM watchlist",
                                        [](const store::Row& row) { return row.integer(0); });
    EXPECT_EQ(rows.value(), 0) << "the open transaction was rolled back";
    // The next holder writes as usual.
    auto tx = store::Transaction::begin(state->app_db, store::TransactionKind::Immediate).value();
    // The same row goes in again, which also shows that no transaction was left open, as SQLite
    // does not nest BEGIN.
    EXPECT_TRUE(tx.connection().execute("INSERT INTO watchlist (symbol, sort_order) VALUES (?1, 1)",
                                        std::string("600000.SH")));
    EXPECT_TRUE(tx.commit());
  });
  ASSERT_TRUE(next);
  // A bounded wait, so a mutex that was still held would be reported by this line.
  EXPECT_EQ(next->wait_for(30s), std::future_status::ready) << "the mutex was released";
  // Rethrows anything thrown in the second body, which would otherwise go unnoticed in the future.
  next->get();
}

// The clock and the market cache reached through the runtime read its own clock and its held state.
TEST(AgentRuntimeState, ClockAndCacheReadsGoThroughTheRuntime) {
  TempDir dir;
  auto clock = std::make_shared<runtime::FakeClock>(at("2024-03-05T09:58:00.123456789"));
  auto runtime = build_agent_runtime(test_runtime_options(dir.path(), clock)).value();
  auto state = lock_state(*runtime);
  // Nine fractional digits are cut to seven, steps of 100 ns. They are not rounded, as that would
  // end in 568.
  EXPECT_EQ(runtime_now(*runtime, *state), at("2024-03-05T09:58:00.1234567"));
  state->clock_anchor = anchor_clock(*runtime, at("2024-03-05T10:00:00"));
  clock->advance(90s);
  clock->jump_wall(-1h);
  // The anchor's 10:00:00 plus the 90 seconds that passed. The wall clock going back an hour does
  // not show in the result.
  EXPECT_EQ(runtime_now(*runtime, *state), at("2024-03-05T10:01:30"));
  // The same backward jump still counts as drift, so it can trigger a new anchor while readings
  // stay steady.
  EXPECT_TRUE(clock_drifted(*runtime, *state->clock_anchor));

  const auto pufa = protocol::parse_symbol("600000.SH").value();
  EXPECT_FALSE(live_quote(*state, pufa).has_value());
  protocol::Quote quote;
  quote.last_scaled = 1012;
  state->live_quotes.emplace(pufa, quote);
  EXPECT_EQ(live_quote(*state, pufa)->last_scaled, 1012);

  const protocol::Period periods[] = {protocol::Period::day, protocol::Period::min30};
  // Bars that were never cached are a success with empty lists, not an error.
  auto empty = load_bars(*state, pufa, periods, day("2024-03-05"));
  ASSERT_TRUE(empty) << agent_error_display(empty.error());
  EXPECT_TRUE(empty->of(protocol::Period::day).empty());
  // A failed cache read reaches the caller as the runtime's own error, the store's text kept.
  ASSERT_TRUE(state->market_db.execute_batch("DROP TABLE adj_factors"));
  auto failed = load_bars(*state, pufa, periods, day("2024-03-05"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AgentError::Kind::Store);
  // SQLite names the missing table in its message, so finding that name proves the text came
  // through the change of error type.
  EXPECT_NE(agent_error_display(failed.error()).find("adj_factors"), std::string::npos)
      << agent_error_display(failed.error());
}

}  // namespace
}  // namespace strovant::agent
