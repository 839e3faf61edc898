/*
 * Exercises the fill, watchlist and monitor plan functions of the store against two real SQLite
 * files, the application database and the market cache, both opened by the base fixture's SetUp. A
 * test seeds rows through add_fill, dividend or raw SQL, calls a store function and compares what
 * it returns or what the tables then hold. The checks of after_fill_change need a fixed order:
 * take the symbol's fills with fills_of, change the table, then pass the old list in, so that the
 * function can set the earlier holding against the rows now stored. Blocks inside one test share
 * its database and may build on rows left by earlier blocks.
 */
#include "store/fills.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/monitor_plans.hpp"
#include "store/watchlist.hpp"

namespace strovant::store {
namespace {

using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

class FillsTest : public testing::LedgerDbTest {
 protected:
  // Keeps the input order, so one comparison of id lists checks both which fills came back and how
  // they were sorted.
  std::vector<int64_t> ids(const std::vector<FillRecord>& fills) {
    std::vector<int64_t> out;
    for (const auto& f : fills) out.push_back(f.id);
    return out;
  }

  // Uses EXPECT because gtest's ASSERT macros return void and cannot be used in a function with a
  // result. After a failed load the test is marked as failed and goes on with an empty list.
  std::vector<FillRecord> fills_of(std::string_view symbol) {
    auto fills = load_fills(app(), sym(symbol), std::nullopt);
    EXPECT_TRUE(fills) << fills.error().message();
    return fills.value_or(std::vector<FillRecord>{});
  }

  // Saves a plan with a stop of 950 and no target, which passes validation. A failing ASSERT here
  // leaves this helper, not the test that called it.
  void plan(std::string_view symbol) {
    ASSERT_TRUE(upsert_monitor_plan(
        app(), protocol::MonitorPlan{sym(symbol), protocol::Period::day, 950, protocol::StopBasis::manual, {}}));
  }
  // There are two layers: value() unwraps the load itself, and has_value() asks whether a plan was
  // stored. No stored plan is a successful load of an empty optional.
  bool has_plan(std::string_view symbol) { return load_monitor_plan(app(), sym(symbol)).value().has_value(); }
  // Joins symbol and sort_order into one string per row, so that a gap or a shifted position shows
  // up even when the order of the symbols is right.
  Texts watchlist() { return texts(app(), "SELECT symbol || ':' || sort_order FROM watchlist ORDER BY sort_order"); }
};

TEST_F(FillsTest, LoadFillsKeepsLedgerOrderAndItsFilters) {
  // The last argument is the number of seconds after 10:00 in created_at. The insertion order
  // differs from the expected one on purpose: b has the latest second but the earliest date and
  // comes first, c (second 1) comes before a (second 5), and d comes last by date although its
  // second is 0.
  const int64_t a = add_fill("600000.SH", "2024-01-03", Side::buy, 100, 1000, 5);
  const int64_t b = add_fill("000002.SZ", "2024-01-02", Side::buy, 100, 1000, 9);
  const int64_t c = add_fill("600000.SH", "2024-01-03", Side::buy, 100, 1000, 1);
  const int64_t d = add_fill("600000.SH", "2024-01-04", Side::sell, 100, 1000);
  // Same trade date and creation time: the id decides.
  const int64_t e = add_fill("600000.SH", "2024-01-03", Side::buy, 100, 1000, 5);

  struct Case {
    std::optional<std::string_view> symbol;
    std::optional<std::string_view> through;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {{}, {}, {b, c, a, e, d}},
      {"600000.SH", {}, {c, a, e, d}},
      {{}, "2024-01-03", {b, c, a, e}},  // the date itself is included
      {"600000.SH", "2024-01-02", {}},
      {"000002.SZ", "2024-01-02", {b}},
  };
  for (const Case& k : cases) {
    std::optional<protocol::Symbol> symbol;
    // A filter that is left out has to reach load_fills as nullopt, which means no restriction;
    // sym and day run only on text that is present.
    if (k.symbol) symbol = sym(*k.symbol);
    std::optional<base::Date> through;
    if (k.through) through = day(*k.through);
    auto fills = load_fills(app(), symbol, through);
    ASSERT_TRUE(fills) << fills.error().message();
    EXPECT_EQ(ids(*fills), k.ids) << k.symbol.value_or("*") << " " << k.through.value_or("*");
  }
  auto all = load_fills(app(), std::nullopt, std::nullopt);
  EXPECT_EQ((*all)[0], (FillRecord{b, sym("000002.SZ"), day("2024-01-02"), Side::buy, 100, 1000,
                                   at("2024-01-02T10:00:09")}));

  // The records are moved out of all here, so the check of its first element has to come before
  // this line. Within a group the ledger order survives: c, a, e, d.
  const auto groups = group_fills_by_symbol(std::move(*all));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first, sym("000002.SZ"));
  EXPECT_EQ(ids(groups.at(sym("600000.SH"))), (std::vector<int64_t>{c, a, e, d}));
}

TEST_F(FillsTest, AStoredRowThatDoesNotReadFailsTheWholeLoad) {
  add_fill("600000.SH", "2024-01-03", Side::buy, 100, 1000);
  // Raw SQL gets the unreadable month 13 into the table, since add_fill takes a date that has
  // already been parsed. The good row before it shows that the load returns an error and not the
  // rows it could read.
  exec(app(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
              "('600000.SH', '2024-13-01', 'buy', 100, 1000, '2024-01-02T10:00:00')");
  auto fills = load_fills(app(), std::nullopt, std::nullopt);
  ASSERT_FALSE(fills);
  const auto* sqlite = fills.error().get_if<SqliteError>();
  ASSERT_NE(sqlite, nullptr);
  EXPECT_EQ(sqlite->kind(), SqliteError::Kind::Conversion);
  // The trade date is the one unreadable value in the row, so the reported column has to be its
  // index in the query.
  EXPECT_EQ(sqlite->column(), 2);
}

TEST_F(FillsTest, FillSymbolNamesAMissingFill) {
  const int64_t id = add_fill("510300.SH", "2024-01-03", Side::buy, 100, 3456);
  EXPECT_EQ(fill_symbol(app(), id), sym("510300.SH"));
  // The table holds one fill, so id + 4 does not exist. As it differs from the stored id, the
  // error must carry the id that was asked for.
  auto missing = fill_symbol(app(), id + 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError(FillNotFound{id + 4}));
  EXPECT_EQ(missing.error().message(), "fill " + std::to_string(id + 4) + " does not exist");
}

TEST_F(FillsTest, InsertingAFillAppendsItsStreamEntry) {
  const int64_t id = add_fill("600000.SH", "2024-01-03", Side::sell, 300, 1234, 7);
  EXPECT_EQ(texts(app(), "SELECT symbol || ' ' || trade_date || ' ' || side || ' ' || shares || ' ' || "
                         "price_scaled || ' ' || created_at FROM fills"),
            Texts{"600000.SH 2024-01-03 sell 300 1234 2024-01-03T10:00:07"});
  // The test never writes to this table itself, so the row must come with the insert of the fill.
  // quote() turns NULL into the text NULL; without it, SQLite's || would make the whole joined
  // string NULL.
  EXPECT_EQ(texts(app(), "SELECT symbol || ' ' || trade_date || ' ' || occurred_at || ' ' || fill_id || ' ' || "
                         "quote(event_json) || ' ' || quote(message_id) FROM daily_stream_events"),
            Texts{"600000.SH 2024-01-03 2024-01-03T10:00:07 " + std::to_string(id) + " NULL NULL"});
}

TEST_F(FillsTest, PositionAsOfCountsOnlyTheDaysOwnBuysAsUnavailable) {
  const int64_t buy = add_fill("600000.SH", "2024-01-02", Side::buy, 300, 1000);
  add_fill("600000.SH", "2024-01-03", Side::buy, 100, 1000);
  add_fill("600000.SH", "2024-01-04", Side::sell, 400, 1100);
  dividend("600000.SH", "2024-01-03", "1");
  dividend("000002.SZ", "2024-01-03", "1");

  struct Case {
    std::string_view symbol;
    std::string_view date;
    PositionAsOf position;
  };
  // The expected values are the opening fill's id, the shares held and the shares that can be
  // sold. On the 3rd, 300 + 100 = 400 are held, and the 100 bought that day are locked, which
  // leaves 300. The sell of 400 on the 4th closes the position, so the opening id is empty again.
  const Case cases[] = {
      {"600000.SH", "2024-01-01", {}},
      {"600000.SH", "2024-01-02", {buy, 300, 0}},
      {"600000.SH", "2024-01-03", {buy, 400, 300}},
      {"600000.SH", "2024-01-04", {{}, 0, 0}},
      {"000002.SZ", "2024-01-05", {}},  // ex-right rows but no fills
  };
  for (const Case& c : cases) {
    auto position = position_as_of(app(), market(), sym(c.symbol), day(c.date));
    ASSERT_TRUE(position) << position.error().message();
    EXPECT_EQ(*position, c.position) << c.symbol << " " << c.date;
  }
}

TEST_F(FillsTest, AfterFillChangeRefusesAWriteThatUncoversASell) {
  trading_days({"2024-01-02", "2024-01-03"});
  const int64_t buy = add_fill("600000.SH", "2024-01-02", Side::buy, 100, 1000);
  add_fill("600000.SH", "2024-01-03", Side::sell, 100, 1100);
  // Must be read before the DELETE. The same list serves both checks below, as it describes the
  // ledger before either change.
  const auto before = fills_of("600000.SH");

  // Deleting the buy the sell relied on.
  exec(app(), "DELETE FROM fills WHERE id = " + std::to_string(buy));
  auto checked = after_fill_change(app(), market(), sym("600000.SH"), before);
  ASSERT_FALSE(checked);
  // The payload holds the day of the sell, the 100 shares asked for and the 0 available, not the
  // day of the deleted buy.
  EXPECT_EQ(checked.error(), StoreError(SellLimit{sym("600000.SH"), day("2024-01-03"), 100, 0}));

  // Moving the buy onto the sell's day: T+1.
  exec(app(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
              "('600000.SH', '2024-01-03', 'buy', 100, 1000, '2024-01-03T09:00:00')");
  // The buy's 09:00 creation time sorts it ahead of the 10:00 sell, so the 100 shares are held by
  // then and are refused because they were bought that day. The earlier deletion is still in
  // force: with the buy of the 2nd back in the table, the sell would be covered.
  checked = after_fill_change(app(), market(), sym("600000.SH"), before);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "600000.SH 2024-01-03: T+1 sell of 100 shares exceeds 0 available");
}

TEST_F(FillsTest, AfterFillChangeKeepsPlansAndTheWatchlistInStepWithHoldingPeriods) {
  // The blocks below depend on their order. The first leaves 600000.SH on the watchlist at
  // position 1, the second appends after it, and the third expects exactly those two rows.
  trading_days({"2024-01-02", "2024-01-03", "2024-01-04"});
  {  // Deleting the only buy of a held symbol with a plan: the plan goes, the symbol is watched.
    const int64_t buy = add_fill("600000.SH", "2024-01-02", Side::buy, 100, 1000);
    plan("600000.SH");
    const auto before = fills_of("600000.SH");
    exec(app(), "DELETE FROM fills WHERE id = " + std::to_string(buy));
    // The result says whether the symbol is still held after the change, so false here means flat,
    // not failed.
    EXPECT_EQ(after_fill_change(app(), market(), sym("600000.SH"), before), false);
    EXPECT_FALSE(has_plan("600000.SH"));
    EXPECT_EQ(watchlist(), Texts{"600000.SH:1"});
  }
  {  // A buy for a symbol not held that still has a plan from before: the stale plan goes.
    plan("000002.SZ");
    const auto before = fills_of("000002.SZ");
    // The list taken before this buy is empty, so the write opens a new holding, and a plan saved
    // earlier cannot belong to it.
    add_fill("000002.SZ", "2024-01-03", Side::buy, 100, 1000);
    EXPECT_EQ(after_fill_change(app(), market(), sym("000002.SZ"), before), true);
    EXPECT_FALSE(has_plan("000002.SZ"));
    // A further buy while held keeps the plan saved meanwhile.
    plan("000002.SZ");
    // Taken afresh because the next write has to be judged against a symbol already held. The
    // empty list from above would make the second buy look like another opening.
    const auto held = fills_of("000002.SZ");
    add_fill("000002.SZ", "2024-01-04", Side::buy, 100, 1010);
    EXPECT_EQ(after_fill_change(app(), market(), sym("000002.SZ"), held), true);
    EXPECT_TRUE(has_plan("000002.SZ"));
    // Selling everything closes the period: plan gone, symbol watched after the last position.
    const auto before_sell = fills_of("000002.SZ");
    // Sells both lots, 100 + 100, each bought on an earlier day. The 5th lies after the last
    // calendar day, the 4th, so the result false also shows that the replay reaches the sell's own
    // date.
    add_fill("000002.SZ", "2024-01-05", Side::sell, 200, 1020);
    EXPECT_EQ(after_fill_change(app(), market(), sym("000002.SZ"), before_sell), false);
    EXPECT_FALSE(has_plan("000002.SZ"));
    EXPECT_EQ(watchlist(), (Texts{"600000.SH:1", "000002.SZ:2"}));
  }
  {  // A symbol flat before and after (an uncovered sell before the write counts as not held) is not watched.
    exec(app(), "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
                "('300750.SZ', '2024-01-02', 'sell', 100, 1000, '2024-01-02T10:00:00')");
    plan("300750.SZ");
    const auto before = fills_of("300750.SZ");
    exec(app(), "DELETE FROM fills WHERE symbol = '300750.SZ'");
    EXPECT_EQ(after_fill_change(app(), market(), sym("300750.SZ"), before), false);
    EXPECT_FALSE(has_plan("300750.SZ"));
    // The size is still 2 from the blocks above. The plan is dropped because the symbol is flat,
    // but with no holding that ended there is nothing to put on the watchlist.
    EXPECT_EQ(watchlist().size(), 2u);
  }
}

TEST_F(FillsTest, AfterFillChangeReplaysThroughTheLatestDateItKnows) {
  // No calendar: the fills' own dates decide. A sell dated after every calendar day is still checked.
  add_fill("600000.SH", "2024-02-01", Side::buy, 100, 1000);
  const auto before = fills_of("600000.SH");
  // Dated on the day of the buy and 30 seconds later, so none of the 100 shares can be sold yet.
  // The refusal proves that fills of that day were replayed although the calendar is empty.
  add_fill("600000.SH", "2024-02-01", Side::sell, 100, 1000, 30);
  auto checked = after_fill_change(app(), market(), sym("600000.SH"), before);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), StoreError::Kind::SellLimit);

  // Nothing at all to date the replay by.
  auto nothing = after_fill_change(app(), market(), sym("000002.SZ"), {});
  // With an empty earlier list, no row for the symbol and no calendar day, the call reports an
  // error and does not answer that the symbol is flat.
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "could not read the changed fill");
}

TEST_F(FillsTest, TheFillsListIsNewestFirstWithEachSellsRealisedResult) {
  const int64_t b1 = add_fill("600000.SH", "2024-01-02", Side::buy, 300, 1000);  // cost 300,000
  const int64_t s1 = add_fill("600000.SH", "2024-01-03", Side::sell, 100, 1200);
  const int64_t s2 = add_fill("600000.SH", "2024-01-03", Side::sell, 100, 1100);  // same created_at: id decides
  const int64_t e1 = add_fill("510300.SH", "2024-01-03", Side::buy, 1000, 3456, 30);
  const int64_t late = add_fill("600000.SH", "2024-01-09", Side::sell, 100, 900);
  dividend("600000.SH", "2024-01-03", "5");  // 300 shares receive 0.5 yuan each before the sells

  // The cut-off of the 8th leaves out the sell of the 9th. Among the fills of the 3rd, e1 comes
  // first with 10:00:30, then s2 before s1, as equal times fall back to the higher id.
  auto listed = fills_with_realized_pnl(app(), market(), std::nullopt, day("2024-01-08"));
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<int64_t> order;
  for (const auto& f : *listed) order.push_back(f.fill.id);
  EXPECT_EQ(order, (std::vector<int64_t>{e1, s2, s1, b1}));
  // Fund prices carry three decimals: 1000 × 3456 / 10 = 345,600 cents. A buy has no realised
  // result, hence nullopt and not 0.
  EXPECT_EQ((*listed)[0].turnover_cents, 345'600);
  EXPECT_EQ((*listed)[0].realized_pnl_cents, std::nullopt);
  EXPECT_EQ((*listed)[2].turnover_cents, 120'000);
  EXPECT_EQ((*listed)[2].realized_pnl_cents, 120'000 - 100'000);  // the dividend is not part of a sell
  // The first sell took 100,000 of the 300,000 cost. The second takes 200,000 × 100 / 200 =
  // 100,000 again, which leaves a gain of 10,000.
  EXPECT_EQ((*listed)[1].realized_pnl_cents, 110'000 - 100'000);
  EXPECT_EQ((*listed)[3].realized_pnl_cents, std::nullopt);

  auto one = fills_with_realized_pnl(app(), market(), sym("510300.SH"), day("2024-01-08"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().fill.id, e1);

  auto all = fills_with_realized_pnl(app(), market(), sym("600000.SH"), day("2024-01-09"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->front().fill.id, late);
  // The last 100 shares bring 100 × 900 = 90,000 cents against the remaining cost of 100,000, so a
  // loss comes out negative.
  EXPECT_EQ(all->front().realized_pnl_cents, 90'000 - 100'000);
  // Neither connection may be left inside a transaction, because SQLite refuses a BEGIN while one
  // is open on the same connection.
  EXPECT_FALSE(app().in_transaction());
  EXPECT_FALSE(market().in_transaction());
}

TEST_F(FillsTest, WatchlistInsertAppendsAfterTheLastPositionAndKeepsListedRows) {
  EXPECT_EQ(insert_watchlist_symbol(app(), sym("600000.SH")), true);
  EXPECT_EQ(insert_watchlist_symbol(app(), sym("000002.SZ")), true);
  EXPECT_EQ(insert_watchlist_symbol(app(), sym("600000.SH")), false);
  // Leaves one row at position 2, so the next insert has to continue from the highest position and
  // get 3; counting rows would give 2 again. Setting observed to 1 makes it visible if the
  // repeated insert of a listed symbol were to reset its row.
  exec(app(), "DELETE FROM watchlist WHERE symbol = '600000.SH'; UPDATE watchlist SET observed = 1;");
  EXPECT_EQ(insert_watchlist_symbol(app(), sym("300750.SZ")), true);
  EXPECT_EQ(insert_watchlist_symbol(app(), sym("000002.SZ")), false);
  EXPECT_EQ(texts(app(), "SELECT symbol || ':' || sort_order || ':' || observed FROM watchlist ORDER BY sort_order"),
            (Texts{"000002.SZ:2:1", "300750.SZ:3:0"}));
}

TEST_F(FillsTest, MonitorPlansValidateBeforeTheyAreSaved) {
  using protocol::MonitorPlan;
  using protocol::Period;
  using protocol::StopBasis;
  const auto s = sym("600000.SH");
  ASSERT_TRUE(upsert_monitor_plan(app(), MonitorPlan{s, Period::min5, 980, StopBasis::centre_zg, 1200}));
  struct Case {
    MonitorPlan plan;
    std::string_view error;  // empty: saved
    std::optional<MonitorPlan> stored;
  };
  // The cases run in order on one stored row. A refused plan leaves the first one (980 and 1200)
  // in place, an accepted one replaces it, and one with no stop, basis or target deletes it. The
  // first case is just as empty but has the period week, and the row stays, so the check comes
  // before the deletion. A target of 1050 equal to the stop is refused, while 1051 passes. A basis
  // without a price is enough to keep a row.
  const Case cases[] = {
      {{s, Period::week, {}, {}, {}}, "600000.SH: invalid monitor plan", MonitorPlan{s, Period::min5, 980, StopBasis::centre_zg, 1200}},
      {{s, Period::day, 0, {}, {}}, "600000.SH: invalid monitor plan", MonitorPlan{s, Period::min5, 980, StopBasis::centre_zg, 1200}},
      {{s, Period::day, {}, {}, -5}, "600000.SH: invalid monitor plan", MonitorPlan{s, Period::min5, 980, StopBasis::centre_zg, 1200}},
      {{s, Period::day, 1050, {}, 1050}, "目标价必须高于止损防守位", MonitorPlan{s, Period::min5, 980, StopBasis::centre_zg, 1200}},
      {{s, Period::min30, 990, StopBasis::manual, {}}, "", MonitorPlan{s, Period::min30, 990, StopBasis::manual, {}}},
      {{s, Period::day, {}, StopBasis::breakeven, {}}, "", MonitorPlan{s, Period::day, {}, StopBasis::breakeven, {}}},
      {{s, Period::day, 1050, {}, 1051}, "", MonitorPlan{s, Period::day, 1050, {}, 1051}},
      {{s, Period::day, {}, {}, {}}, "", std::nullopt},
      {{s, Period::day, {}, {}, {}}, "", std::nullopt},  // deleting without a row succeeds too
  };
  for (const Case& c : cases) {
    auto saved = upsert_monitor_plan(app(), c.plan);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << saved.error().message();
    } else {
      // Has to be fatal, since error() may only be read when the save was refused.
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
    }
    EXPECT_EQ(load_monitor_plan(app(), s).value(), c.stored);
  }
}

}  // namespace
}  // namespace strovant::store
