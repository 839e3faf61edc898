/*
 * Books, rewrites, deletes and imports fills and checks what must stay consistent around them: the
 * stream entry of each fill, the T+1 sell limit, the confirmation card a fill came from, and the
 * plans and thesis of the holding. The calls that validate positions take both the app and the
 * market database, and the fixture gives the latter four trading days. Most tests compare the
 * ledger as text, so that a refused write can be seen to leave it unchanged.
 */
#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/chat.hpp"
#include "store/entry_watch.hpp"
#include "store/fills.hpp"
#include "store/monitor_plans.hpp"
#include "store/position_thesis.hpp"

namespace strovant::store {
namespace {

using protocol::MonitorPlan;
using protocol::Period;
using protocol::StopBasis;
using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

// The id is 0 because a fill gets its id when it is booked. The creation time is put together from
// the trade date and `time`, so the two always fall on the same day and `time` orders the fills
// within it.
FillRecord fill_of(std::string_view symbol, std::string_view date, Side side, int64_t shares, int64_t price,
                   std::string_view time = "10:00:00") {
  return FillRecord{0, sym(symbol), day(date), side, shares, price, at(std::string(date) + "T" + std::string(time))};
}

class FillWritesTest : public testing::LedgerDbTest {
 protected:
  // Booking and importing depend on these days: T+1 and "the previous trading day" are counted on
  // this calendar, and a fill dated outside it has no trading day to belong to.
  void SetUp() override {
    LedgerDbTest::SetUp();
    trading_days({"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"});
  }
  // Every fill as "symbol date side shares@price", with its stream entry's symbol and day beside it.
  Texts ledger() {
    // The LEFT JOIN keeps a fill that has lost its stream entry, shown as 'no entry', and a fill
    // with two entries would be listed twice. Either would fail the comparison.
    return texts(app(),
                 "SELECT f.symbol || ' ' || f.trade_date || ' ' || f.side || ' ' || f.shares || '@' || f.price_scaled "
                 "|| ' | ' || COALESCE(e.symbol || ' ' || e.trade_date || ' ' || e.occurred_at, 'no entry') FROM fills "
                 "f LEFT JOIN daily_stream_events e ON e.fill_id = f.id ORDER BY f.trade_date, f.created_at, f.id");
  }
  // On failure the error is reported and an empty record comes back, so the test goes on with id
  // 0.
  FillRecord book(const FillRecord& fill, const std::optional<MonitorPlan>& plan = std::nullopt,
                  std::optional<int64_t> message = std::nullopt) {
    auto booked = book_fill(app(), market(), fill, plan, message);
    EXPECT_TRUE(booked) << booked.error().message();
    return booked.value_or(FillRecord{});
  }
  // Both connections are checked, since a refusal must not leave a transaction open on either of
  // them.
  void expect_refused(const StoreResult<FillRecord>& result, std::string_view message) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
    EXPECT_FALSE(app().in_transaction());
    EXPECT_FALSE(market().in_transaction());
  }
};

TEST_F(FillWritesTest, BookingRefusesWhatWouldBreakTheLedgerOrTheCard) {
  const auto s = sym("600000.SH");
  // An assistant message with a position action serves as the confirmation card. Its message id is
  // what book_fill takes as the last argument.
  auto cards = append_chat_messages(
      app(), s, day("2024-01-02"),
      std::vector{NewChatMessage{.role = ChatMessageRole::assistant,
                                 .display_content = "买",
                                 .wire_content = "买",
                                 .position_action = protocol::PositionActionDraft{s, protocol::PositionActionKind::open,
                                                                                  100, 1000, 950},
                                 .created_at = at("2024-01-02T09:40:00")}});
  ASSERT_TRUE(cards);
  const int64_t card = cards->front().id;

  FillRecord with_id = fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000);
  with_id.id = 5;
  expect_refused(book_fill(app(), market(), with_id, {}, {}), "new fill ID must be 0");
  // The card exists but is for 600000.SH. An unknown card id, tried next, gets the same error
  // text.
  expect_refused(book_fill(app(), market(), fill_of("000001.SZ", "2024-01-02", Side::buy, 100, 1000), {}, card),
                 "关联的仓位确认卡不存在或标的不匹配");
  expect_refused(book_fill(app(), market(), fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000), {}, 999),
                 "关联的仓位确认卡不存在或标的不匹配");
  expect_refused(book_fill(app(), market(), fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000),
                           MonitorPlan{sym("000001.SZ"), Period::day, 900, {}, {}}, {}),
                 "fill and plan symbols differ");
  // None of the four refusals above left a fill behind, and the card is still free for the booking
  // that follows.
  EXPECT_EQ(ledger(), Texts{});

  const FillRecord bought = book(fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000),
                                 MonitorPlan{s, Period::day, 950, StopBasis::manual, {}}, card);
  EXPECT_GT(bought.id, 0);
  EXPECT_TRUE(position_action_booked(app(), card).value());
  EXPECT_EQ(load_monitor_plan(app(), s).value(), (MonitorPlan{s, Period::day, 950, StopBasis::manual, {}}));
  // A card can be booked once. The fill itself would be valid on the next day, so the card is the
  // only reason to refuse it.
  expect_refused(book_fill(app(), market(), fill_of("600000.SH", "2024-01-03", Side::buy, 100, 1000), {}, card),
                 "该仓位确认卡已入账，请勿重复提交");

  // A sell of the day's own buy breaks T+1; a sell that closes cannot bring a plan.
  auto same_day = book_fill(app(), market(), fill_of("600000.SH", "2024-01-02", Side::sell, 100, 1010, "14:00:00"),
                            {}, {});
  ASSERT_FALSE(same_day);
  EXPECT_EQ(same_day.error().kind(), StoreError::Kind::SellLimit);
  // On the next day the 100 shares may be sold, so T+1 is not what fails here. Selling all of them
  // leaves no holding for the plan to guard.
  expect_refused(book_fill(app(), market(), fill_of("600000.SH", "2024-01-03", Side::sell, 100, 1010),
                           MonitorPlan{s, Period::day, 950, {}, {}}, {}),
                 "仅当前持仓标的需要设置布防计划");
  EXPECT_EQ(ledger(), (Texts{"600000.SH 2024-01-02 buy 100@1000 | 600000.SH 2024-01-02 2024-01-02T10:00:00"}));

  // Deleting the booked fill frees the card again.
  ASSERT_TRUE(delete_fill_row(app(), market(), bought.id));
  // Whether a card counts as booked follows the fill that used it, so removing the fill is enough
  // and the card needs no reset of its own.
  EXPECT_FALSE(position_action_booked(app(), card).value());
  EXPECT_EQ(ledger(), Texts{});
}

TEST_F(FillWritesTest, RewritesAndDeletesCheckEverySymbolTheyTouch) {
  const FillRecord a = book(fill_of("600000.SH", "2024-01-02", Side::buy, 200, 1000));
  const FillRecord sell = book(fill_of("600000.SH", "2024-01-03", Side::sell, 100, 1100));

  // Keeps the id of the sell but makes it a buy of another symbol on another day. The stream entry
  // has to move along, and both the symbol it left and the one it joined must still add up.
  FillRecord moved = fill_of("000001.SZ", "2024-01-04", Side::buy, 100, 900, "09:45:00");
  moved.id = sell.id;
  ASSERT_TRUE(rewrite_fill(app(), market(), moved));
  EXPECT_EQ(ledger(), (Texts{"600000.SH 2024-01-02 buy 200@1000 | 600000.SH 2024-01-02 2024-01-02T10:00:00",
                             "000001.SZ 2024-01-04 buy 100@900 | 000001.SZ 2024-01-04 2024-01-04T09:45:00"}));

  // Turning the buy under a later sell into too small a buy fails on the replay and changes nothing.
  const FillRecord later_sell = book(fill_of("600000.SH", "2024-01-05", Side::sell, 200, 1100));
  FillRecord smaller = a;
  smaller.shares = 100;
  auto refused = rewrite_fill(app(), market(), smaller);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::SellLimit);
  // Deleting the buy would leave the later sell of 200 with nothing to sell, so it is refused in
  // the same way as shrinking it to 100.
  auto under = delete_fill_row(app(), market(), a.id);
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().kind(), StoreError::Kind::SellLimit);
  EXPECT_EQ(ledger().size(), 3u);

  FillRecord missing = a;
  missing.id = 999;
  // Both calls run before the loop starts; an unknown id is reported as such and not treated as an
  // empty change.
  for (const StoreResult<void>& result : {rewrite_fill(app(), market(), missing), delete_fill_row(app(), market(), 999)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::FillNotFound);
  }

  auto listed = fills_of_symbol(app(), sym("600000.SH"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The list is newest first, with the sell of 2024-01-05 before the buy of 2024-01-02. The moved
  // fill is absent because it now belongs to 000001.SZ.
  EXPECT_EQ((*listed)[0].id, later_sell.id);
  EXPECT_EQ((*listed)[1].id, a.id);
}

TEST_F(FillWritesTest, ABuyPromotesTheEntryWatchOfItsSymbol) {
  const auto s = sym("600000.SH");
  ASSERT_TRUE(activate_entry_watch_plan(
      app(), protocol::EntryWatchPlan{{s, Period::min30, protocol::PrimarySignal::b2, {}, {}, 980,
                                       protocol::Purpose::main_trend, "二买", "前高", ""},
                                      protocol::EntryWatchStatus::watching, {}, {}, at("2024-01-02T09:00:00")}));
  // No monitor plan is passed, so the one expected below comes from the watch: period min30 and
  // its floor 980 as a manual stop. The thesis takes the time of the fill, 10:00, not the 09:00 of
  // the watch.
  book(fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000));
  EXPECT_EQ(load_entry_watch_plan(app(), s).value(), std::nullopt);
  EXPECT_EQ(load_monitor_plan(app(), s).value(), (MonitorPlan{s, Period::min30, 980, StopBasis::manual, {}}));
  EXPECT_EQ(load_position_thesis(app(), s).value()->updated_at, at("2024-01-02T10:00:00"));
}

TEST_F(FillWritesTest, ImportedHoldingsRebaseCloseOrJoinTheLedger) {
  book(fill_of("600000.SH", "2024-01-02", Side::buy, 200, 1000));  // held, same as the import: skipped
  book(fill_of("000001.SZ", "2024-01-02", Side::buy, 100, 1000));  // held, differs: re-based
  book(fill_of("000002.SZ", "2024-01-02", Side::buy, 100, 1000));  // sold out: history kept
  book(fill_of("000002.SZ", "2024-01-03", Side::sell, 100, 1200));
  book(fill_of("600036.SH", "2024-01-03", Side::buy, 300, 1003));  // missing from the import: closed
  book(fill_of("601318.SH", "2024-01-05", Side::buy, 100, 4000));  // bought today, missing: erased

  const base::DateTime now = at("2024-01-05T20:00:00");
  const std::vector<HoldingsImportRow> rows = {
      {sym("600000.SH"), 200, 1000, day("2024-01-01")},
      {sym("000001.SZ"), 300, 950, day("2024-01-05")},  // dated today: booked on the previous trading day
      {sym("000002.SZ"), 100, 1100, day("2024-01-02")},  // before the history's end: follows it
  };
  auto imported = replace_holdings(app(), market(), rows, HoldingsImportMode::replace, now, day("2024-01-05"));
  ASSERT_TRUE(imported) << imported.error().message();
  // Counts the rows of the import, including the holding that was already equal and needed no
  // write. Positions closed or erased because they are missing from the list are not counted.
  EXPECT_EQ(*imported, 3u);
  // 600036.SH is closed at its own cost of 1003, so the closing sell brings no gain or loss.
  // 601318.SH was bought on the import day, when T+1 forbids a sell, and leaves no row. The old
  // 100@1000 of 000001.SZ is replaced, while the finished trades of 000002.SZ stay and the new buy
  // comes after them on 2024-01-03.
  EXPECT_EQ(texts(app(), "SELECT symbol || ' ' || trade_date || ' ' || side || ' ' || shares || '@' || price_scaled "
                         "FROM fills ORDER BY symbol, trade_date, created_at, id"),
            (Texts{"000001.SZ 2024-01-04 buy 300@950", "000002.SZ 2024-01-02 buy 100@1000",
                   "000002.SZ 2024-01-03 sell 100@1200", "000002.SZ 2024-01-03 buy 100@1100",
                   "600000.SH 2024-01-02 buy 200@1000", "600036.SH 2024-01-03 buy 300@1003",
                   "600036.SH 2024-01-05 sell 300@1003"}));

  // Rows are checked before anything is written.
  struct Case {
    std::vector<HoldingsImportRow> rows;
    std::string message;
  };
  // A repeated symbol is refused even when its rows differ in shares, so neither row silently
  // wins.
  const Case refused[] = {
      {{{sym("600000.SH"), 100, 1000, day("2024-01-02")}, {sym("600000.SH"), 200, 1000, day("2024-01-02")}},
       "600000.SH: 导入列表中存在重复标的"},
      {{{sym("600000.SH"), 0, 1000, day("2024-01-02")}}, "600000.SH: 导入持仓股数与成本价必须大于 0"},
      {{{sym("600000.SH"), 100, 0, day("2024-01-02")}}, "600000.SH: 导入持仓股数与成本价必须大于 0"},
  };
  const Texts before = ledger();
  for (const Case& c : refused) {
    auto result = replace_holdings(app(), market(), c.rows, HoldingsImportMode::replace, now, day("2024-01-05"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
  EXPECT_FALSE(replace_holdings(app(), market(), std::vector<HoldingsImportRow>{{sym("600000.SH"), 150, 1000, day("2024-01-02")}},
                                HoldingsImportMode::merge, now, day("2024-01-05")));  // not a lot of 100
  EXPECT_EQ(ledger(), before);
  // Merge mode leaves the securities missing from the list alone.
  EXPECT_EQ(replace_holdings(app(), market(), {}, HoldingsImportMode::merge, now, day("2024-01-05")).value(), 0u);
  EXPECT_EQ(ledger(), before);

  // Replace mode with an empty list closes what is left.
  EXPECT_EQ(replace_holdings(app(), market(), {}, HoldingsImportMode::replace, now, day("2024-01-05")).value(), 0u);
  EXPECT_EQ(position_as_of(app(), market(), sym("000001.SZ"), day("2024-01-05")).value().total_shares, 0);
  EXPECT_EQ(position_as_of(app(), market(), sym("600000.SH"), day("2024-01-05")).value().total_shares, 0);
}

TEST_F(FillWritesTest, AHeldPlanIsSavedOnlyForAHolding) {
  book(fill_of("600000.SH", "2024-01-02", Side::buy, 100, 1000));
  const MonitorPlan held{sym("600000.SH"), Period::day, 950, StopBasis::manual, 1200};
  const MonitorPlan not_held{sym("000001.SZ"), Period::day, 950, StopBasis::manual, 1200};
  EXPECT_TRUE(save_held_monitor_plan(app(), market(), day("2024-01-03"), held).value());
  // A symbol that is not held gives false, not an error, and its plan is not stored.
  EXPECT_FALSE(save_held_monitor_plan(app(), market(), day("2024-01-03"), not_held).value());
  EXPECT_EQ(texts(app(), "SELECT symbol FROM monitor_plans"), (Texts{"600000.SH"}));
  EXPECT_FALSE(app().in_transaction());
}

}  // namespace
}  // namespace strovant::store
