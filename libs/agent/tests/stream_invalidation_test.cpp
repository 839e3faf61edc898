/*
 * Feeds hand-built event rows and a hand-built context to `decide_invalidations` and checks which
 * entries it ends, for what reason and as of what time. The first test is a table: each case
 * starts from the same context, changes it through its own `adjust` function, and expects either
 * one decision or none. The second test puts an invalidation row into the list itself and checks
 * that the entry it names is not ended again. The rows are local to each test and a decision
 * points back into them, so they have to outlive the decisions.
 */
#include "agent/monitor/stream_invalidation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "monitor_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::DefenseAlertKind;
using protocol::EntryWatchStatus;
using protocol::Period;
using protocol::SignalKind;

// Builds a daily defense alert whose line price and last price are both `line`, as if the alert
// fired exactly on its line. `at` serves as both the row's time and the trigger time, so the
// "later than the alert" rule has one time to compare with.
store::StreamEventRow defense_row(DefenseAlertKind kind, std::string key, int64_t line, std::string_view at) {
  return store::StreamEventRow{
      .symbol = msym("600000.SH"),
      .trade_date = mday("2024-05-06"),
      .id = 1,
      .occurred_at = mdt(at),
      .event = store::DefenseEvent{.period = Period::day,
                                   .alert = protocol::DefenseAlert{.signal_key = std::move(key),
                                                                   .kind = kind,
                                                                   .triggered_at = mdt(at),
                                                                   .line_price_scaled = line,
                                                                   .last_price_scaled = line},
                                   .summary = "s"}};
}

// The structure counterpart of `defense_row`, with a 30-minute signal in place of a daily alert.
store::StreamEventRow structure_row(SignalKind kind, std::string key, std::string_view at) {
  return store::StreamEventRow{
      .symbol = msym("600000.SH"),
      .trade_date = mday("2024-05-06"),
      .id = 2,
      .occurred_at = mdt(at),
      .event = store::StructureEvent{.period = Period::min30,
                                     .signal = protocol::ActiveSignal{std::move(key), kind, mdt(at), 1000},
                                     .summary = "s"}};
}

TEST(StreamInvalidation, EachRuleGivesItsReasonAndTime) {
  // The prices sit on both sides of the context's levels: 1000 and 1001 test the stop at 1000,
  // 1199 and 1200 the target at 1200. Their time, 10:00:08, is after the alerts' 10:00:03, while
  // `before` at 10:00:02 has the price that would end a stop alert but comes too early to count.
  const protocol::Quote at_1001 = make_quote("600000.SH", "2024-05-06 10:00:08", 1001);
  const protocol::Quote at_1000 = make_quote("600000.SH", "2024-05-06 10:00:08", 1000);
  const protocol::Quote at_1199 = make_quote("600000.SH", "2024-05-06 10:00:08", 1199);
  const protocol::Quote at_1200 = make_quote("600000.SH", "2024-05-06 10:00:08", 1200);
  const protocol::Quote before = make_quote("600000.SH", "2024-05-06 10:00:02", 1001);
  // The three plans differ only in status, so a different outcome between plan cases can come only
  // from that field.
  const auto hit_plan = [] {
    auto p = make_plan("600000.SH", Period::day, protocol::PrimarySignal::b2, std::nullopt, 900, "2024-05-06 09:40:00");
    p.status = EntryWatchStatus::opportunity_hit;
    return p;
  }();
  auto broken_plan = hit_plan;
  broken_plan.status = EntryWatchStatus::broken;
  auto watching_plan = hit_plan;
  watching_plan.status = EntryWatchStatus::watching;
  // The context keeps a pointer to these empty bars, so they are declared outside the loop.
  const market::LevelBars no_bars;
  // The market time and the quote time differ by two seconds on purpose: the expected time then
  // shows which of the two a rule took. Endings caused by a price carry the quote's time, those
  // caused by a changed level, holding or plan carry the market time.
  const char* market = "2024-05-06 10:00:10";
  const char* quote_time = "2024-05-06 10:00:08";

  struct Case {
    const char* name;
    store::StreamEventRow row;
    std::function<void(InvalidationContext&)> adjust;
    // An empty value means that the entry must stay as it is, with no decision at all.
    std::optional<std::pair<std::string_view, const char*>> expected;  // reason, time
  };
  // Each call makes a new row, so no two cases share one.
  const auto stop = [] { return defense_row(DefenseAlertKind::stop_broken, "stop/2024-05-06/1/1000", 1000, "2024-05-06 10:00:03"); };
  const auto target = [] { return defense_row(DefenseAlertKind::target_reached, "target/1/1200", 1200, "2024-05-06 10:00:03"); };
  const auto hit = [] { return defense_row(DefenseAlertKind::observation_reached, "watch_hit/x", 900, "2024-05-06 10:00:03"); };
  const auto brk = [] { return defense_row(DefenseAlertKind::watch_invalidated, "watch_invalidated/x", 900, "2024-05-06 10:00:03"); };
  // Being on the line is not leaving it: a stop at 1000 ends at 1001 but not at 1000, and a target
  // at 1200 ends at 1199 but not at 1200. An entry hit lasts while the plan is still
  // `opportunity_hit`, an entry break while it is still `broken`; a plan back to watching ends
  // both. Selling out ends a sell signal, but leaves a buy signal standing.
  const Case cases[] = {
      {"stop, price back above the line", stop(), [&](auto& c) { c.fresh = &at_1001; }, {{kLeftTouchZoneReason, quote_time}}},
      {"stop, price still on the line", stop(), [&](auto& c) { c.fresh = &at_1000; }, std::nullopt},
      {"stop, quote only accepted", stop(), [&](auto& c) { c.fresh = nullptr; c.accepted = &at_1001; }, std::nullopt},
      {"stop, quote not later than the alert", stop(), [&](auto& c) { c.fresh = &before; }, std::nullopt},
      {"stop moved to 990", stop(), [](auto& c) { c.defense.stop = 990; }, {{kDefenseLiftedReason, market}}},
      {"monitor plan deleted", stop(), [](auto& c) { c.defense = {}; }, {{kDefenseLiftedReason, market}}},
      {"no stop level any more", stop(), [](auto& c) { c.defense.stop.reset(); }, {{kDefenseLiftedReason, market}}},
      {"sold out", stop(), [](auto& c) { c.shares = 0; c.held = false; }, {{kDefenseLiftedReason, market}}},
      {"target, price back below", target(), [&](auto& c) { c.fresh = &at_1199; }, {{kLeftTouchZoneReason, quote_time}}},
      {"target, price still there", target(), [&](auto& c) { c.fresh = &at_1200; }, std::nullopt},
      {"target changed", target(), [](auto& c) { c.defense.target = 1300; }, {{kDefenseLiftedReason, market}}},
      {"target, sold out", target(), [](auto& c) { c.shares = 0; }, {{kDefenseLiftedReason, market}}},
      {"sell signal, not held", structure_row(SignalKind::s2, "sell-key", "2024-05-06 10:00:00"),
       [](auto& c) { c.held = false; c.shares = 0; }, {{kHoldingEndedReason, market}}},
      {"buy signal, sold out, structure holds", structure_row(SignalKind::b2, "buy-key", "2024-05-06 10:00:00"),
       [](auto& c) { c.held = false; c.shares = 0; }, std::nullopt},
      {"entry hit, plan still hit", hit(), [&](auto& c) { c.plan = &hit_plan; }, std::nullopt},
      {"entry hit, plan re-activated", hit(), [&](auto& c) { c.plan = &watching_plan; }, {{kWatchEndedReason, market}}},
      {"entry hit, no plan", hit(), [](auto& c) { c.plan = nullptr; }, {{kWatchEndedReason, market}}},
      {"entry break, plan still broken", brk(), [&](auto& c) { c.plan = &broken_plan; }, std::nullopt},
      {"entry break, plan re-activated", brk(), [&](auto& c) { c.plan = &watching_plan; }, {{kWatchEndedReason, market}}},
  };
  for (const Case& c : cases) {
    // The unadjusted context is a holding of 100 shares whose stop and target equal the lines of
    // the `stop` and `target` rows, so those alerts still match their levels until a case changes
    // something.
    InvalidationContext context{.held = true,
                                .shares = 100,
                                .defense = PositionDefense{.active = true, .stop = 1000, .target = 1200},
                                .bars = &no_bars,
                                .market_time = mdt(market)};
    c.adjust(context);
    // The vector stays alive through the checks below, because the decision is compared by address
    // with its element.
    const std::vector<store::StreamEventRow> rows = {c.row};
    const auto decisions = decide_invalidations(msym("600000.SH"), rows, context);
    if (!c.expected) {
      EXPECT_TRUE(decisions.empty()) << c.name << ": " << (decisions.empty() ? "" : decisions[0].invalidation.reason);
      continue;
    }
    // Stops the test before `decisions[0]` is read from an empty result.
    ASSERT_EQ(decisions.size(), 1u) << c.name;
    EXPECT_EQ(decisions[0].row, &rows[0]) << c.name;
    // The key is worked out from the event, so the check covers defense and structure rows alike.
    EXPECT_EQ(decisions[0].invalidation.signal_key, *store::monitor_card_key(c.row.event)) << c.name;
    EXPECT_EQ(decisions[0].invalidation.reason, c.expected->first) << c.name;
    EXPECT_EQ(decisions[0].invalidation.invalidated_at, mdt(c.expected->second)) << c.name;
  }
}

TEST(StreamInvalidation, AnEntryAlreadyEndedTodayIsSkipped) {
  const market::LevelBars no_bars;
  // Nothing is held and `defense` keeps its default, so either stop alert would be ended if it
  // stood alone.
  const InvalidationContext context{.held = false, .shares = 0, .bars = &no_bars, .market_time = mdt("2024-05-06 10:00:10")};
  // The third row already ends `stop/a`, which leaves only `stop/b` to decide. It is matched by
  // signal key, since its id and time differ from those of the alert it ends.
  std::vector<store::StreamEventRow> rows = {
      defense_row(DefenseAlertKind::stop_broken, "stop/a", 1000, "2024-05-06 10:00:03"),
      defense_row(DefenseAlertKind::stop_broken, "stop/b", 1000, "2024-05-06 10:00:04"),
      store::StreamEventRow{.id = 9,
                            .occurred_at = mdt("2024-05-06 10:00:05"),
                            .event = protocol::SignalInvalidation{"stop/a", mdt("2024-05-06 10:00:05"), "x"}}};
  const auto decisions = decide_invalidations(msym("600000.SH"), rows, context);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].invalidation.signal_key, "stop/b");
}

}  // namespace
}  // namespace strovant::agent
