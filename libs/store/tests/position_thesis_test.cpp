/*
 * Checks how position theses are saved and read back, and how a day's profit is turned into basis
 * points. Saving goes through save_position_thesis_row; the rows are then read by symbol, as a
 * full list and step by step from a prepared statement, and the results must agree. Rows that
 * cannot be converted are inserted with raw SQL, since the typed save takes values that are
 * already parsed. The basis point test needs no database and works on a HoldingsValuation with
 * three fields set.
 */
#include "store/position_thesis.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using protocol::Period;
using protocol::Purpose;
using testing::at;
using testing::integer;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

class PositionThesisTest : public testing::LedgerDbTest {
 protected:
  PositionThesis thesis(std::string_view symbol, Period period, std::string_view reason, std::string_view saved) {
    return PositionThesis{sym(symbol), period, std::string(reason), Purpose::swing_t, "到前高", "跌破中枢",
                          at(saved)};
  }
};

TEST_F(PositionThesisTest, SavesOverwriteOneRowPerSymbolAndRefuseIndexSymbols) {
  struct Case {
    PositionThesis saved;
    std::string_view error;  // empty: stored as given
  };
  // Order matters: the second save must find the first one's row, and the list check below
  // compares its last entry with cases[1].
  const Case cases[] = {
      {thesis("600000.SH", Period::day, "一买", "2024-01-02T10:00:00"), ""},
      // The second save replaces every column, `updated_at` included.
      {thesis("600000.SH", Period::min1, "三买确认", "2024-01-03T09:31:00.250"), ""},
      {PositionThesis{sym("000001.SZ"), Period::week, "", Purpose::main_trend, "", "", at("2024-01-02T10:00:00")},
       ""},
      {thesis("510300.SH", Period::min30, "", "2024-01-02T10:00:00"), ""},  // a fund is not an index
      {thesis("000300.SH", Period::day, "指数", "2024-01-02T10:00:00"), "000300.SH: 指数标的不能保存持仓交易计划"},
  };
  for (const Case& c : cases) {
    auto saved = save_position_thesis_row(app(), c.saved);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().message();
      // Reading back at once checks the first 600000.SH value before the next case replaces it.
      EXPECT_EQ(load_position_thesis(app(), c.saved.symbol).value(), c.saved);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
      // A symbol without a row is a successful read holding nullopt, not an error.
      EXPECT_EQ(load_position_thesis(app(), c.saved.symbol).value(), std::nullopt);
    }
  }
  EXPECT_FALSE(app().in_transaction());
  EXPECT_EQ(texts(app(), "SELECT symbol || ':' || entry_period || ':' || updated_at FROM position_thesis ORDER BY "
                         "symbol"),
            (Texts{"000001.SZ:1w:2024-01-02T10:00:00", "510300.SH:30m:2024-01-02T10:00:00",
                   "600000.SH:1m:2024-01-03T09:31:00.250"}));

  auto all = load_position_theses(app());
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].symbol, sym("000001.SZ"));
  EXPECT_EQ((*all)[2], cases[1].saved);

  // The stepping reader gives the same rows, then none, and can run again after the reset.
  auto query = app().prepare(
      "SELECT symbol, entry_period, entry_reason, purpose, target_condition, invalid_condition, updated_at FROM "
      "position_thesis ORDER BY symbol");
  ASSERT_TRUE(query);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<PositionThesis> stepped;
    for (;;) {
      // The outer result carries a failure, and the inner optional marks the end of the rows.
      auto next = position_thesis_rows_next(*query);
      ASSERT_TRUE(next) << next.error().message();
      if (!*next) break;
      stepped.push_back(std::move(**next));
    }
    EXPECT_EQ(stepped, *all);
  }
}

TEST_F(PositionThesisTest, AStoredRowThatDoesNotConvertFailsTheWholeRead) {
  // Each row has one wrong value: a period in the wrong case, an unknown exchange suffix, or a
  // space in place of the T in the time.
  const std::string bad[] = {
      "INSERT INTO position_thesis VALUES ('600000.SH', '1D', '', 'main_trend', '', '', '2024-01-02T10:00:00')",
      "INSERT INTO position_thesis VALUES ('600000.XX', '1d', '', 'swing_t', '', '', '2024-01-02T10:00:00')",
      "INSERT INTO position_thesis VALUES ('600000.SH', '1d', '', 'main_trend', '', '', '2024-01-02 10:00:00')",
  };
  for (const std::string& sql : bad) {
    // Clearing first leaves the new row alone in the table, so an earlier bad row cannot cause the
    // failure.
    testing::exec(app(), "DELETE FROM position_thesis; " + sql);
    EXPECT_FALSE(load_position_theses(app())) << sql;
    // The 600000.XX row does not match a lookup for 600000.SH, so only the full read is expected
    // to fail on it.
    if (sql.find("600000.SH") != std::string::npos) {
      EXPECT_FALSE(load_position_thesis(app(), sym("600000.SH"))) << sql;
    }
  }
}

TEST(SummaryDailyPnlBps, RoundsHalfAwayFromZeroAndReportsOverflow) {
  struct Case {
    i128 base;
    int64_t pnl;
    bool complete;
    std::optional<int64_t> bps;
    bool overflow = false;
  };
  // The value is profit times 10000 over base: 15000 * 10000 / 1000000 is 150, and 10000 / 3
  // rounds to 3333. A base of zero or less, or an incomplete valuation, gives no value but is not
  // an error.
  const Case cases[] = {
      {0, 100, true, std::nullopt},
      {-5, 100, true, std::nullopt},
      {20000, 1, false, std::nullopt},
      {20000, 1, true, 1},  // 0.5 bps rounds away from zero
      {20000, -1, true, -1},
      {30000, 1, true, 0},
      {1000000, 15000, true, 150},
      {3, 1, true, 3333},
      {1, std::numeric_limits<int64_t>::max(), true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    HoldingsValuation summary;
    summary.day_base_cents = c.base;
    summary.daily_pnl_cents = c.pnl;
    summary.valuation_complete = c.complete;
    auto bps = summary_daily_pnl_bps(summary);
    if (c.overflow) {
      ASSERT_FALSE(bps);
      EXPECT_EQ(bps.error().message(), "amount or quantity exceeds the supported integer range");
    } else {
      ASSERT_TRUE(bps);
      // The 128-bit base is narrowed for printing; the bases that reach this line fit in 64 bits.
      EXPECT_EQ(*bps, c.bps) << static_cast<int64_t>(c.base) << " " << c.pnl;
    }
  }
}

}  // namespace
}  // namespace strovant::store
