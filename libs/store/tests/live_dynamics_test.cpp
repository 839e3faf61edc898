/*
 * Checks how monitor cards become rows of the daily stream and how each symbol's newest card is
 * kept as its live dynamic. Cards go in through the record helper, which builds the de-duplication
 * key from the card, and the tests then read daily_stream_events, alert_dedup, live_dynamics and
 * dynamics_day back as text. Those tables have to agree: a refused or repeated card leaves no
 * trace in them, a later day clears the dynamics, and an invalidation adds a stream row while
 * removing the dynamic of its own card. Steps within a test build on one another, so their order
 * matters.
 */
#include "store/live_dynamics.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/codec.hpp"
#include "store/stream_events.hpp"

namespace strovant::store {
namespace {

using protocol::DefenseAlertKind;
using protocol::Period;
using protocol::SignalKind;
using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;

// The key alone decides whether two such cards are duplicates, so a test picks a new key whenever
// it wants a card to be recorded.
DailyStreamEventKind card(std::string key, std::string_view when) {
  return StructureEvent{Period::min30, {std::move(key), SignalKind::b2, at(when), std::nullopt}, "二买"};
}
DailyStreamEventKind alert(std::string key, DefenseAlertKind kind, std::string_view when) {
  return DefenseEvent{Period::min5, {std::move(key), kind, at(when), 990, 985}, "警报"};
}

class LiveDynamicsTest : public testing::LedgerDbTest {
 protected:
  // An error is reported as a test failure here and then folded into nullopt. A caller that
  // expects nullopt therefore still fails on an error, and passes just when the card was refused
  // without one. The key and time are taken from the card through dereferenced results, so this
  // helper is for monitor cards alone.
  std::optional<int64_t> record(std::string_view symbol, const DailyStreamEventKind& c) {
    const AlertDedupKey key{sym(symbol), std::string(*monitor_card_key(c)), "structure", *monitor_card_time(c)};
    auto id = record_monitor_card(app(), key, c);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(std::nullopt);
  }
  // symbol|trade_date|event_id|unread|dynamic_updated_at of every live dynamic, by symbol.
  std::vector<std::string> dynamics() {
    return texts(app(), "SELECT symbol || '|' || trade_date || '|' || event_id || '|' || unread || '|' || "
                        "dynamic_updated_at FROM live_dynamics ORDER BY symbol");
  }
  std::vector<std::string> dynamics_day() { return texts(app(), "SELECT trade_date FROM dynamics_day"); }
  int64_t count(const char* table) { return integer(app(), std::string("SELECT COUNT(*) FROM ") + table); }
  // Rebuilds the row that record_invalidation_event expects. The row reader gets five columns,
  // none of which is the symbol or the trade date, so both are filled in by separate queries. The
  // id must exist, because the first result of each query is taken without a check.
  StreamEventRow entry(int64_t id) {
    auto row = app().query_one(
        "SELECT id, occurred_at, fill_id, message_id, event_json FROM daily_stream_events WHERE id = ?1",
        stream_event_row, id);
    EXPECT_TRUE(row) << row.error().message();
    StreamEventRow out = row.value_or(StreamEventRow{});
    out.symbol = *protocol::parse_symbol(texts(app(), "SELECT symbol FROM daily_stream_events WHERE id = " +
                                                          std::to_string(id))[0]);
    out.trade_date = day(texts(app(), "SELECT trade_date FROM daily_stream_events WHERE id = " + std::to_string(id))[0]);
    return out;
  }
};

// The window runs from 09:15:00 to 15:00:00 with both ends included, and one millisecond outside
// either end is enough for a refusal.
TEST_F(LiveDynamicsTest, CardsAreTakenOnlyInsideTheTradingWindow) {
  struct Case {
    const char* when;
    bool recorded;
  };
  const Case cases[] = {{"2024-01-02T09:14:59.999", false}, {"2024-01-02T09:15:00", true},
                        {"2024-01-02T12:00:00", true},      {"2024-01-02T15:00:00", true},
                        {"2024-01-02T15:00:00.001", false}, {"2024-01-02T15:00:01", false}};
  for (const auto& c : cases) {
    const int64_t dedup_before = count("alert_dedup");
    // The time doubles as the key, so no two cases are duplicates and a refusal can come from the
    // window alone.
    const auto id = record("600000.SH", card(c.when, c.when));
    EXPECT_EQ(id.has_value(), c.recorded) << c.when;
    // A refused card must not leave its key behind, or the key would count as already recorded.
    EXPECT_EQ(count("alert_dedup"), dedup_before + (c.recorded ? 1 : 0)) << c.when;
  }
  EXPECT_EQ(count("daily_stream_events"), 3);

  // The time lies inside the window, so what is refused below is the kind of event. Unlike a card
  // out of hours, which gives an empty result, this is an InvalidInput error.
  const AlertDedupKey key{sym("600000.SH"), "k", "fill", at("2024-01-02T10:00:00")};
  for (const DailyStreamEventKind& other :
       {DailyStreamEventKind(FillEventRef{1}), DailyStreamEventKind(ChatEventRef{1}),
        DailyStreamEventKind(protocol::SignalInvalidation{"k", at("2024-01-02T10:00:00"), "r"})}) {
    auto refused = record_monitor_card(app(), key, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::InvalidInput);
    EXPECT_EQ(refused.error().message(), "expected a monitor card");
  }
  EXPECT_EQ(count("daily_stream_events"), 3);
}

// Which card a dynamic shows is decided by card time, not by the order of recording, and a tie
// goes to the card recorded last.
TEST_F(LiveDynamicsTest, EachKeyIsRecordedOnceAndTheDynamicIsNeverReplacedByAnOlderCard) {
  EXPECT_TRUE(dynamics_day().empty());
  const auto later = record("600000.SH", card("later", "2024-01-02T11:00:00"));
  ASSERT_TRUE(later);
  EXPECT_EQ(dynamics_day(), std::vector<std::string>{"2024-01-02"});
  // Clearing the unread flag first makes a wrongful replacement visible, since a new dynamic
  // starts at unread 1.
  ASSERT_TRUE(mark_symbol_read(app(), sym("600000.SH")).value());

  // The same card again: nothing changes, the read flag included.
  EXPECT_FALSE(record("600000.SH", card("later", "2024-01-02T11:00:00")));
  // An earlier card is in the stream, but the dynamic keeps pointing at the later one.
  const auto earlier = record("600000.SH", card("earlier", "2024-01-02T10:00:00"));
  ASSERT_TRUE(earlier);
  // The 0 shows that neither the duplicate nor the older card touched the flag.
  EXPECT_EQ(dynamics(), std::vector<std::string>{"600000.SH|2024-01-02|" + std::to_string(*later) +
                                                 "|0|2024-01-02T11:00:00"});
  // A card at the same time replaces it and is unread again.
  const auto same = record("600000.SH", card("same time", "2024-01-02T11:00:00"));
  ASSERT_TRUE(same);
  EXPECT_EQ(dynamics(), std::vector<std::string>{"600000.SH|2024-01-02|" + std::to_string(*same) +
                                                 "|1|2024-01-02T11:00:00"});
  EXPECT_EQ(count("daily_stream_events"), 3);
  // created_at holds the time of the card, not the time at which the row was written.
  EXPECT_EQ(texts(app(), "SELECT signal_key || '|' || created_at FROM alert_dedup ORDER BY signal_key"),
            (std::vector<std::string>{"earlier|2024-01-02T10:00:00", "later|2024-01-02T11:00:00",
                                      "same time|2024-01-02T11:00:00"}));
}

// The day roll and the recording of a card stand or fall together: a card that is not recorded
// must not move the day or clear a dynamic.
TEST_F(LiveDynamicsTest, TheDynamicsDayOnlyMovesForwardAndOnlyWithARecordedCard) {
  ASSERT_TRUE(record("600000.SH", card("a", "2024-01-03T10:00:00")));
  ASSERT_TRUE(record("000001.SZ", card("b", "2024-01-03T10:05:00")));

  // A card of an earlier day: not recorded, not even for de-duplication.
  EXPECT_FALSE(record("600000.SH", card("old", "2024-01-02T10:00:00")));
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM alert_dedup WHERE signal_key = 'old'"), 0);

  // A duplicate of a later day: its day roll is undone with it.
  EXPECT_FALSE(record("600000.SH", card("a", "2024-01-04T10:00:00")));
  // Key "a" came with a time on 01-04 and still counted as a duplicate, so the time is no part of
  // a key's identity. Had the roll survived, the day would be 01-04 and both dynamics would be
  // gone.
  EXPECT_EQ(dynamics_day(), std::vector<std::string>{"2024-01-03"});
  EXPECT_EQ(dynamics().size(), 2u);

  // A new card of a later day clears every dynamic and becomes the only one.
  const auto next = record("600000.SH", card("c", "2024-01-04T09:20:00"));
  ASSERT_TRUE(next);
  EXPECT_EQ(dynamics_day(), std::vector<std::string>{"2024-01-04"});
  EXPECT_EQ(dynamics(), std::vector<std::string>{"600000.SH|2024-01-04|" + std::to_string(*next) +
                                                 "|1|2024-01-04T09:20:00"});

  struct Roll {
    const char* day;
    DynamicsDayRoll expected;
  };
  // The flag is false just for the day before the current one; it is true for the same day as
  // well, so it does not mean that the day moved. The number counts cleared dynamics: 01-05 clears
  // the single one recorded on 01-04.
  const Roll rolls[] = {{"2024-01-03", {false, 0}}, {"2024-01-04", {true, 0}}, {"2024-01-05", {true, 1}}};
  for (const auto& r : rolls) {
    auto roll = roll_dynamics_day(app(), day(r.day));
    ASSERT_TRUE(roll) << roll.error().message();
    EXPECT_EQ(*roll, r.expected) << r.day;
  }
  EXPECT_EQ(dynamics_day(), std::vector<std::string>{"2024-01-05"});
}

TEST_F(LiveDynamicsTest, ResetRollsOnlyOnATradingDayFrom0915) {
  ASSERT_TRUE(record("600000.SH", card("a", "2024-01-03T10:00:00")));
  ASSERT_TRUE(record("000001.SZ", card("b", "2024-01-03T10:00:00")));
  struct Case {
    const char* now;
    const char* latest_trade_date;
    int64_t cleared;
    const char* day_after;
  };
  // The cases run in order on one database. The first two leave both dynamics in place, so the
  // third clears 2, and the fourth finds the day already rolled and clears 0.
  const Case cases[] = {
      {"2024-01-04T09:14:59", "2024-01-04", 0, "2024-01-03"},  // before 09:15
      {"2024-01-06T10:00:00", "2024-01-05", 0, "2024-01-03"},  // a Saturday
      {"2024-01-04T09:15:00", "2024-01-04", 2, "2024-01-04"},
      {"2024-01-04T13:00:00", "2024-01-04", 0, "2024-01-04"},  // again the same day
  };
  for (const auto& c : cases) {
    protocol::MarketClock clock;
    clock.beijing_time = at(c.now);
    // On the Saturday this date lags behind the clock's own date, 01-05 against 01-06, while in
    // the other cases the two agree.
    clock.latest_trade_date = day(c.latest_trade_date);
    auto cleared = reset_dynamics_day(app(), clock);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(*cleared, c.cleared) << c.now;
    EXPECT_EQ(dynamics_day(), std::vector<std::string>{c.day_after}) << c.now;
  }
  EXPECT_TRUE(dynamics().empty());
  EXPECT_FALSE(app().in_transaction());
}

// An invalidation has to match the card it ends by key and day, lie inside the window and not
// precede the card's trigger.
TEST_F(LiveDynamicsTest, AnInvalidationIsRecordedOnceAndRemovesTheDynamicOfItsCard) {
  const int64_t id = *record("600000.SH", card("k", "2024-01-02T10:00:00"));
  const StreamEventRow shown = entry(id);
  struct Case {
    const char* key;
    const char* when;
  };
  // Refused without touching anything: another key, before the trigger, another day, outside the window.
  const Case refused[] = {{"K", "2024-01-02T10:30:00"},
                          {"k", "2024-01-02T09:59:59.999"},
                          {"k", "2024-01-03T10:30:00"},
                          {"k", "2024-01-02T15:00:00.001"}};
  for (const auto& c : refused) {
    auto done = record_invalidation_event(app(), shown, protocol::SignalInvalidation{c.key, at(c.when), "r"});
    // A mismatch is an ordinary false, not an error.
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_FALSE(*done) << c.key << " " << c.when;
  }
  EXPECT_EQ(count("daily_stream_events"), 1);
  EXPECT_EQ(dynamics().size(), 1u);

  // It carries the very time of the card, which is the earliest one accepted; 09:59:59.999 was
  // refused above.
  const protocol::SignalInvalidation ended{"k", at("2024-01-02T10:00:00"), "回到中枢"};
  EXPECT_TRUE(record_invalidation_event(app(), shown, ended).value());
  EXPECT_TRUE(dynamics().empty());
  auto stream = load_stream_events(app(), sym("600000.SH"), day("2024-01-02"));
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->size(), 2u);
  EXPECT_EQ(stream->at(1).event, DailyStreamEventKind(ended));
  // A different time and reason do not make it a new invalidation, because a card is ended once.
  EXPECT_FALSE(record_invalidation_event(app(), shown, {"k", at("2024-01-02T11:00:00"), "again"}).value());
  EXPECT_EQ(count("daily_stream_events"), 2);

  // The dynamic has moved on to a newer card: ending the older one leaves it.
  const int64_t first = *record("000001.SZ", card("x", "2024-01-02T10:00:00"));
  const int64_t second = *record("000001.SZ", card("y", "2024-01-02T10:10:00"));
  // The result is true because the stream row was written, even though no dynamic was removed.
  EXPECT_TRUE(record_invalidation_event(app(), entry(first), {"x", at("2024-01-02T10:20:00"), "r"}).value());
  EXPECT_EQ(dynamics(), std::vector<std::string>{"000001.SZ|2024-01-02|" + std::to_string(second) +
                                                 "|1|2024-01-02T10:10:00"});
}

TEST_F(LiveDynamicsTest, ReadFlagsEntryWatchCleanupAndTheLoads) {
  const int64_t structure = *record("600000.SH", card("s", "2024-01-02T10:00:00"));
  struct Alert {
    const char* symbol;
    DefenseAlertKind kind;
    bool removed;
  };
  // The last field tells whether delete_entry_watch_dynamics should remove the dynamic: it does so
  // for observation_reached and watch_invalidated, and leaves the other two kinds.
  const Alert alerts[] = {{"000001.SZ", DefenseAlertKind::stop_broken, false},
                          {"000002.SZ", DefenseAlertKind::target_reached, false},
                          {"000004.SZ", DefenseAlertKind::observation_reached, true},
                          {"000006.SZ", DefenseAlertKind::watch_invalidated, true}};
  for (const auto& a : alerts) ASSERT_TRUE(record(a.symbol, alert(a.symbol, a.kind, "2024-01-02T10:30:00")));

  // The result tells whether a flag changed, so a second call and a symbol without a dynamic both
  // give false.
  EXPECT_TRUE(mark_symbol_read(app(), sym("000001.SZ")).value());
  EXPECT_FALSE(mark_symbol_read(app(), sym("000001.SZ")).value());
  EXPECT_FALSE(mark_symbol_read(app(), sym("300750.SZ")).value());
  // Five dynamics were recorded and one is already read, which leaves four to change.
  EXPECT_EQ(mark_all_read(app()).value(), 4);
  EXPECT_EQ(mark_all_read(app()).value(), 0);

  for (const auto& a : alerts) {
    EXPECT_EQ(delete_entry_watch_dynamics(app(), sym(a.symbol)).value(), a.removed ? 1 : 0) << a.symbol;
  }
  EXPECT_EQ(delete_entry_watch_dynamics(app(), sym("600000.SH")).value(), 0);

  auto all = load_live_dynamics(app());
  ASSERT_TRUE(all) << all.error().message();
  // The five dynamics less the two removed by the cleanup.
  ASSERT_EQ(all->size(), 3u);
  const LiveDynamicRow& mine = all->at(sym("600000.SH"));
  EXPECT_EQ(mine, (LiveDynamicRow{sym("600000.SH"), day("2024-01-02"), structure, at("2024-01-02T10:00:00"),
                                  card("s", "2024-01-02T10:00:00"), false}));

  auto today = load_live_dynamics_of_day(app(), day("2024-01-02"));
  ASSERT_TRUE(today);
  std::vector<std::string> order;
  for (const auto& d : *today) order.push_back(symbol_to_sql(d.symbol));
  // The order is by symbol, although 600000.SH was recorded first.
  EXPECT_EQ(order, (std::vector<std::string>{"000001.SZ", "000002.SZ", "600000.SH"}));
  EXPECT_TRUE(load_live_dynamics_of_day(app(), day("2024-01-03")).value().empty());

  // One unreadable document fails the whole load.
  exec(app(), "UPDATE daily_stream_events SET event_json = '{\"kind\":\"defense\"}' WHERE id = " +
                  std::to_string(structure));
  // The dynamic's card is decoded from the stream row it points to, so damage there surfaces here.
  // The load gives an error and does not skip the row.
  EXPECT_FALSE(load_live_dynamics(app()));
}

}  // namespace
}  // namespace strovant::store
