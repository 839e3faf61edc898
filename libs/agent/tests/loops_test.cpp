#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/runtime/loops.hpp"
#include "agent/sync/poll.hpp"
#include "sync_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::agent::testing;
using protocol::Period;

TEST(HistoryRefreshJobs, SymbolsFirstThenTheirOtherBenchmarks) {
  const auto jobs = history_refresh_jobs({sym("600000.SH"), sym("399006.SZ"), sym("300750.SZ"), sym("600000.SH")});
  const std::vector<Period> five = {Period::day, Period::week, Period::min30, Period::min5, Period::min1};
  const std::vector<Period> three = {Period::day, Period::min30, Period::min1};
  // 399006.SZ is watched and the benchmark of 300750.SZ: once, with five periods.
  const std::vector<HistoryJob> expected = {
      {sym("300750.SZ"), five}, {sym("399006.SZ"), five}, {sym("600000.SH"), five}, {sym("000001.SH"), three},
      {sym("399001.SZ"), three}};  // the benchmark of 399006.SZ itself
  EXPECT_EQ(jobs, expected);
  EXPECT_TRUE(history_refresh_jobs({}).empty());
}

TEST(SelectionSchedule, NextSlot) {
  struct Case {
    const char* now;
    bool trading;
    const char* target;
    bool reuse;
  };
  const std::vector<Case> cases = {
      {"2024-05-06 08:50:00", true, "2024-05-06 11:31:05", true},
      {"2024-05-06 11:31:04", true, "2024-05-06 11:31:05", true},
      {"2024-05-06 11:31:05", true, "2024-05-06 15:01:05", false},
      {"2024-05-06 11:31:10", true, "2024-05-06 15:01:05", false},
      {"2024-05-06 15:01:05", true, "2024-05-07 11:31:05", true},
      {"2024-05-06 20:00:00", true, "2024-05-07 11:31:05", true},
      {"2024-05-06 10:00:00", false, "2024-05-07 11:31:05", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_selection_slot(dt(c.now), c.trading), (SelectionSlot{dt(c.target), c.reuse})) << c.now;
  }
}

// The loops driven by the fake clock: the vendor's clock is moved along with it, so every poll anchors at the
// time the test has reached.
class LoopTest : public SyncTest {
 protected:
  TickWatch ticks{std::nullopt};
  std::optional<runtime::WatchReceiver<std::optional<base::DateTime>>> seen;
  std::jthread loop;

  void TearDown() override {
    loop.request_stop();
    if (loop.joinable()) loop.join();
  }
  // A weekday on which the exchanges stay closed; the vendor then reports this trade date.
  std::optional<std::pair<base::Date, base::Date>> holiday;

  void vendor_clock_to(base::DateTime t) {
    if (holiday && t.date() == holiday->first) {
      vendor.set_clock(t, holiday->second, protocol::ExchangeState::closed, protocol::ExchangeState::closed);
    } else {
      vendor.set_clock(t);
    }
  }
  void start_poll_loop_at(std::string_view time) {
    vendor_clock_to(dt(time));
    clock->set_wall(dt(time));
    seen.emplace(ticks.subscribe());
    loop = std::jthread([this](std::stop_token stop) { run_market_poll_loop(*rt, ticks, stop); });
    wait_quote_requests(1);
    clock->wait_for_waiters(1);
  }
  void move_to(std::string_view time) {
    const auto t = dt(time);
    vendor_clock_to(t);
    clock->advance(std::chrono::nanoseconds(t.nanos_since(clock->wall_now())));
  }
  // The next tick written, once the loop sleeps again.
  base::DateTime next_tick() {
    EXPECT_TRUE(seen->changed());
    auto tick = seen->borrow_and_update();
    clock->wait_for_waiters(1);
    return tick.value_or(base::DateTime{});
  }
  void wait_quote_requests(std::size_t count) {
    for (int i = 0; i < 4000 && vendor.request_count(VendorEndpoint::quote) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(vendor.request_count(VendorEndpoint::quote), count);
  }
  std::vector<std::string> last_quote_entries() {
    return FakeVendor::quote_entries(vendor.requests(VendorEndpoint::quote).back().target);
  }
  std::size_t market_events(runtime::BroadcastReceiver<AgentEvent>& events) {
    std::size_t n = 0;
    while (auto e = events.try_recv()) {
      if (auto* changed = std::get_if<StateChangedEvent>(&*e); changed && changed->domain == StateDomain::market) ++n;
    }
    return n;
  }
};

TEST_F(LoopTest, MorningProbeThenTicksOnMultiplesOfFiveSeconds) {
  start_poll_loop_at("2024-05-06 09:14:00");
  move_to("2024-05-06 09:14:55");
  wait_quote_requests(2);
  EXPECT_EQ(last_quote_entries(), (std::vector<std::string>{"marketStat", "sh000001"}));
  clock->wait_for_waiters(1);
  EXPECT_FALSE(seen->has_changed());
  for (const char* at : {"2024-05-06 09:15:00", "2024-05-06 09:15:05", "2024-05-06 09:15:10"}) {
    move_to(at);
    EXPECT_EQ(next_tick(), dt(at));
  }
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), 2u);  // ticks poll only through the tick loop
}

TEST_F(LoopTest, SessionOpeningsAloneAnnounceAStateChange) {
  start_poll_loop_at("2024-05-06 09:29:51");
  auto events = rt->events.subscribe();
  struct Step {
    const char* at;
    std::size_t events;
  };
  for (const Step& step : {Step{"2024-05-06 09:29:55", 0}, Step{"2024-05-06 09:30:00", 1}, Step{"2024-05-06 09:30:05", 0}}) {
    move_to(step.at);
    EXPECT_EQ(next_tick(), dt(step.at));
    EXPECT_EQ(market_events(events), step.events) << step.at;
  }
}

TEST_F(LoopTest, MorningEndsAt113105ThenTheAfternoonProbeAndOpening) {
  start_poll_loop_at("2024-05-06 11:31:01");
  auto events = rt->events.subscribe();
  move_to("2024-05-06 11:31:05");
  EXPECT_EQ(next_tick(), dt("2024-05-06 11:31:05"));
  move_to("2024-05-06 12:59:55");
  wait_quote_requests(2);
  EXPECT_EQ(last_quote_entries(), (std::vector<std::string>{"marketStat", "sh000001"}));
  clock->wait_for_waiters(1);
  EXPECT_FALSE(seen->has_changed());
  market_events(events);
  move_to("2024-05-06 13:00:00");
  EXPECT_EQ(next_tick(), dt("2024-05-06 13:00:00"));
  EXPECT_EQ(market_events(events), 1u);
}

TEST_F(LoopTest, AStartAt2000PollsOnceThenWaitsForTheNextMorningProbe) {
  start_poll_loop_at("2024-05-06 20:00:00");
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), 1u);
  move_to("2024-05-07 09:14:55");
  wait_quote_requests(2);
  clock->wait_for_waiters(1);
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), 2u);
  EXPECT_FALSE(seen->has_changed());
}

// A weekday holiday: the exchanges report closed and the trade date stays the day before.
TEST_F(LoopTest, AWeekdayHolidayProbesTicksTwiceThenSleepsToTheNextMorning) {
  holiday = {day("2024-05-01"), day("2024-04-30")};
  start_poll_loop_at("2024-05-01 09:14:00");
  move_to("2024-05-01 09:14:55");
  wait_quote_requests(2);
  EXPECT_EQ(last_quote_entries(), (std::vector<std::string>{"marketStat", "sh000001"}));
  clock->wait_for_waiters(1);
  EXPECT_FALSE(seen->has_changed());
  auto events = rt->events.subscribe();
  struct Step {
    const char* at;
    std::size_t events;
  };
  for (const Step& step : {Step{"2024-05-01 09:15:00", 0}, Step{"2024-05-01 09:30:00", 1}}) {
    move_to(step.at);
    EXPECT_EQ(next_tick(), dt(step.at));
    EXPECT_EQ(market_events(events), step.events) << step.at;
  }
  // Nothing more that day, whatever the hour.
  for (const char* at : {"2024-05-01 09:30:05", "2024-05-01 13:00:00", "2024-05-02 09:14:50"}) {
    move_to(at);
    clock->wait_for_waiters(1);
    EXPECT_FALSE(seen->has_changed()) << at;
    EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), 2u) << at;
  }
  move_to("2024-05-02 09:14:55");
  wait_quote_requests(3);
  clock->wait_for_waiters(1);
  EXPECT_FALSE(seen->has_changed());
}

TEST_F(LoopTest, AClockJumpRepollsOnFocusOrAtTheNextDeadline) {
  start_poll_loop_at("2024-05-06 20:00:00");
  wake_on_clock_jump(*rt);  // no drift: nothing
  clock->jump_wall(std::chrono::seconds(60));
  wake_on_clock_jump(*rt);
  wait_quote_requests(2);
  clock->wait_for_waiters(1);

  // Without a focus the first deadline that passes notices the drift.
  clock->jump_wall(std::chrono::seconds(-120));
  move_to("2024-05-07 09:14:55");
  wait_quote_requests(3);
  EXPECT_FALSE(seen->has_changed());
}

TEST_F(LoopTest, TicksWrittenDuringASlowPollMergeIntoOnePoll) {
  anchor_at("2024-05-06 10:00:00");
  vendor.clear_requests();
  loop = std::jthread([this, rx = ticks.subscribe()](std::stop_token stop) mutable {
    run_poll_on_tick_loop(*rt, std::move(rx), stop);
  });
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.stall = true, .times = 1});
  ticks.send(dt("2024-05-06 10:00:00"));
  ASSERT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(20)));
  for (const char* at : {"2024-05-06 10:00:05", "2024-05-06 10:00:10"}) ticks.send(dt(at));
  vendor.release();
  wait_quote_requests(2);
  ticks.send(dt("2024-05-06 10:00:10"));  // one more change, to know the loop has taken the merged one
  wait_quote_requests(3);
  EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), 3u);
}

// The 11:31:05 tick is written while the poll before it is still waiting on the vendor. When that poll
// ends at 11:31:05 the merged tick still polls; when it ends at 11:31:07 the session is over and the tick
// asks the vendor for nothing. The loop is told to stop during the slow poll: it still takes the tick
// written meanwhile before it ends, so joining it shows what that tick did.
TEST_F(LoopTest, ATickWhoseSessionEndedDuringTheSlowPollBeforeItAsksForNothing) {
  struct Case {
    const char* date;
    const char* poll_ends;
    std::size_t requests;
  };
  for (const Case& c : {Case{"2024-05-06", "11:31:05", 2}, Case{"2024-05-07", "11:31:07", 1}}) {
    SCOPED_TRACE(c.poll_ends);
    const std::string date = c.date;
    anchor_at(date + " 11:31:00");
    vendor.clear_requests();
    std::jthread tick_loop([this, rx = ticks.subscribe()](std::stop_token stop) mutable {
      run_poll_on_tick_loop(*rt, std::move(rx), stop);
    });
    vendor.set_fault(VendorEndpoint::quote, VendorFault{.stall = true, .times = 1});
    ticks.send(dt(date + " 11:31:00"));
    ASSERT_TRUE(vendor.wait_for_stalled(1, std::chrono::seconds(20)));
    ticks.send(dt(date + " 11:31:05"));
    move_to(date + " " + c.poll_ends);
    tick_loop.request_stop();
    vendor.release();
    tick_loop.join();
    EXPECT_EQ(vendor.request_count(VendorEndpoint::quote), c.requests);
  }
}

TEST_F(LoopTest, TheScheduleRunsEachSlotOncePerDay) {
  anchor_at("2024-05-06 11:31:00");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> runs;
  loop = std::jthread([&](std::stop_token stop) {
    run_selection_schedule(
        *rt,
        [&](bool reuse) {
          std::lock_guard lock(mutex);
          runs.push_back(reuse);
          changed.notify_all();
        },
        stop);
  });
  auto wait_runs = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return runs.size() >= n; });
    return runs;
  };
  clock->wait_for_waiters(1);
  move_to("2024-05-06 11:31:05");
  EXPECT_EQ(wait_runs(1), std::vector<bool>{true});
  clock->wait_for_waiters(1);
  move_to("2024-05-06 15:01:05");
  EXPECT_EQ(wait_runs(2), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace strovant::agent
