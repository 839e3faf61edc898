/*
 * Runs the bar arithmetic on hand-written input and compares it with exact integers: scaling raw
 * prices by adjustment factors, rebuilding and aggregating weekly bars, and turning a quote into a
 * daily or forming bar. Most tests are tables of cases walked by one loop, with the case name
 * printed on failure. Expected failures are compared by their detail text, so a changed message
 * breaks these tests as much as a changed number. The fixture helpers take prices in the order
 * open, close, high, low. Just the closing-quote test needs a database; the others pass plain
 * values.
 */
#include "market/bars.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bar_fixtures.hpp"

namespace strovant::market {
namespace {

using protocol::MarketClock;
using protocol::Period;
using protocol::Quote;
using protocol::RawBar;
using store::AdjFactor;
using testing::bar_at;
using testing::daily_bar;
using testing::day;
using testing::dt;
using testing::factor;
using testing::sym;

const protocol::Symbol kStock = sym("600000.SH");

// Falls back to the display text when the error carries no payload, so an unexpected kind of error
// shows up as a readable mismatch instead of a null dereference.
std::string detail_of(const MarketError& e) { return e.as_payload() ? e.as_payload()->detail : e.display(); }

// Both exchanges are set to open whatever the time of day, so what the tests vary is the time and
// the trade date alone.
MarketClock clock_at(std::string_view now, std::string_view trade_date) {
  return MarketClock{.beijing_time = dt(now),
                     .sh = protocol::ExchangeState::open,
                     .sz = protocol::ExchangeState::open,
                     .latest_trade_date = day(trade_date)};
}

TEST(AdjustBarTest, RatioRounding) {
  const std::vector<AdjFactor> halves = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-10", 2.0)};
  // The ratio here is 1.0 / 2.5 = 0.4, so a price of 1 becomes 0.4 and rounds to 0. A non-zero
  // price that would vanish fails the whole bar, although its 1000 would fit as 400.
  const std::vector<AdjFactor> two_fifths = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-10", 2.5)};
  struct Case {
    const char* name;
    std::vector<AdjFactor> factors;
    const char* date;
    int64_t open, close, high, low;
    AdjustedPrices expected;  // all zero: the bar fails
  };
  const Case cases[] = {
      {"no factors", {}, "2024-01-05", 1001, 1, 1500, 1, {1001, 1, 1500, 1}},
      {"on the newest factor", halves, "2024-01-10", 1001, 1, 1500, 1, {1001, 1, 1500, 1}},
      {"after the newest factor", halves, "2024-02-01", 1001, 1, 1500, 1, {1001, 1, 1500, 1}},
      {"half away from zero", halves, "2024-01-05", 1001, 1, 1500, 3, {501, 1, 750, 2}},
      {"before the first factor", halves, "2023-12-29", 1001, 1, 1500, 3, {501, 1, 750, 2}},
      {"zero price, unit ratio", halves, "2024-01-12", 0, 0, 0, 0, {0, 0, 0, 0}},
      {"rounds below one", two_fifths, "2024-01-05", 1000, 1, 1000, 1, {}},
  };
  for (const auto& c : cases) {
    const RawBar bar = bar_at(kStock, Period::min30, std::string(c.date) + " 10:00:00", c.open, c.close, c.high, c.low);
    const auto prices = adjust_bar(bar, c.factors);
    // An all-zero expectation is ambiguous, since a bar of zero prices at ratio 1 also gives zeros
    // and succeeds. The raw open tells the two apart: non-zero means that a failure is expected.
    if (c.expected == AdjustedPrices{} && c.open != 0) {
      ASSERT_FALSE(prices) << c.name;
      EXPECT_EQ(detail_of(prices.error()), std::string("unrepresentable price at ") + c.date + " 10:00:00");
    } else {
      ASSERT_TRUE(prices) << c.name << ": " << prices.error().display();
      EXPECT_EQ(*prices, c.expected) << c.name;
    }
  }
  // Results at or beyond 2^63 fail instead of wrapping.
  const std::vector<AdjFactor> huge = {factor(kStock, "2024-01-02", 4.0), factor(kStock, "2024-01-10", 1.0)};
  // Half the maximum is 2^62 - 1, and the ratio 4.0 / 1.0 takes it to about 2^64. The other three
  // prices would become 40, so one price out of range is enough to refuse the bar.
  const RawBar big = daily_bar(kStock, "2024-01-05", std::numeric_limits<int64_t>::max() / 2, 10, 10, 10);
  EXPECT_FALSE(adjust_bar(big, huge));
}

// A weekly bar can be scaled by one ratio just when the factor is constant across its days.
// 2024-01-12 is a Friday: a step on Monday the 8th covers the whole week, while a step on
// Wednesday the 10th leaves two days on the old factor and three on the new, which no single ratio
// can express.
TEST(AdjustBarsTest, RefusalsAndWeeksWithExDates) {
  const std::vector<AdjFactor> wednesday = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-10", 2.0)};
  const std::vector<AdjFactor> monday = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-08", 2.0)};
  const RawBar week = bar_at(kStock, Period::week, "2024-01-12 15:00:00", 1000, 1000, 1000, 1000);
  // This bar is paired with an empty factor list below, which shows that mixed symbols are refused
  // even when there is nothing to scale by.
  const RawBar foreign = daily_bar(sym("000001.SZ"), "2024-01-05", 10, 10, 10, 10);
  struct Case {
    const char* name;
    std::vector<RawBar> bars;
    std::vector<AdjFactor> factors;
    std::string detail;  // empty: succeeds
  };
  const Case cases[] = {
      {"ex-date on the Monday scales the week whole", {week}, monday, ""},
      {"ex-date inside the week", {week}, wednesday, "ex-right week requires daily constituents"},
      {"another symbol's bar", {daily_bar(kStock, "2024-01-05", 10, 10, 10, 10), foreign}, {}, "expected one symbol's raw bars"},
      {"another symbol's factor", {week}, {factor(sym("000001.SZ"), "2024-01-02", 1.0)}, "expected ordered factors for one symbol"},
      {"factors out of order", {week}, {factor(kStock, "2024-01-08", 1.0), factor(kStock, "2024-01-02", 2.0)},
       "expected ordered factors for one symbol"},
  };
  for (const auto& c : cases) {
    const auto adjusted = adjust_bars(c.bars, c.factors);
    if (c.detail.empty()) {
      ASSERT_TRUE(adjusted) << c.name;
      // Success is judged by the count alone here; the scaled values are covered by the tests of
      // single bars and of weekly rebuilding.
      EXPECT_EQ(adjusted->size(), c.bars.size());
    } else {
      ASSERT_FALSE(adjusted) << c.name;
      EXPECT_EQ(detail_of(adjusted.error()), c.detail) << c.name;
    }
  }
  EXPECT_TRUE(factor_changes_within_week(day("2024-01-12"), wednesday));
  // A week that ends on Tuesday the 9th has not reached Wednesday's step, so the date passed in
  // bounds the days that count.
  EXPECT_FALSE(factor_changes_within_week(day("2024-01-09"), wednesday));
  // A step on the first day of the week is no change within it, because no earlier day of that
  // week used the old factor.
  EXPECT_FALSE(factor_changes_within_week(day("2024-01-12"), monday));
}

// A week with a step inside it is rebuilt from daily bars adjusted one by one, and the raw weekly
// bar serves as a check on whether those days are complete.
TEST(AdjustWeeklyBarsTest, RebuildsWeeksHoldingAnExDate) {
  // Ex-date Wednesday 2024-01-10: Monday and Tuesday are halved, the rest stays.
  const std::vector<AdjFactor> factors = {factor(kStock, "2024-01-02", 1.0), factor(kStock, "2024-01-10", 2.0)};
  // Thursday the 11th is absent and the rebuild still succeeds, so a missing middle day is not an
  // error in itself. The raw days agree with the raw week in open 1000, close 620, high 1300 and
  // low 560, and the last day matches the label.
  const std::vector<RawBar> days = {
      daily_bar(kStock, "2024-01-05", 990, 1000, 1010, 980),  // the week before
      daily_bar(kStock, "2024-01-08", 1000, 1100, 1300, 990),
      daily_bar(kStock, "2024-01-09", 1100, 1200, 1210, 1090),
      daily_bar(kStock, "2024-01-10", 600, 610, 640, 590),
      daily_bar(kStock, "2024-01-12", 610, 620, 650, 560),
  };
  // Its open of 900 differs from the 990 of the daily bar on the same date. That does no harm,
  // because a week without a step is not compared with its days.
  const RawBar earlier = bar_at(kStock, Period::week, "2024-01-05 15:00:00", 900, 1000, 1010, 880, 7, 70);
  const RawBar week = bar_at(kStock, Period::week, "2024-01-12 15:00:00", 1000, 620, 1300, 560, 9, 90);
  const auto adjusted = adjust_weekly_bars(std::vector{earlier, week}, days, factors);
  ASSERT_TRUE(adjusted) << adjusted.error().display();
  ASSERT_EQ(adjusted->size(), 2u);
  EXPECT_EQ((*adjusted)[0].open_scaled, 450);  // a week without an ex-date is scaled whole
  const RawBar& rebuilt = (*adjusted)[1];
  EXPECT_EQ(rebuilt.open_scaled, 500);
  EXPECT_EQ(rebuilt.close_scaled, 620);
  EXPECT_EQ(rebuilt.high_scaled, 650);  // 1300 halved is 650, equal to Friday's
  // Monday's low of 990 halves to 495, which is below Friday's unscaled 560. The raw week has its
  // low on Friday, so the extremes must be taken after scaling, not before.
  EXPECT_EQ(rebuilt.low_scaled, 495);
  EXPECT_EQ(rebuilt.dt, week.dt);
  // Volume and amount come from the weekly bar unchanged; the factor applies to prices alone.
  EXPECT_EQ(rebuilt.volume_shares, 9);
  EXPECT_EQ(rebuilt.amount_cents, 90);

  // Without its last element the series ends on 2024-01-10, so the week labelled 2024-01-12 has no
  // closing day.
  std::vector<RawBar> short_week(days.begin(), days.end() - 1);
  RawBar other_open = week;
  // One unit away from Monday's raw open of 1000 is enough to refuse the week: the comparison has
  // no tolerance.
  other_open.open_scaled = 999;
  RawBar not_weekly = week;
  not_weekly.period = Period::day;
  std::vector<RawBar> unordered = days;
  // Exchanges Monday and Tuesday. Open and close are taken by position, so an unordered series is
  // refused rather than sorted.
  std::swap(unordered[1], unordered[2]);
  struct Case {
    const char* name;
    RawBar week;
    std::vector<RawBar> days;
    std::string detail;
  };
  // A week with none of its days is reported as missing, and one whose days disagree with the
  // weekly bar as incomplete. Both messages name the week by its label.
  const Case cases[] = {
      {"last day a day before the label", week, short_week, "incomplete daily constituents for week ending 2024-01-12"},
      {"open differs from Monday's", other_open, days, "incomplete daily constituents for week ending 2024-01-12"},
      {"no days of the week", week, {days[0]}, "missing daily constituents for week ending 2024-01-12"},
      {"not a weekly bar", not_weekly, days, "expected one symbol's weekly bars"},
      {"days out of order", week, unordered, "expected one ordered daily series"},
  };
  for (const auto& c : cases) {
    const auto result = adjust_weekly_bars(std::vector{c.week}, c.days, factors);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(detail_of(result.error()), c.detail) << c.name;
  }
}

// Days are grouped by ISO week, so 2024-12-30 to 2025-01-03 form one bar although the year changes
// between them.
TEST(AggregateWeeklyBarsTest, IsoWeeksAndTheWeekInProgress) {
  // The first week's volumes add up to more than an int64_t holds, so the sum stays at the maximum
  // instead of wrapping. Its two unknown amounts are skipped, and 60 + 70 gives 130.
  const std::vector<RawBar> days = {
      daily_bar(kStock, "2024-12-30", 100, 110, 120, 90, 5, std::nullopt),
      daily_bar(kStock, "2024-12-31", 110, 105, 125, 100, 6, 60),
      daily_bar(kStock, "2025-01-02", 105, 130, 131, 104, std::numeric_limits<int64_t>::max(), 70),
      daily_bar(kStock, "2025-01-03", 130, 128, 140, 85, 1, std::nullopt),
      daily_bar(kStock, "2025-01-06", 128, 129, 130, 127, 2, 20),
      daily_bar(kStock, "2025-01-07", 129, 131, 132, 126, 3, 30),
  };
  // Wednesday of the second week: its weekly bar is not final, so only the first week is built.
  auto weeks = aggregate_weekly_bars(days, clock_at("2025-01-08 10:00:00", "2025-01-08"));
  ASSERT_EQ(weeks.size(), 1u);
  const RawBar expected_first{.symbol = kStock,
                              .period = Period::week,
                              .dt = dt("2025-01-03 15:00:00"),
                              .open_scaled = 100,
                              .close_scaled = 128,
                              .high_scaled = 140,
                              .low_scaled = 85,
                              .volume_shares = std::numeric_limits<int64_t>::max(),
                              .amount_cents = 130};
  EXPECT_EQ(weeks[0], expected_first);
  // After Friday's close both weeks are there, the second with its amounts summed.
  weeks = aggregate_weekly_bars(days, clock_at("2025-01-10 15:01:05", "2025-01-10"));
  ASSERT_EQ(weeks.size(), 2u);
  // The label is the last daily bar present, Tuesday the 7th, not the Friday on which the week
  // ends.
  EXPECT_EQ(weeks[1].dt, dt("2025-01-07 15:00:00"));
  EXPECT_EQ(weeks[1].amount_cents, 50);
  EXPECT_EQ(weeks[1].volume_shares, 5);
  EXPECT_TRUE(aggregate_weekly_bars({}, clock_at("2025-01-10 15:01:05", "2025-01-10")).empty());
}

// The baseline that passes each check of the closing-quote test: the range 990 to 1060 encloses
// open and last, the time is just after the close, and the previous close of 1001 equals the
// cached close of 2024-05-06. A case breaks one of these at a time, so keep the two in step.
Quote closing_quote() {
  Quote q;
  q.instrument = protocol::instrument_from_symbol(kStock, "x");
  q.exchange_at = dt("2024-05-07 15:00:03");
  q.open_scaled = 1000;
  q.last_scaled = 1050;
  q.high_scaled = 1060;
  q.low_scaled = 990;
  q.previous_close_scaled = 1001;
  q.volume_shares = 500;
  q.amount_cents = 5000;
  return q;
}

// The result has two layers: an outer error for a failed lookup and an inner optional that is
// empty when the quote gives no bar. An unsuitable quote is an ordinary outcome, so the loop
// asserts that the outer layer succeeds in each case.
TEST(DailyBarFromQuoteTest, OnlyConsistentClosingQuotes) {
  testing::MarketDb db;
  db.daily({daily_bar(kStock, "2024-05-06", 990, 1001, 1010, 980)});
  db.factors({factor(kStock, "2024-04-01", 1.0)});
  const MarketClock clock = clock_at("2024-05-07 15:02:00", "2024-05-07");

  struct Case {
    const char* name;
    void (*change)(Quote&);
    bool gives_bar;
  };
  const Case cases[] = {
      {"consistent", [](Quote&) {}, true},
      {"of another day", [](Quote& q) { q.exchange_at = dt("2024-05-06 15:00:03"); }, false},
      {"suspended", [](Quote& q) { q.suspended = true; }, false},
      {"low above the open", [](Quote& q) { q.low_scaled = 1001; }, false},
      {"high below the last", [](Quote& q) { q.high_scaled = 1040; }, false},
      {"negative amount", [](Quote& q) { q.amount_cents = -1; }, false},
      {"ex-right day: previous close differs", [](Quote& q) { q.previous_close_scaled = 950; }, false},
      {"no security factors", [](Quote& q) { q.instrument = protocol::instrument_from_symbol(sym("600004.SH"), "y"); }, false},
  };
  for (const auto& c : cases) {
    // Starts from a fresh quote, so that one case's change does not carry over into the next.
    Quote q = closing_quote();
    c.change(q);
    const auto bar = daily_bar_from_quote(db.conn(), q, clock, day("2024-05-06"));
    ASSERT_TRUE(bar) << c.name << ": " << bar.error().message();
    EXPECT_EQ(bar->has_value(), c.gives_bar) << c.name;
  }
  const auto bar = daily_bar_from_quote(db.conn(), closing_quote(), clock, day("2024-05-06"));
  ASSERT_TRUE(bar && *bar);
  // The bar carries the daily label, not the quote's own time of 15:00:03.
  EXPECT_EQ(**bar, daily_bar(kStock, "2024-05-07", 1000, 1050, 1060, 990, 500, 5000));
  // The cache must hold exactly the previous trading day.
  EXPECT_FALSE(*daily_bar_from_quote(db.conn(), closing_quote(), clock, std::nullopt));
  EXPECT_FALSE(*daily_bar_from_quote(db.conn(), closing_quote(), clock, day("2024-05-03")));
}

// A quote at 10:12:00 falls into the five-minute bar labelled by its end, 10:15:00. Without a
// quote there is no forming bar.
TEST(FormingBarForTest, LiveQuoteAndAccumulator) {
  const MarketClock clock = clock_at("2024-05-06 10:12:03", "2024-05-06");
  Quote q = closing_quote();
  q.exchange_at = dt("2024-05-06 10:12:00");
  LiveQuotes quotes{{kStock, q}};
  MinuteAccumulators accumulators;
  EXPECT_FALSE(forming_bar_for({}, accumulators, clock, kStock, Period::min5));

  auto bar = forming_bar_for(quotes, accumulators, clock, kStock, Period::min5);
  ASSERT_TRUE(bar);
  // With nothing accumulated the last price fills all four prices and the volume is 0. The quote's
  // high, low and volume belong to the whole day and must not leak into a five-minute bar.
  EXPECT_EQ(*bar, bar_at(kStock, Period::min5, "2024-05-06 10:15:00", 1050, 1050, 1050, 1050, 0));

  accumulators[{kStock, Period::min5}] = bar_at(kStock, Period::min5, "2024-05-06 10:15:00", 1040, 1045, 1070, 1030, 80, 800);
  bar = forming_bar_for(quotes, accumulators, clock, kStock, Period::min5);
  ASSERT_TRUE(bar);
  // The accumulator supplies open, range, volume and amount, and the quote replaces the close:
  // 1045 becomes 1050. The low stays at 1030, not the day's 990.
  EXPECT_EQ(*bar, bar_at(kStock, Period::min5, "2024-05-06 10:15:00", 1040, 1050, 1070, 1030, 80, 800));
}

}  // namespace
}  // namespace strovant::market
