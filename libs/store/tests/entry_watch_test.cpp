/*
 * Exercises the entry-watch plan functions against the ledger database that LedgerDbTest provides,
 * following a plan from activation through status changes and resume to deletion or promotion into
 * a holding's thesis and monitor plan. The checks also follow what these calls change beside the
 * plan: the symbol's watchlist row, its live dynamics and the record of which chat message
 * activated it. Each test acts through the store functions and reads back through the loaders or
 * raw SQL, so a refused call can be shown to have written nothing. The fixture's two watchlist
 * rows are the starting state that the expected lists build on.
 */
#include "store/entry_watch.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"

namespace strovant::store {
namespace {

using protocol::EntryWatchDraft;
using protocol::EntryWatchPlan;
using protocol::EntryWatchStatus;
using protocol::MonitorPlan;
using protocol::Period;
using protocol::PrimarySignal;
using protocol::StopBasis;
using testing::at;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

// Builds a plan that differs between tests only in the given values. `floor` becomes the
// invalidation price, an empty `trigger` means the plan has no reference price, and `source` is
// the id of the chat message it came from. Tests compare whole plans with ==, so the fixed texts
// and the watching status are checked on every round trip too.
EntryWatchPlan plan_of(std::string_view symbol, Period primary, std::optional<Period> nest,
                       std::optional<int64_t> trigger, int64_t floor, std::string_view updated = "2024-01-02T10:00:00",
                       std::optional<int64_t> source = std::nullopt) {
  return EntryWatchPlan{EntryWatchDraft{sym(symbol), primary, PrimarySignal::b2, nest, trigger, floor,
                                        protocol::Purpose::swing_t, "二买", "前高", "跌破1180"},
                        EntryWatchStatus::watching, source, std::nullopt, at(updated)};
}

class EntryWatchTest : public testing::LedgerDbTest {
 protected:
  // The base set-up has to run first because the insert already uses app(). The sort orders 4 and
  // 7 leave gaps on purpose: a symbol appended later must get 8, which neither a row count nor the
  // first free place would give.
  void SetUp() override {
    LedgerDbTest::SetUp();
    exec(app(), "INSERT INTO watchlist (symbol, sort_order, observed) VALUES ('000002.SZ', 4, 0), ('600000.SH', 7, 0)");
  }
  // Returns its argument so that a test can keep the plan for a later comparison. The EXPECT
  // checks let a failed activation be reported without ending the test, and value_or keeps the
  // comparison from reading a result that holds an error.
  EntryWatchPlan activate(const EntryWatchPlan& plan) {
    auto done = activate_entry_watch_plan(app(), plan);
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_EQ(done.value_or(EntryWatchPlan{}), plan);
    return plan;
  }
  // A live dynamic of `symbol` pointing at a defence event of `alert_kind` (or at a structure card).
  void dynamic(std::string_view symbol, std::string_view alert_kind) {
    // The alert kind is spliced into the JSON unescaped, so callers must pass plain words without
    // quotes or backslashes.
    const std::string json = alert_kind == "structure"
                                 ? R"({"kind":"structure","signal":{"signal_key":"k"}})"
                                 : R"({"kind":"defense","alert":{"kind":")" + std::string(alert_kind) + R"("}})";
    // Several calls in one test share this day row, so an insert that finds it already there has
    // to pass quietly.
    exec(app(), "INSERT OR IGNORE INTO dynamics_day (id, trade_date) VALUES (1, '2024-01-02')");
    auto event = app().execute(
        "INSERT INTO daily_stream_events (symbol, trade_date, occurred_at, event_json) VALUES (?1, '2024-01-02', "
        "'2024-01-02T10:00:00', ?2)",
        symbol, json);
    ASSERT_TRUE(event) << event.error().message();
    // last_insert_rowid() is evaluated before this statement runs, so it still names the stream
    // event inserted just above. Another insert in between would tie the dynamic to the wrong row.
    // A failed ASSERT here leaves only this helper, not the calling test.
    auto live = app().execute(
        "INSERT OR REPLACE INTO live_dynamics (symbol, trade_date, event_id, unread, dynamic_updated_at) VALUES "
        "(?1, '2024-01-02', ?2, 1, '2024-01-02T10:00:00')",
        symbol, app().last_insert_rowid());
    ASSERT_TRUE(live) << live.error().message();
  }
  // Gives each row as "symbol:sort_order:observed", so "600000.SH:7:1" is an observed symbol in
  // place 7.
  Texts watchlist() {
    return texts(app(), "SELECT symbol || ':' || sort_order || ':' || observed FROM watchlist ORDER BY sort_order");
  }
  int64_t dynamics_of(std::string_view symbol) {
    return integer(app(), "SELECT COUNT(*) FROM live_dynamics WHERE symbol = '" + std::string(symbol) + "'");
  }
};

TEST_F(EntryWatchTest, ActivationChecksRunInOrderBeforeAnythingIsWritten) {
  struct Case {
    EntryWatchPlan plan;
    std::string_view error;  // empty: activated
  };
  // Some rows break two rules at once to fix the order of the checks: the index row also has a
  // floor of 0, yet the symbol error wins. A trigger of 1 over a floor of 0 is above it, but the
  // floor's own rule still refuses it. The trigger must be strictly higher: 1180 over 1180 fails
  // and 1181 passes. The nested period must be shorter than the primary one, and even then min1
  // under day is refused.
  const Case cases[] = {
      {plan_of("000001.SH", Period::min30, {}, {}, 0), "000001.SH: 指数标的不能保存入场观察计划"},
      {plan_of("600000.SH", Period::week, {}, {}, 0), "主观察周期与次级区间套周期不合法"},  // period before price
      {plan_of("600000.SH", Period::day, Period::min1, {}, 1180), "主观察周期与次级区间套周期不合法"},
      {plan_of("600000.SH", Period::min5, Period::min5, {}, 1180), "主观察周期与次级区间套周期不合法"},
      {plan_of("600000.SH", Period::min30, Period::min30, {}, 1180), "主观察周期与次级区间套周期不合法"},
      {plan_of("600000.SH", Period::week, Period::day, {}, 1180), "主观察周期与次级区间套周期不合法"},
      {plan_of("600000.SH", Period::min1, {}, {}, 1180), "主观察周期与次级区间套周期不合法"},
      {plan_of("600000.SH", Period::day, {}, 1, 0), "失效底线价必须大于 0"},
      {plan_of("600000.SH", Period::day, {}, {}, -5), "失效底线价必须大于 0"},
      {plan_of("600000.SH", Period::day, Period::min30, 1180, 1180), "关注参考价必须高于失效底线价"},
      {plan_of("600000.SH", Period::day, Period::min5, {}, 1180), ""},
      {plan_of("600000.SH", Period::day, Period::min30, 1181, 1180), ""},
      {plan_of("600000.SH", Period::min30, Period::min5, {}, 1180), ""},
      {plan_of("600000.SH", Period::min5, {}, {}, 1180), ""},
      {plan_of("510300.SH", Period::day, {}, 4100, 4000), ""},  // a fund is not an index
  };
  for (const Case& c : cases) {
    // Taken anew for each case, because accepted plans stay in the table for the cases after them.
    const auto before = texts(app(), "SELECT symbol || primary_period FROM entry_watch_plans ORDER BY 1");
    auto done = activate_entry_watch_plan(app(), c.plan);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().message();
      // Comparing the whole plan also shows that activating a symbol again replaces its earlier
      // values, since several accepted cases share 600000.SH.
      EXPECT_EQ(load_entry_watch_plan(app(), c.plan.draft.symbol).value(), c.plan);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
      EXPECT_EQ(texts(app(), "SELECT symbol || primary_period FROM entry_watch_plans ORDER BY 1"), before);
    }
  }
  // Covers the refusals as well as the successes: a transaction left open by any of them would
  // still be open here.
  EXPECT_FALSE(app().in_transaction());
}

TEST_F(EntryWatchTest, ActivationObservesRecordsItsMessageAndClearsStaleDynamics) {
  const auto thread = app().execute("INSERT INTO chat_threads (symbol, trade_date) VALUES ('600000.SH', '2024-01-02')");
  ASSERT_TRUE(thread);
  // The thread id 1 here and the source message id 1 used below rely on fresh tables, where the
  // first row inserted gets id 1.
  exec(app(), "INSERT INTO chat_messages (thread_id, role, display_content, wire_content, created_at) VALUES "
              "(1, 'assistant', 'a', 'a', '2024-01-02T09:59:00')");
  // The second symbol's dynamic is the control: activating 600000.SH must clear its own dynamic
  // and leave this one.
  dynamic("600000.SH", "watch_invalidated");
  dynamic("000002.SZ", "observation_reached");

  // A listed symbol keeps its place; an unlisted one is appended after the last place.
  activate(plan_of("600000.SH", Period::day, {}, {}, 1180, "2024-01-02T10:00:00", 1));
  activate(plan_of("300750.SZ", Period::day, {}, {}, 1180, "2024-01-02T10:00:00"));
  EXPECT_EQ(watchlist(), (Texts{"000002.SZ:4:0", "600000.SH:7:1", "300750.SZ:8:1"}));
  EXPECT_EQ(dynamics_of("600000.SH"), 0);
  EXPECT_EQ(dynamics_of("000002.SZ"), 1);  // another symbol's

  // Again from the same message: the first activation keeps its time, the plan takes the new one; without a
  // source message the plan's source is cleared and nothing is recorded.
  activate(plan_of("600000.SH", Period::min30, {}, {}, 1190, "2024-01-02T11:00:00", 1));
  const EntryWatchPlan unsourced = activate(plan_of("600000.SH", Period::min30, {}, {}, 1190, "2024-01-02T12:00:00"));
  // The activations at 11:00 and 12:00 leave the single row at 10:00: the second repeats message 1
  // and the third has no message to record.
  EXPECT_EQ(texts(app(), "SELECT message_id || ' ' || symbol || ' ' || created_at FROM entry_watch_activations"),
            (Texts{"1 600000.SH 2024-01-02T10:00:00"}));
  EXPECT_EQ(load_entry_watch_plan(app(), sym("600000.SH")).value(), unsourced);

  // A source message that does not exist fails on its foreign key and leaves nothing behind.
  auto orphan = activate_entry_watch_plan(app(), plan_of("601318.SH", Period::day, {}, {}, 4000, "2024-01-02T13:00:00", 99));
  ASSERT_FALSE(orphan);
  EXPECT_FALSE(app().in_transaction());
  EXPECT_EQ(load_entry_watch_plan(app(), sym("601318.SH")).value(), std::nullopt);
  // The three rows are the two from the fixture and 300750.SZ. Activation appends an unlisted
  // symbol, so a fourth row would mean that the failed call kept its watchlist insert.
  EXPECT_EQ(watchlist().size(), 3u);
}

TEST_F(EntryWatchTest, ResumeDeleteAndStatusFollowTheirRules) {
  activate(plan_of("600000.SH", Period::day, {}, 1250, 1180));
  // An empty floor resumes the plan with its stored prices; a given one replaces the invalidation
  // price.
  struct Case {
    std::optional<int64_t> floor;
    std::optional<int64_t> trigger;  // after the resume
    int64_t invalidation;
  };
  // The stored trigger is 1250. A new floor of 1200 is still below it, so the trigger stays. A
  // floor of 1250 equals it, which would break the rule that the trigger is strictly higher, so
  // the resume drops the trigger instead of failing.
  const Case cases[] = {{1200, 1250, 1200}, {1250, std::nullopt, 1250}, {std::nullopt, std::nullopt, 1250}};
  for (const Case& c : cases) {
    // The previous case may have moved the floor or dropped the trigger, so both prices are put
    // back before each round.
    exec(app(), "UPDATE entry_watch_plans SET trigger_price_scaled = 1250, invalidation_price_scaled = 1180");
    // Puts the plan into a state that the resume has to undo: both the broken status and the event
    // id 41 must be gone afterwards. The returned true says that a plan was found.
    ASSERT_TRUE(set_entry_watch_status(app(), sym("600000.SH"), EntryWatchStatus::broken, 41, at("2024-01-03T10:00:00"))
                    .value());
    dynamic("600000.SH", "watch_invalidated");
    auto resumed = resume_entry_watch_plan(app(), sym("600000.SH"), c.floor, at("2024-01-03T11:00:00"));
    ASSERT_TRUE(resumed) << resumed.error().message();
    // Two layers are checked: the call can succeed and still hold no plan, which is the answer for
    // a symbol that has none.
    ASSERT_TRUE(*resumed);
    EXPECT_EQ((*resumed)->status, EntryWatchStatus::watching);
    EXPECT_EQ((*resumed)->triggered_event_id, std::nullopt);
    // Without a new floor the expected prices are the stored 1250 and 1180, not the values in the
    // case row.
    EXPECT_EQ((*resumed)->draft.trigger_price_scaled, c.floor ? c.trigger : std::optional<int64_t>(1250));
    EXPECT_EQ((*resumed)->draft.invalidation_price_scaled, c.floor ? c.invalidation : 1180);
    EXPECT_EQ(load_entry_watch_plan(app(), sym("600000.SH")).value(), *resumed);
    EXPECT_EQ(dynamics_of("600000.SH"), 0);
  }
  auto refused = resume_entry_watch_plan(app(), sym("600000.SH"), 0, at("2024-01-03T12:00:00"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "失效底线价必须大于 0");
  // The time is still that of the last successful resume, 11:00 and not 12:00, so the refused call
  // did not touch the row.
  EXPECT_EQ(load_entry_watch_plan(app(), sym("600000.SH")).value()->updated_at, at("2024-01-03T11:00:00"));

  // A symbol removed from the watchlist is resumed without being listed again.
  exec(app(), "DELETE FROM watchlist WHERE symbol = '600000.SH'");
  EXPECT_TRUE(resume_entry_watch_plan(app(), sym("600000.SH"), std::nullopt, at("2024-01-03T13:00:00")).value());
  EXPECT_EQ(watchlist(), (Texts{"000002.SZ:4:0"}));
  EXPECT_EQ(resume_entry_watch_plan(app(), sym("000002.SZ"), 5, at("2024-01-03T13:00:00")).value(), std::nullopt);
  // A symbol without a plan is not an error here: the call succeeds and returns false.
  EXPECT_FALSE(set_entry_watch_status(app(), sym("000002.SZ"), EntryWatchStatus::opportunity_hit, 1,
                                      at("2024-01-03T13:00:00"))
                   .value());

  // Deleting without a plan still ends the observation and clears the entry-watch dynamics.
  exec(app(), "UPDATE watchlist SET observed = 1");
  dynamic("000002.SZ", "observation_reached");
  // The returned flag tells only whether a plan was deleted. It is false here although the call
  // still sets observed back to 0 and removes the dynamic.
  EXPECT_FALSE(delete_entry_watch_plan(app(), sym("000002.SZ"), true).value());
  EXPECT_EQ(watchlist(), (Texts{"000002.SZ:4:0"}));
  EXPECT_EQ(dynamics_of("000002.SZ"), 0);
  EXPECT_TRUE(delete_entry_watch_plan(app(), sym("600000.SH"), false).value());
  EXPECT_EQ(load_entry_watch_plans(app()).value(), std::vector<EntryWatchPlan>{});
}

TEST_F(EntryWatchTest, ListsAreNewestFirstThenBySymbol) {
  // Activated in the reverse of the expected order, so insertion order cannot pass by chance. The
  // plan for 000002.SZ is half a second newer and comes first, which needs the fraction to count
  // in the sort; the other two share a time and fall back to the symbol, 000001.SZ before
  // 600000.SH.
  const auto a = activate(plan_of("600000.SH", Period::day, {}, {}, 1180, "2024-01-02T10:00:00"));
  const auto b = activate(plan_of("000001.SZ", Period::day, {}, {}, 1180, "2024-01-02T10:00:00"));
  const auto c = activate(plan_of("000002.SZ", Period::day, {}, {}, 1180, "2024-01-02T10:00:00.5"));
  EXPECT_EQ(load_entry_watch_plans(app()).value(), (std::vector{c, b, a}));
  ASSERT_TRUE(set_entry_watch_status(app(), sym("000001.SZ"), EntryWatchStatus::opportunity_hit, 7,
                                     at("2024-01-02T09:00:00")));
  const std::map<protocol::Symbol, EntryWatchStatus> statuses = {{sym("600000.SH"), EntryWatchStatus::watching},
                                                                 {sym("000001.SZ"), EntryWatchStatus::opportunity_hit},
                                                                 {sym("000002.SZ"), EntryWatchStatus::watching}};
  EXPECT_EQ(entry_watch_statuses(app()).value(), statuses);
  // A space in place of the T makes this one stored time unreadable. The whole list then fails;
  // the bad row is not skipped.
  exec(app(), "UPDATE entry_watch_plans SET updated_at = '2024-01-02 10:00:00' WHERE symbol = '600000.SH'");
  EXPECT_FALSE(load_entry_watch_plans(app()));
}

TEST_F(EntryWatchTest, PromotionTurnsThePlanIntoTheHoldingsThesisAndPlan) {
  // `reason` is the invalidation reason of the watch plan and `fill_plan` the monitor plan that
  // came with the buy, if any. The last two members are the expected thesis condition and stored
  // monitor plan.
  struct Case {
    std::string_view reason;
    std::optional<MonitorPlan> fill_plan;
    std::string invalid_condition;
    std::optional<MonitorPlan> monitor_plan;
  };
  const auto s = sym("600000.SH");
  const MonitorPlan own{s, Period::min5, 1150, {}, 1400};
  // A reason that is empty or holds only blanks, including the full-width space U+3000, gives way
  // to the default condition, while one with text keeps its surrounding spaces. Without a plan
  // from the buy, the monitor plan is made from the watch: its primary period min30, its floor
  // 1180 and a manual stop basis.
  const Case cases[] = {
      {"", {}, std::string(kDefaultThesisInvalidCondition), MonitorPlan{s, Period::min30, 1180, StopBasis::manual, {}}},
      {" \u3000\t", {}, std::string(kDefaultThesisInvalidCondition),
       MonitorPlan{s, Period::min30, 1180, StopBasis::manual, {}}},
      {"  跌破1180 ", own, "  跌破1180 ", own},  // a plan that came with the buy is kept as saved
  };
  for (const Case& c : cases) {
    // A monitor plan left by the previous case would hide whether this promotion wrote one, and
    // observed must be 1 for its reset to show.
    exec(app(), "DELETE FROM monitor_plans; UPDATE watchlist SET observed = 1");
    // The old thesis differs from the expected one in everything but the symbol, so a field that
    // promotion failed to overwrite would show up.
    ASSERT_TRUE(upsert_position_thesis(app(), PositionThesis{s, Period::week, "旧", protocol::Purpose::main_trend,
                                                             "旧", "旧", at("2024-01-01T10:00:00")}));
    if (c.fill_plan) {
      ASSERT_TRUE(upsert_monitor_plan(app(), *c.fill_plan));
    }
    EntryWatchPlan plan = plan_of("600000.SH", Period::min30, Period::min5, {}, 1180);
    plan.draft.invalidation_reason = std::string(c.reason);
    activate(plan);
    // A broken plan is promoted like a watching one.
    ASSERT_TRUE(set_entry_watch_status(app(), s, EntryWatchStatus::broken, 3, at("2024-01-02T10:30:00")));
    dynamic("600000.SH", "observation_reached");

    ASSERT_TRUE(promote_entry_watch(app(), s, c.fill_plan, at("2024-01-03T10:00:00.125")));
    EXPECT_EQ(load_position_thesis(app(), s).value(),
              (PositionThesis{s, Period::min30, "二买", protocol::Purpose::swing_t, "前高", c.invalid_condition,
                              at("2024-01-03T10:00:00.125")}));
    EXPECT_EQ(load_monitor_plan(app(), s).value(), c.monitor_plan);
    EXPECT_EQ(load_entry_watch_plan(app(), s).value(), std::nullopt);
    // Only the promoted symbol stops being observed; 000002.SZ keeps the 1 set at the start of the
    // round.
    EXPECT_EQ(watchlist(), (Texts{"000002.SZ:4:1", "600000.SH:7:0"}));
    EXPECT_EQ(dynamics_of("600000.SH"), 0);
  }

  // Without a plan nothing is written.
  exec(app(), "DELETE FROM monitor_plans; DELETE FROM position_thesis; UPDATE watchlist SET observed = 1");
  // Having nothing to promote counts as success, so a caller need not check for a plan first.
  ASSERT_TRUE(promote_entry_watch(app(), sym("000002.SZ"), std::nullopt, at("2024-01-03T10:00:00")));
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM position_thesis"), 0);
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM monitor_plans"), 0);
  EXPECT_EQ(watchlist(), (Texts{"000002.SZ:4:1", "600000.SH:7:1"}));
}

}  // namespace
}  // namespace strovant::store
