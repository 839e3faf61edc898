/*
 * Checks the rules that turn quotes, bars and buy signals into monitor cards. A raw quote is first
 * accepted or refused and then judged fresh or not; stop and target cards need a fresh one. Entry
 * plans take both the accepted and the fresh quote, along with bars and signals, and yield either
 * a broken card, a hit card or nothing. The expected values pin down the price and time
 * boundaries, the deduplication keys and the Chinese summaries shown to the user.
 */
#include "agent/monitor/defense_rules.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "testing/bar_series.hpp"
#include "testing/signal_series.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::Period;
using protocol::PrimarySignal;
using protocol::SignalKind;

// The card body must hold a DefenseEvent, otherwise std::get throws. The result refers into the
// card, so a temporary card may be used within one expression but the reference must not be kept.
const protocol::DefenseAlert& alert_of(const MonitorCard& card) {
  return std::get<store::DefenseEvent>(card.body).alert;
}

// Acceptance needs the given trade date, a time from 09:30:00 to 15:00:00 inclusive and no later
// than the market clock, a last price and no suspension. Freshness further needs an age of at most
// 20 s and a time within a session before the close auction begins at 14:57.
TEST(QuoteReading, AcceptanceAndFreshnessBoundaries) {
  struct Case {
    const char* name;
    const char* quote_at;
    const char* clock;
    int64_t last = 1000;
    bool suspended = false;
    bool accepted;
    bool fresh;
  };
  // The 14:56:59 row is read at 14:57:19 and is still fresh, so the auction limit applies to the
  // quote's own time and not to the clock. Its age of exactly 20 s passes, while one nanosecond
  // more in a later row does not.
  const Case cases[] = {
      {"close exactly", "2024-05-06 15:00:00.000", "2024-05-06 15:00:05", 1000, false, true, false},
      {"half a second after close", "2024-05-06 15:00:00.5", "2024-05-06 15:00:05", 1000, false, false, false},
      {"a nanosecond after close", "2024-05-06 15:00:00.000000001", "2024-05-06 15:00:05", 1000, false, false,
       false},
      {"before the open", "2024-05-06 09:29:59", "2024-05-06 09:30:05", 1000, false, false, false},
      {"the open", "2024-05-06 09:30:00", "2024-05-06 09:30:05", 1000, false, true, true},
      {"20 s old before the close auction", "2024-05-06 14:56:59", "2024-05-06 14:57:19", 1000, false, true, true},
      {"close auction", "2024-05-06 14:57:00", "2024-05-06 14:57:05", 1000, false, true, false},
      {"20.000000001 s old", "2024-05-06 09:59:59.999999999", "2024-05-06 10:00:20", 1000, false, true, false},
      {"morning end exactly", "2024-05-06 11:30:00", "2024-05-06 11:30:10", 1000, false, true, true},
      {"lunch", "2024-05-06 11:30:01", "2024-05-06 11:30:10", 1000, false, true, false},
      {"afternoon open", "2024-05-06 13:00:00", "2024-05-06 13:00:01", 1000, false, true, true},
      {"previous trade date", "2024-05-03 10:00:00", "2024-05-06 10:00:05", 1000, false, false, false},
      {"no last price", "2024-05-06 10:00:00", "2024-05-06 10:00:05", 0, false, false, false},
      {"suspended", "2024-05-06 10:00:00", "2024-05-06 10:00:05", 1000, true, false, false},
      {"after the market clock", "2024-05-06 10:00:06", "2024-05-06 10:00:05", 1000, false, false, false},
  };
  for (const Case& c : cases) {
    protocol::Quote q = make_quote("600000.SH", c.quote_at, c.last);
    q.suspended = c.suspended;
    const auto accepted = accepted_quote(q, mday("2024-05-06"), mdt(c.clock));
    EXPECT_EQ(accepted.has_value(), c.accepted) << c.name;
    // Freshness is asked of accepted quotes alone, so the last column of a refused row is not
    // checked.
    if (accepted) {
      EXPECT_EQ(quote_is_fresh(*accepted, mdt(c.clock)), c.fresh) << c.name;
    }
  }
  // Having no quote at all is a valid input and gives nothing accepted.
  EXPECT_FALSE(accepted_quote(std::nullopt, mday("2024-05-06"), mdt("2024-05-06 10:00:00")));
}

TEST(DefenseCards, StopAndTargetKeysSummariesAndPrices) {
  const protocol::Quote q = make_quote("600000.SH", "2024-05-06 10:00:03.250", 1230);
  // The price 1234 is scaled and reads as 12.34 for a stock. The alert keeps the level that was
  // crossed and the quote's last price of 1230 side by side.
  const MonitorCard stop = stop_card(q, 7, 1234, Period::min30);
  EXPECT_EQ(stop.kind, AlertKind::stop);
  // The stop key starts with the quote's date, so the same level gives a new key on another day.
  // The target key below has no date and stays the same across days.
  EXPECT_EQ(stop.dedup_key, "2024-05-06/7/1234");
  EXPECT_EQ(card_summary(stop), "跌破防守位 12.34");
  const store::DefenseEvent& event = std::get<store::DefenseEvent>(stop.body);
  EXPECT_EQ(event.period, Period::min30);
  // The signal key is the deduplication key with the kind of alert in front, which keeps stops and
  // targets apart even if the rest were equal.
  EXPECT_EQ(event.alert, (protocol::DefenseAlert{.signal_key = "stop/2024-05-06/7/1234",
                                                 .kind = protocol::DefenseAlertKind::stop_broken,
                                                 .triggered_at = q.exchange_at,
                                                 .line_price_scaled = 1234,
                                                 .last_price_scaled = 1230}));
  EXPECT_EQ(card_time(stop), q.exchange_at);

  const MonitorCard target = target_card(q, std::nullopt, 1500, Period::day);
  // The missing number is written as 0 in the key.
  EXPECT_EQ(target.dedup_key, "0/1500");
  EXPECT_EQ(alert_of(target).signal_key, "target/0/1500");
  EXPECT_EQ(alert_of(target).kind, protocol::DefenseAlertKind::target_reached);
  EXPECT_EQ(card_summary(target), "到达目标价 15.00");

  // A fund's prices carry three decimals.
  const protocol::Quote fund = make_quote("510300.SH", "2024-05-06 10:00:00", 3999);
  // The same kind of scaled integer is shown with another number of decimals: 4000 reads as 4.000
  // for the fund, where a stock would show 40.00.
  EXPECT_EQ(card_summary(stop_card(fund, 1, 4000, Period::day)), "跌破防守位 4.000");
}

// Both levels are inclusive: a stop at 1000 fires at 1000 but not at 1001, and a target at 1200
// fires at 1200 but not at 1199.
TEST(DefenseCards, StopFiresAtOrBelowTargetAtOrAboveOnlyOnFreshQuotes) {
  struct Case {
    const char* name;
    PositionDefense defense;
    int64_t last;
    bool fresh;
    std::vector<AlertKind> kinds;
  };
  // Stop and target are judged independently. With the target at 900 below the stop at 1000, a
  // quote of 950 meets both, and the stop card comes first.
  const Case cases[] = {
      {"stop touched", {true, 1000, std::nullopt}, 1000, true, {AlertKind::stop}},
      {"above the stop", {true, 1000, std::nullopt}, 1001, true, {}},
      {"target touched", {true, std::nullopt, 1200}, 1200, true, {AlertKind::target}},
      {"below the target", {true, std::nullopt, 1200}, 1199, true, {}},
      {"target below stop, quote between", {true, 1000, 900}, 950, true, {AlertKind::stop, AlertKind::target}},
      {"stale quote", {true, 1000, 1200}, 900, false, {}},
      {"no levels", {false, std::nullopt, std::nullopt}, 900, true, {}},
  };
  for (const Case& c : cases) {
    const protocol::Quote q = make_quote("600000.SH", "2024-05-06 10:00:00", c.last);
    std::vector<AlertKind> kinds;
    // A null pointer stands for having no fresh quote and yields no cards, even though the stale
    // 900 lies below its stop of 1000.
    for (const MonitorCard& card : defense_cards(c.defense, c.fresh ? &q : nullptr, 3, Period::day)) {
      kinds.push_back(card.kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

// Unlike a stop, the floor of a plan is exclusive: 999 breaks a floor of 1000 and 1000 does not.
TEST(EntryPlan, BreakByQuoteOnlyAfterActivationAndBelowTheFloor) {
  const auto plan = make_plan("600000.SH", Period::min30, PrimarySignal::b2, std::nullopt, 1000,
                              "2024-05-06 09:40:00.123");
  const market::LevelBars no_bars;
  const protocol::Quote below = make_quote("600000.SH", "2024-05-06 10:00:00", 999);
  // The first quote pointer is the accepted quote and the second the fresh one; here the same
  // quote serves as both.
  const EntryPlanOutcome broken = evaluate_entry_plan(plan.draft.symbol, plan, &below, &below, no_bars, false, {});
  ASSERT_TRUE(broken.card);
  EXPECT_EQ(broken.card->kind, AlertKind::watch_invalidated);
  // The key is built from the plan's activation time with the fraction dropped, so 09:40:00.123
  // appears as 09:40:00, followed by the outcome and the floor.
  EXPECT_EQ(broken.card->dedup_key, "2024-05-06T09:40:00/broken/1000");
  EXPECT_EQ(alert_of(*broken.card).signal_key, "watch_invalidated/2024-05-06T09:40:00/broken/1000");
  EXPECT_EQ(alert_of(*broken.card).triggered_at, below.exchange_at);
  EXPECT_EQ(alert_of(*broken.card).last_price_scaled, 999);
  EXPECT_EQ(card_summary(*broken.card), "入场计划已破坏 · 跌破失效位 10.00");
  EXPECT_EQ(std::get<store::DefenseEvent>(broken.card->body).period, Period::min30);

  const protocol::Quote at_floor = make_quote("600000.SH", "2024-05-06 10:00:00", 1000);
  EXPECT_FALSE(evaluate_entry_plan(plan.draft.symbol, plan, &at_floor, &at_floor, no_bars, false, {}).card);
  // A price of 900 is far below the floor, but the quote is older than the activation at
  // 09:40:00.123 and so cannot break the plan.
  const protocol::Quote early = make_quote("600000.SH", "2024-05-06 09:39:00", 900);
  EXPECT_FALSE(evaluate_entry_plan(plan.draft.symbol, plan, &early, &early, no_bars, false, {}).card);
  // Accepted but not fresh: no break by quote.
  EXPECT_FALSE(evaluate_entry_plan(plan.draft.symbol, plan, &below, nullptr, no_bars, false, {}).card);

  const auto fund = make_plan("510300.SH", Period::day, PrimarySignal::b1, std::nullopt, 1000, "2024-05-06 09:40:00");
  const protocol::Quote fund_quote = make_quote("510300.SH", "2024-05-06 10:00:00", 999);
  EXPECT_EQ(card_summary(*evaluate_entry_plan(fund.draft.symbol, fund, &fund_quote, &fund_quote, no_bars, false, {})
                              .card),
            "入场计划已破坏 · 跌破失效位 1.000");
}

// No quotes are passed, so the bars alone decide, and the alert takes its time and price from the
// bar that broke the floor.
TEST(EntryPlan, BreakByTheLastBarOfTheNestOrPrimaryPeriod) {
  const protocol::Symbol s = msym("600000.SH");
  market::LevelBars bars;
  // The first 5m bar stays at or above the floor of 1000 and the last one ends below it. The alert
  // reports 990, not the bar's lowest figure of 985.
  bars.of(Period::min5) = {strovant::testing::make_bar(s, Period::min5, mdt("2024-05-06 10:05:00"), 1010, 1005, 1012, 1000),
                           strovant::testing::make_bar(s, Period::min5, mdt("2024-05-06 10:10:00"), 1005, 990, 1006, 985)};
  bars.of(Period::min30) = {strovant::testing::make_bar(s, Period::min30, mdt("2024-05-06 10:30:00"), 1010, 980, 1012, 975)};

  const auto nested = make_plan("600000.SH", Period::min30, PrimarySignal::b2, Period::min5, 1000, "2024-05-06 09:40:00");
  // The 30m bar is below the floor as well and is later, but a plan with a nest period is judged
  // by its 5m bars, hence 10:10 and 990.
  const EntryPlanOutcome by_nest = evaluate_entry_plan(s, nested, nullptr, nullptr, bars, true, {});
  ASSERT_TRUE(by_nest.card);
  EXPECT_EQ(alert_of(*by_nest.card).triggered_at, mdt("2024-05-06 10:10:00"));
  EXPECT_EQ(alert_of(*by_nest.card).last_price_scaled, 990);

  const auto plain = make_plan("600000.SH", Period::min30, PrimarySignal::b2, std::nullopt, 1000, "2024-05-06 09:40:00");
  const EntryPlanOutcome by_primary = evaluate_entry_plan(s, plain, nullptr, nullptr, bars, true, {});
  ASSERT_TRUE(by_primary.card);
  EXPECT_EQ(alert_of(*by_primary.card).triggered_at, mdt("2024-05-06 10:30:00"));
  EXPECT_EQ(alert_of(*by_primary.card).last_price_scaled, 980);

  // A nest period without bars falls back to the primary period; a bar before the activation breaks nothing.
  auto no_nest_bars = bars;
  no_nest_bars.of(Period::min5).clear();
  EXPECT_EQ(alert_of(*evaluate_entry_plan(s, nested, nullptr, nullptr, no_nest_bars, true, {}).card).triggered_at,
            mdt("2024-05-06 10:30:00"));
  // The activation equals the time of the 30m bar. A bar must be strictly later than the
  // activation to break the plan.
  const auto later = make_plan("600000.SH", Period::min30, PrimarySignal::b2, std::nullopt, 1000, "2024-05-06 10:30:00");
  EXPECT_FALSE(evaluate_entry_plan(s, later, nullptr, nullptr, bars, true, {}).card);
}

TEST(EntryPlan, HitWithoutNestPeriodByTheFirstFittingSignal) {
  const protocol::Symbol s = msym("600000.SH");
  const auto plan = make_plan("600000.SH", Period::min30, PrimarySignal::any_buy, std::nullopt, 900,
                              "2024-05-06 09:40:00.5");
  // The first signal precedes the activation at 09:40:00.5 and the second is on 5m instead of the
  // plan's 30m, so the third is the first that fits. The plan accepts any buy class, which lets
  // l2b count.
  const std::vector<chan::NestSignal> buys = {
      make_signal(SignalKind::l2b, Period::min30, "2024-05-06 09:30:00", "early", 950),
      make_signal(SignalKind::b2, Period::min5, "2024-05-06 10:05:00", "finer", 960),
      make_signal(SignalKind::l2b, Period::min30, "2024-05-06 10:30:00", "k30", 970),
  };
  const protocol::Quote q = make_quote("600000.SH", "2024-05-06 10:31:00", 1010);
  const market::LevelBars no_bars;
  const EntryPlanOutcome hit = evaluate_entry_plan(s, plan, &q, &q, no_bars, false, buys);
  ASSERT_TRUE(hit.card);
  EXPECT_EQ(hit.hit_signal_key, "k30");
  EXPECT_EQ(hit.card->kind, AlertKind::watch_hit);
  // A hit is keyed by the activation and the signal time, so another signal for the same plan at a
  // different time gets its own key.
  EXPECT_EQ(hit.card->dedup_key, "2024-05-06T09:40:00/hit/2024-05-06T10:30:00");
  // The trigger time is the signal's 10:30 and not the quote's 10:31. The line is the signal's own
  // price of 970, and the last price comes from the quote.
  EXPECT_EQ(alert_of(*hit.card), (protocol::DefenseAlert{.signal_key = "watch_hit/2024-05-06T09:40:00/hit/2024-05-06T10:30:00",
                                                         .kind = protocol::DefenseAlertKind::observation_reached,
                                                         .triggered_at = mdt("2024-05-06 10:30:00"),
                                                         .line_price_scaled = 970,
                                                         .last_price_scaled = 1010}));
  EXPECT_EQ(card_summary(*hit.card), "入场机会到位 · 30m 任意买点确认");

  // A class other than the plan's does not hit; without an anchor the floor is the line.
  const auto only_3b = make_plan("600000.SH", Period::min30, PrimarySignal::b3, std::nullopt, 900, "2024-05-06 09:40:00");
  EXPECT_FALSE(evaluate_entry_plan(s, only_3b, &q, &q, no_bars, false, buys).card);
  // The signal has no price of its own, so the alert falls back to the plan's floor of 900 as its
  // line.
  const std::vector<chan::NestSignal> bare = {
      make_signal(SignalKind::b3, Period::min30, "2024-05-06 10:30:00", "k", std::nullopt)};
  EXPECT_EQ(alert_of(*evaluate_entry_plan(s, only_3b, nullptr, nullptr, no_bars, false, bare).card).line_price_scaled,
            900);
}

TEST(EntryPlan, HitWithNestPeriodNeedsThePrimaryConfirmation) {
  const protocol::Symbol s = msym("600000.SH");
  const auto plan = make_plan("600000.SH", Period::min30, PrimarySignal::b2, Period::min5, 900, "2024-05-06 09:40:00");
  // The signal fits by level and time, so the missing confirmation on 30m is what stops the hit.
  const std::vector<chan::NestSignal> buys = {make_signal(SignalKind::b2, Period::min5, "2024-05-06 10:05:00", "k5")};
  // No bars: the primary signal cannot be confirmed, so the nest signal hits nothing.
  const market::LevelBars no_bars;
  EXPECT_FALSE(evaluate_entry_plan(s, plan, nullptr, nullptr, no_bars, true, buys).card);

  // Building the card directly skips the confirmation check, which lets the wording for a nested
  // plan be tested without bars.
  const MonitorCard card = entry_hit_card(plan, buys[0], 1000);
  EXPECT_EQ(card_summary(card), "入场机会到位 · 30m 二买叠加5m买点确认");
  // The event carries the plan's primary period of 30m, although the signal came from 5m.
  EXPECT_EQ(std::get<store::DefenseEvent>(card.body).period, Period::min30);
}

TEST(EntryPlan, HitWithNestPeriodWhenThePrimarySignalStands) {
  const protocol::Symbol s = msym("600000.SH");
  market::LevelBars bars;
  // These daily bars have to form a second buy that still stands at the end of the series, as the
  // plan waits for b2 on the daily level.
  bars.of(Period::day) = strovant::testing::daily_second_buy(s, mday("2024-05-06"));
  const auto plan = make_plan("600000.SH", Period::day, PrimarySignal::b2, Period::min30, 800, "2024-05-06 09:40:00");
  // The first signal is on the wrong level. The next one is a b1 while the plan names b2, but that
  // class concerns the primary level only, so it hits and the later one is not reached.
  const std::vector<chan::NestSignal> buys = {
      make_signal(SignalKind::b1, Period::min5, "2024-05-06 10:05:00", "other level", 930),
      make_signal(SignalKind::b1, Period::min30, "2024-05-06 10:30:00", "k30", 920),
      make_signal(SignalKind::b3, Period::min30, "2024-05-06 11:00:00", "later", 925),
  };
  const EntryPlanOutcome hit = evaluate_entry_plan(s, plan, nullptr, nullptr, bars, true, buys);
  ASSERT_TRUE(hit.card);
  EXPECT_EQ(hit.hit_signal_key, "k30");  // the first nest-level signal, whatever its class
  EXPECT_EQ(card_summary(*hit.card), "入场机会到位 · 1d 二买叠加30m买点确认");
  EXPECT_EQ(alert_of(*hit.card).line_price_scaled, 920);
  // With no quote at hand, the last price is taken from the close of the last daily bar.
  EXPECT_EQ(alert_of(*hit.card).last_price_scaled, bars.of(Period::day).back().close_scaled);
  // A plan that waits for another class on the primary level is not confirmed by these bars.
  const auto first_buy_plan = make_plan("600000.SH", Period::day, PrimarySignal::b1, Period::min30, 800, "2024-05-06 09:40:00");
  // The nest signals are the same as before, so the refusal comes from the primary level alone.
  EXPECT_FALSE(evaluate_entry_plan(s, first_buy_plan, nullptr, nullptr, bars, true, buys).card);
}

// These labels are part of the hit summaries checked above, so changing one changes the text of
// the cards too.
TEST(EntryPlan, PrimarySignalLabels) {
  EXPECT_EQ(primary_signal_label(PrimarySignal::b1), "一买");
  EXPECT_EQ(primary_signal_label(PrimarySignal::b2), "二买");
  EXPECT_EQ(primary_signal_label(PrimarySignal::l2b), "类二买");
  EXPECT_EQ(primary_signal_label(PrimarySignal::b3), "三买");
  EXPECT_EQ(primary_signal_label(PrimarySignal::any_buy), "任意买点");
}

}  // namespace
}  // namespace strovant::agent
