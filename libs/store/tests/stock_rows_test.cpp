/*
 * Sets up the app and market databases for a stock list and checks what comes back: the rows,
 * their order and status text, the tab counts and the day's dynamics. The fixture's helpers write
 * the parts a row is made of (watchlist entries, fills, entry plans, monitor cards), and rows()
 * reads them back together. Tests therefore write first and read afterwards, against the state
 * LedgerDbTest provides. Whether a card shows on its row depends on the symbol's membership,
 * observed flag and plan status, so the first test crosses those in one table.
 */
#include "store/stock_rows.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/codec.hpp"
#include "store/stream_events.hpp"
#include "store/watchlist.hpp"

namespace strovant::store {
namespace {

using protocol::DefenseAlertKind;
using protocol::EntryWatchStatus;
using protocol::Side;
using protocol::StockRow;
using testing::at;
using testing::day;
using testing::exec;
using testing::sym;

// The four values after structure must keep the order of DefenseAlertKind, because dynamic()
// converts them by position: stop_broken is 1 here and becomes alert 0, watch_invalidated is 4 and
// becomes 3. The first and last values are handled in branches of their own.
enum class Card { structure, stop_broken, target_reached, observation_reached, watch_invalidated, invalidation };

class StockRowsTest : public testing::LedgerDbTest {
 protected:
  // A failed assertion leaves this helper but not the calling test, which then goes on with an
  // incomplete watchlist. The observed flag is set second, on a symbol that is already listed.
  void watch(std::string_view symbol, bool observed = false) {
    ASSERT_TRUE(add_watchlist_symbol(app(), sym(symbol)));
    if (observed) {
      ASSERT_TRUE(set_observed(app(), sym(symbol), true));
    }
  }
  // A holding has no table entry written here: it follows from replaying the ledger, so one buy is
  // enough to create it. The fill is dated the day before the cards.
  void hold(std::string_view symbol) { add_fill(symbol, "2024-01-02", Side::buy, 100, 1000); }
  void plan(std::string_view symbol, EntryWatchStatus status) {
    // Written with plain SQL so that a test can put a plan straight into any status. Symbol and
    // status are the two values that vary; the rest is fixed filler.
    auto done = app().execute(
        "INSERT INTO entry_watch_plans (symbol, primary_period, primary_signal, invalidation_price_scaled, purpose, "
        "entry_reason, target_condition, invalidation_reason, status, updated_at) VALUES (?1, '30m', '3B', 900, "
        "'main_trend', '', '', '', ?2, '2024-01-02T10:00:00')",
        std::string(symbol), enum_to_sql(status));
    ASSERT_TRUE(done) << done.error().message();
  }
  // A card of `symbol` on 2024-01-03 at `when`; its summary names the symbol.
  void dynamic(std::string_view symbol, Card kind, std::string_view when = "2024-01-03T10:35:00") {
    const std::string summary = "summary " + std::string(symbol);
    DailyStreamEventKind event;
    if (kind == Card::structure) {
      event = StructureEvent{protocol::Period::min30,
                             {std::string(symbol), protocol::SignalKind::b3, at(when), std::nullopt}, summary};
    } else if (kind == Card::invalidation) {
      // Never made a dynamic by the store itself; written by hand to show it is never shown.
      ASSERT_TRUE(roll_dynamics_day(app(), day("2024-01-03")));
      // This branch bypasses record_monitor_card, so it does the steps by hand and in order: the
      // day is rolled, the event is appended, and the dynamic is inserted with the id that the
      // append returned.
      auto id = append_stream_event(app(), sym(symbol), day("2024-01-03"), at(when),
                                    protocol::SignalInvalidation{"k", at(when), "r"});
      ASSERT_TRUE(id);
      ASSERT_TRUE(app().execute("INSERT INTO live_dynamics VALUES (?1, '2024-01-03', ?2, 1, ?3)", std::string(symbol),
                                *id, std::string(when)));
      return;
    } else {
      const auto alert = static_cast<DefenseAlertKind>(static_cast<int>(kind) - 1);
      event = DefenseEvent{protocol::Period::min5, {std::string(symbol), alert, at(when), 990, 985}, summary};
    }
    // Both the call and the value inside it must hold, so a card that was silently not recorded
    // also fails here. The key "k" is shared by all symbols, which works because no test records
    // two cards for one symbol.
    auto id = record_monitor_card(app(), {sym(symbol), std::string(symbol), "k", at(when)}, event);
    ASSERT_TRUE(id && *id) << symbol;
  }
  // The clock and the trade date are separate inputs, so a test can move one without the other.
  // The default of 14:00 lies before the close, which keeps the status label of rows without a
  // dynamic at 监控中.
  std::vector<StockRow> rows(StockListKind kind, std::string_view now = "2024-01-03T14:00:00",
                             std::string_view trade_date = "2024-01-03") {
    auto list = stock_list_rows(app(), market(), kind, at(now), day(trade_date));
    EXPECT_TRUE(list) << list.error().message();
    // Checked after every read, successful or not: building the list must leave no transaction
    // open on either connection.
    EXPECT_FALSE(app().in_transaction());
    EXPECT_FALSE(market().in_transaction());
    // A failed read has already been reported above; the empty list lets the caller continue
    // without touching a missing value.
    return list.value_or(std::vector<StockRow>{});
  }
  static std::vector<std::string> order(const std::vector<StockRow>& list) {
    std::vector<std::string> out;
    for (const auto& row : list) out.push_back(symbol_to_sql(row.symbol));
    return out;
  }
};

// Every case has its own symbol and they all live in one database, so a card that leaked onto
// another row would show up as a wrong summary or flag.
TEST_F(StockRowsTest, ADynamicIsShownOnlyWhereItFitsTheRow) {
  struct Case {
    const char* symbol;
    bool watched;
    bool observed;
    bool held;
    // Empty means that the symbol has no entry plan at all, which is a different case from a plan
    // in any status.
    std::optional<EntryWatchStatus> status;
    Card card;
    bool shown;
  };
  using enum EntryWatchStatus;
  // A structure card is hidden for an observed symbol that is not held and whose plan is still
  // watching (600004). Changing one of these shows it: not observed (600005), opportunity_hit
  // (600006) or held (600007). Alerts need a matching row: observation_reached shows for an
  // observed, unheld symbol with opportunity_hit (600010) but not once it is held (600012), and
  // watch_invalidated shows for an observed symbol with a broken plan (600013).
  const Case cases[] = {
      {"600001.SH", false, false, true, std::nullopt, Card::structure, true},
      {"600002.SH", true, false, false, std::nullopt, Card::structure, true},
      {"600003.SH", true, true, false, std::nullopt, Card::structure, true},
      {"600004.SH", true, true, false, watching, Card::structure, false},
      {"600005.SH", true, false, false, watching, Card::structure, true},
      {"600006.SH", true, true, false, opportunity_hit, Card::structure, true},
      {"600007.SH", true, true, true, watching, Card::structure, true},
      {"600008.SH", false, false, true, std::nullopt, Card::stop_broken, true},
      {"600009.SH", true, false, false, std::nullopt, Card::target_reached, false},
      {"600010.SH", true, true, false, opportunity_hit, Card::observation_reached, true},
      {"600011.SH", true, true, false, watching, Card::observation_reached, false},
      {"600012.SH", true, true, true, opportunity_hit, Card::observation_reached, false},
      {"600013.SH", true, true, false, broken, Card::watch_invalidated, true},
      {"600014.SH", true, false, false, broken, Card::watch_invalidated, false},
      {"600015.SH", true, true, false, opportunity_hit, Card::watch_invalidated, false},
      {"600016.SH", true, false, false, std::nullopt, Card::invalidation, false},
  };
  for (const auto& c : cases) {
    if (c.watched) watch(c.symbol, c.observed);
    if (c.held) hold(c.symbol);
    if (c.status) plan(c.symbol, *c.status);
    dynamic(c.symbol, c.card);
  }
  // Reading a card clears its unread mark but must not hide it: 600001.SH is still expected to be
  // highlighted below, with unread false.
  ASSERT_TRUE(mark_symbol_read(app(), sym("600001.SH")));
  const auto list = rows(StockListKind::all);
  // Each case is watched, held or both, so every symbol earns exactly one row, including those
  // whose card is hidden.
  ASSERT_EQ(list.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto row = std::ranges::find(list, sym(c.symbol), &StockRow::symbol);
    ASSERT_NE(row, list.end()) << c.symbol;
    EXPECT_EQ(row->highlight_active, c.shown) << c.symbol;
    EXPECT_EQ(row->observed, c.observed) << c.symbol;
    if (c.shown) {
      // A shown card replaces the status label with its own time cut to minutes, so 10:35:00
      // becomes 10:35.
      EXPECT_EQ(row->status, "10:35") << c.symbol;
      EXPECT_EQ(row->summary, "summary " + std::string(c.symbol)) << c.symbol;
      EXPECT_EQ(row->dynamic_updated_at, at("2024-01-03T10:35:00")) << c.symbol;
      EXPECT_EQ(row->unread, std::string_view(c.symbol) != "600001.SH") << c.symbol;
    } else {
      // The card of a hidden case is stored all the same. The row must give no trace of it: the
      // plain label, no summary, no time and no unread mark.
      EXPECT_EQ(row->status, "监控中") << c.symbol;
      EXPECT_EQ(row->summary, "") << c.symbol;
      EXPECT_FALSE(row->dynamic_updated_at) << c.symbol;
      EXPECT_FALSE(row->unread) << c.symbol;
    }
  }
  // Another trade date: no dynamic is shown at all.
  for (const auto& row : rows(StockListKind::all, "2024-01-04T10:00:00", "2024-01-04")) {
    EXPECT_FALSE(row.highlight_active) << symbol_to_sql(row.symbol);
    EXPECT_EQ(row.status, "监控中");
  }
}

// Symbols are added in an order that differs from both their text order and the order of their
// dynamics, so each sort rule can be told apart in the results.
TEST_F(StockRowsTest, BaseListsMembershipsLabelNamesAndTheSortByDynamic) {
  watch("600001.SH");
  watch("600002.SH");
  watch("600003.SH");
  watch("159915.SZ");
  watch("600005.SH");
  hold("600002.SH");
  hold("000001.SZ");
  // Written by hand: the store's own writer refuses a fund at scale 100.
  exec(market(), "INSERT INTO instruments VALUES ('600001.SH', '浦发银行', 'stock', 100), ('159915.SZ', "
                 "'创业板ETF', 'etf', 100)");
  dynamic("600003.SH", Card::structure, "2024-01-03T10:00:00");
  dynamic("600005.SH", Card::structure, "2024-01-03T11:00:00");

  using M = protocol::Membership;
  const auto all = rows(StockListKind::all);
  // Rows with a dynamic come first, newest first: 11:00, then 10:00. The others keep the base
  // order, which is the watchlist as it was added, followed by holdings that are not watched.
  // 600002.SH is both and appears once, at its watchlist place.
  EXPECT_EQ(order(all), (std::vector<std::string>{"600005.SH", "600003.SH", "600001.SH", "600002.SH", "159915.SZ",
                                                  "000001.SZ"}));
  EXPECT_EQ(all[3].memberships, (std::vector{M::watchlist, M::holding}));
  EXPECT_EQ(all[5].memberships, (std::vector{M::holding}));
  EXPECT_EQ(all[0].memberships, (std::vector{M::watchlist}));
  EXPECT_EQ(all[2].name, "浦发银行");
  // No instrument row exists for this symbol, so its name falls back to the symbol itself.
  EXPECT_EQ(all[3].name, "600002.SH");
  EXPECT_EQ(all[4].name, "创业板ETF");
  EXPECT_EQ(all[4].price_scale, 1000u);  // a fund, whatever the instrument row says
  EXPECT_EQ(all[2].price_scale, 100u);
  EXPECT_EQ(order(rows(StockListKind::watchlist)),
            (std::vector<std::string>{"600005.SH", "600003.SH", "600001.SH", "600002.SH", "159915.SZ"}));
  // 000001.SZ comes first although it was bought second, so the holdings list does not follow the
  // order in which the fills were entered.
  EXPECT_EQ(order(rows(StockListKind::holdings)), (std::vector<std::string>{"000001.SZ", "600002.SH"}));

  struct Label {
    const char* now;
    const char* trade_date;
    const char* label;
  };
  // The label changes exactly at 15:00:00, one millisecond after the first case. Before the
  // opening, at 09:00, it is still 监控中. The last case reads on the following day at 10:00: the
  // clock is earlier than 15:00, but the close of the trade date has passed.
  const Label labels[] = {{"2024-01-03T14:59:59.999", "2024-01-03", "监控中"},
                          {"2024-01-03T15:00:00", "2024-01-03", "已收盘"},
                          {"2024-01-03T09:00:00", "2024-01-03", "监控中"},
                          {"2024-01-06T10:00:00", "2024-01-05", "已收盘"}};
  for (const auto& l : labels) {
    const auto list = rows(StockListKind::holdings, l.now, l.trade_date);
    ASSERT_FALSE(list.empty());
    // The last holding is 600002.SH, which has no dynamic in this test, so its status is the bare
    // label and not a card time.
    EXPECT_EQ(list.back().status, l.label) << l.now;
  }
}

TEST_F(StockRowsTest, TabCountsAndTheDaysDynamicsKeepOnlyListedSymbols) {
  watch("600001.SH");
  hold("600001.SH");
  watch("600002.SH", true);
  plan("600002.SH", EntryWatchStatus::watching);  // not shown in the list, still counted
  hold("000001.SZ");
  dynamic("600001.SH", Card::structure, "2024-01-03T10:00:00");
  dynamic("600002.SH", Card::structure, "2024-01-03T11:00:00");
  dynamic("000001.SZ", Card::stop_broken, "2024-01-03T10:00:00");
  dynamic("300750.SZ", Card::structure, "2024-01-03T12:00:00");  // neither watched nor held
  ASSERT_TRUE(mark_all_read(app()));

  for (const char* date : {"2024-01-03", "2024-01-04"}) {
    auto counts = stock_tab_counts(app(), market(), day(date));
    ASSERT_TRUE(counts) << counts.error().message();
    // The symbols counted are 600001.SH, 600002.SH and 000001.SZ. 600001.SH is on both lists but
    // counts once in the total, hence 3 and not 4. The second date has no dynamics and gives the
    // same counts, so they depend on membership alone.
    EXPECT_EQ(*counts, (protocol::TabCounts{3, 2, 2})) << date;
  }

  auto today = live_dynamics_for_day(app(), market(), day("2024-01-03"));
  ASSERT_TRUE(today) << today.error().message();
  std::vector<std::string> listed;
  for (const auto& d : *today) listed.push_back(symbol_to_sql(d.dynamic.symbol));
  // 300750.SZ has the newest card, at 12:00, and is still left out because it is on neither list.
  // 600002.SH leads with 11:00; of the two cards at 10:00, the one recorded later comes first.
  // Cards marked read stay in.
  EXPECT_EQ(listed, (std::vector<std::string>{"600002.SH", "000001.SZ", "600001.SH"}));
  EXPECT_EQ(today->back().memberships, (std::vector{protocol::Membership::watchlist, protocol::Membership::holding}));
  EXPECT_TRUE(live_dynamics_for_day(app(), market(), day("2024-01-02")).value().empty());

  // A ledger that cannot be replayed fails every list, with both transactions closed.
  add_fill("000001.SZ", "2024-01-02", Side::sell, 100, 1000, 60);
  EXPECT_FALSE(stock_tab_counts(app(), market(), day("2024-01-03")));
  EXPECT_FALSE(stock_list_rows(app(), market(), StockListKind::all, at("2024-01-03T10:00:00"), day("2024-01-03")));
  EXPECT_FALSE(live_dynamics_for_day(app(), market(), day("2024-01-03")));
  EXPECT_FALSE(app().in_transaction());
  EXPECT_FALSE(market().in_transaction());
}

}  // namespace
}  // namespace strovant::store
