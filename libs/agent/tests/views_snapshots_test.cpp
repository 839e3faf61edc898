// The read bodies on a trading Wednesday (2024-05-08): session phases and tray status by the clock, the
// tray's alert cards, the shell's lists, the stream's previews and entries, the account's fill order and
// the small reads.
#include "agent/views/snapshots.hpp"
#include "agent/views/tray.hpp"
#include "base/json_write.hpp"
#include "store/chat.hpp"
#include "store/fills.hpp"
#include "store/monitor_reviews.hpp"
#include "store/stream_events.hpp"
#include "views_fixture.hpp"

namespace strovant::agent::testing {
namespace {

using protocol::SessionPhase;
using protocol::SignalKind;
using protocol::TrayStatus;

// Fixture of the read-body tests: the state and stores are filled through helpers that take the
// state lock for one call, then a body is asked for its snapshot and the result is compared field
// by field. Bodies that get just the runtime are called here with no lock held; tray_status also
// takes the locked state, so its callers hold the lock around it. Keep the lock in an inner scope
// when a helper or such a body follows.
class SnapshotsTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    // Monday to Friday of one week. The phase and tray cases rely on 2024-05-11 and 2024-05-01
    // being absent from it, and the stream test moves on to 2024-05-09.
    store_calendar({"2024-05-06", "2024-05-07", "2024-05-08", "2024-05-09", "2024-05-10"});
  }
  // Books a buy straight through the store with no plan and no thesis-like extras, and returns the
  // record as booked. The id passed in is 0; the returned one is what the fill-order test
  // compares. A refused booking marks the test failed but still yields a default record, so the
  // caller runs on.
  store::FillRecord buy(std::string_view symbol, std::string_view date, std::string_view created, int64_t shares,
                        int64_t price) {
    auto state = lock_state(*rt);
    auto booked = store::book_fill(state->app_db, state->market_db,
                                   store::FillRecord{0, sym(symbol), day(date), protocol::Side::buy, shares, price,
                                                     dt(created)},
                                   std::nullopt, std::nullopt);
    // The streamed message is evaluated just when the check fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(booked) << booked.error().message();
    return booked.value_or(store::FillRecord{});
  }
};

// The phases are half-open intervals: trading is [09:30, 11:30) and [13:00, 15:00), lunch is
// [11:30, 13:00), and the rest of the day is closed. Most boundaries are probed by the second
// before and the boundary itself, for example 11:29:59 is trading and 11:30:00 is lunch.
TEST_F(SnapshotsTest, TheSessionPhaseFollowsTheMinuteOfATradingDay) {
  struct Case {
    std::string_view time;
    std::string_view trade_date;
    SessionPhase phase;
  };
  const Case cases[] = {
      {"2024-05-08 09:29:59", "", SessionPhase::closed},  {"2024-05-08 09:30:00", "", SessionPhase::trading},
      {"2024-05-08 11:29:59", "", SessionPhase::trading}, {"2024-05-08 11:30:00", "", SessionPhase::lunch},
      {"2024-05-08 12:59:59", "", SessionPhase::lunch},   {"2024-05-08 13:00:00", "", SessionPhase::trading},
      {"2024-05-08 14:59:59", "", SessionPhase::trading}, {"2024-05-08 15:00:00", "", SessionPhase::closed},
      // Saturday, and a weekday holiday the calendar lacks: closed all day.
      {"2024-05-11 10:00:00", "2024-05-10", SessionPhase::closed},
      {"2024-05-01 10:00:00", "2024-04-30", SessionPhase::closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time));
    // An empty trade_date means a trading day with both exchanges marked open. That also holds for
    // 09:29:59 and 11:30:00, whose expected phases are closed and lunch, so the phase cannot be a
    // copy of the exchange state. The two non-trading days carry the previous trade date and
    // closed exchanges.
    set_clock(c.time, c.trade_date, c.trade_date.empty());
    auto snapshot = shell_snapshot(*rt);
    ASSERT_TRUE(snapshot) << agent_error_display(snapshot.error());
    EXPECT_EQ(snapshot->session_phase, c.phase);
    EXPECT_EQ(snapshot->beijing_now, dt(c.time));
  }
}

TEST_F(SnapshotsTest, TheShellListsShareTheirPricesAndMarkWatchedSearches) {
  watch("600000.SH");
  buy("600000.SH", "2024-05-06", "2024-05-06 10:00:00", 100, 1000);
  buy("600036.SH", "2024-05-06", "2024-05-06 10:01:00", 100, 3000);
  set_quote("600000.SH", "2024-05-08 10:15:00", 1050, 1000, 1060, 990, 1000);
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::upsert_search_view(state->app_db, sym("600000.SH"), dt("2024-05-08 10:00:00")));
    ASSERT_TRUE(store::upsert_search_view(state->app_db, sym("601988.SH"), dt("2024-05-08 10:05:00")));
  }
  // A quarter second past the minute: the snapshot must report 10:15:00, with the fraction cut
  // off.
  set_clock("2024-05-08 10:15:00.25");
  auto snapshot = shell_snapshot(*rt);
  ASSERT_TRUE(snapshot) << agent_error_display(snapshot.error());
  EXPECT_EQ(snapshot->beijing_now, dt("2024-05-08 10:15:00"));
  EXPECT_EQ(snapshot->wallet.holding_count, 2u);
  // Returns a pointer into the snapshot's own vector, or null when the symbol is not listed. The
  // pointers stay valid because the snapshot outlives them and is not changed.
  const auto find = [](const std::vector<protocol::StockRow>& rows, std::string_view s) -> const protocol::StockRow* {
    for (const auto& r : rows) {
      if (r.symbol == sym(s)) return &r;
    }
    return nullptr;
  };
  const protocol::StockRow* all = find(snapshot->all, "600000.SH");
  const protocol::StockRow* listed = find(snapshot->watchlist, "600000.SH");
  const protocol::StockRow* held = find(snapshot->holdings, "600000.SH");
  // Stops the test before the dereferences below if one list lacks the row.
  ASSERT_TRUE(all && listed && held);
  EXPECT_EQ(all->last_scaled, 1050);
  // Whole rows are compared, not just prices, so a list that built its row differently from the
  // others would fail here.
  EXPECT_EQ(*all, *listed);
  EXPECT_EQ(*all, *held);
  EXPECT_EQ(find(snapshot->watchlist, "600036.SH"), nullptr);
  EXPECT_NE(find(snapshot->all, "600036.SH"), nullptr);
  ASSERT_EQ(snapshot->search_history.size(), 2u);
  // The latest view comes first: 601988.SH was opened at 10:05 and 600000.SH at 10:00. The watched
  // flag follows the watchlist, which holds just the latter.
  EXPECT_EQ(snapshot->search_history[0].instrument.symbol, sym("601988.SH"));
  EXPECT_FALSE(snapshot->search_history[0].watched);
  EXPECT_TRUE(snapshot->search_history[1].watched);
}

// The connection outranks the clock: the offline row lies in trading hours with two unread cards,
// yet its status is offline and it has no deadline. When online, the phase decides first, and
// unread cards then separate the two intraday states. A deadline is expected just for an online
// session that is trading.
TEST_F(SnapshotsTest, TrayStatusByTheClockAndTheConnection) {
  struct Case {
    std::string_view time;
    std::string_view trade_date;
    bool online;
    uint64_t unread;
    TrayStatus status;
    SessionPhase phase;
    std::optional<int64_t> deadline_seconds;
    bool post_close;
  };
  // Deadlines count the seconds to the end of the current half-session: 10:15:00 to 11:30:00 is 75
  // minutes, so 4500, and 14:59:30 to 15:00:00 is 30. Lunch is not post-close, but a Saturday is.
  const Case cases[] = {
      {"2024-05-08 10:15:00", "", true, 0, TrayStatus::intraday_normal, SessionPhase::trading, 4500, false},
      {"2024-05-08 10:15:00", "", true, 3, TrayStatus::intraday_unread, SessionPhase::trading, 4500, false},
      {"2024-05-08 14:59:30", "", true, 0, TrayStatus::intraday_normal, SessionPhase::trading, 30, false},
      {"2024-05-08 12:10:00", "", true, 0, TrayStatus::paused_or_closed, SessionPhase::lunch, std::nullopt, false},
      {"2024-05-08 15:00:00", "", true, 0, TrayStatus::paused_or_closed, SessionPhase::closed, std::nullopt, true},
      {"2024-05-11 10:00:00", "2024-05-10", true, 0, TrayStatus::paused_or_closed, SessionPhase::closed, std::nullopt,
       true},
      {"2024-05-08 10:15:00", "", false, 2, TrayStatus::offline, SessionPhase::trading, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + (c.online ? " online" : " offline"));
    // The exchanges stay marked open in these rows, Saturday included, so its closed phase cannot
    // come from that flag. The call takes the state lock itself and must come before the lock
    // below.
    set_clock(c.time, c.trade_date);
    auto state = lock_state(*rt);
    state->market_online = c.online;
    auto status = tray_status(*rt, *state, c.unread);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->status, c.status);
    EXPECT_EQ(status->session_phase, c.phase);
    EXPECT_EQ(status->is_post_close, c.post_close);
    EXPECT_EQ(status->unread_count, c.unread);
    EXPECT_EQ(status->has_unread, c.unread != 0);
    // Presence is compared first and ends the test on a mismatch, because the next step
    // dereferences the deadline.
    ASSERT_EQ(status->refresh_deadline.has_value(), c.deadline_seconds.has_value());
    if (c.deadline_seconds) {
      // The deadline is an instant of the monotonic clock. The exact comparison works because the
      // test's clock stands still between the two reads.
      EXPECT_EQ(*status->refresh_deadline - rt->clock->mono_now(), std::chrono::seconds(*c.deadline_seconds));
    }
  }
}

// A timer set to the deadline must find the session over when it fires. Starting at 11:29:59.75,
// the reported time is cut to 11:29:59, but the deadline must still reach 11:30:00; waking earlier
// would show trading again and need another wake-up.
TEST_F(SnapshotsTest, TheTrayDeadlineIsWhenTheSessionHasEnded) {
  set_clock("2024-05-08 11:29:59.75");
  std::optional<runtime::Instant> deadline;
  {
    auto state = lock_state(*rt);
    auto status = tray_status(*rt, *state, 0);
    ASSERT_TRUE(status && status->refresh_deadline);
    EXPECT_EQ(status->beijing_now, dt("2024-05-08 11:29:59"));
    // Copied out so that the lock is released before the clock moves and the state is locked
    // again.
    deadline = status->refresh_deadline;
  }
  // Moves the runtime clock alone. The exchange time stored in the state stays at 11:29:59.75, so
  // the switch to lunch shows that the phase follows the runtime clock.
  clock->advance(*deadline - clock->mono_now());
  auto state = lock_state(*rt);
  auto status = tray_status(*rt, *state, 0);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->session_phase, SessionPhase::lunch);
  EXPECT_EQ(status->status, TrayStatus::paused_or_closed);
  EXPECT_FALSE(status->refresh_deadline);
}

// In this table a buy needs an observed symbol and a sell needs a held one, as do the broken stop
// and the reached target. The observation alert wants a symbol that is observed and not held. When
// a buy's symbol is both held and observed, the holding names the pool, as the second case shows.
TEST(TrayAlertLabels, BuysForObservedSellsAndLinesForHeld) {
  const auto structure = [](SignalKind kind) -> store::DailyStreamEventKind {
    return store::StructureEvent{.period = protocol::Period::min30, .signal = {.signal_key = "k", .kind = kind}};
  };
  const auto defense = [](protocol::DefenseAlertKind kind) -> store::DailyStreamEventKind {
    return store::DefenseEvent{.alert = {.signal_key = "k", .kind = kind}};
  };
  using protocol::DefenseAlertKind;
  struct Case {
    store::DailyStreamEventKind event;
    bool held;
    bool observed;
    std::optional<TrayAlertLabels> labels;
  };
  const Case cases[] = {
      {structure(SignalKind::b1), false, true, TrayAlertLabels{"观察", "30m 一买"}},
      {structure(SignalKind::l2b), true, true, TrayAlertLabels{"持仓", "30m 类二买"}},
      {structure(SignalKind::b1), true, false, std::nullopt},
      {structure(SignalKind::s1), false, true, std::nullopt},
      {structure(SignalKind::s1), true, false, TrayAlertLabels{"持仓", "30m 一卖"}},
      {defense(DefenseAlertKind::stop_broken), true, false, TrayAlertLabels{"持仓", "破止损"}},
      {defense(DefenseAlertKind::target_reached), false, true, std::nullopt},
      {defense(DefenseAlertKind::target_reached), true, false, TrayAlertLabels{"持仓", "到目标"}},
      {defense(DefenseAlertKind::observation_reached), true, true, std::nullopt},
      {defense(DefenseAlertKind::observation_reached), false, true, TrayAlertLabels{"观察", "到观察"}},
      {defense(DefenseAlertKind::watch_invalidated), true, true, std::nullopt},
      {protocol::SignalInvalidation{.signal_key = "k"}, true, true, std::nullopt},
      {structure(SignalKind::b1), false, false, std::nullopt},
  };
  // The cases have no names, so the index identifies the failing one.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Optionals are compared whole: no label at all is a different answer from empty labels.
    EXPECT_EQ(tray_alert_labels(cases[i].event, cases[i].held, cases[i].observed), cases[i].labels);
  }
}

// Twelve observed symbols get one card each, from 600000.SH at 10:00 to 600011.SH at 10:11. The
// newest is then marked read, which leaves 11 unread. The list holds ten cards, 10:11 down to
// 10:02, so the count must come from more than the listed cards, and a read card keeps its place
// in the list.
TEST_F(SnapshotsTest, TheGlanceCountsEveryUnreadCardAndListsTheNewestTen) {
  for (int i = 0; i < 12; ++i) {
    const std::string symbol = fmt::format("6000{:02}.SH", i);
    watch(symbol, true);
    // Symbol, key and time all differ between rounds, so no card is taken for a repeat of an
    // earlier one.
    record_signal(symbol, fmt::format("2024-05-08 10:{:02}:00", i), SignalKind::b1, fmt::format("key{}", i));
  }
  {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::mark_symbol_read(state->app_db, sym("600011.SH")));
  }
  auto glance = tray_glance_snapshot(*rt);
  ASSERT_TRUE(glance) << agent_error_display(glance.error());
  EXPECT_EQ(glance->unread_count, 11u);
  ASSERT_EQ(glance->alerts.size(), 10u);
  // The newest card is the one marked read: it still leads the list, with its unread flag off.
  EXPECT_EQ(glance->alerts[0].symbol, sym("600011.SH"));
  EXPECT_FALSE(glance->alerts[0].unread);
  EXPECT_EQ(glance->alerts[0].badge_label, "30m 一买");
  EXPECT_EQ(glance->alerts[0].pool_label, "观察");
  EXPECT_EQ(glance->alerts[0].triggered_at, dt("2024-05-08 10:11:00"));
  // Tenth from the top: minutes 11 down to 2 make ten cards, so the cards of 10:01 and 10:00 drop
  // out.
  EXPECT_EQ(glance->alerts[9].symbol, sym("600002.SH"));
  EXPECT_EQ(glance->status, TrayStatus::intraday_unread);
  // Nothing is held. The day's result is then absent rather than zero, while the valuation still
  // counts as complete.
  EXPECT_EQ(glance->daily_pnl_bps, std::nullopt);
  EXPECT_TRUE(glance->valuation_complete);

  auto tray = tray_snapshot(*rt);
  ASSERT_TRUE(tray);
  // The tray and the glance must agree on the number, though the glance lists fewer cards.
  EXPECT_EQ(tray->unread_count, 11u);
}

// A preview joins signals, fills and questions in that order and skips a part whose count is zero.
// The signal part is the summary up to its first separator, so \"30m 一买 · 回踩确认 · 次级\" gives \"30m
// 一买\", and a summary without a separator is used whole. Signals without a summary read as ended
// ones. Buys and sells on one day share a part, split by a slash.
TEST(DaySummaryLines, PreviewsJoinTheDaysParts) {
  struct Case {
    uint64_t buys, sells, signals, questions;
    std::optional<std::string> summary;
    std::string_view preview;
  };
  const Case cases[] = {
      {2, 0, 0, 1, std::nullopt, "买入 2 笔 · 1 次问答"},
      {0, 0, 0, 0, std::nullopt, "当日暂无异动与记录"},
      {1, 1, 2, 0, "30m 一买 · 回踩确认 · 次级", "30m 一买 · 买入 1 笔 / 卖出 1 笔"},
      {0, 3, 2, 0, std::nullopt, "2 条信号已失效 · 卖出 3 笔"},
      {0, 0, 1, 2, "整段说明", "整段说明 · 2 次问答"},
  };
  for (const Case& c : cases) {
    const store::StreamDaySummary day_row{day("2024-05-08"), c.buys, c.sells, c.signals, c.questions, c.summary};
    // The function works on a span of rows without a runtime, so this test needs no fixture; one
    // row goes in and one line must come out.
    const auto lines = day_summary_lines(std::span(&day_row, 1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].preview, c.preview);
    EXPECT_EQ(lines[0].fill_count, c.buys + c.sells);
    EXPECT_EQ(lines[0].signal_count, c.signals);
    EXPECT_EQ(lines[0].chat_count, c.questions);
  }
}

// Four entries are stored, namely two structure cards, the invalidation of the first and a chat
// reference, and three must come back. The two cards differ just in being ended or live, which
// lets the review action be checked for both on the same day.
TEST_F(SnapshotsTest, TheStreamMarksEndedSignalsOffersReviewOnlyOnTheLatestDayAndSkipsMissingRecords) {
  watch("600000.SH", true);
  const int64_t first = record_signal("600000.SH", "2024-05-08 10:00:00", SignalKind::b1, "k1");
  const int64_t second = record_signal("600000.SH", "2024-05-08 10:05:00", SignalKind::b2, "k2");
  {
    auto state = lock_state(*rt);
    auto events = store::load_stream_events(state->app_db, sym("600000.SH"), day("2024-05-08"));
    ASSERT_TRUE(events && events->size() == 2);
    // Ends the first card, k1. The index relies on the events loading in time order, 10:00 before
    // 10:05.
    ASSERT_TRUE(store::record_invalidation_event(
        state->app_db, events->at(0),
        protocol::SignalInvalidation{"k1", dt("2024-05-08 10:10:00"), "价格已离开触线区间"}));
    // A chat entry naming a message of the account thread: not among the security's messages.
    auto account = store::append_chat_messages(
        state->app_db, std::nullopt, day("2024-05-08"),
        std::vector{store::NewChatMessage{.display_content = "?", .wire_content = "?",
                                          .created_at = dt("2024-05-08 10:11:00")}});
    ASSERT_TRUE(account);
    // The id exists, but in the account thread, so looking it up among this security's messages
    // finds nothing. The stream must drop the entry instead of failing the whole snapshot.
    ASSERT_TRUE(store::append_stream_event(state->app_db, sym("600000.SH"), day("2024-05-08"),
                                           dt("2024-05-08 10:12:00"), store::ChatEventRef{account->front().id}));
  }
  set_clock("2024-05-08 10:15:00");
  auto today = stock_stream_snapshot(*rt, sym("600000.SH"), std::nullopt);
  ASSERT_TRUE(today) << agent_error_display(today.error());
  EXPECT_EQ(today->trade_date, day("2024-05-08"));
  // Checked before the entries are indexed and unpacked by kind.
  ASSERT_EQ(today->entries.size(), 3u);
  const auto& ended = std::get<protocol::StructureStreamEvent>(today->entries[0].event);
  EXPECT_EQ(today->entries[0].id, first);
  EXPECT_TRUE(ended.review.invalidated);
  ASSERT_TRUE(ended.review.invalidation);
  EXPECT_EQ(ended.review.invalidation->reason, "价格已离开触线区间");
  // Ended cards offer no review, even on the latest day.
  EXPECT_EQ(ended.review.ai_review_action, protocol::AiReviewAction::hidden);
  const auto& live = std::get<protocol::StructureStreamEvent>(today->entries[1].event);
  EXPECT_EQ(today->entries[1].id, second);
  EXPECT_FALSE(live.review.invalidated);
  EXPECT_EQ(live.review.ai_review_action, protocol::AiReviewAction::available);
  EXPECT_TRUE(std::holds_alternative<protocol::InvalidationStreamEvent>(today->entries[2].event));
  ASSERT_FALSE(today->date_summaries.empty());
  EXPECT_EQ(today->date_summaries.back().trade_date, day("2024-05-08"));
  // The card's active signals leave the ended one out.
  int active = 0;
  for (const auto& entry : today->hud.period_chain) active += entry.active_signal ? 1 : 0;
  // Both cards are 30-minute signals and one has ended, so at most one period may still carry an
  // active signal. The check is an upper bound and also passes with none.
  EXPECT_LE(active, 1);
  EXPECT_TRUE(today->hud.holding == std::nullopt);

  // The next day shows this one as a past day: nothing to review, summaries still up to the latest.
  set_clock("2024-05-09 10:15:00");
  auto past = stock_stream_snapshot(*rt, sym("600000.SH"), day("2024-05-08"));
  ASSERT_TRUE(past) << agent_error_display(past.error());
  EXPECT_EQ(past->latest_trade_date, day("2024-05-09"));
  // Entry 1 is the card that was still live and reviewable a moment ago. Nothing but the date has
  // changed, so the hidden action comes from the day being past.
  EXPECT_EQ(std::get<protocol::StructureStreamEvent>(past->entries[1].event).review.ai_review_action,
            protocol::AiReviewAction::hidden);
  EXPECT_EQ(past->date_summaries.back().trade_date, day("2024-05-09"));
  // The new latest day has no events yet still gets a line, with the text for an empty day.
  EXPECT_EQ(past->date_summaries.back().preview, "当日暂无异动与记录");
  const std::string json = base::to_json(*past);
  // Pins the JSON layout: the hud is a nested object whose first key is the instrument.
  EXPECT_NE(json.find("\"hud\":{\"instrument\":"), std::string::npos);
}

// Fills a and b agree in date and creation time, so their ids decide and the later b comes first.
// Fill c was created an hour later on the same date and precedes both, and d leads by its trade
// date.
TEST_F(SnapshotsTest, AccountFillsAreNewestFirstWithTiesByCreationThenId) {
  const int64_t a = buy("600000.SH", "2024-05-06", "2024-05-06 10:00:00", 100, 1000).id;
  const int64_t b = buy("600000.SH", "2024-05-06", "2024-05-06 10:00:00", 100, 1010).id;
  const int64_t c = buy("600000.SH", "2024-05-06", "2024-05-06 11:00:00", 100, 1020).id;
  const int64_t d = buy("600036.SH", "2024-05-07", "2024-05-07 09:31:00", 100, 3000).id;
  auto page = account_page_snapshot(*rt, std::nullopt);
  ASSERT_TRUE(page) << agent_error_display(page.error());
  std::vector<int64_t> ids;
  for (const auto& f : page->fills) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{d, c, b, a}));
  EXPECT_EQ(page->calendar.year, 2024);
  EXPECT_EQ(page->calendar.month, 5u);
  // The three buys of 600000.SH merge into one holding, next to 600036.SH.
  ASSERT_EQ(page->holdings.size(), 2u);
  EXPECT_EQ(page->holdings[0].thesis, std::nullopt);
  EXPECT_EQ(page->holdings[0].monitor_plan, std::nullopt);
  EXPECT_TRUE(page->review_messages.empty());

  auto past = account_page_snapshot(*rt, YearMonth{2024, 4});
  ASSERT_TRUE(past) << agent_error_display(past.error());
  EXPECT_EQ(past->calendar.month, 4u);
  // The chosen month moves the calendar alone: all four fills are from May and still appear with
  // April.
  EXPECT_EQ(past->fills.size(), 4u);
}

// Six indices come back in a fixed order whether or not a quote exists. Just the first has one
// here, so the other five must fill in name, kind and price scale by themselves.
TEST_F(SnapshotsTest, IndexSnapshotsFallBackToTheirNames) {
  set_quote("000001.SH", "2024-05-08 10:15:00", 310000, 309000, 311000, 308000, 309500);
  auto snapshots = index_snapshots(*rt);
  ASSERT_TRUE(snapshots) << agent_error_display(snapshots.error());
  ASSERT_EQ(snapshots->size(), 6u);
  ASSERT_TRUE((*snapshots)[0].quote);
  EXPECT_EQ((*snapshots)[0].quote->last_scaled, 310000);
  const char* names[] = {"上证指数", "深证成指", "创业板指", "科创50", "沪深300", "中证500"};
  for (size_t i = 1; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    const protocol::IndexSnapshot& s = (*snapshots)[i];
    EXPECT_EQ(s.instrument.name, names[i]);
    EXPECT_EQ(s.instrument.kind, protocol::InstrumentKind::index);
    EXPECT_EQ(s.instrument.price_scale, 100u);
    // A missing quote stays absent and does not turn into zero prices.
    EXPECT_FALSE(s.quote);
  }
}

TEST_F(SnapshotsTest, MonitorReviewsAreTheTwentyNewestWithTiesByIdDescending) {
  {
    auto state = lock_state(*rt);
    for (int i = 0; i < 25; ++i) {
      // Pairs share one instant.
      const auto at = dt(fmt::format("2024-05-08 10:{:02}:00", i / 2));
      ASSERT_TRUE(store::insert_monitor_review(
          state->app_db, store::NewMonitorReview{.symbol = sym("600000.SH"), .trade_date = day("2024-05-08"),
                                                 .trigger_summary = "盯盘结构复核", .content = std::to_string(i),
                                                 .created_at = at}));
    }
  }
  auto rows = monitor_reviews(*rt, sym("600000.SH"));
  ASSERT_TRUE(rows) << agent_error_display(rows.error());
  ASSERT_EQ(rows->size(), 20u);
  EXPECT_EQ((*rows)[0].content, "24");
  EXPECT_EQ((*rows)[1].content, "23");
  EXPECT_EQ((*rows)[2].content, "22");
  // The limit cuts through a pair: 4 and 5 share 10:02, and twenty rows from 24 down end at 5.
  // Without the id as tie-break, row 4 could take its place.
  EXPECT_EQ((*rows)[19].content, "5");
  auto none = monitor_reviews(*rt, sym("600036.SH"));
  // A symbol without reviews gives an empty list, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace strovant::agent::testing
