/*
 * Checks the valuation of current holdings and the monthly profit calendar against small ledgers
 * whose figures can be worked out by hand. Each fixture adds fills to the account database and
 * closes, dividends or trading days to the market database, then calls the code through a helper.
 * The helpers also check that neither connection is left inside a transaction. Prices are in
 * hundredths, so shares times scaled price gives cents.
 */
#include "store/account.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/monitor_plans.hpp"

namespace strovant::store {
namespace {

using protocol::StopBasis;
using testing::at;
using testing::day;
using testing::exec;
using testing::sym;

protocol::Quote quote(std::string_view symbol, std::string_view exchange_at, int64_t last, int64_t previous_close) {
  protocol::Quote q;
  q.instrument = protocol::instrument_from_symbol(sym(symbol), "name");
  q.exchange_at = at(exchange_at);
  q.last_scaled = last;
  q.previous_close_scaled = previous_close;
  return q;
}

class HoldingDetailsTest : public testing::LedgerDbTest {
 protected:
  // ASSERT_TRUE returns from this helper only; the calling test goes on after a failure.
  void plan(std::string_view symbol, int64_t stop) {
    ASSERT_TRUE(upsert_monitor_plan(
        app(), protocol::MonitorPlan{sym(symbol), protocol::Period::day, stop, StopBasis::manual, {}}));
  }

  // ASSERT macros need a void function, so this helper uses EXPECT and returns a default valuation
  // when the call fails. The test then continues with wrong figures instead of reading a missing
  // value.
  HoldingsValuation value(std::string_view on, const std::vector<protocol::Quote>& quotes = {}) {
    auto valued = holding_details(app(), market(), day(on), quotes);
    EXPECT_TRUE(valued) << valued.error().message();
    EXPECT_FALSE(app().in_transaction());
    EXPECT_FALSE(market().in_transaction());
    return valued.value_or(HoldingsValuation{});
  }
};

// The quote is for a security that is not held, so it must not create a row. The second check pins
// down that a default valuation counts as complete.
TEST_F(HoldingDetailsTest, NoFillsIsAnEmptyCompleteAccount) {
  const auto valued = value("2024-03-05", {quote("600000.SH", "2024-03-05T10:00:00", 1000, 990)});
  EXPECT_EQ(valued, HoldingsValuation{});
  EXPECT_TRUE(valued.valuation_complete);
}

TEST_F(HoldingDetailsTest, AWholeAccountValuedWithWeightsAndDayFigures) {
  // Held since the 1st, with a plan; its own close of the day beats the live price.
  add_fill("600000.SH", "2024-03-01", Side::buy, 1000, 1000);
  closes("600000.SH", {{"2024-03-01", 1000}, {"2024-03-04", 1010}, {"2024-03-05", 1020}});
  plan("600000.SH", 950);
  // Bought today, valued at the later of two quotes of the day; a quote of another day is ignored.
  add_fill("000002.SZ", "2024-03-05", Side::buy, 200, 2000);
  // Sold out today: counts in the day's figures, has no row.
  add_fill("300750.SZ", "2024-03-01", Side::buy, 100, 5000);
  add_fill("300750.SZ", "2024-03-05", Side::sell, 100, 5100);
  closes("300750.SZ", {{"2024-03-04", 5050}});
  // Bought and sold before: only its realised result.
  add_fill("601988.SH", "2024-03-01", Side::buy, 100, 300);
  add_fill("601988.SH", "2024-03-04", Side::sell, 100, 310);

  // For 600000.SH the live 999 must lose to the cached close of 1020. For 000002.SZ two quotes
  // share the time 14:00, and the one listed first, 2100, is expected over 2222.
  const auto valued = value("2024-03-05", {
                                              quote("600000.SH", "2024-03-05T14:00:00", 999, 1011),
                                              quote("000002.SZ", "2024-03-05T10:00:00", 2050, 1990),
                                              quote("000002.SZ", "2024-03-05T14:00:00", 2100, 1990),
                                              quote("000002.SZ", "2024-03-05T14:00:00", 2222, 1990),
                                              quote("000002.SZ", "2024-03-04T14:00:00", 9999, 1990),
                                          });
  // The weight is 1,020,000 of 1,440,000 cents, or 70.83%. The day's gain is 1000 x (1020 - 1010)
  // and the floating gain is 1000 x (1020 - 1000), which is 2% of the 1,000,000 paid.
  HoldingDetailRow a{.symbol = sym("600000.SH"),
                     .total_shares = 1000,
                     .avail_shares = 1000,
                     .average_buy_price_scaled = 1000,
                     .last_price_scaled = 1020,
                     .weight_bps = 7083,
                     .stop_price_scaled = 950,
                     .stop_basis = StopBasis::manual,
                     .stop_distance_bps = 686,  // 70 / 1020
                     .daily_pnl_cents = 10'000,
                     .floating_pnl_cents = 20'000,
                     .floating_pnl_bps = 200};
  // Shares bought today are held but not yet available to sell. Their day's gain starts from the
  // purchase price, 200 x (2100 - 2000) = 20,000; starting from the previous close of 1990 would
  // give 22,000. The weight of 29.167% rounds up to 2917.
  HoldingDetailRow b{.symbol = sym("000002.SZ"),
                     .total_shares = 200,
                     .avail_shares = 0,
                     .average_buy_price_scaled = 2000,
                     .last_price_scaled = 2100,
                     .weight_bps = 2917,
                     .daily_pnl_cents = 20'000,
                     .floating_pnl_cents = 20'000,
                     .floating_pnl_bps = 500};
  // The day base adds yesterday's value of the shares held then, 1000 x 1010 and 100 x 5050, to
  // today's purchase of 200 x 2000. The sold-out security adds 100 x (5100 - 5050) to the day and
  // 100 x (5100 - 5000) to the realised result; the one closed earlier adds 100 x (310 - 300) to
  // the realised result only. Rows are in symbol order, so `b` comes first.
  HoldingsValuation expected{.day_base_cents = 1'010'000 + 400'000 + 505'000,
                             .rows = {b, a},
                             .holding_count = 2,
                             .total_market_value_cents = 1'440'000,
                             .daily_pnl_cents = 10'000 + 20'000 + 5'000,
                             .floating_pnl_cents = 40'000,
                             .realized_pnl_cents = 10'000 + 1'000,
                             .valuation_complete = true};
  EXPECT_EQ(valued, expected);
  EXPECT_EQ(valued.rows.at(0), b);
  EXPECT_EQ(valued.rows.at(1), a);
}

// Five holdings, each with different marks. One gap is enough to make the valuation incomplete and
// to remove the weights from all rows, since a share of a partial total would mislead. The totals
// still add up whatever could be valued.
TEST_F(HoldingDetailsTest, AnUnmarkedSecurityLeavesTheValuationIncomplete) {
  add_fill("600000.SH", "2024-03-01", Side::buy, 1000, 1000);
  closes("600000.SH", {{"2024-03-04", 1010}, {"2024-03-05", 1020}});
  // Ex-right today: the quote's previous close is not yesterday's real close, and there is no cached one.
  add_fill("601398.SH", "2024-03-01", Side::buy, 100, 1000);
  dividend("601398.SH", "2024-03-05", "1");
  // Neither a close nor a quote.
  add_fill("600036.SH", "2024-03-01", Side::buy, 100, 3000);
  // Bought after its only close: the close no longer values it.
  add_fill("601318.SH", "2024-03-04", Side::buy, 100, 4000);
  closes("601318.SH", {{"2024-03-01", 3900}});
  // A cached close of 0 today: no stop distance, whatever the plan.
  add_fill("600028.SH", "2024-03-01", Side::buy, 100, 1000);
  closes("600028.SH", {{"2024-03-04", 1000}});
  exec(market(), "INSERT INTO daily_raw VALUES ('600028.SH', '1d', '2024-03-05', '2024-03-05T15:00:00', 1, 0, 1, 1, "
                 "100, 100)");
  plan("600028.SH", 900);

  const auto valued = value("2024-03-05", {quote("601398.SH", "2024-03-05T10:00:00", 1000, 990)});
  EXPECT_FALSE(valued.valuation_complete);
  // Must stop the test on failure, because the checks below index into the rows, which are in
  // symbol order.
  ASSERT_EQ(valued.rows.size(), 5u);
  for (const auto& row : valued.rows) EXPECT_EQ(row.weight_bps, std::nullopt) << protocol::symbol_to_string(row.symbol);

  // A price of 0 is a real mark, unlike a missing one: the floating loss is the full 100%, and the
  // day loses 100 x 1000 cents. The stop distance is measured relative to the last price, so it
  // has no value here.
  const auto& zero = valued.rows[1];  // 600028.SH
  EXPECT_EQ(zero.last_price_scaled, 0);
  EXPECT_EQ(zero.stop_price_scaled, 900);
  EXPECT_EQ(zero.stop_distance_bps, std::nullopt);
  EXPECT_EQ(zero.floating_pnl_bps, -10'000);
  EXPECT_EQ(zero.daily_pnl_cents, -100'000);

  // The average buy price comes from the fills alone, so it is present without any mark.
  const auto& none = valued.rows[2];  // 600036.SH
  EXPECT_EQ(none.symbol, sym("600036.SH"));
  EXPECT_EQ(none.last_price_scaled, std::nullopt);
  EXPECT_EQ(none.floating_pnl_cents, std::nullopt);
  EXPECT_EQ(none.floating_pnl_bps, std::nullopt);
  EXPECT_EQ(none.daily_pnl_cents, std::nullopt);
  EXPECT_EQ(none.average_buy_price_scaled, 3000);

  const auto& stale = valued.rows[3];  // 601318.SH
  EXPECT_EQ(stale.symbol, sym("601318.SH"));
  EXPECT_EQ(stale.last_price_scaled, std::nullopt);

  // The quote's previous close of 990 would suggest a day's gain of 100 x (1000 - 990) = 1,000
  // cents. On an ex-right day that comparison does not hold, so no daily figure is expected.
  const auto& ex_today = valued.rows[4];  // 601398.SH: marked today by the quote, not yesterday
  EXPECT_EQ(ex_today.last_price_scaled, 1000);
  EXPECT_EQ(ex_today.floating_pnl_cents, 0);
  EXPECT_EQ(ex_today.daily_pnl_cents, std::nullopt);

  // Today's value counts 600000.SH, the zero-priced 600028.SH and 601398.SH at 100 x 1000. The
  // day's figure and its base leave out 601398.SH, which lacks yesterday's mark. The dividend of 1
  // per ten shares pays 0.1 yuan on each of 100 shares, or 1,000 cents.
  EXPECT_EQ(valued.total_market_value_cents, 1'020'000 + 0 + 100'000);
  EXPECT_EQ(valued.daily_pnl_cents, 10'000 - 100'000);  // only the securities with both marks
  EXPECT_EQ(valued.day_base_cents, 1'010'000 + 100'000);
  EXPECT_EQ(valued.realized_pnl_cents, 1'000);  // the cash dividend of today
}

TEST_F(HoldingDetailsTest, StoredFillsThatNoLongerReplayFailTheCall) {
  // A sell without any earlier buy, written straight into the table, so replaying the fills
  // exceeds the shares held.
  exec(app(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
              "('600000.SH', '2024-03-01', 'sell', 100, 1000, '2024-03-01T10:00:00')");
  auto valued = holding_details(app(), market(), day("2024-03-05"), {});
  ASSERT_FALSE(valued);
  EXPECT_EQ(valued.error().kind(), StoreError::Kind::SellLimit);
  EXPECT_FALSE(app().in_transaction());
  EXPECT_FALSE(market().in_transaction());

  // The earliest date has no day before it to compare with. The bad fill is still stored, yet the
  // date error is the one expected.
  auto earliest = holding_details(app(), market(), base::Date::min(), {});
  ASSERT_FALSE(earliest);
  EXPECT_EQ(earliest.error().message(), "no date before " + base::Date::min().to_string());
}

class PnlMonthTest : public testing::LedgerDbTest {
 protected:
  // The base SetUp runs first, before market() is used. If the final ASSERT fails, GoogleTest
  // skips the test body, so no test runs on a partial calendar.
  void SetUp() override {
    LedgerDbTest::SetUp();
    // Every weekday from late February to June is a trading day except 8 March.
    std::vector<base::Date> days;
    for (base::Date d = day("2024-02-26"); d <= day("2024-06-30"); d = *d.succ()) {
      if (d.iso_weekday() <= 5 && d != day("2024-03-08")) days.push_back(d);
    }
    ASSERT_TRUE(insert_trade_dates(market(), days));
  }

  // The year is fixed at 2024. `settled` is the last day that may have figures; without it no day
  // has one.
  StoreResult<PnlMonth> month(uint32_t m, std::optional<std::string_view> settled) {
    std::optional<base::Date> until;
    if (settled) until = day(*settled);
    auto result = compute_daily_pnl_month(app(), market(), 2024, m, until);
    EXPECT_FALSE(app().in_transaction());
    EXPECT_FALSE(market().in_transaction());
    return result;
  }

  // Returns a reference into `m`, so the month must outlive it. The fallback is static so that the
  // reference stays valid after the failure is recorded.
  static const PnlDay& on(const PnlMonth& m, std::string_view date) {
    for (const auto& d : m.days) {
      if (d.date == day(date)) return d;
    }
    static const PnlDay missing;
    ADD_FAILURE() << date << " is not listed";
    return missing;
  }
};

TEST_F(PnlMonthTest, TheCalendarListsWeekdaysAndSettledTradingDaysOnly) {
  add_fill("600000.SH", "2024-03-04", Side::buy, 100, 1000);
  closes("600000.SH", {{"2024-03-04", 1000}});
  struct Case {
    std::optional<std::string_view> settled;
    size_t settled_days;  // days with a figure
  };
  // Settling on 5 March covers the 1st, 4th and 5th, hence 3 days. Settling in April covers the
  // whole of March: 21 weekdays less the 8th gives 20. A date before the month settles nothing in
  // it.
  const Case cases[] = {{std::nullopt, 0}, {"2024-02-20", 0}, {"2024-03-05", 3}, {"2024-04-10", 20}};
  for (const Case& c : cases) {
    auto m = month(3, c.settled);
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->days.size(), 21u);  // March 2024 has 21 weekdays; Saturdays and Sundays are not listed
    EXPECT_EQ(m->days.front().date, day("2024-03-01"));
    EXPECT_EQ(m->days.back().date, day("2024-03-29"));
    size_t with_figure = 0;
    for (const auto& d : m->days) {
      EXPECT_LE(d.date.iso_weekday(), 5u);
      EXPECT_EQ(d.is_trading_day, d.date != day("2024-03-08")) << d.date.to_string();
      if (d.pnl_cents) ++with_figure;
      if (!d.pnl_cents) {
        EXPECT_TRUE(d.attributions.empty());
      }
    }
    EXPECT_EQ(with_figure, c.settled_days) << c.settled.value_or("none");
    // The stock is bought and marked at 1000 throughout, so no day wins or loses. With no decided
    // day there is no win rate, which differs from a rate of 0.
    EXPECT_EQ(m->total_pnl_cents, 0);
    EXPECT_EQ(m->win_rate_bps, std::nullopt);
  }
  // A settled day of the month before the purchase has a zero figure and no attributions.
  auto m = month(3, "2024-03-05");
  EXPECT_EQ(on(*m, "2024-03-01").pnl_cents, 0);
  EXPECT_TRUE(on(*m, "2024-03-01").attributions.empty());
  // On the purchase day the security is listed even though its contribution is 0.
  EXPECT_EQ(on(*m, "2024-03-04").attributions, (std::vector<PnlAttribution>{{sym("600000.SH"), 0}}));
}

TEST_F(PnlMonthTest, AFillOffTheSettledTradingDaysFailsTheMonth) {
  struct Case {
    std::string_view fill_date;
    uint32_t month;
    std::optional<std::string_view> settled;
    bool fails;
  };
  const Case cases[] = {
      {"2024-03-09", 3, "2024-03-31", true},   // a Saturday
      {"2024-03-08", 3, "2024-03-31", true},   // a weekday the calendar does not list
      {"2024-03-09", 3, "2024-03-08", false},  // not reached yet
      {"2024-03-09", 4, "2024-04-30", false},  // an earlier month is not checked
      {"2024-03-09", 3, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The cases share one database, so the fill of the previous case has to go first.
    exec(app(), "DELETE FROM fills");
    add_fill("600000.SH", c.fill_date, Side::buy, 100, 1000);
    closes("600000.SH", {{"2024-03-11", 1000}});
    auto m = month(c.month, c.settled);
    if (c.fails) {
      ASSERT_FALSE(m) << c.fill_date;
      EXPECT_EQ(m.error(), StoreError(MissingTradingDay{sym("600000.SH"), day(c.fill_date)}));
      EXPECT_EQ(m.error().message(),
                "600000.SH: fill date " + std::string(c.fill_date) + " is missing from the trading calendar");
    } else {
      EXPECT_TRUE(m) << c.fill_date << ": " << m.error().message();
    }
  }
}

// 100 shares are held throughout, so a move of 10 in the price is 1,000 cents. Days without a
// close of their own carry the last one forward and count as flat.
TEST_F(PnlMonthTest, WinRatesCountDecidedDaysOnly) {
  add_fill("600000.SH", "2024-03-01", Side::buy, 100, 1000);
  closes("600000.SH", {{"2024-03-29", 1000},
                       // April: up, up, down, flat, up: 3 winning and 1 losing day
                       {"2024-04-01", 1010}, {"2024-04-02", 1020}, {"2024-04-03", 1010}, {"2024-04-05", 1030},
                       {"2024-04-30", 1000},
                       // May: up, down, down
                       {"2024-05-01", 1010}, {"2024-05-02", 1000}, {"2024-05-03", 990}, {"2024-05-31", 1000},
                       // June: up, down, up
                       {"2024-06-03", 1010}, {"2024-06-04", 1000}, {"2024-06-05", 1020}});
  struct Case {
    uint32_t month;
    std::string_view settled;
    uint32_t winning, losing;
    int64_t rate;
    int64_t total;
  };
  // April gains 1,000 + 1,000 - 1,000 + 2,000 = 3,000 cents with 3 of 4 decided days won. May wins
  // 1 of 3, rounded to 3333, and June 2 of 3, rounded to 6667. April and May settle one day before
  // their last close; that close stays out of their figures and is the starting mark for the next
  // month.
  const Case cases[] = {
      {4, "2024-04-29", 3, 1, 7500, 3'000},
      {5, "2024-05-30", 1, 2, 3333, -1'000},
      {6, "2024-06-28", 2, 1, 6667, 2'000},
  };
  for (const Case& c : cases) {
    auto m = month(c.month, c.settled);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->winning_days, c.winning) << c.month;
    EXPECT_EQ(m->losing_days, c.losing) << c.month;
    EXPECT_EQ(m->win_rate_bps, c.rate) << c.month;
    EXPECT_EQ(m->total_pnl_cents, c.total) << c.month;
  }
}

// A security's figure for a day is its cash flow plus the change in its value. Buying 200 at 500
// and closing at 510 gives 102,000 - 100,000 = 2,000 cents. The attributions are in symbol order,
// whichever was bought first.
TEST_F(PnlMonthTest, DaysAttributeCashFlowAndValueChangeToEachSecurity) {
  add_fill("600000.SH", "2024-03-01", Side::buy, 100, 1000);
  add_fill("600000.SH", "2024-03-11", Side::sell, 100, 1050);
  closes("600000.SH", {{"2024-02-29", 990}, {"2024-03-01", 1000}, {"2024-03-04", 1010}, {"2024-03-11", 1040}});
  add_fill("000002.SZ", "2024-03-04", Side::buy, 200, 500);
  closes("000002.SZ", {{"2024-03-04", 510}, {"2024-03-11", 520}});
  dividend("000002.SZ", "2024-03-11", "2");  // 200 shares, 0.2 yuan each: 4,000 cents

  auto m = month(3, "2024-03-12");
  ASSERT_TRUE(m) << m.error().message();
  using A = std::vector<PnlAttribution>;
  EXPECT_EQ(on(*m, "2024-03-01").attributions, (A{{sym("600000.SH"), 100'000 - 100'000}}));
  EXPECT_EQ(on(*m, "2024-03-04").attributions,
            (A{{sym("000002.SZ"), 102'000 - 100'000}, {sym("600000.SH"), 1'000}}));
  EXPECT_EQ(on(*m, "2024-03-05").attributions, (A{{sym("000002.SZ"), 0}, {sym("600000.SH"), 0}}));
  // The 8th is no trading day, so the 11th takes everything since the 7th; the sell of the 11th is the last
  // day the first security is listed.
  EXPECT_EQ(on(*m, "2024-03-08").pnl_cents, std::nullopt);
  // The sold shares bring in 105,000 against their last value of 101,000, so the close of 1040 on
  // the day of sale plays no part. The other security adds its 4,000 dividend to 200 x (520 -
  // 510).
  EXPECT_EQ(on(*m, "2024-03-11").attributions,
            (A{{sym("000002.SZ"), 4'000 + 2'000}, {sym("600000.SH"), 105'000 - 101'000}}));
  EXPECT_EQ(on(*m, "2024-03-11").pnl_cents, 10'000);
  EXPECT_EQ(on(*m, "2024-03-12").attributions, (A{{sym("000002.SZ"), 0}}));
  EXPECT_EQ(m->total_pnl_cents, 0 + 3'000 + 10'000);
  // Only the 4th and the 11th moved; days with a figure of 0 are neither won nor lost.
  EXPECT_EQ(m->winning_days, 2u);
  EXPECT_EQ(m->losing_days, 0u);
}

TEST_F(PnlMonthTest, AHeldSecurityWithoutAUsableCloseFailsTheMonth) {
  add_fill("600000.SH", "2024-03-04", Side::buy, 100, 1000);  // never any close
  auto m = month(3, "2024-03-05");
  ASSERT_FALSE(m);
  // The error names 4 March, the first day held without a mark, not the settled date of the 5th.
  EXPECT_EQ(m.error(), StoreError(MissingMark{sym("600000.SH"), day("2024-03-04")}));
}

TEST_F(PnlMonthTest, MonthsOutsideTheCalendarAreRefusedAsReceived) {
  struct Case {
    int32_t year;
    uint32_t month;
    std::string_view message;
  };
  // The month is unsigned, so its largest value must be printed in full and not as -1. The last
  // three rows have valid months, but years too far out to be accepted.
  const Case cases[] = {
      {2024, 0, "invalid month: 2024-0"},
      {2024, 13, "invalid month: 2024-13"},
      {2024, 4'294'967'295u, "invalid month: 2024-4294967295"},
      {262143, 1, "invalid month: 262143-1"},
      {-262144, 12, "invalid month: -262144-12"},
      {2'147'483'647, 5, "invalid month: 2147483647-5"},
  };
  for (const Case& c : cases) {
    auto m = compute_daily_pnl_month(app(), market(), c.year, c.month, std::nullopt);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().message(), c.message);
  }
  // February 2024 is a leap month whose 29th is a Thursday, so the list must run to that day. No
  // settled date is needed to list days.
  auto february = compute_daily_pnl_month(app(), market(), 2024, 2, std::nullopt);
  ASSERT_TRUE(february);
  EXPECT_EQ(february->days.back().date, day("2024-02-29"));
}

}  // namespace
}  // namespace strovant::store
