/*
 * Checks how stored signal rows become a ranked list of matching stocks. Small builders supply
 * universe rows, which carry the prices, and feature rows, which carry signal, stage and defence
 * price; both lists go to match_selection_index together with a rule set. The first test keeps to
 * one stock, so that only the choice of row per rule can change the result. The second uses four
 * stocks to pin down order, derived figures, the distance bound and the symbol filter.
 */
#include "chan/selection_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "chan_test_support.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::LevelSignal;
using protocol::Period;
using protocol::SelectionStage;
using store::FeatureStage;

const protocol::Symbol kStock = testing::sym(Exchange::SH, "600000");

// Prices are integers in hundredths, so 1050 reads as 10.50. A last price of 0 stands for an
// unknown price, and a previous close of 0 leaves the stock without a change figure; the tests use
// both.
store::UniverseRow stock(const protocol::Symbol& symbol, int64_t last, int64_t previous_close = 1000) {
  store::UniverseRow row;
  row.symbol = symbol;
  row.name = "name " + std::string(symbol.code());
  row.last_scaled = last;
  row.previous_close_scaled = previous_close;
  return row;
}

store::SelectionFeatureRow feature(Period period, LevelSignal signal, FeatureStage stage,
                                   std::optional<int64_t> defense, std::string label,
                                   const protocol::Symbol& symbol = kStock) {
  return {symbol, period, signal, stage, std::move(label), defense, testing::dt(2024, 6, 3, 16)};
}

using enum FeatureStage;

TEST(MatchSelectionIndex, BestStoredRowPerRule) {
  // The order of signals within a rule is a preference that counts when stages are equal: b3 goes
  // before b2 here even if the b2 row was loaded first.
  const protocol::LevelBuyRule day_3b_2b{Period::day, {LevelSignal::b3, LevelSignal::b2}};
  // Pairs a signal whose defence must lie strictly below the price with one that may sit exactly
  // on it: at a price of 1000, up_leave passes with 999 but not with 1000, while b2 passes with
  // 1000.
  const protocol::LevelBuyRule day_up{Period::day, {LevelSignal::up_leave, LevelSignal::b2}};
  struct Case {
    const char* name;
    int64_t last;
    std::vector<store::SelectionFeatureRow> rows;
    // A stock is a hit only if each rule finds a row, so one unmatched rule, or one without
    // signals, removes it. An empty rule list gives no hit either, rather than admitting the whole
    // universe.
    std::vector<protocol::LevelBuyRule> rules;
    SelectionStage stage;
    std::optional<std::string> matched;  // none: no hit
  };
  const std::vector<Case> cases = {
      {"the rule's earlier signal wins a stage tie", 1000,
       {feature(Period::day, LevelSignal::b2, confirmed, 900, "二买"),
        feature(Period::day, LevelSignal::b3, confirmed, 950, "三买")},
       {day_3b_2b}, SelectionStage::all, "1d 三买"},
      {"a lower stage beats an earlier signal", 1000,
       {feature(Period::day, LevelSignal::b3, retest_ready, 950, "三买"),
        feature(Period::day, LevelSignal::b2, confirmed, 900, "二买")},
       {day_3b_2b}, SelectionStage::all, "1d 二买"},
      {"a full tie keeps the first loaded", 1000,
       {feature(Period::day, LevelSignal::b3, confirmed, 950, "三买 a"),
        feature(Period::day, LevelSignal::b3, confirmed, 940, "三买 b")},
       {day_3b_2b}, SelectionStage::all, "1d 三买 a"},
      {"a signal the rule does not list", 1000, {feature(Period::day, LevelSignal::b1, confirmed, 900, "一买")},
       {day_3b_2b}, SelectionStage::all, std::nullopt},
      {"up_leave at the price is rejected, 2B at the price accepted", 1000,
       {feature(Period::day, LevelSignal::up_leave, confirmed, 1000, "向上离开"),
        feature(Period::day, LevelSignal::b2, retest_watch, 1000, "二买")},
       {day_up}, SelectionStage::all, "1d 二买"},
      {"up_leave below the price", 1000,
       {feature(Period::day, LevelSignal::up_leave, confirmed, 999, "向上离开"),
        feature(Period::day, LevelSignal::b2, retest_watch, 1000, "二买")},
       {day_up}, SelectionStage::all, "1d 向上离开"},
      {"a defence above the price is rejected", 1000, {feature(Period::day, LevelSignal::b2, confirmed, 1001, "二买")},
       {day_3b_2b}, SelectionStage::all, std::nullopt},
      {"an unknown price skips the defence test", 0, {feature(Period::day, LevelSignal::b2, confirmed, 1001, "二买")},
       {day_3b_2b}, SelectionStage::all, "1d 二买"},
      {"a row without defence passes it", 1000, {feature(Period::day, LevelSignal::b2, confirmed, std::nullopt, "二买")},
       {day_3b_2b}, SelectionStage::all, "1d 二买"},
      {"confirmed filter against a retest_ready row", 1000,
       {feature(Period::day, LevelSignal::b3, retest_ready, 950, "三买")}, {day_3b_2b}, SelectionStage::confirmed,
       std::nullopt},
      {"retest_ready filter admits it", 1000, {feature(Period::day, LevelSignal::b3, retest_ready, 950, "三买")},
       {day_3b_2b}, SelectionStage::retest_ready, "1d 三买"},
      {"no stored row on one rule's period", 1000, {feature(Period::day, LevelSignal::b3, confirmed, 950, "三买")},
       {day_3b_2b, {Period::min30, {LevelSignal::b3}}}, SelectionStage::all, std::nullopt},
      {"rows of the same code on the other exchange do not count", 1000,
       {feature(Period::day, LevelSignal::b3, confirmed, 950, "三买", testing::sym(Exchange::SZ, "000001"))},
       {day_3b_2b}, SelectionStage::all, std::nullopt},
      {"a rule without signals", 1000, {feature(Period::day, LevelSignal::b3, confirmed, 950, "三买")},
       {day_3b_2b, {Period::day, {}}}, SelectionStage::all, std::nullopt},
      {"no rules", 1000, {feature(Period::day, LevelSignal::b3, confirmed, 950, "三买")}, {}, SelectionStage::all,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<store::UniverseRow> universe = {stock(kStock, c.last)};
    // The trailing 0 switches the distance bound off: a defence at 900, 1000 basis points under a
    // price of 1000, still matches.
    const auto hits = match_selection_index(universe, c.rows, {c.rules, c.stage, 0});
    ASSERT_EQ(hits.size(), c.matched ? 1u : 0u);
    if (c.matched) {
      EXPECT_EQ(hits[0].matched_levels, std::vector<std::string>{*c.matched});
      EXPECT_EQ(hits[0].name, "name 600000");
    }
  }
}

TEST(MatchSelectionIndex, PricesFromTheUniverseRowSortedAndFiltered) {
  const protocol::Symbol a = testing::sym(Exchange::SH, "600001");
  const protocol::Symbol b = testing::sym(Exchange::SZ, "000002");
  const protocol::Symbol c = testing::sym(Exchange::SH, "600003");
  const protocol::Symbol d = testing::sym(Exchange::SZ, "000004");
  // Universe in load order: a, b, c, d. Equal resonance and distance; c has no change, d no price.
  const std::vector<store::UniverseRow> universe = {stock(a, 1050), stock(b, 1000, 1000), stock(c, 1000, 0),
                                                    stock(d, 0)};
  std::vector<store::SelectionFeatureRow> rows;
  // Pushes the day row, then the 30m row, for each stock in universe order, so rows[0] and rows[1]
  // belong to a; the correction after the loop depends on this.
  for (const auto& s : {a, b, c, d}) {
    rows.push_back(feature(Period::day, LevelSignal::b2, confirmed, 950, "二买", s));
    rows.push_back(feature(Period::min30, LevelSignal::b3, retest_ready, 980, "三买", s));
  }
  // In integers this is exactly 1029. Left at 980, the defence of a would be about 667 basis
  // points away, and a would no longer tie with b and c on distance.
  rows[1].defense_price_scaled = 1050 * 98 / 100;  // a: the 30m defence 2% below, like the others
  const ScanRules rules{{{Period::day, {LevelSignal::b2}}, {Period::min30, {LevelSignal::b3}}}, SelectionStage::all, 0};

  const auto hits = match_selection_index(universe, rows, rules);
  std::vector<std::string> order;
  for (const auto& h : hits) order.push_back(std::string(h.symbol.code()));
  // a: distance 200, change 500; b: 200, 0; c: 200, none; d: no distance.
  EXPECT_EQ(order, (std::vector<std::string>{"600001", "000002", "600003", "000004"}));
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].change_bps, 500);
  EXPECT_EQ(hits[0].last_scaled, 1050);
  EXPECT_EQ(hits[0].resonance_count, 2u);
  EXPECT_EQ(hits[0].stage_label, "回踩就绪");
  // Of the two defences, 950 and 1029, the one nearer the price is shown; the levels follow the
  // order of the rules.
  EXPECT_EQ(hits[0].summary, "1d 二买 · 30m 三买 · 防守 10.29");
  EXPECT_EQ(hits[2].change_bps, std::nullopt);
  // The stored 0 comes out as no value, so a caller cannot take it for a price.
  EXPECT_EQ(hits[3].last_scaled, std::nullopt);
  EXPECT_EQ(hits[3].change_bps, std::nullopt);

  // The bound still applies: 2% drops nothing at 200 bps, 1.5% drops every priced stock.
  EXPECT_EQ(match_selection_index(universe, rows, {rules.level_rules, SelectionStage::all, 2}).size(), 4u);
  // The bound is in percent, and a stock whose distance cannot be worked out is not held to it,
  // which is why d alone remains.
  const auto bounded = match_selection_index(universe, rows, {rules.level_rules, SelectionStage::all, 1.5});
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].symbol, d);

  const std::unordered_set<protocol::Symbol> only_c = {c, testing::sym(Exchange::SH, "600999")};
  const auto filtered = match_selection_index(universe, rows, rules, &only_c);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].symbol, c);
  // An empty set is a filter that admits nothing, unlike leaving the argument out, which applies
  // no filter.
  const std::unordered_set<protocol::Symbol> none;
  EXPECT_TRUE(match_selection_index(universe, rows, rules, &none).empty());
}

}  // namespace
}  // namespace strovant::chan
