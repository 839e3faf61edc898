/*
 * Exercises the store's selection tables against a market database: the stock universe, the
 * features found for those stocks, and a small key/value table of metadata. The tests write
 * through the replace and set functions, then check the result both through the matching load
 * functions and by raw SQL, so a mistake shared by writer and reader still shows. The tables are
 * linked: shrinking the universe removes features, and the indexed count is worked out from the
 * features when no usable number is stored. Steps within a test build on the rows left by earlier
 * ones, so their order matters.
 */
#include "store/selection_index.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "ledger_db.hpp"

namespace strovant::store {
namespace {

using protocol::LevelSignal;
using protocol::Period;
using testing::at;
using testing::exec;
using testing::sym;
using testing::texts;
using Texts = std::vector<std::string>;

// Rows differ only in symbol and amount, so the order in which they load back depends on those two
// alone.
UniverseRow stock(std::string_view symbol, int64_t amount) {
  return UniverseRow{sym(symbol), "名称", 100, 1000, 990, amount, std::nullopt, at("2024-01-02T15:00:00")};
}

SelectionFeatureRow feature(std::string_view symbol, Period period, LevelSignal signal) {
  return SelectionFeatureRow{sym(symbol), period, signal, FeatureStage::retest_ready, "二买", 950,
                             at("2024-01-02T15:00:00.5")};
}

class SelectionIndexTest : public testing::LedgerDbTest {
 protected:
  // Sorts by the whole joined string, so expected lists must be written in text order, with
  // `000001.SZ` ahead of `600000.SH`.
  Texts features() {
    return texts(market(), "SELECT symbol || ' ' || period || ' ' || signal FROM selection_features ORDER BY 1");
  }
  // Returns void because ASSERT_TRUE needs it. A failure leaves only this helper, and the calling
  // test carries on.
  void replace_features(std::vector<SelectionFeatureGroup> groups) {
    auto done = replace_selection_features(market(), groups);
    ASSERT_TRUE(done) << done.error().message();
  }
};

TEST_F(SelectionIndexTest, ReplacingTheUniverseDropsFeaturesOfStocksThatLeftIt) {
  // The amount of 900 comes first and the two of 500 tie, so `000001.SZ` precedes `600000.SH` and
  // the load yields indexes 1, 2, 0.
  const std::vector<UniverseRow> universe = {stock("600000.SH", 500), stock("000002.SZ", 900),
                                             stock("000001.SZ", 500)};
  ASSERT_TRUE(replace_selection_universe(market(), universe));
  auto loaded = load_selection_universe(market());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (std::vector{universe[1], universe[2], universe[0]}));  // by turnover, then symbol
  EXPECT_EQ(selection_universe_count(market()).value(), 3u);

  replace_features({{sym("600000.SH"), Period::day, {feature("600000.SH", Period::day, LevelSignal::b2)}},
                    {sym("000001.SZ"), Period::min30, {feature("000001.SZ", Period::min30, LevelSignal::up_leave)}}});
  // `000001.SZ` is left out, so its 30-minute feature goes, while the feature of `600000.SH`
  // survives although its universe row was replaced.
  ASSERT_TRUE(replace_selection_universe(market(), std::vector{universe[0], universe[1]}));
  EXPECT_EQ(features(), (Texts{"600000.SH 1d 2B"}));

  // A refused row (a duplicate symbol, a last price of 0) leaves both tables as they were.
  UniverseRow unpriced = stock("600036.SH", 1);
  unpriced.last_scaled = 0;
  for (const std::vector<UniverseRow>& refused :
       {std::vector{stock("600036.SH", 1), stock("600036.SH", 2)}, std::vector{unpriced}}) {
    EXPECT_FALSE(replace_selection_universe(market(), refused));
    // A transaction left open would carry over into the next round, which uses the same
    // connection.
    EXPECT_FALSE(market().in_transaction());
    EXPECT_EQ(selection_universe_count(market()).value(), 2u);
    EXPECT_EQ(features(), (Texts{"600000.SH 1d 2B"}));
  }
}

TEST_F(SelectionIndexTest, FeaturesAreReplacedPerSymbolAndLevel) {
  replace_features({{sym("600000.SH"),
                     Period::day,
                     {feature("600000.SH", Period::day, LevelSignal::b1), feature("600000.SH", Period::day, LevelSignal::b3)}},
                    {sym("600000.SH"), Period::min30, {feature("600000.SH", Period::min30, LevelSignal::l2b)}}});
  // The group's own symbol and level are written, whatever its rows say.
  replace_features({{sym("600000.SH"), Period::day, {}},
                    {sym("000001.SZ"), Period::week, {feature("600000.SH", Period::day, LevelSignal::b2)}}});
  // The empty day group cleared both day rows of `600000.SH`. Its 30m row stays because no group
  // in the second call named that level.
  EXPECT_EQ(features(), (Texts{"000001.SZ 1w 2B", "600000.SH 30m L2B"}));
  // An empty list of groups names nothing to replace, so it must not clear the table; two rows are
  // still expected below.
  replace_features({});

  auto loaded = load_selection_features(market());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  SelectionFeatureRow expected = feature("000001.SZ", Period::week, LevelSignal::b2);
  // Searches instead of indexing because the load order is not part of this check. The whole row
  // is compared, including the half second in its time.
  EXPECT_TRUE(std::ranges::find(*loaded, expected) != loaded->end());

  // One failing group fails them all.
  const std::vector<SelectionFeatureGroup> duplicate = {
      {sym("600036.SH"), Period::day, {}},
      {sym("000001.SZ"), Period::min5,
       {feature("000001.SZ", Period::min5, LevelSignal::b1), feature("000001.SZ", Period::min5, LevelSignal::b1)}}};
  EXPECT_FALSE(replace_selection_features(market(), duplicate));
  EXPECT_EQ(features(), (Texts{"000001.SZ 1w 2B", "600000.SH 30m L2B"}));
}

TEST_F(SelectionIndexTest, MetaReadsFallBackInsteadOfFailing) {
  EXPECT_EQ(selection_indexed_count(market()).value(), 0u);
  EXPECT_EQ(selection_last_synced_at(market()).value(), std::nullopt);
  // Three rows over two symbols: the fallback counts distinct symbols, so unusable stored text
  // gives 2 and not 3.
  replace_features({{sym("600000.SH"), Period::day, {feature("600000.SH", Period::day, LevelSignal::b1)}},
                    {sym("600000.SH"), Period::min5, {feature("600000.SH", Period::min5, LevelSignal::b1)}},
                    {sym("000001.SZ"), Period::day, {feature("000001.SZ", Period::day, LevelSignal::b1)}}});
  struct Case {
    std::string stored;
    uint64_t count;
  };
  // A leading plus is accepted, but a sign of minus, a leading space or empty text is not. The
  // last value is 2^64, one more than uint64_t can hold.
  const Case cases[] = {
      {"17", 17}, {"+17", 17}, {"abc", 2}, {"-1", 2}, {" 17", 2}, {"", 2}, {"18446744073709551616", 2},
  };
  for (const Case& c : cases) {
    // Written by SQL because the setter takes a number and could not store text such as `abc`.
    auto stmt = market().prepare("INSERT OR REPLACE INTO selection_meta (key, value) VALUES ('indexed_count', ?1)");
    ASSERT_TRUE(stmt && stmt->execute(c.stored));
    EXPECT_EQ(selection_indexed_count(market()).value(), c.count) << c.stored;
  }

  ASSERT_TRUE(set_selection_indexed_count(market(), 40));
  // The second write of a key replaces the first, so the table ends with one row per key.
  ASSERT_TRUE(set_selection_indexed_count(market(), 41));
  ASSERT_TRUE(set_selection_last_synced_at(market(), at("2024-01-02T15:30:00")));
  ASSERT_TRUE(set_selection_last_synced_at(market(), at("2024-01-03T15:30:00.125")));
  EXPECT_EQ(texts(market(), "SELECT key || '=' || value FROM selection_meta ORDER BY key"),
            (Texts{"indexed_count=41", "last_synced_at=2024-01-03T15:30:00.125"}));
  EXPECT_EQ(selection_indexed_count(market()).value(), 41u);
  EXPECT_EQ(selection_last_synced_at(market()).value(), at("2024-01-03T15:30:00.125"));
  // With a space in place of the `T` the time no longer parses, and the read answers no value
  // instead of an error.
  exec(market(), "UPDATE selection_meta SET value = '2024-01-03 15:30:00' WHERE key = 'last_synced_at'");
  EXPECT_EQ(selection_last_synced_at(market()).value(), std::nullopt);
}

}  // namespace
}  // namespace strovant::store
