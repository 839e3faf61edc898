/*
 * Drives poll_market and repoll_market with a fake vendor and a fake clock, and checks what a poll
 * leaves in the shared runtime state: the market clock and its anchor, live quotes, the day's
 * caches, the trade calendar and the events sent. A test usually sets its starting point with
 * anchor_at, which polls once itself, then changes the vendor's clock, quotes or faults and polls
 * again. A time passed to poll_market marks a scheduled poll due at that time; std::nullopt marks
 * an unscheduled one. The state lock is held in short scopes and not across a poll.
 */
#include "agent/sync/poll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store/watchlist.hpp"
#include "sync_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::Period;

std::vector<std::string> entries_of(const net::testing::RecordedRequest& r) {
  return FakeVendor::quote_entries(r.target);
}

// Counting drains the receiver and discards events of other kinds or domains, so a second call
// counts only what was sent since the first.
size_t market_events(runtime::BroadcastReceiver<AgentEvent>& events) {
  size_t count = 0;
  while (auto e = events.try_recv()) {
    if (const auto* changed = std::get_if<StateChangedEvent>(&*e); changed && changed->domain == StateDomain::market) {
      ++count;
    }
  }
  return count;
}

// A flat quote: last, open, high, low and previous close are all `last`, with one level on each
// side of the book. Tests vary the stamp, which decides whether a poll takes the quote, and the
// price, which shows whether it did.
protocol::Quote quote_at(const protocol::Symbol& s, std::string_view at, int64_t last) {
  protocol::Quote q;
  q.instrument = protocol::instrument_from_symbol(s, "浦发银行");
  q.exchange_at = dt(at);
  q.last_scaled = q.open_scaled = q.high_scaled = q.low_scaled = q.previous_close_scaled = last;
  q.volume_shares = 100;
  q.bids[0] = {last, 100};
  q.asks[0] = {last, 100};
  return q;
}

// An entry in each of the day's caches for `s`, as of 2024-05-06.
void fill_day_caches(AgentRuntime& runtime, const protocol::Symbol& s) {
  auto state = lock_state(runtime);
  state->minute_accumulators[{s, Period::min5}] =
      strovant::testing::make_bar(s, Period::min5, dt("2024-05-06 14:05:00"), 1000, 1000, 1000, 1000);
  state->alert_bar_cursors[s] = AlertBarCursor{};
  state->structure_text_cache[s] = StructureTextEntry{.trade_date = day("2024-05-06"), .text = "x"};
}

TEST_F(SyncTest, AScheduledPollOutsideTheSessionsAsksOnlyTheClockAndStartsTheDay) {
  vendor.set_clock(dt("2024-05-06 08:00:00"));
  clock->set_wall(dt("2024-05-06 08:00:00"));
  auto watch = rt->clock_watch.subscribe();
  // The second round shows that a repeat within the same day asks for no more than the first and
  // adds no second calendar row.
  for (int i = 0; i < 2; ++i) {
    auto polled = poll_market(*rt, dt("2024-05-06 08:00:00"));
    ASSERT_TRUE(polled) << agent_error_display(polled.error());
    EXPECT_EQ(polled->latest_trade_date, day("2024-05-06"));
  }
  for (const auto& r : vendor.requests(VendorEndpoint::quote)) {
    // The market status and one index are enough to read the exchange time; the other core indices
    // are left out.
    EXPECT_EQ(entries_of(r), (std::vector<std::string>{"marketStat", "sh000001"}));
  }
  auto state = lock_state(*rt);
  // The index asked for along with the clock is not stored as a live quote.
  EXPECT_TRUE(state->live_quotes.empty());
  EXPECT_TRUE(state->clock_anchor.has_value());
  EXPECT_TRUE(watch.has_changed());
  EXPECT_EQ(store::trading_days_between(state->market_db, std::nullopt, std::nullopt).value(),
            std::vector<base::Date>{day("2024-05-06")});
}

TEST_F(SyncTest, APollDueInAnEndedHalfSessionIsSkipped) {
  // One second past 11:31:05, the latest time that a scheduled poll of the morning half may store,
  // so a poll still due from 11:00 has nothing left to fetch.
  anchor_at("2024-05-06 11:31:06");
  // Anchoring has sent requests of its own; they are cleared so that the zero below speaks for the
  // skipped poll alone.
  vendor.clear_requests();
  auto polled = poll_market(*rt, dt("2024-05-06 11:00:00"));
  ASSERT_TRUE(polled);
  // A skipped poll is a success and answers with the clock as it stands.
  EXPECT_EQ(polled->beijing_time, dt("2024-05-06 11:31:06"));
  EXPECT_EQ(vendor.request_count(), 0u);
}

TEST_F(SyncTest, TheRequestHoldsAtMost80EntriesAndRotatesAWindowOverTheRest) {
  std::vector<protocol::Symbol> watched;
  // 600000.SH is also the chart focus: it goes once, in the first group.
  for (int i = 0; i < 75; ++i) watched.push_back(sym(fmt::format("{}.SH", 600000 + i)));
  watched.push_back(sym("399001.SZ"));  // a core index: once, in the first group
  {
    auto state = lock_state(*rt);
    for (const auto& s : watched) ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, s));
    state->active_chart = sym("600000.SH");
  }
  // First group: six indices and the chart; 74 watched symbols remain for a budget of 72.
  anchor_at("2024-05-06 10:30:00");
  // Five seconds on, by the runtime clock the window is chosen with.
  clock->advance(std::chrono::seconds(5));
  vendor.set_clock(dt("2024-05-06 10:30:05"));
  ASSERT_TRUE(poll_market(*rt, std::nullopt));
  const auto requests = vendor.requests(VendorEndpoint::quote);
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> rest;
  // The 74 watched symbols outside the first group, in the order they were added, which is the
  // order the window moves over. 600000 is missing because the chart focus already covers it.
  for (int i = 1; i < 75; ++i) rest.push_back(fmt::format("sh{}", 600000 + i));
  std::vector<std::vector<std::string>> windows;
  for (const auto& r : requests) {
    const auto entries = entries_of(r);
    ASSERT_EQ(entries.size(), 80u);
    // Both requests open with the same eight entries: the market status, six indices and the
    // chart. That leaves 80 - 8 = 72 places for the window.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 8),
              (std::vector<std::string>{"marketStat", "sh000001", "sz399001", "sz399006", "sh000688", "sh000300",
                                        "sh000905", "sh600000"}));
    windows.emplace_back(entries.begin() + 8, entries.end());
    // As a set the window still has 72 members, so wrapping round the end of the list repeats no
    // symbol.
    EXPECT_EQ(std::set<std::string>(windows.back().begin(), windows.back().end()).size(), 72u);
  }
  // The second slot starts 72 positions after the first, cyclically.
  const size_t start = std::ranges::find(rest, windows[0][0]) - rest.begin();
  ASSERT_LT(start, rest.size());
  // From position 10, for example, the next window starts at (10 + 72) % 74 = 8.
  EXPECT_EQ(windows[1][0], rest[(start + 72) % rest.size()]);
  std::set<std::string> both(windows[0].begin(), windows[0].end());
  both.insert(windows[1].begin(), windows[1].end());
  // One window leaves out two of the 74 symbols and the next one starts with exactly those two, so
  // two successive slots cover the whole list.
  EXPECT_EQ(both.size(), rest.size());
}

TEST_F(SyncTest, TheConnectionStateChangesOnTransportFailuresOnlyWithOneEventEach) {
  anchor_at("2024-05-06 10:30:00");
  auto events = rt->events.subscribe();
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.status = 503});
  for (int i = 0; i < 3; ++i) {
    auto polled = poll_market(*rt, std::nullopt);
    ASSERT_FALSE(polled);
    // The vendor's error keeps its own type inside the agent error, so a caller can tell it from a
    // store failure.
    EXPECT_NE(polled.error().get_if<market::MarketError>(), nullptr);
  }
  EXPECT_FALSE(lock_state(*rt)->market_online);
  // Three failures give one event, because only the step from online to offline is a change.
  EXPECT_EQ(market_events(events), 1u);

  // This reply does arrive but cannot be parsed. The poll fails, yet the state stays offline and
  // no event is sent.
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.body = "garbage"});
  ASSERT_FALSE(poll_market(*rt, std::nullopt));
  EXPECT_FALSE(lock_state(*rt)->market_online) << "a reply that does not parse says nothing about the link";
  EXPECT_EQ(market_events(events), 0u);

  vendor.clear_faults();
  ASSERT_TRUE(poll_market(*rt, std::nullopt));
  EXPECT_TRUE(lock_state(*rt)->market_online);
  EXPECT_EQ(market_events(events), 2u);  // the connection change, then the poll's own
}

TEST_F(SyncTest, StaleRepliesAreDroppedOnlyWhileAnchored) {
  struct Case {
    const char* reply;
    const char* trade_date;
    bool accepted;
  } cases[] = {
      {"2024-05-07 10:29:56", "2024-05-07", true},   // 4 s behind
      {"2024-05-07 10:29:54", "2024-05-07", false},  // 6 s behind
      {"2024-05-07 10:31:00", "2024-05-06", false},  // an earlier trade date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each round anchors anew, since the end of the round before dropped the anchor and took the
    // reply's time as it was.
    anchor_at("2024-05-07 10:30:00");
    vendor.set_clock(dt(c.reply), day(c.trade_date), protocol::ExchangeState::open, protocol::ExchangeState::open);
    // Subscribed after anchoring, so that poll's own events are not counted.
    auto events = rt->events.subscribe();
    auto scheduled = poll_market(*rt, dt("2024-05-07 10:30:00"));
    ASSERT_TRUE(scheduled);
    // Accepted or not, a scheduled poll never moves the clock back; only an accepted reply is announced.
    EXPECT_EQ(scheduled->beijing_time, dt("2024-05-07 10:30:00"));
    EXPECT_EQ(scheduled->latest_trade_date, day("2024-05-07"));
    EXPECT_EQ(market_events(events), c.accepted ? 1u : 0u);
    // Without an anchor the same reply is taken as it is.
    lock_state(*rt)->clock_anchor.reset();
    auto unanchored = poll_market(*rt, std::nullopt);
    ASSERT_TRUE(unanchored);
    EXPECT_EQ(unanchored->beijing_time, dt(c.reply));
    EXPECT_EQ(unanchored->latest_trade_date, day(c.trade_date));
  }
}

TEST_F(SyncTest, AStaleReplyStoresNoQuoteAndRunsNoTick) {
  const auto s = sym("600000.SH");
  // Set before anchoring, so the anchoring poll already asks for this symbol and stores a quote
  // for it.
  lock_state(*rt)->active_chart = s;
  anchor_at("2024-05-07 10:30:00");
  vendor.set_quote(quote_at(s, "2024-05-07 10:29:50", 1234));
  vendor.set_clock(dt("2024-05-07 10:29:50"), day("2024-05-07"), protocol::ExchangeState::open,
                   protocol::ExchangeState::open);
  auto events = rt->events.subscribe();
  ASSERT_TRUE(poll_market(*rt, std::nullopt));  // unscheduled, anchored: the reply is 10 s behind
  // The entry is the one the anchoring poll stored; at() would throw if there were none. The price
  // 1234 belongs only to the late reply.
  EXPECT_NE(lock_state(*rt)->live_quotes.at(s).last_scaled, 1234);
  EXPECT_EQ(market_events(events), 0u);
}

TEST_F(SyncTest, AScheduledPollNeverStoresATimePastItsHalfSession) {
  anchor_at("2024-05-07 11:30:00");
  vendor.set_clock(dt("2024-05-07 11:32:00"));
  auto polled = poll_market(*rt, dt("2024-05-07 11:30:00"));
  ASSERT_TRUE(polled);
  // The reply says 11:32:00, but the stored time is capped 65 seconds after the 11:30 close of the
  // morning half.
  EXPECT_EQ(polled->beijing_time, dt("2024-05-07 11:31:05"));
}

TEST_F(SyncTest, ANewTradeDateEmptiesTheDaysCachesAndAddsItToTheCalendar) {
  anchor_at("2024-05-06 14:00:00");
  const auto s = sym("600000.SH");
  fill_day_caches(*rt, s);
  // The anchoring poll has signalled already; a receiver made now sees only what the next poll
  // signals.
  auto watch = rt->clock_watch.subscribe();
  // A scheduled in-session poll of the next day: no re-anchoring, but the new day's work.
  clock->advance(std::chrono::hours(19));
  vendor.set_clock(dt("2024-05-07 09:30:00"));
  ASSERT_TRUE(poll_market(*rt, dt("2024-05-07 09:30:00")));
  auto state = lock_state(*rt);
  EXPECT_TRUE(state->minute_accumulators.empty());
  EXPECT_TRUE(state->alert_bar_cursors.empty());
  EXPECT_TRUE(state->structure_text_cache.empty());
  EXPECT_EQ(state->market_clock.latest_trade_date, day("2024-05-07"));
  // The anchor still carries the old day's time although the trade date has moved on: the two are
  // updated independently.
  EXPECT_EQ(state->clock_anchor->market_time, dt("2024-05-06 14:00:00"));
  EXPECT_TRUE(watch.has_changed());
  EXPECT_EQ(store::trading_days_between(state->market_db, std::nullopt, std::nullopt).value(),
            (std::vector<base::Date>{day("2024-05-06"), day("2024-05-07")}));
}

// The day's memory follows its writes: a calendar write that fails leaves the caches, the anchor and the
// clock as they were, and the next poll does the day's work.
TEST_F(SyncTest, AFailedNewDayWriteLeavesTheDaysMemoryAsItWas) {
  anchor_at("2024-05-06 14:00:00");
  const auto s = sym("600000.SH");
  fill_day_caches(*rt, s);
  {
    auto state = lock_state(*rt);
    // Makes each insert into trade_calendar fail. The text 'disk full' is what the poll must hand
    // to its caller.
    ASSERT_TRUE(state->market_db.execute_batch(
        "CREATE TRIGGER full_disk BEFORE INSERT ON trade_calendar BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  }
  const auto anchor_before = lock_state(*rt)->clock_anchor;
  auto watch = rt->clock_watch.subscribe();
  clock->advance(std::chrono::hours(19));
  vendor.set_clock(dt("2024-05-07 09:30:00"));
  // A scheduled and an unscheduled poll fail in turn. The second must find the same state as the
  // first, which shows that a failed attempt leaves nothing half done.
  for (std::optional<base::DateTime> now : {std::optional(dt("2024-05-07 09:30:00")), std::optional<base::DateTime>()}) {
    auto polled = poll_market(*rt, now);
    ASSERT_FALSE(polled);
    EXPECT_EQ(agent_error_display(polled.error()), "disk full");
    auto state = lock_state(*rt);
    EXPECT_EQ(state->minute_accumulators.size(), 1u);
    EXPECT_EQ(state->alert_bar_cursors.size(), 1u);
    EXPECT_EQ(state->structure_text_cache.size(), 1u);
    EXPECT_EQ(state->market_clock.latest_trade_date, day("2024-05-06"));
    EXPECT_EQ(state->market_clock.beijing_time, dt("2024-05-06 14:00:00"));
    ASSERT_TRUE(state->clock_anchor);
    EXPECT_EQ(state->clock_anchor->market_time, anchor_before->market_time);
    // Waiters on the clock watch are not woken for a day that has not begun in memory.
    EXPECT_FALSE(watch.has_changed());
  }
  ASSERT_TRUE(lock_state(*rt)->market_db.execute_batch("DROP TRIGGER full_disk"));
  // The state still holds 2024-05-06, so this poll sees 2024-05-07 as new once more. Had the date
  // been moved before the failed write, the caches would have kept the old day's entries.
  ASSERT_TRUE(poll_market(*rt, dt("2024-05-07 09:30:00")));
  auto state = lock_state(*rt);
  EXPECT_TRUE(state->minute_accumulators.empty());
  EXPECT_TRUE(state->structure_text_cache.empty());
  EXPECT_EQ(state->market_clock.latest_trade_date, day("2024-05-07"));
  EXPECT_TRUE(watch.has_changed());
}

TEST_F(SyncTest, QuotesStampedAfterTheClockOrOlderThanTheHeldOneAreIgnored) {
  const auto s = sym("600000.SH");
  lock_state(*rt)->active_stock = s;
  struct Step {
    const char* stamp;
    int64_t last;
    int64_t held;  // the live quote's price afterwards (0: none)
  } steps[] = {
      {"2024-05-07 10:30:01", 1001, 0},     // after the clock: ignored, no instrument row either
      {"2024-05-07 10:29:00", 1002, 1002},  // taken
      {"2024-05-07 10:29:00", 1003, 1003},  // the same stamp: replaces
      {"2024-05-07 10:28:00", 1004, 1003},  // older: ignored
  };
  // The steps build on one another: the live quote left by one is what the next is compared with,
  // so their order matters.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stamp);
    // Set before anchor_at, because the poll inside anchor_at is the one that fetches this quote.
    vendor.set_quote(quote_at(s, step.stamp, step.last));
    anchor_at("2024-05-07 10:30:00");
    auto state = lock_state(*rt);
    auto held = state->live_quotes.find(s);
    if (step.held == 0) {
      EXPECT_EQ(held, state->live_quotes.end());
      EXPECT_EQ(store::load_instrument(state->market_db, s).value(), std::nullopt);
    } else {
      ASSERT_NE(held, state->live_quotes.end());
      EXPECT_EQ(held->second.last_scaled, step.held);
    }
  }
}

TEST_F(SyncTest, RepollDropsTheAnchorSignalsTheClockWatchAndAnchorsAnew) {
  anchor_at("2024-05-07 10:30:00");
  auto watch = rt->clock_watch.subscribe();
  // With the vendor failing, the new poll cannot set an anchor, so the dropped one stays visible
  // as missing.
  vendor.set_fault(VendorEndpoint::quote, VendorFault{.status = 503});
  repoll_market(*rt);
  EXPECT_TRUE(watch.has_changed());
  EXPECT_FALSE(lock_state(*rt)->clock_anchor.has_value());

  vendor.clear_faults();
  vendor.set_clock(dt("2024-05-07 10:40:00"));
  repoll_market(*rt);
  auto state = lock_state(*rt);
  ASSERT_TRUE(state->clock_anchor.has_value());
  // With no anchor left to measure against, the vendor's time becomes the new one although it is
  // ten minutes on.
  EXPECT_EQ(state->clock_anchor->market_time, dt("2024-05-07 10:40:00"));
}

TEST_F(SyncTest, BothFocusSymbolsAndAFullWatchlistStillFit80Entries) {
  // Only the stock and chart focus can push the first group past six; the budget keeps the rest in
  // bounds, so the limit holds for every list the state can hold.
  {
    auto state = lock_state(*rt);
    state->active_stock = sym("600000.SH");
    // 000001.SZ is a stock of its own and not the index sh000001, so it takes a further place. The
    // first group grows to nine entries and leaves 71 for the 200 watched symbols.
    state->active_chart = sym("000001.SZ");
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, sym(fmt::format("{}.SH", 601000 + i))));
  }
  anchor_at("2024-05-07 10:30:00");
  EXPECT_EQ(entries_of(vendor.requests(VendorEndpoint::quote).back()).size(), 80u);
}

}  // namespace
}  // namespace strovant::agent
