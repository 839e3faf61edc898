/*
 * Tests the single steps of an alert pass on hand-built bars and signals: finding where new bars
 * start, deciding whether a signal is kept for a holding, turning it into a card, and thinning out
 * competing buys. The steps are called directly as functions, with no runtime or database behind
 * them. The first two tests run tables of cases whose names are printed when an expectation fails.
 */
#include "agent/monitor/alert_engine.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "testing/bar_series.hpp"

namespace strovant::agent {
namespace {

using namespace testing;
using protocol::Period;
using protocol::SignalKind;
using strovant::testing::make_bar;

// new_bars_since should give the time of the earliest bar of `today` that lies after its own
// level's cursor, taken across all levels.
TEST(AlertPassSteps, NewBarsAndSince) {
  const protocol::Symbol s = msym("600000.SH");
  const base::Date today = mday("2024-05-06");
  market::LevelBars bars;
  // Prices are flat because only the bar times matter here. The daily bar belongs to 05-03, so it
  // never counts as new for 05-06.
  bars.of(Period::day) = {make_bar(s, Period::day, mdt("2024-05-03 15:00:00"), 1000, 1000, 1000, 1000)};
  bars.of(Period::min30) = {make_bar(s, Period::min30, mdt("2024-05-03 15:00:00"), 1000, 1000, 1000, 1000),
                            make_bar(s, Period::min30, mdt("2024-05-06 10:00:00"), 1000, 1000, 1000, 1000),
                            make_bar(s, Period::min30, mdt("2024-05-06 10:30:00"), 1000, 1000, 1000, 1000)};
  bars.of(Period::min5) = {make_bar(s, Period::min5, mdt("2024-05-06 10:25:00"), 1000, 1000, 1000, 1000),
                           make_bar(s, Period::min5, mdt("2024-05-06 10:30:00"), 1000, 1000, 1000, 1000)};

  struct Case {
    const char* name;
    AlertBarCursor cursor;
    // Time of the oldest unseen bar, or none when nothing is new.
    std::optional<base::DateTime> since;
  };
  // A bar at the cursor itself counts as seen. In "30m seen up to 10:00" the 5m cursor sits on the
  // 10:25 bar; were that bar let in, the answer would be 10:25 and not 10:30.
  const Case cases[] = {
      // Without cursors every bar of the trade date counts; yesterday's daily bar does not.
      {"first pass of the day", {}, mdt("2024-05-06 10:00:00")},
      {"cursors of an earlier day", {.m30 = mdt("2024-05-03 15:00:00"), .m5 = mdt("2024-05-03 15:00:00")},
       mdt("2024-05-06 10:00:00")},
      {"30m seen up to 10:00", {.day = mdt("2024-05-03 15:00:00"), .m30 = mdt("2024-05-06 10:00:00"),
                                .m5 = mdt("2024-05-06 10:25:00")}, mdt("2024-05-06 10:30:00")},
      {"5m only", {.day = mdt("2024-05-03 15:00:00"), .m30 = mdt("2024-05-06 10:30:00"),
                   .m5 = mdt("2024-05-06 10:25:00")}, mdt("2024-05-06 10:30:00")},
      {"nothing later than the cursors", {.day = mdt("2024-05-03 15:00:00"), .m30 = mdt("2024-05-06 10:30:00"),
                                          .m5 = mdt("2024-05-06 10:30:00")}, std::nullopt},
      {"cursors of a later day admit nothing", {.day = mdt("2024-05-07 15:00:00"), .m30 = mdt("2024-05-07 10:00:00"),
                                                .m5 = mdt("2024-05-07 10:00:00")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(new_bars_since(bars, c.cursor, today), c.since) << c.name;
  // No bars and no cursors must give none, not some default time.
  EXPECT_EQ(new_bars_since(market::LevelBars{}, {}, today), std::nullopt);
}

// For a held symbol a buy is kept only on 5m with a swing thesis, and a sell only with shares
// available. For one not held, sells are dropped, 30m and daily buys are kept, and 5m buys need a
// 5m plan.
TEST(AlertPassSteps, HoldingRules) {
  const base::DateTime plan_at = mdt("2024-05-06 10:00:00");
  const SignalHolding held_plain{.held = true, .available_shares = 100};
  const SignalHolding held_swing{.held = true, .swing_thesis = true, .available_shares = 100};
  // Held but with nothing available to sell, which is what makes the sell case below drop.
  const SignalHolding bought_today{.held = true, .swing_thesis = true, .available_shares = 0};
  const SignalHolding watcher{};
  // The plan's start is exclusive: a buy at 10:00:00 is dropped and one at 10:00:01 is kept.
  const SignalHolding watcher_5m{.plan_5m_since = plan_at};
  struct Case {
    const char* name;
    SignalHolding holding;
    SignalKind kind;
    Period level;
    const char* at;
    bool kept;
  };
  const Case cases[] = {
      {"held, no swing thesis, 5m buy", held_plain, SignalKind::b2, Period::min5, "2024-05-06 10:05:00", false},
      {"held, no swing thesis, 30m buy", held_plain, SignalKind::b2, Period::min30, "2024-05-06 10:30:00", false},
      {"held, swing thesis, 5m buy", held_swing, SignalKind::b2, Period::min5, "2024-05-06 10:05:00", true},
      {"held, swing thesis, 30m buy", held_swing, SignalKind::b3, Period::min30, "2024-05-06 10:30:00", false},
      {"held, sell", held_plain, SignalKind::s1, Period::min30, "2024-05-06 10:30:00", true},
      {"bought today, sell", bought_today, SignalKind::s2, Period::min5, "2024-05-06 10:05:00", false},
      {"not held, 30m buy", watcher, SignalKind::b1, Period::min30, "2024-05-06 10:30:00", true},
      {"not held, 1d buy", watcher, SignalKind::l2b, Period::day, "2024-05-06 15:00:00", true},
      {"not held, no 5m plan, 5m buy", watcher, SignalKind::b2, Period::min5, "2024-05-06 10:05:00", false},
      {"5m plan, buy at its activation", watcher_5m, SignalKind::b2, Period::min5, "2024-05-06 10:00:00", false},
      {"5m plan, buy a second later", watcher_5m, SignalKind::b2, Period::min5, "2024-05-06 10:00:01", true},
      {"not held, sell", watcher, SignalKind::s3, Period::min30, "2024-05-06 10:30:00", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signal_kept(make_signal(c.kind, c.level, c.at, "k"), c.holding), c.kept) << c.name;
  }
}

// The card key may differ from the signal key, and the stored event must still carry the signal
// key unchanged.
TEST(AlertPassSteps, StructureCardsKeyKindAndSummary) {
  const base::Date today = mday("2024-05-06");
  const MonitorCard b3 = structure_card(
      make_signal(SignalKind::b3, Period::min30, "2024-05-06 10:30:00", "2024-05-06T10:30:00|zg=10.2", 1020), today, 100);
  EXPECT_EQ(b3.kind, AlertKind::buy);
  // For this third buy the part after the bar sign is cut and the date put in front, so the same
  // signal with another zg value would give the same card key.
  EXPECT_EQ(b3.dedup_key, "2024-05-06/2024-05-06T10:30:00");
  const auto& event = std::get<store::StructureEvent>(b3.body);
  EXPECT_EQ(event.signal.signal_key, "2024-05-06T10:30:00|zg=10.2");
  EXPECT_EQ(event.period, Period::min30);
  EXPECT_EQ(card_time(b3), mdt("2024-05-06 10:30:00"));
  // This key also has a bar sign but is expected back whole, so the shortening above must not
  // reach this sell.
  const MonitorCard sell = structure_card(make_signal(SignalKind::s2, Period::min5, "2024-05-06 10:05:00", "s|k"), today, 100);
  EXPECT_EQ(sell.kind, AlertKind::sell);
  EXPECT_EQ(sell.dedup_key, "s|k");
}

// Buys compete only when bar time, level and anchor all match. One buy survives per group, and
// sells are left alone.
TEST(AlertPassSteps, StrongestBuyClassPerBarLevelAndAnchor) {
  const base::Date today = mday("2024-05-06");
  // The key doubles as a label, so the survivors can be told apart at the end.
  auto card = [&](SignalKind kind, Period level, const char* at, std::optional<int64_t> anchor, std::string key) {
    return structure_card(make_signal(kind, level, at, std::move(key), anchor), today, 100);
  };
  // The first four share 10:30, 30m and 1000: "2b" loses to "3b", "3b-again" is dropped as an
  // equal that comes later, and the sell stays. A different level or anchor forms its own group.
  // The two without an anchor form one group, where l2b beats b2.
  std::vector<MonitorCard> cards = {
      card(SignalKind::b2, Period::min30, "2024-05-06 10:30:00", 1000, "2b"),
      card(SignalKind::s1, Period::min30, "2024-05-06 10:30:00", 1000, "1s"),
      card(SignalKind::b3, Period::min30, "2024-05-06 10:30:00", 1000, "3b"),
      card(SignalKind::b3, Period::min30, "2024-05-06 10:30:00", 1000, "3b-again"),
      card(SignalKind::b1, Period::min5, "2024-05-06 10:30:00", 1000, "other level"),
      card(SignalKind::b1, Period::min30, "2024-05-06 10:30:00", 990, "other anchor"),
      card(SignalKind::l2b, Period::min30, "2024-05-06 11:00:00", std::nullopt, "no anchor"),
      card(SignalKind::b2, Period::min30, "2024-05-06 11:00:00", std::nullopt, "weaker, no anchor"),
  };
  keep_strongest_buys(cards);
  std::vector<std::string> keys;
  for (const MonitorCard& c : cards) keys.push_back(std::get<store::StructureEvent>(c.body).signal.signal_key);
  // Order matters in this comparison: survivors must keep their original relative positions.
  EXPECT_EQ(keys, (std::vector<std::string>{"1s", "3b", "other level", "other anchor", "no anchor"}));
}

}  // namespace
}  // namespace strovant::agent
