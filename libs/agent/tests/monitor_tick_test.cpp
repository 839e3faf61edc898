/*
 * Runs the monitor tick on a runtime built over a temporary directory, a fake clock and fake
 * network services, and checks what the tick stores, posts and broadcasts. A test seeds the
 * databases and the shared state under the state lock, lets the lock go, calls run_monitor_tick,
 * then reads the outcome back through SQL, the store loaders, the webhook recorder and the event
 * receiver. The flag passed to the tick matters throughout: the tests expect bars and structure
 * signals to be handled by forced ticks alone, while stops and entry floors are checked against
 * live quotes by unforced ones too. The last tests call the symbol ordering and webhook functions
 * directly, without the fixture.
 */
#include "agent/monitor/tick.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <span>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/monitor/delivery.hpp"
#include "monitor_fixture.hpp"
#include "runtime_fixture.hpp"
#include "store/entry_watch.hpp"
#include "store/fills.hpp"
#include "store/market_cache.hpp"
#include "testing/bar_series.hpp"
#include "testing/signal_series.hpp"
#include "store/monitor_plans.hpp"
#include "store/settings.hpp"
#include "store/stream_events.hpp"
#include "store/watchlist.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/fake_vendor.hpp"
#include "testing/webhook_recorder.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using protocol::Period;
using strovant::testing::WebhookRecorder;

// Members are destroyed in reverse order, so the fixture lets go of the runtime before the fake
// services whose URLs it was given and before the directory that holds its databases. Keep the
// runtime declared after them.
class MonitorTickTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The tests leave this clock where it starts; to change the time of day they write market_clock
  // in the state instead.
  std::shared_ptr<runtime::FakeClock> clock = std::make_shared<runtime::FakeClock>(mdt("2024-05-06 10:00:05"));
  strovant::testing::FakeVendor vendor;
  strovant::testing::FakeGateway gateway;
  SharedRuntime rt;
  WebhookRecorder webhook;
  std::optional<runtime::BroadcastReceiver<AgentEvent>> events;

  void SetUp() override {
    AgentRuntimeOptions options = test_runtime_options(dir.path(), clock);
    options.vendor_loopback_base = vendor.base_url();
    options.test_gateway_url = gateway.base_url();
    auto built = build_agent_runtime(std::move(options));
    ASSERT_TRUE(built) << agent_error_display(built.error());
    rt = std::move(*built);
    // Subscribed before a test can run a tick, so drain() also returns the events of the first
    // one.
    events.emplace(rt->events.subscribe());
    auto state = lock_state(*rt);
    // Set by hand, since no poll of the vendor fills it here. Tests move beijing_time but keep the
    // trade date, and a tick does its work only while the two fall on the same day.
    state->market_clock = protocol::MarketClock{.beijing_time = mdt("2024-05-06 10:00:05"),
                                                .latest_trade_date = mday("2024-05-06")};
  }

  // The lock is taken afresh on each round and released before the sleep, so a running review can
  // get at the state and finish.
  void TearDown() override {
    // An automatic review a test started must have ended before the databases go.
    for (int i = 0; i < 4000 && !lock_state(*rt)->running_chats.empty(); ++i) std::this_thread::sleep_for(5ms);
    // Reached after at most 4000 rounds of 5 ms, about 20 seconds; a chat still running by then
    // fails the test.
    EXPECT_TRUE(lock_state(*rt)->running_chats.empty());
  }

  // Saves a whole settings row, so whatever the three parameters don't cover goes back to its
  // default. A webhook_url of nullopt means no webhook at all.
  void set_settings(std::optional<std::string> webhook_url, bool notifications = true, bool auto_review = false) {
    auto state = lock_state(*rt);
    protocol::AppSettings settings;
    settings.webhook_url = std::move(webhook_url);
    settings.desktop_notifications = notifications;
    settings.auto_ai_review = auto_review;
    ASSERT_TRUE(store::save_settings_row(state->app_db, settings));
  }
  void watch(std::string_view symbol) {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, msym(symbol)));
  }
  // Holds 100 shares bought on the previous trading day, stop at `stop`, and quotes `last` at 10:00:00.
  void hold_with_stop(std::string_view symbol, int64_t stop, int64_t last) {
    auto state = lock_state(*rt);
    // The purchase price is 100 scaled units above the stop: with a stop of 1234 the shares were
    // bought at 1334, or 13.34.
    store::FillRecord fill{.symbol = msym(symbol),
                           .trade_date = mday("2024-05-03"),
                           .side = protocol::Side::buy,
                           .shares = 100,
                           .price_scaled = stop + 100,
                           .created_at = mdt("2024-05-03 10:00:00")};
    ASSERT_TRUE(store::insert_fill_row(state->app_db, fill));
    // A manual basis uses the given stop price as it stands, so the defence line needs no bars.
    // Other bases derive it, as the lifted defence test shows.
    auto saved = store::upsert_monitor_plan(state->app_db, protocol::MonitorPlan{.symbol = msym(symbol),
                                                                                  .period = Period::day,
                                                                                  .stop_price_scaled = stop,
                                                                                  .stop_basis = protocol::StopBasis::manual});
    ASSERT_TRUE(saved) << saved.error().message();
    // Five seconds older than the market clock of SetUp, so a test can tell whether a stored time
    // came from the quote or from the clock.
    state->live_quotes[msym(symbol)] = make_quote(symbol, "2024-05-06 10:00:00", last);
  }
  // Reads the first column of the first row, from the app database only. It takes the state lock
  // itself, so don't call it while holding one.
  int64_t count(std::string_view sql) {
    auto state = lock_state(*rt);
    auto stmt = state->app_db.prepare(sql).value();
    return stmt.query_one([](const store::Row& row) { return row.integer(0); }).value();
  }
  // Empties the receiver: a second call returns only what was sent since the first. Tests that
  // check several things about one tick therefore keep the returned vector.
  std::vector<AgentEvent> drain() {
    std::vector<AgentEvent> out;
    while (auto e = events->try_recv()) out.push_back(std::move(*e));
    return out;
  }
  static std::vector<NotificationEvent> notifications(const std::vector<AgentEvent>& all) {
    std::vector<NotificationEvent> out;
    for (const AgentEvent& e : all) {
      if (const auto* n = std::get_if<NotificationEvent>(&e)) out.push_back(*n);
    }
    return out;
  }
  // Counts state changes of the personal domain only; those of other domains are skipped.
  static int personal_changes(const std::vector<AgentEvent>& all) {
    int n = 0;
    for (const AgentEvent& e : all) {
      if (const auto* s = std::get_if<StateChangedEvent>(&e); s && s->domain == StateDomain::personal) ++n;
    }
    return n;
  }
};

// The last price 1230 lies below the stop 1234 on all three ticks, so each one finds the same
// breach and only the first may act on it.
TEST_F(MonitorTickTest, TheSameStopOverThreeTicksIsRecordedPostedAndNotifiedOnce) {
  set_settings(webhook.url());
  hold_with_stop("600000.SH", 1234, 1230);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_monitor_tick(*rt, false));

  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 1);
  // The stream entry is checked apart from the dedup row, since a repeated tick could add to one
  // and not the other.
  EXPECT_EQ(count("SELECT COUNT(*) FROM daily_stream_events WHERE json_extract(event_json, '$.kind') = 'defense'"), 1);
  // The post may reach the recorder after the tick has returned, hence a wait with a limit.
  ASSERT_TRUE(webhook.wait_for(1, 10s));
  std::this_thread::sleep_for(200ms);  // room for a wrong second post to arrive
  const auto posts = webhook.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/hook");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // The text is the symbol, a space and the alert message, with the scaled stop 1234 written as
  // 12.34.
  EXPECT_EQ(posts[0].body, R"({"text":"600000.SH 跌破防守位 12.34"})");

  const auto all = drain();
  // The title joins the quote's name and the bare code in brackets; make_quote uses the symbol as
  // the name, so both parts look alike.
  EXPECT_EQ(notifications(all), (std::vector<NotificationEvent>{
                                    {msym("600000.SH"), "600000.SH (600000)", "跌破防守位 12.34"}}));
  EXPECT_EQ(personal_changes(all), 1);  // unforced ticks announce only when they raised an alert
}

TEST_F(MonitorTickTest, BlankWebhookAndNotificationsOffSendNothingButStoreTheCard) {
  // The URL consists of a space, a tab and the ideographic space U+3000, which must all count as
  // blank.
  set_settings(" \t\u3000 ", false);
  hold_with_stop("600000.SH", 1234, 1230);
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(webhook.requests().empty());
  const auto all = drain();
  EXPECT_TRUE(notifications(all).empty());
  // Turning off both channels leaves the state change in place, because the tick did raise an
  // alert and open views have to reload.
  EXPECT_EQ(personal_changes(all), 1);
}

// The same breached stop as in the tests above, so the date is the only thing that keeps the alert
// from being raised.
TEST_F(MonitorTickTest, TheDateGuardEndsTheTickSilentlyEvenWhenForced) {
  set_settings(webhook.url());
  hold_with_stop("600000.SH", 1234, 1230);
  {
    auto state = lock_state(*rt);
    // The clock now stands on 2024-05-03 while the latest trade date stays 2024-05-06.
    state->market_clock.beijing_time = mdt("2024-05-03 15:30:00");
  }
  // The tick reports success, yet even the announcement a forced tick otherwise makes is missing.
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 0);
  EXPECT_TRUE(drain().empty());
}

// Nothing is watched or held, so neither tick can raise an alert. Draining after each tick keeps
// their events apart.
TEST_F(MonitorTickTest, OnlyAForcedTickAnnouncesWithoutAlerts) {
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  EXPECT_EQ(personal_changes(drain()), 0);
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  EXPECT_EQ(personal_changes(drain()), 1);
}

// Symbols are examined in watchlist order and then the held ones: 600000.SH raises its alert,
// 600036.SH fails, and 601398.SH would come last.
TEST_F(MonitorTickTest, AlertsOfPassesBeforeAFailingOneAreStillDelivered) {
  set_settings(webhook.url());
  watch("600000.SH");
  watch("600036.SH");
  hold_with_stop("600000.SH", 1234, 1230);
  hold_with_stop("601398.SH", 500, 490);  // held, examined after the failing symbol
  {
    auto state = lock_state(*rt);
    // An entry whose document cannot be read: the second symbol's re-check fails on it.
    ASSERT_TRUE(state->app_db.execute(
        "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES (?1, ?2, ?3, ?4)",
        std::string("600036.SH"), std::string("2024-05-06"), std::string("2024-05-06T10:00:00"),
        std::string(R"({"kind":"structure"})")));
  }
  auto ticked = run_monitor_tick(*rt, false);
  // The caller still gets the store error, although the alert raised before it is delivered.
  ASSERT_FALSE(ticked);
  EXPECT_EQ(ticked.error().kind(), AgentError::Kind::Store);

  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup WHERE symbol = '600000.SH'"), 1);
  // Its price of 490 is below its stop of 500, so a pass over it would have left a row; zero shows
  // that the tick ended at the failing symbol.
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup WHERE symbol = '601398.SH'"), 0);
  ASSERT_TRUE(webhook.wait_for(1, 10s));
  EXPECT_EQ(webhook.requests()[0].body, R"({"text":"600000.SH 跌破防守位 12.34"})");
  const auto all = drain();
  ASSERT_EQ(notifications(all).size(), 1u);
  EXPECT_EQ(notifications(all)[0].symbol, msym("600000.SH"));
  // The failing tick also announces the change, since the first symbol's card is already stored.
  EXPECT_EQ(personal_changes(all), 1);
}

// The alert text has to appear in the request to the gateway, and the review row has to point at
// the stored stop entry. TearDown then waits for the review to end.
TEST_F(MonitorTickTest, ANewAlertOfAHeldSymbolStartsItsAutomaticReview) {
  set_settings(std::nullopt, true, true);
  hold_with_stop("600000.SH", 1234, 1230);
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  ASSERT_TRUE(gateway.wait_for_requests(1, 20s));
  EXPECT_NE(gateway.requests()[0].body.find("跌破防守位 12.34"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_reviews WHERE event_id = (SELECT id FROM daily_stream_events WHERE "
                  "json_extract(event_json, '$.kind') = 'defense')"), 1);
}

TEST_F(MonitorTickTest, AnEntryPlanBrokenByQuoteIsMarkedBrokenAndItsEntryStays) {
  set_settings(webhook.url());
  auto plan = make_plan("600000.SH", Period::min30, protocol::PrimarySignal::b2, std::nullopt, 1000,
                        "2024-05-06 09:40:00");
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::activate_entry_watch_plan(state->app_db, plan));
    // One unit below the plan's floor of 1000, the smallest price that breaks it from above.
    state->live_quotes[msym("600000.SH")] = make_quote("600000.SH", "2024-05-06 10:00:00", 999);
  }
  // The second tick meets a plan that is already broken and must add nothing.
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  ASSERT_TRUE(run_monitor_tick(*rt, false));

  auto state = lock_state(*rt);
  const auto stored = store::load_entry_watch_plan(state->app_db, msym("600000.SH")).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, protocol::EntryWatchStatus::broken);
  // This is the time of the quote that broke the plan, not the 10:00:05 of the market clock.
  EXPECT_EQ(stored->updated_at, mdt("2024-05-06 10:00:00"));
  const auto rows = store::load_stream_events(state->app_db, msym("600000.SH"), mday("2024-05-06")).value();
  ASSERT_EQ(rows.size(), 1u);  // no invalidation while the plan stays broken
  EXPECT_EQ(stored->triggered_event_id, rows[0].id);
  const auto& alert = std::get<store::DefenseEvent>(rows[0].event).alert;
  // The key carries the plan's time from before the break, 09:40:00, and the floor 1000. The new
  // updated_at of 10:00:00 doesn't enter it.
  EXPECT_EQ(alert.signal_key, "watch_invalidated/2024-05-06T09:40:00/broken/1000");
  EXPECT_EQ(std::get<store::DefenseEvent>(rows[0].event).summary, "入场计划已破坏 · 跌破失效位 10.00");
}

// The unforced tick runs first, with the bars already stored, so the missing cursor shows that it
// passed them over.
TEST_F(MonitorTickTest, OnlyForcedTicksMoveTheBarCursors) {
  set_settings(std::nullopt);
  watch("600000.SH");
  const protocol::Symbol s = msym("600000.SH");
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::insert_daily_bars(
        state->market_db, strovant::testing::daily_series(s, mday("2024-04-01"), mday("2024-05-03"), 1000)));
    std::vector<protocol::RawBar> m5;
    for (const char* at : {"2024-05-06 09:35:00", "2024-05-06 09:40:00", "2024-05-06 09:45:00"}) {
      m5.push_back(strovant::testing::make_bar(s, Period::min5, mdt(at), 1000, 1001, 1002, 999));
    }
    ASSERT_TRUE(store::insert_minute_bars(state->market_db, m5));
  }
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  EXPECT_FALSE(lock_state(*rt)->alert_bar_cursors.contains(s));
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  const AlertBarCursor cursor = lock_state(*rt)->alert_bar_cursors.at(s);
  // Each cursor holds the time of the newest bar of its period: the close of the last stored day
  // and the third 5-minute bar. Periods without stored bars stay empty.
  EXPECT_EQ(cursor, (AlertBarCursor{.day = mdt("2024-05-03 15:00:00"), .m5 = mdt("2024-05-06 09:45:00")}));
}

TEST_F(MonitorTickTest, ALiftedDefenceWithdrawsTheDaysStopEntry) {
  set_settings(std::nullopt);
  hold_with_stop("600000.SH", 1234, 1230);
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  // The stop entry has its live row; the checks at the end expect that row to be gone while the
  // entry itself stays in the stream.
  EXPECT_EQ(count("SELECT COUNT(*) FROM live_dynamics"), 1);
  {
    // The stop now follows the latest daily centre, and there is none: no defence levels in the pass.
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::upsert_monitor_plan(state->app_db, protocol::MonitorPlan{.symbol = msym("600000.SH"),
                                                                                 .period = Period::day,
                                                                                 .stop_basis = protocol::StopBasis::centre_zg}));
    // Moved on by 25 seconds so that the time of the withdrawal differs from the times of the stop
    // entry and its quote.
    state->market_clock.beijing_time = mdt("2024-05-06 10:00:30");
  }
  // The first tick withdraws the entry; the second shows that the withdrawal isn't written again.
  ASSERT_TRUE(run_monitor_tick(*rt, false));
  ASSERT_TRUE(run_monitor_tick(*rt, false));

  auto state = lock_state(*rt);
  const auto rows = store::load_stream_events(state->app_db, msym("600000.SH"), mday("2024-05-06")).value();
  ASSERT_EQ(rows.size(), 2u);  // the stop entry and one invalidation
  // The withdrawal names the key of the entry it cancels, which ends in the old stop 1234 although
  // the plan no longer has that price. Its time is that of the market clock.
  EXPECT_EQ(std::get<protocol::SignalInvalidation>(rows[1].event),
            (protocol::SignalInvalidation{"stop/2024-05-06/1/1234", mdt("2024-05-06 10:00:30"), "监控防线已解除"}));
  // Queried directly because this scope holds the state lock, which count() would take again.
  EXPECT_EQ(state->app_db.prepare("SELECT COUNT(*) FROM live_dynamics").value().query_one([](const store::Row& r) {
    return r.integer(0);
  }).value(), 0);
}

TEST_F(MonitorTickTest, AForcedTickRecordsAStructureSignalOfTheTradeDateOnce) {
  set_settings(webhook.url());
  watch("600000.SH");
  const protocol::Symbol s = msym("600000.SH");
  {
    auto state = lock_state(*rt);
    // The series ends with the bar of 2024-05-06, and that last bar confirms the second buy.
    ASSERT_TRUE(store::insert_daily_bars(state->market_db, strovant::testing::daily_second_buy(s, mday("2024-05-06"))));
    state->market_clock.beijing_time = mdt("2024-05-06 15:01:05");  // the day's bar is final
  }
  ASSERT_TRUE(run_monitor_tick(*rt, false));  // unforced: no bars, no signals
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 0);
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  // Without the cursors the next forced tick has no record of the bars it has handled, so only the
  // stored alerts can keep the signal from being recorded twice.
  lock_state(*rt)->alert_bar_cursors.clear();
  ASSERT_TRUE(run_monitor_tick(*rt, true));  // the same bars again: nothing new

  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup WHERE kind = 'buy'"), 1);
  ASSERT_TRUE(webhook.wait_for(1, 10s));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(webhook.requests().size(), 1u);
  // The defence price 9.00 is the signal's anchor of 900, written with two decimals.
  EXPECT_EQ(webhook.requests()[0].body, R"({"text":"600000.SH 1d 二买确认 · 防守 9.00"})");
  auto state = lock_state(*rt);
  const auto rows = store::load_stream_events(state->app_db, s, mday("2024-05-06")).value();
  ASSERT_EQ(rows.size(), 1u);
  const auto& event = std::get<store::StructureEvent>(rows[0].event);
  EXPECT_EQ(event.period, Period::day);
  EXPECT_EQ(event.signal.kind, protocol::SignalKind::b2);
  // The signal bears the close of its bar, 15:00:00, not the 15:01:05 at which the tick found it.
  EXPECT_EQ(event.signal.triggered_at, mdt("2024-05-06 15:00:00"));
}

// The forced tick keeps what it loaded between ticks; a bar that becomes readable in between, however it
// does, is seen by the next forced tick: the day's bar completes a daily second buy.
TEST_F(MonitorTickTest, ABarThatArrivesBetweenForcedTicksIsSeenByTheNext) {
  using Bars = std::span<const protocol::RawBar>;
  struct Case {
    const char* name;
    // Each case has its own symbol, as the databases and the watchlist carry over from one case to
    // the next; alerts are counted by symbol for the same reason.
    const char* symbol;
    bool stored_first;                               // the day's bar is stored before the first tick
    std::function<void(AgentState&, Bars)> between;  // makes the day's bar readable
  };
  const std::vector<Case> cases = {
      {"a sync on the state's connection stores it", "600000.SH", false,
       [](AgentState& state, Bars today) { ASSERT_TRUE(store::insert_daily_bars(state.market_db, today)); }},
      {"another connection commits it", "600001.SH", false,
       [&](AgentState&, Bars today) {
         // A second connection to the same database file, so the state's own connection doesn't
         // make the write and the tick has to notice it some other way.
         auto other = store::open_market_db(dir.path() / "market.sqlite");
         ASSERT_TRUE(other);
         ASSERT_TRUE(store::insert_daily_bars(*other, today));
       }},
      {"the clock passes its close", "600002.SH", true,
       [](AgentState& state, Bars) { state.market_clock.beijing_time = mdt("2024-05-06 15:01:05"); }},
  };
  set_settings(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::Symbol s = msym(c.symbol);
    const std::vector<protocol::RawBar> daily = strovant::testing::daily_second_buy(s, mday("2024-05-06"));
    const std::string cards = fmt::format("SELECT COUNT(*) FROM alert_dedup WHERE symbol = '{}'", c.symbol);
    watch(c.symbol);
    {
      auto state = lock_state(*rt);
      ASSERT_TRUE(store::insert_daily_bars(state->market_db, Bars(daily).first(daily.size() - 1)));
      if (c.stored_first) {
        ASSERT_TRUE(store::insert_daily_bars(state->market_db, Bars(daily).last(1)));
      }
      // If the day's bar is already stored, the clock has to stand before the close, or the first
      // tick would see a finished bar. In the other cases the close has passed and only the bar is
      // lacking.
      state->market_clock.beijing_time = mdt(c.stored_first ? "2024-05-06 14:00:05" : "2024-05-06 15:01:05");
    }
    ASSERT_TRUE(run_monitor_tick(*rt, true));
    EXPECT_EQ(count(cards), 0);
    // The cursor rests on the previous trading day, the last one with a finished bar, even in the
    // case where today's bar is stored.
    EXPECT_EQ(lock_state(*rt)->alert_bar_cursors.at(s).day, mdt("2024-05-03 15:00:00"));
    ASSERT_TRUE(run_monitor_tick(*rt, true));  // nothing changed in between: the same answer
    EXPECT_EQ(count(cards), 0);

    // The state lock lasts until the end of this statement, so the change is made under it and the
    // tick that follows finds it free.
    c.between(*lock_state(*rt), Bars(daily).last(1));
    ASSERT_TRUE(run_monitor_tick(*rt, true));
    EXPECT_EQ(count(cards + " AND kind = 'buy'"), 1);
    EXPECT_EQ(lock_state(*rt)->alert_bar_cursors.at(s).day, mdt("2024-05-06 15:00:00"));
  }
}

TEST_F(MonitorTickTest, AnEntryHitReplacesTheStructureCardOfItsSignal) {
  set_settings(std::nullopt);
  const protocol::Symbol s = msym("600000.SH");
  // The plan waits for the very signal the series produces, a daily second buy, and its floor of
  // 800 lies below the signal's anchor of 900.
  auto plan = make_plan("600000.SH", Period::day, protocol::PrimarySignal::b2, std::nullopt, 800, "2024-05-06 09:40:00");
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::activate_entry_watch_plan(state->app_db, plan));
    ASSERT_TRUE(store::insert_daily_bars(state->market_db, strovant::testing::daily_second_buy(s, mday("2024-05-06"))));
    state->market_clock.beijing_time = mdt("2024-05-06 15:01:05");
  }
  ASSERT_TRUE(run_monitor_tick(*rt, true));

  // The same signal would also have given a structure card; one row means that the hit took its
  // place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 1);
  auto state = lock_state(*rt);
  const auto rows = store::load_stream_events(state->app_db, s, mday("2024-05-06")).value();
  ASSERT_EQ(rows.size(), 1u);
  const auto& event = std::get<store::DefenseEvent>(rows[0].event);
  EXPECT_EQ(event.summary, "入场机会到位 · 1d 二买确认");
  // The key joins the plan's updated_at with the time of the signal that met it, so a plan saved
  // again at another time gets a different key.
  EXPECT_EQ(event.alert, (protocol::DefenseAlert{.signal_key = "watch_hit/2024-05-06T09:40:00/hit/2024-05-06T15:00:00",
                                                 .kind = protocol::DefenseAlertKind::observation_reached,
                                                 .triggered_at = mdt("2024-05-06 15:00:00"),
                                                 .line_price_scaled = 900,  // the signal's anchor
                                                 // no quote: the last daily close
                                                 .last_price_scaled = strovant::testing::daily_second_buy(s, mday("2024-05-06")).back().close_scaled}));
  const auto stored = store::load_entry_watch_plan(state->app_db, s).value();
  EXPECT_EQ(stored->status, protocol::EntryWatchStatus::opportunity_hit);
  // The plan points at its stream entry, which lets a reader go from the plan to the card that
  // closed it.
  EXPECT_EQ(stored->triggered_event_id, rows[0].id);
}

TEST_F(MonitorTickTest, AHeldPositionWithoutASwingThesisIgnoresBuySignals) {
  set_settings(std::nullopt);
  const protocol::Symbol s = msym("600000.SH");
  // With a stop of 500 and a price of 900 no defence alert can arise, so an alert in this test
  // could only come from the bars.
  hold_with_stop("600000.SH", 500, 900);
  {
    auto state = lock_state(*rt);
    // Drops the quote hold_with_stop has just stored, leaving the bars as the only prices for the
    // tick.
    state->live_quotes.erase(s);
    ASSERT_TRUE(store::insert_daily_bars(state->market_db, strovant::testing::daily_second_buy(s, mday("2024-05-06"))));
    state->market_clock.beijing_time = mdt("2024-05-06 15:01:05");
  }
  ASSERT_TRUE(run_monitor_tick(*rt, true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM alert_dedup"), 0);
  // The cursor shows that the bars were read, so the missing alert means the buy signal was passed
  // over. The same series does raise one for a symbol that is only watched.
  EXPECT_TRUE(lock_state(*rt)->alert_bar_cursors.contains(s));
}

TEST(MonitoredSymbols, WatchlistOrderThenHeldEachOnce) {
  const store::WatchAndHeldSymbols symbols{.watchlist = {msym("600036.SH"), msym("000001.SZ")},
                                           .held = {msym("000001.SZ"), msym("300750.SZ"), msym("600036.SH")}};
  // 600036.SH and 000001.SZ are in both lists and keep their watchlist places; only 300750.SZ is
  // added from the held ones.
  EXPECT_EQ(monitored_symbols(symbols),
            (std::vector<protocol::Symbol>{msym("600036.SH"), msym("000001.SZ"), msym("300750.SZ")}));
}

TEST(Webhook, TargetTextAndBody) {
  protocol::AppSettings settings;
  // No URL, an empty one, plain spaces, and an ideographic space with a newline all mean that no
  // webhook is set.
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("  "), std::optional<std::string>("\u3000\n")}) {
    settings.webhook_url = blank;
    EXPECT_FALSE(webhook_target(settings));
  }
  settings.webhook_url = " http://127.0.0.1:9/x?token=a ";
  EXPECT_EQ(webhook_target(settings), settings.webhook_url);  // posted as stored
  const AlertRecord alert{.symbol = msym("510300.SH"), .message = "到达目标价 4.000 \"x\""};
  EXPECT_EQ(webhook_text(alert), "510300.SH 到达目标价 4.000 \"x\"");
  // The quotation marks of the message are escaped for JSON, while the Chinese text stays as it
  // is.
  EXPECT_EQ(webhook_body(webhook_text(alert)), R"({"text":"510300.SH 到达目标价 4.000 \"x\""})");
}

TEST(Webhook, OnlyHttpAndHttpsAreEverSent) {
  WebhookRecorder webhook;
  const auto client = net::HttpClient::create({}).value();
  TempDir dir;
  const std::filesystem::path secret = dir.path() / "secret.txt";
  // The file really exists, so a refused file URL can't be put down to a missing file.
  std::ofstream(secret) << "token";
  // Cutting the scheme and host off the recorder's base URL leaves its port. The other schemes aim
  // at that live port, so a request sent in spite of the check would show up in the recorder.
  const std::string port = webhook.url("").substr(std::string("http://127.0.0.1:").size());
  for (const std::string& url : {"file://" + secret.string(), "ftp://127.0.0.1:" + port + "/",
                                 "gopher://127.0.0.1:" + port + "/", "dict://127.0.0.1:" + port + "/",
                                 "smtp://127.0.0.1:" + port + "/", std::string("not a url")}) {
    auto sent = send_webhook(client, url, "600000.SH 跌破防守位 12.34");
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error().kind, net::HttpErrorKind::InvalidUrl) << url;
    // The file name contains this word, so the check fails if the error message repeats the URL,
    // which may carry a token.
    EXPECT_EQ(sent.error().message.find("secret"), std::string::npos) << url;
  }
  EXPECT_TRUE(webhook.requests().empty());
  // Spaces and control characters around the stored URL are not part of it.
  ASSERT_TRUE(send_webhook(client, " \t" + webhook.url() + " \r\n", "x"));
  // The one accepted URL is the only request recorded, and its target shows that the surrounding
  // whitespace was removed before sending.
  ASSERT_EQ(webhook.requests().size(), 1u);
  EXPECT_EQ(webhook.requests()[0].target, "/hook");
}

// The default limit is checked as a constant, and the cut itself with a limit of 300 ms so that
// the test stays short.
TEST(Webhook, AnEndpointThatNeverAnswersIsCutAtTheTimeOut) {
  EXPECT_EQ(kWebhookTimeout, std::chrono::seconds(30));
  WebhookRecorder webhook;
  webhook.set_stall(true);
  const auto client = net::HttpClient::create({}).value();
  const auto started = std::chrono::steady_clock::now();
  auto sent = send_webhook(client, webhook.url(), "x", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, net::HttpErrorKind::Timeout);
  // The lower bound shows that the call waited instead of failing at once, with 50 ms of slack for
  // timers. The upper one lies below the default of 30 seconds, so that limit can't have been the
  // one applied.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 20s);
  // The recorder did receive the request, so the time-out came while waiting for the answer, and
  // the post was not repeated.
  EXPECT_EQ(webhook.requests().size(), 1u);
}

}  // namespace
}  // namespace strovant::agent
