/*
 * Checks how the store keeps the watchlist, its observed flags, the search history and the list of
 * held symbols. Tests change state through the store functions on `app()`, then read it back with
 * raw SQL or the store's own queries, so both the returned value and the stored rows are checked.
 * Each test counts on starting with empty tables, and inside a test the order of calls matters,
 * because positions, flags and holdings build on earlier steps. Held symbols are worked out from
 * ledger fills up to a given day, not from the watchlist.
 */
#include "store/watchlist.hpp"

#include <gtest/gtest.h>

#include "ledger_db.hpp"
#include "store/live_dynamics.hpp"
#include "store/monitored_symbols.hpp"

namespace strovant::store {
namespace {

using testing::at;
using testing::day;
using testing::exec;
using testing::integer;
using testing::sym;
using testing::texts;

class WatchlistTest : public testing::LedgerDbTest {
 protected:
  // symbol:sort_order:observed in display order.
  std::vector<std::string> rows() {
    // Sorting by symbol after sort_order keeps the result fixed even when positions tie.
    return texts(app(), "SELECT symbol || ':' || sort_order || ':' || observed FROM watchlist ORDER BY sort_order, "
                        "symbol");
  }
  void add(std::initializer_list<std::string_view> symbols) {
    // The assertion demands a true result, so a symbol already listed fails here. An ASSERT in a
    // helper leaves only the helper: the calling test runs on with the remaining symbols not
    // added.
    for (auto s : symbols) ASSERT_TRUE(add_watchlist_symbol(app(), sym(s)).value()) << s;
  }
  std::vector<protocol::Symbol> symbols(std::initializer_list<std::string_view> texts_) {
    std::vector<protocol::Symbol> out;
    for (auto t : texts_) out.push_back(sym(t));
    return out;
  }
};

TEST_F(WatchlistTest, NewRowsTakeTheLargestPositionPlusOneAndRemovalLeavesAGap) {
  EXPECT_EQ(next_watchlist_sort_order(app()).value(), 1);
  add({"600000.SH", "000001.SZ", "300750.SZ"});
  ASSERT_TRUE(set_observed(app(), sym("000001.SZ"), true));
  // Listed again: nothing moves and the observation stays.
  EXPECT_FALSE(add_watchlist_symbol(app(), sym("000001.SZ")).value());
  EXPECT_EQ(rows(), (std::vector<std::string>{"600000.SH:1:0", "000001.SZ:2:1", "300750.SZ:3:0"}));

  // Removing the row at position 3 leaves 2 as the largest, so 3 is handed out again. Removing
  // position 1 below leaves a gap that is not filled: the next symbol gets 3 + 1 = 4.
  EXPECT_TRUE(remove_watchlist_symbol(app(), sym("300750.SZ")).value());
  EXPECT_EQ(next_watchlist_sort_order(app()).value(), 3);
  add({"688981.SH"});
  EXPECT_TRUE(remove_watchlist_symbol(app(), sym("600000.SH")).value());
  add({"510300.SH"});
  EXPECT_EQ(rows(), (std::vector<std::string>{"000001.SZ:2:1", "688981.SH:3:0", "510300.SH:4:0"}));

  // Equal positions (never written here) read in symbol order.
  exec(app(), "UPDATE watchlist SET sort_order = 7");
  // With every position at 7, only the symbol tie-break decides the order.
  EXPECT_EQ(query_symbols(app(), kWatchlistSymbolsQuery).value(),
            symbols({"000001.SZ", "510300.SH", "688981.SH"}));
}

TEST_F(WatchlistTest, RemovingClearsThePlanAndEntryWatchDynamicsEvenWhenNotListed) {
  exec(app(), "INSERT INTO entry_watch_plans (symbol, primary_period, primary_signal, invalidation_price_scaled, "
              "purpose, entry_reason, target_condition, invalidation_reason, status, updated_at) VALUES ('600000.SH', "
              "'30m', '3B', 900, 'main_trend', '', '', '', 'watching', '2024-01-02T10:00:00')");
  // This event and the structure event below differ in kind, which is what the test turns on: the
  // entry-watch one must go with its symbol, the structure one must outlive it.
  const DefenseEvent watch{protocol::Period::min5,
                           {"w", protocol::DefenseAlertKind::observation_reached, at("2024-01-02T10:00:00"), 1, 1},
                           "到达"};
  const StructureEvent structure{protocol::Period::min30,
                                 {"s", protocol::SignalKind::b3, at("2024-01-02T10:00:00"), std::nullopt}, "三买"};
  ASSERT_TRUE(record_monitor_card(app(), {sym("600000.SH"), "w", "defense", at("2024-01-02T10:00:00")}, watch));
  ASSERT_TRUE(record_monitor_card(app(), {sym("000001.SZ"), "s", "structure", at("2024-01-02T10:00:00")}, structure));
  add({"000001.SZ"});

  // False says only that no watchlist row was removed. The plan and the dynamic of 600000.SH are
  // cleared all the same, so a caller must not read false as nothing done.
  EXPECT_FALSE(remove_watchlist_symbol(app(), sym("600000.SH")).value());
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM entry_watch_plans"), 0);
  EXPECT_EQ(texts(app(), "SELECT symbol FROM live_dynamics"), std::vector<std::string>{"000001.SZ"});
  // A structure dynamic stays with the symbol's removal; its stream entries stay too.
  EXPECT_TRUE(remove_watchlist_symbol(app(), sym("000001.SZ")).value());
  EXPECT_EQ(texts(app(), "SELECT symbol FROM live_dynamics"), std::vector<std::string>{"000001.SZ"});
  // Recording the two cards left one stream entry each. Neither removal may delete them, even
  // though the live dynamic of 600000.SH is gone.
  EXPECT_EQ(integer(app(), "SELECT COUNT(*) FROM daily_stream_events"), 2);
}

TEST_F(WatchlistTest, ReorderNeedsEveryListedSymbolOnceAndRenumbersFromOne) {
  ASSERT_TRUE(reorder_watchlist_rows(app(), {}));  // empty on empty
  add({"600000.SH", "000001.SZ", "300750.SZ"});
  ASSERT_TRUE(set_observed(app(), sym("300750.SZ"), true));
  // Taking out position 2 and listing the symbol again puts it behind the largest position, 3. The
  // starting order therefore has a gap that a successful reorder must close.
  ASSERT_TRUE(remove_watchlist_symbol(app(), sym("000001.SZ")).value());
  add({"000001.SZ"});  // positions 1, 3, 4
  const auto before = rows();

  // The last two lists have three entries, as many as the watchlist, so comparing lengths alone
  // would let them through. One needs a check for duplicates, the other a check for membership.
  const std::vector<std::vector<protocol::Symbol>> refused = {
      symbols({"600000.SH", "300750.SZ"}),                            // one missing
      symbols({"600000.SH", "300750.SZ", "000001.SZ", "688981.SH"}),  // one too many
      symbols({"600000.SH", "600000.SH", "000001.SZ"}),               // named twice, one missing
      symbols({"600000.SH", "300750.SZ", "688981.SH"}),               // one not listed
  };
  for (const auto& list : refused) {
    auto done = reorder_watchlist_rows(app(), list);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), StoreError::Kind::InvalidInput);
    EXPECT_EQ(done.error().message(), "expected every watchlist symbol exactly once");
    // A refused reorder must leave every row as it was, gaps included, with no partial
    // renumbering.
    EXPECT_EQ(rows(), before);
  }
  ASSERT_TRUE(reorder_watchlist_rows(app(), symbols({"000001.SZ", "300750.SZ", "600000.SH"})));
  // The observed flag travels with its symbol: 300750.SZ moves from position 3 to 2 and keeps its
  // 1.
  EXPECT_EQ(rows(), (std::vector<std::string>{"000001.SZ:1:0", "300750.SZ:2:1", "600000.SH:3:0"}));
}

TEST_F(WatchlistTest, ObservationTogglesAndOnlyTurningOnAdds) {
  add({"600000.SH"});
  struct Step {
    const char* symbol;
    bool observed;
    bool changed;
  };
  // The steps run in order on one table, each starting from the state the one before it left.
  // `changed` is the expected return value: true only when the call altered something, so
  // repeating a state gives false.
  const Step steps[] = {
      {"000001.SZ", false, false},  // unlisted: nothing created
      {"000001.SZ", true, true},    // unlisted: added at the end, observed
      {"000001.SZ", true, false},
      {"600000.SH", true, true},
      {"600000.SH", false, true},
      {"600000.SH", false, false},
  };
  for (const auto& s : steps) {
    auto changed = set_observed(app(), sym(s.symbol), s.observed);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(*changed, s.changed) << s.symbol << " " << s.observed;
  }
  // Turning observation off keeps the row: 600000.SH is still listed at position 1, with flag 0.
  EXPECT_EQ(rows(), (std::vector<std::string>{"600000.SH:1:0", "000001.SZ:2:1"}));
  auto observed = observed_symbols(app());
  ASSERT_TRUE(observed);
  EXPECT_EQ(*observed, std::unordered_set<protocol::Symbol>{sym("000001.SZ")});
  ASSERT_TRUE(set_observed(app(), sym("000001.SZ"), false));
  EXPECT_TRUE(observed_symbols(app()).value().empty());
}

TEST_F(WatchlistTest, SearchViewsOnlyMoveForwardAndReadNewestFirst) {
  struct View {
    const char* symbol;
    const char* at;
  };
  // The views arrive out of time order on purpose. 600000.SH must keep 10:00:00.250 against the
  // earlier 10:00:00, so fractions of a second count, while 000001.SZ moves from 09:00 to 11:00.
  const View views[] = {
      {"600000.SH", "2024-01-02T10:00:00.250"},
      {"600000.SH", "2024-01-02T10:00:00"},      // earlier: kept
      {"600000.SH", "2024-01-02T10:00:00.250"},  // equal: kept
      {"000001.SZ", "2024-01-02T09:00:00"},
      {"000001.SZ", "2024-01-02T11:00:00"},  // later: replaces
      {"300750.SZ", "2024-01-02T11:00:00"},  // same time, later in symbol order
  };
  // A view that is not newer still succeeds; it just leaves the stored time alone.
  for (const auto& v : views) ASSERT_TRUE(upsert_search_view(app(), sym(v.symbol), at(v.at)));
  auto history = load_search_history(app());
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_EQ(*history, (std::vector<SearchHistoryRow>{{sym("000001.SZ"), at("2024-01-02T11:00:00")},
                                                     {sym("300750.SZ"), at("2024-01-02T11:00:00")},
                                                     {sym("600000.SH"), at("2024-01-02T10:00:00.250")}}));
  EXPECT_EQ(query_symbols(app(), kRecentSearchSymbolsQuery).value(),
            symbols({"000001.SZ", "300750.SZ", "600000.SH"}));

  // The suffix XX does not make a valid symbol. One such row fails the whole load instead of being
  // skipped. The insert names no columns, so it depends on the table's column order.
  exec(app(), "INSERT INTO search_history VALUES ('600000.XX', '2024-01-02T12:00:00')");
  EXPECT_FALSE(load_search_history(app()));
}

TEST_F(WatchlistTest, HeldSymbolsComeFromTheWholeLedgerInTextOrder) {
  using protocol::Side;
  add({"600519.SH", "000001.SZ"});
  add_fill("600519.SH", "2024-01-02", Side::buy, 100, 150000);   // held and listed
  add_fill("600000.SH", "2024-01-02", Side::buy, 100, 1000);     // bought and sold out
  add_fill("600000.SH", "2024-01-03", Side::sell, 100, 1010);
  add_fill("159915.SZ", "2024-01-05", Side::buy, 100, 3500);     // bought on the as-of day
  add_fill("510300.SH", "2024-01-04", Side::buy, 100, 3500);
  add_fill("000002.SZ", "2024-01-08", Side::buy, 100, 900);      // bought after it
  add_fill("000001.SZ", "2024-01-02", Side::buy, 100, 1000);
  // Bonus shares on an ex-date before the sale cover more than was bought.
  add_fill("300750.SZ", "2024-01-02", Side::buy, 100, 20000);
  // Only 100 shares were bought and 150 are sold, so the symbol stays held only if the bonus is
  // applied before the sale and adds more than 50.
  dividend("300750.SZ", "2024-01-03", "0", 10);
  add_fill("300750.SZ", "2024-01-04", Side::sell, 150, 10000);

  auto lists = watchlist_and_holding_symbols(app(), market(), day("2024-01-05"));
  ASSERT_TRUE(lists) << lists.error().message();
  // The watchlist half keeps display order, with 600519.SH first, while the held half is sorted by
  // symbol text.
  EXPECT_EQ(lists->watchlist, symbols({"600519.SH", "000001.SZ"}));
  // 159915.SZ shows that the as-of day itself counts. 600000.SH is missing because it was sold out
  // on the 3rd, and 000002.SZ because it was bought on the 8th.
  EXPECT_EQ(lists->held, symbols({"000001.SZ", "159915.SZ", "300750.SZ", "510300.SH", "600519.SH"}));

  auto earlier = watchlist_and_holding_symbols(app(), market(), day("2024-01-02"));
  ASSERT_TRUE(earlier);
  // As of the 2nd, the sale of 600000.SH on the 3rd has not happened yet, so it is still held,
  // while 159915.SZ and 510300.SH are not yet bought.
  EXPECT_EQ(earlier->held, symbols({"000001.SZ", "300750.SZ", "600000.SH", "600519.SH"}));

  // A sell not covered under T+1 makes every call fail until the ledger is mended.
  const int64_t bad = add_fill("002594.SZ", "2024-01-02", Side::buy, 100, 20000);
  // The quantity matches the buy, but shares bought on a day cannot be sold that same day under
  // T+1.
  add_fill("002594.SZ", "2024-01-02", Side::sell, 100, 20000, 60);
  auto refused = watchlist_and_holding_symbols(app(), market(), day("2024-01-05"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::SellLimit);
  // Deletes only the sell, sparing the buy by its id. The same query then succeeds, so the earlier
  // failure left nothing behind that blocks it.
  exec(app(), "DELETE FROM fills WHERE symbol = '002594.SZ' AND id <> " + std::to_string(bad));
  EXPECT_TRUE(watchlist_and_holding_symbols(app(), market(), day("2024-01-05")));
}

}  // namespace
}  // namespace strovant::store
