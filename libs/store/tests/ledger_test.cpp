/*
 * Checks the ledger's arithmetic and rules in memory, without a database. The helpers build fills
 * and ex-right rows; a PositionLedger takes them together with the closes, and apply_fill,
 * apply_dividend or advance_position_to then change it step by step, while replay_position runs a
 * whole list up to a date. Amounts are whole cents, and prices are integers at scale 100 for
 * stocks and 1000 for funds. The ledger carries shares, cost, realised result and the shares
 * bought today from one call to the next, so the order of the calls matters.
 */
#include "store/ledger.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace strovant::store {
namespace {

using protocol::Symbol;

// The parse result is dereferenced without a check, so the text must be a valid symbol; day below
// needs a valid date in the same way.
Symbol sym(std::string_view text) {
  return *protocol::parse_symbol(text);
}
base::Date day(std::string_view text) {
  return *base::Date::parse(text);
}

// The id is also passed as the part of the time below the second, so fills of one date get
// distinct creation times that rise with the id.
FillRecord fill(int64_t id, std::string_view symbol, std::string_view date, Side side, int64_t shares,
                int64_t price) {
  return FillRecord{id,     sym(symbol), day(date), side, shares,
                    price, *base::DateTime::from_hms(day(date), 10, 0, 0, id)};
}

// The cash is text and the bonus a real number because dividend_terms reads them in different
// ways. Both are per 10 shares: "3.5" on 1000 shares pays 350 yuan.
DividendRow dividend(std::string_view symbol, std::string_view ex, std::string cash, double bonus) {
  return DividendRow{sym(symbol), day(ex), std::move(cash), bonus, "10派"};
}

std::string message_of(const StoreError& e) {
  return e.message();
}

TEST(DivRoundHalfAway, RoundsHalfAwayFromZeroAndNeverDividesByZero) {
  struct Case {
    i128 n, d;
    std::optional<i128> q;
  };
  // All 128 bits set, shifted right by one, gives 2^127 - 1, the largest i128; -max - 1 is then
  // the smallest.
  const i128 max = static_cast<i128>(~static_cast<unsigned __int128>(0) >> 1);
  // Halves move away from zero on both sides: 15 / 10 gives 2 and -15 / 10 gives -2. A zero
  // divisor yields an empty result, and so does the smallest value divided by -1, whose quotient
  // 2^127 does not fit. max / max would overflow if half the divisor were added to the dividend
  // before dividing.
  const Case cases[] = {
      {5, 10, 1},   {-5, 10, -1},  {4, 10, 0},     {-4, 10, 0},      {15, 10, 2},       {-15, 10, -2},
      {2, 3, 1},    {1, 3, 0},     {-2, 3, -1},    {7, 1, 7},        {-7, 1, -7},       {1235, 10, 124},
      {0, 7, 0},    {5, 0, {}},    {0, 0, {}},     {max, max, 1},    {-max - 1, -1, {}},
  };
  for (const Case& c : cases) {
    // The casts serve the failure message alone and drop the high bits, so max is printed there as
    // -1 and the smallest value as 0.
    EXPECT_EQ(div_round_half_away(c.n, c.d), c.q)
        << static_cast<int64_t>(c.n) << " / " << static_cast<int64_t>(c.d);
  }
}

TEST(ValidateFill, LotRulesPerBoardAndTheTradableCheck) {
  struct Case {
    std::string_view symbol;
    Side side;
    int64_t shares;
    int64_t price;
    std::string_view error;  // empty: accepted
  };
  // The general check on security, price and shares applies to both sides, while the lot rules
  // apply to buys. Most symbols here need 100 shares in steps of 100; 688981.SH needs 200 and then
  // moves by single shares, so 201 passes and 199 does not. 588000.SH is an ETF and keeps the step
  // of 100 in spite of its code. Sells of 1 or 7 shares pass, as odd remainders must stay
  // sellable. 000001.SH is an index and is refused even for a sell of 100.
  const Case cases[] = {
      {"600000.SH", Side::buy, 100, 1000, ""},
      {"600000.SH", Side::buy, 300, 1000, ""},
      {"600000.SH", Side::buy, 150, 1000, "600000.SH: buy requires at least 100 shares in steps of 100, got 150"},
      {"000002.SZ", Side::buy, 50, 1000, "000002.SZ: buy requires at least 100 shares in steps of 100, got 50"},
      {"300750.SZ", Side::buy, 250, 1000, "300750.SZ: buy requires at least 100 shares in steps of 100, got 250"},
      {"688981.SH", Side::buy, 200, 1000, ""},
      {"688981.SH", Side::buy, 201, 1000, ""},
      {"688981.SH", Side::buy, 350, 1000, ""},
      {"688981.SH", Side::buy, 199, 1000, "688981.SH: buy requires at least 200 shares in steps of 1, got 199"},
      {"510300.SH", Side::buy, 100, 3456, ""},
      {"588000.SH", Side::buy, 150, 3456, "588000.SH: buy requires at least 100 shares in steps of 100, got 150"},
      {"600000.SH", Side::sell, 1, 1000, ""},
      {"688981.SH", Side::sell, 7, 1000, ""},
      {"000001.SH", Side::sell, 100, 1000,
       "000001.SH: a fill requires a stock or ETF, a positive price and positive shares"},
      {"600000.SH", Side::buy, 100, 0,
       "600000.SH: a fill requires a stock or ETF, a positive price and positive shares"},
      {"600000.SH", Side::sell, 0, 1000,
       "600000.SH: a fill requires a stock or ETF, a positive price and positive shares"},
      {"600000.SH", Side::sell, -100, 1000,
       "600000.SH: a fill requires a stock or ETF, a positive price and positive shares"},
  };
  for (const Case& c : cases) {
    // The id and the date are fixed because no case here depends on them.
    FillRecord f = fill(1, c.symbol, "2024-01-02", c.side, c.shares, c.price);
    auto result = validate_fill(f);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.symbol << " " << c.shares << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.symbol << " " << c.shares;
      EXPECT_EQ(result.error().kind(), StoreError::Kind::InvalidInput);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST(ParseDecimalRatio, ReadsTheFewestDecimalsButAtLeastOne) {
  struct Case {
    std::string_view text;
    int64_t units;
    uint64_t divisor;
  };
  // The value is units / divisor, with trailing zeros dropped but one decimal kept: "3.50" becomes
  // 35/10, "3" becomes 30/10 and "1.25" becomes 125/100. Surrounding blanks are trimmed, the
  // ideographic space U+3000 included. The last case needs the divisor 10^19, which fits into
  // uint64_t but not into int64_t.
  const Case cases[] = {
      {"3", 30, 10},         {"3.0", 30, 10},     {"3.000", 30, 10}, {"3.50", 35, 10},
      {"0.123", 123, 1000},  {"0.50", 5, 10},     {"1.25", 125, 100}, {"0", 0, 10},
      {" 2.5\u3000", 25, 10}, {"3.", 30, 10},
      {"0.0000000000000000001", 1, 10'000'000'000'000'000'000u},
  };
  for (const Case& c : cases) {
    auto ratio = parse_decimal_ratio(c.text);
    ASSERT_TRUE(ratio) << c.text << ": " << ratio.error().message();
    EXPECT_EQ(*ratio, (DecimalRatio{c.units, c.divisor})) << c.text;
  }

  struct Refusal {
    std::string_view text;
    StoreError::Kind kind;
    std::string_view message;
  };
  // The kind separates two failures. Text that is a decimal but negative, or with one decimal too
  // many for the divisor, is InvalidInput; text that is no plain decimal, such as an exponent form
  // or an empty string, is Protocol. The message quotes the trimmed text.
  const Refusal refusals[] = {
      {"-1", StoreError::Kind::InvalidInput, "invalid dividend rate: -1"},
      {"-0.5", StoreError::Kind::InvalidInput, "invalid dividend rate: -0.5"},
      {"0.00000000000000000001", StoreError::Kind::InvalidInput, "invalid dividend rate: 0.00000000000000000001"},
      {"abc", StoreError::Kind::Protocol, "invalid decimal price or amount: abc"},
      {" 1e3 ", StoreError::Kind::Protocol, "invalid decimal price or amount: 1e3"},
      {"", StoreError::Kind::Protocol, "invalid decimal price or amount: "},
  };
  for (const Refusal& r : refusals) {
    auto ratio = parse_decimal_ratio(r.text);
    ASSERT_FALSE(ratio) << r.text;
    EXPECT_EQ(ratio.error().kind(), r.kind) << r.text;
    EXPECT_EQ(message_of(ratio.error()), r.message);
  }
}

TEST(ApplyFill, AmountsAreRoundedPerSecurityKind) {
  struct Case {
    std::string_view symbol;
    int64_t shares;
    int64_t price;
    int64_t amount;
  };
  const Case cases[] = {
      {"600000.SH", 100, 1234, 123'400},   // stock: price at scale 100 times shares
      {"510300.SH", 1000, 3456, 345'600},  // fund: scale 1000, divided by 10
      {"510300.SH", 100, 1235, 12'350},
  };
  for (const Case& c : cases) {
    std::vector<FillRecord> none;
    // The ledger gets no fills of its own, so the fill handed to apply_fill is the first event it
    // sees and opens the position.
    PositionLedger ledger(sym(c.symbol), none, {});
    auto effect = apply_fill(ledger, fill(1, c.symbol, "2024-01-02", Side::buy, c.shares, c.price));
    ASSERT_TRUE(effect) << effect.error().message();
    // A buy reports its amount but no realised result. Fund case: 100 × 1235 / 10 = 12,350 cents.
    EXPECT_EQ(*effect, (FillEffect{std::nullopt, c.amount})) << c.symbol;
    EXPECT_EQ(ledger.cost_cents, c.amount);
    EXPECT_EQ(ledger.shares, c.shares);
    EXPECT_EQ(ledger.bought_today, c.shares);
    // The buy that takes the position up from zero gives its id to the holding.
    EXPECT_EQ(ledger.opening_fill_id, 1);
  }
}

TEST(ApplyFill, FundSellOfOneShareRoundsHalfAwayFromZero) {
  const std::vector<FillRecord> fills = {fill(1, "510300.SH", "2024-01-02", Side::buy, 1000, 3456),
                                         fill(2, "510300.SH", "2024-01-03", Side::sell, 1, 1235)};
  PositionLedger ledger(sym("510300.SH"), fills, {});
  // Applies the buy and stops before the sell of the 3rd. The callbacks are empty because the test
  // reads the ledger itself.
  ASSERT_TRUE(apply_events_through(ledger, day("2024-01-02"), [](int64_t) {},
                                   [](const FillRecord&, const FillEffect&) {}));
  // apply_fill is called directly below, so the change of day has to be made by hand. With
  // bought_today still at 1000, none of the shares would be available and the sell would be
  // refused.
  ledger.current_day = day("2024-01-03");
  ledger.bought_today = 0;
  auto effect = apply_fill(ledger, fills[1]);
  ASSERT_TRUE(effect) << effect.error().message();
  EXPECT_EQ(effect->amount_cents, 124);  // 123.5 cents
  // 345,600 * 999 / 1000 = 345,254.4 stays 345,254; 346 cents of cost leave with the share.
  EXPECT_EQ(ledger.cost_cents, 345'254);
  EXPECT_EQ(effect->realized_cents, 124 - 346);
}

TEST(ApplyFill, PartialSellsReleaseCostInProportionAndTheLastSellReleasesTheRest) {
  std::vector<FillRecord> none;
  PositionLedger ledger(sym("600000.SH"), none, {});
  // Sets up a holding directly. bought_today stays at zero, so all 300 shares can be sold.
  ledger.shares = 300;
  ledger.cost_cents = 100'000;
  ledger.opening_fill_id = 9;

  auto first = apply_fill(ledger, fill(10, "600000.SH", "2024-01-03", Side::sell, 100, 1200));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->amount_cents, 120'000);
  // The cost that stays is what gets rounded: 100,000 × 200 / 300 = 66,666.67 becomes 66,667. The
  // sell then releases the difference, 33,333, so the two parts add up to the old cost.
  EXPECT_EQ(ledger.cost_cents, 66'667);
  EXPECT_EQ(first->realized_cents, 120'000 - 33'333);
  EXPECT_EQ(ledger.shares, 200);
  EXPECT_EQ(ledger.opening_fill_id, 9);

  auto second = apply_fill(ledger, fill(11, "600000.SH", "2024-01-03", Side::sell, 200, 1200));
  ASSERT_TRUE(second) << second.error().message();
  // The sell that empties the position takes all the cost that is left, 66,667, so no cent remains
  // behind from rounding.
  EXPECT_EQ(second->realized_cents, 240'000 - 66'667);
  EXPECT_EQ(ledger.cost_cents, 0);
  EXPECT_EQ(ledger.shares, 0);
  // The opening id survived the partial sell and is cleared once no shares are left, so the next
  // buy can open a new holding.
  EXPECT_EQ(ledger.opening_fill_id, std::nullopt);
  // Equals the proceeds of 120,000 + 240,000 minus the cost of 100,000, which is 260,000.
  EXPECT_EQ(ledger.realized_cents, 86'667 + 173'333);
}

TEST(ApplyFill, SameDaySellIsRefusedUnderTPlusOneAndAllowedTheNextDay) {
  const FillRecord buy = fill(1, "600000.SH", "2024-01-02", Side::buy, 100, 1000);
  // The two runs differ in nothing but the date of the sell. Both replay through the 5th, so the
  // sell is reached either way.
  for (std::string_view sell_date : {"2024-01-02", "2024-01-03"}) {
    const std::vector<FillRecord> fills = {buy, fill(2, "600000.SH", sell_date, Side::sell, 100, 1100)};
    auto position = replay_position(fills, {}, day("2024-01-05"));
    if (sell_date == std::string_view("2024-01-02")) {
      ASSERT_FALSE(position);
      // All 100 shares were bought that day, so 0 are available even though 100 are held.
      EXPECT_EQ(position.error(), StoreError(SellLimit{sym("600000.SH"), day("2024-01-02"), 100, 0}));
      EXPECT_EQ(position.error().message(), "600000.SH 2024-01-02: T+1 sell of 100 shares exceeds 0 available");
    } else {
      ASSERT_TRUE(position) << position.error().message();
      EXPECT_EQ(position->shares, 0);
      EXPECT_EQ(position->realized_cents, 10'000);
    }
  }
}

TEST(ApplyFill, RefusalsLeaveTheLedgerAndOverflowIsAnError) {
  std::vector<FillRecord> none;
  PositionLedger ledger(sym("600000.SH"), none, {});
  ledger.shares = 300;
  ledger.bought_today = 100;
  ledger.cost_cents = 30'000;
  // Copies just the Position part of the ledger, the state that a refused fill must not touch. The
  // comparisons below cast the ledger to the same base.
  const Position before = ledger;

  // 300 held minus 100 bought today leaves 200 available, so 201 is the smallest sell that must
  // fail.
  auto too_many = apply_fill(ledger, fill(5, "600000.SH", "2024-01-02", Side::sell, 201, 1000));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), StoreError(SellLimit{sym("600000.SH"), day("2024-01-02"), 201, 200}));
  EXPECT_EQ(static_cast<const Position&>(ledger), before);

  auto odd_lot = apply_fill(ledger, fill(6, "600000.SH", "2024-01-02", Side::buy, 150, 1000));
  ASSERT_FALSE(odd_lot);
  EXPECT_EQ(odd_lot.error().kind(), StoreError::Kind::InvalidInput);
  EXPECT_EQ(static_cast<const Position&>(ledger), before);

  const int64_t max = std::numeric_limits<int64_t>::max();
  // 100 shares are a valid lot and the price is positive, so validation passes and the error comes
  // from the amount: 100 times the largest int64_t does not fit.
  auto huge = apply_fill(ledger, fill(7, "600000.SH", "2024-01-02", Side::buy, 100, max));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), StoreError::overflow());
  EXPECT_EQ(huge.error().message(), "amount or quantity exceeds the supported integer range");
}

TEST(DividendTerms, BonusRealsAreCheckedAndReadAtTwelveDecimals) {
  struct Case {
    double bonus;
    std::optional<DecimalRatio> ratio;
    std::string_view error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A bonus has no exact text form, so it is read at twelve decimals and then reduced like the
  // cash: 0.3 gives 3/10, and a third gives 333,333,333,333 / 10^12. Negative zero counts as zero
  // and passes. Negative, NaN and infinite values are refused, and the messages write numbers
  // without an exponent, however large or small they are.
  const Case cases[] = {
      {0.3, DecimalRatio{3, 10}, ""},
      {2.5, DecimalRatio{25, 10}, ""},
      {0.0, DecimalRatio{0, 10}, ""},
      {-0.0, DecimalRatio{0, 10}, ""},
      {1.0 / 3.0, DecimalRatio{333'333'333'333, 1'000'000'000'000}, ""},
      {-1.5, {}, "invalid bonus shares: -1.5"},
      {std::nan(""), {}, "invalid bonus shares: NaN"},
      {inf, {}, "invalid bonus shares: inf"},
      {-inf, {}, "invalid bonus shares: -inf"},
      {-1e21, {}, "invalid bonus shares: -1000000000000000000000"},
      {-1e-7, {}, "invalid bonus shares: -0.0000001"},
  };
  for (const Case& c : cases) {
    auto terms = dividend_terms(dividend("600000.SH", "2024-06-03", "3.5", c.bonus));
    if (c.ratio) {
      // Must be fatal, because the lines after it read through terms.
      ASSERT_TRUE(terms) << c.bonus << ": " << terms.error().message();
      EXPECT_EQ(terms->bonus, *c.ratio) << c.bonus;
      EXPECT_EQ(terms->cash, (DecimalRatio{35, 10}));
    } else {
      ASSERT_FALSE(terms) << c.bonus;
      EXPECT_EQ(terms.error().message(), c.error);
    }
  }
  // The cash text's own refusal passes through.
  auto bad_cash = dividend_terms(dividend("600000.SH", "2024-06-03", "3,5", 0));
  ASSERT_FALSE(bad_cash);
  EXPECT_EQ(bad_cash.error().message(), "invalid decimal price or amount: 3,5");
}

TEST(ApplyDividend, CashIsRealisedAndBonusSharesAddWithoutCost) {
  struct Case {
    int64_t shares;
    std::string cash;
    double bonus;
    int64_t paid;
    int64_t shares_after;
  };
  // Cash in cents is shares × rate / 10 × 100: 1000 shares at 0.123 give 1,230, and 7 shares at
  // 0.05 give 3.5, rounded to 4. Bonus shares are shares × rate / 10 in whole shares: 333 at 2.5
  // give 83.25, so 83 are added and 416 are held.
  const Case cases[] = {
      {1000, "3.5", 0, 35'000, 1000},  {1000, "0.123", 0, 1'230, 1000}, {1000, "3", 0, 30'000, 1000},
      {333, "0", 2.5, 0, 416},         {1000, "0", 3, 0, 1300},         {100, "0.05", 0, 50, 100},
      {3, "0.005", 0, 0, 3},  // 0.15 cents
      {7, "0.05", 0, 4, 7},   // 3.5 cents: half away from zero
  };
  for (const Case& c : cases) {
    std::vector<FillRecord> none;
    PositionLedger ledger(sym("600000.SH"), none, {});
    ledger.shares = c.shares;
    // An odd figure that no case produces by itself, so any change of the cost by a dividend would
    // show.
    ledger.cost_cents = 55'555;
    ledger.bought_today = 100;
    auto paid = apply_dividend(ledger, dividend("600000.SH", "2024-06-03", c.cash, c.bonus));
    ASSERT_TRUE(paid) << paid.error().message();
    EXPECT_EQ(*paid, c.paid) << c.cash << " on " << c.shares;
    EXPECT_EQ(ledger.realized_cents, c.paid);
    EXPECT_EQ(ledger.shares, c.shares_after) << c.bonus << " on " << c.shares;
    EXPECT_EQ(ledger.cost_cents, 55'555);
    // Bonus shares do not count as bought today, so they are not locked by the T+1 rule, which
    // withholds just that number.
    EXPECT_EQ(ledger.bought_today, 100);
  }
}

TEST(ApplyDividend, AFlatPositionReadsNoTerms) {
  std::vector<FillRecord> none;
  PositionLedger ledger(sym("600000.SH"), none, {});
  // dividend_terms would refuse either value, so success shows that a ledger without shares
  // returns 0 before the terms are read.
  auto paid = apply_dividend(ledger, dividend("600000.SH", "2024-06-03", "not a number", std::nan("")));
  ASSERT_TRUE(paid) << paid.error().message();
  EXPECT_EQ(*paid, 0);
}

TEST(ReplayPosition, ExRightRowsActBeforeTheFillsOfTheirDate) {
  const std::vector<FillRecord> fills = {
      fill(1, "600000.SH", "2024-06-03", Side::buy, 1000, 1000),
      fill(2, "600000.SH", "2024-06-04", Side::buy, 500, 1000),
      fill(3, "600000.SH", "2024-06-10", Side::buy, 100, 1000),
  };
  const std::vector<DividendRow> rows = {
      dividend("600000.SH", "2024-06-01", "9", 0),    // before the first buy: nothing
      dividend("600000.SH", "2024-06-04", "3.5", 0),  // same day as a buy: only the 1000 earlier shares
  };
  // The ex-right row of the 4th pays on the 1000 shares held before that day: 1000 × 3.5 / 10 =
  // 350 yuan, or 35,000 cents. Applied after the buy of 500, it would have paid 52,500.
  auto through_4th = replay_position(fills, rows, day("2024-06-04"));
  ASSERT_TRUE(through_4th) << through_4th.error().message();
  EXPECT_EQ(through_4th->shares, 1500);
  EXPECT_EQ(through_4th->realized_cents, 35'000);
  EXPECT_EQ(through_4th->bought_today, 500);
  EXPECT_EQ(through_4th->current_day, day("2024-06-04"));
  EXPECT_EQ(through_4th->opening_fill_id, 1);

  // Nothing happens between the 4th and the 7th, but the replay still moves current_day to the
  // date asked for and clears bought_today, so the 500 shares become sellable.
  auto later = replay_position(fills, rows, day("2024-06-07"));
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(later->shares, 1500);  // the fill of the 10th is ignored
  EXPECT_EQ(later->bought_today, 0);
  EXPECT_EQ(later->current_day, day("2024-06-07"));
  // 1000 × 1000 + 500 × 1000 cents: the cash received counts as realised and does not lower the
  // cost.
  EXPECT_EQ(later->cost_cents, 1'500'000);
}

TEST(AveragePrice, CostOverSharesAtThePriceScale) {
  // The result is at the scale of the security's price, so the fund's cents are multiplied by 10
  // first: 345,600 × 10 / 1000 = 3456. For the stock, 100,000 / 300 = 333.33 gives 333.
  EXPECT_EQ(average_price_scaled(345'600, 1000, sym("510300.SH")), 3456);
  EXPECT_EQ(average_price_scaled(100'000, 300, sym("600000.SH")), 333);
  EXPECT_EQ(average_price_scaled(100'050, 300, sym("600000.SH")), 334);  // 333.5
  // The cost comes in as i128 and may exceed int64_t; a price that does not fit is reported as an
  // error and is not cut down.
  EXPECT_EQ(average_price_scaled(static_cast<i128>(std::numeric_limits<int64_t>::max()) * 10, 1,
                                 sym("600000.SH")),
            std::unexpected(StoreError::overflow()));
}

// One stock bought on the 2nd; closes on the 2nd and the 4th only.
class AdvanceTest : public ::testing::Test {
 protected:
  // With 100 shares bought for 100,000 cents, the market value in the tests is simply the price
  // times 100.
  std::vector<FillRecord> fills_ = {fill(1, "600000.SH", "2024-01-02", Side::buy, 100, 1000)};
  // The 3rd has no close, which is what makes the choice between a live price and an older close
  // visible. Tests may append to both lists before they build a ledger.
  std::vector<DailyClose> closes_ = {{day("2024-01-02"), 1010}, {day("2024-01-04"), 1030}};
};

TEST_F(AdvanceTest, TheDaysOwnCloseBeatsALivePriceAndAPositiveLivePriceBeatsAnOlderClose) {
  struct Case {
    std::string_view day;
    std::optional<int64_t> live;
    std::optional<int64_t> mark;  // none: MissingMark
  };
  // On the 3rd the ledger already holds the close of the 4th, yet it must not look ahead: without
  // a usable live price the mark is 1010, not 1030. On the 5th the latest earlier close, 1030,
  // applies.
  const Case cases[] = {
      {"2024-01-04", 999, 1030},            // own close, live price ignored
      {"2024-01-03", 1020, 1020},           // no close that day: the live price
      {"2024-01-03", 0, 1010},              // a live 0 is ignored: the close of the 2nd still values it
      {"2024-01-03", -5, 1010},
      {"2024-01-03", std::nullopt, 1010},
      {"2024-01-05", std::nullopt, 1030},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because advancing changes the ledger and the cases are not in date
    // order.
    PositionLedger ledger(sym("600000.SH"), fills_, {}, closes_);
    auto mark = advance_position_to(ledger, day(c.day), c.live);
    ASSERT_TRUE(mark) << c.day << ": " << mark.error().message();
    EXPECT_TRUE(mark->marked);
    EXPECT_EQ(mark->mark_price_scaled, *c.mark) << c.day;
    EXPECT_EQ(mark->market_value_cents, *c.mark * 100);
    // Bought within the step: the day's result is today's value minus the purchase.
    EXPECT_EQ(mark->day_pnl_cents, *c.mark * 100 - 100'000);
    EXPECT_TRUE(mark->active);
  }
}

TEST_F(AdvanceTest, ACloseOlderThanTheLastFillOrExRightEventDoesNotValueThePosition) {
  // Bought on the 3rd, which has no close: the close of the 2nd predates the fill.
  const std::vector<FillRecord> late = {fill(1, "600000.SH", "2024-01-03", Side::buy, 100, 1000)};
  {
    // The close of 1010 is in the list but is older than the purchase, so it is not used as a
    // fallback, and the error names the day asked for.
    PositionLedger ledger(sym("600000.SH"), late, {}, closes_);
    auto mark = advance_position_to(ledger, day("2024-01-03"), std::nullopt);
    ASSERT_FALSE(mark);
    EXPECT_EQ(mark.error(), StoreError(MissingMark{sym("600000.SH"), day("2024-01-03")}));
    EXPECT_EQ(mark.error().message(), "600000.SH: missing a usable market price through 2024-01-03");
  }
  {  // An ex-right event after the close does the same, even without shares bought since.
    // A price from before an ex-right date still includes the payout, so it cannot value the
    // shares afterwards. The live price of 0 counts as none and does not help either.
    const std::vector<DividendRow> rows = {dividend("600000.SH", "2024-01-03", "1", 0)};
    PositionLedger ledger(sym("600000.SH"), fills_, rows, closes_);
    auto mark = advance_position_to(ledger, day("2024-01-03"), 0);
    ASSERT_FALSE(mark);
    EXPECT_EQ(mark.error().kind(), StoreError::Kind::MissingMark);
  }
  {  // No close at all and no live price.
    PositionLedger ledger(sym("600000.SH"), fills_, {}, {});
    auto mark = advance_position_to(ledger, day("2024-01-02"), std::nullopt);
    ASSERT_FALSE(mark);
    EXPECT_EQ(mark.error().kind(), StoreError::Kind::MissingMark);
  }
  {  // A flat position never fails to mark.
    // With no shares there is nothing to value, so missing prices are no error. marked stays
    // false, which tells this apart from a position that was valued.
    PositionLedger ledger(sym("600000.SH"), {}, {}, {});
    auto mark = advance_position_to(ledger, day("2024-01-02"), std::nullopt);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->marked);
    EXPECT_FALSE(mark->active);
    EXPECT_EQ(mark->market_value_cents, 0);
  }
}

TEST_F(AdvanceTest, DayByDayResultsAddCashFlowAndTheChangeInValue) {
  // The fixture's lists are completed before the ledger is built from them.
  fills_.push_back(fill(2, "600000.SH", "2024-01-04", Side::buy, 100, 1020));
  fills_.push_back(fill(3, "600000.SH", "2024-01-05", Side::sell, 200, 1040));
  const std::vector<DividendRow> rows = {dividend("600000.SH", "2024-01-04", "1", 0)};
  closes_.push_back({day("2024-01-05"), 1050});
  PositionLedger ledger(sym("600000.SH"), fills_, rows, closes_);

  struct Step {
    std::string_view day;
    int64_t value;
    int64_t pnl;
    int64_t buys;
    bool active;
  };
  // One ledger runs through all steps, so each result is measured against the value at the
  // previous step. The 3rd is skipped, and the 4th compares with the 101,000 of the 2nd: 1,000 -
  // 102,000 + 206,000 - 101,000 = 4,000. On the 5th the position ends flat but is still active,
  // because it was held and sold on that day; by the 8th it no longer is.
  const Step steps[] = {
      {"2024-01-01", 0, 0, 0, false},
      {"2024-01-02", 101'000, 101'000 - 100'000, 100'000, true},
      // 100 shares receive 10 cents each; 100 more bought at 1020; 200 valued at 1030.
      {"2024-01-04", 206'000, 1'000 - 102'000 + 206'000 - 101'000, 102'000, true},
      // All sold at 1040: cash 208,000 against yesterday's value.
      {"2024-01-05", 0, 208'000 - 206'000, 0, true},
      {"2024-01-08", 0, 0, 0, false},
  };
  for (const Step& s : steps) {
    auto mark = advance_position_to(ledger, day(s.day), std::nullopt);
    ASSERT_TRUE(mark) << s.day << ": " << mark.error().message();
    EXPECT_EQ(mark->market_value_cents, s.value) << s.day;
    EXPECT_EQ(mark->day_pnl_cents, s.pnl) << s.day;
    EXPECT_EQ(mark->day_buy_amount_cents, s.buys) << s.day;
    EXPECT_EQ(mark->active, s.active) << s.day;
  }
  // Cash of 1,000 plus proceeds of 208,000 minus the cost of 202,000 is 7,000, the same as the
  // daily results 1,000 + 4,000 + 2,000. Once the position is flat, the two ways of counting have
  // to agree.
  EXPECT_EQ(ledger.realized_cents, 1'000 + 208'000 - 202'000);
  // Advancing to the 8th does not move this date; it stays with the last fill, and older closes
  // are not used to value shares.
  EXPECT_EQ(ledger.last_fill_date, day("2024-01-05"));
}

TEST(PreviousCalendarDay, CrossesYearEndsAndStopsAtTheEarliestDate) {
  EXPECT_EQ(previous_calendar_day(day("2024-01-01")), day("2023-12-31"));
  // 2024 is a leap year, so the day before 1 March is the 29th.
  EXPECT_EQ(previous_calendar_day(day("2024-03-01")), day("2024-02-29"));
  // The smallest date has no predecessor, so the call returns an error that names the limit and
  // does not wrap around.
  auto none = previous_calendar_day(base::Date::min());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no date before " + base::Date::min().to_string());
}

}  // namespace
}  // namespace strovant::store
