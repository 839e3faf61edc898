/*
 * Exercises the selection scan: which levels a rule set needs, whether an answer comes from the
 * stored features or from a live evaluation, how hits are ordered and bounded, and how live quotes
 * and symbol lists shape the candidates. The fixture writes universe rows and features to the
 * market database and watched symbols to the app database, then scans and compares the codes in
 * hit order. Its writing helpers hold the state lock just for their own call, so the scan starts
 * with the lock free. The remaining tests call the level, quote-merging and pool functions
 * directly.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/selection/scan.hpp"
#include "runtime_fixture.hpp"
#include "store/selection_index.hpp"
#include "store/settings.hpp"
#include "store/watchlist.hpp"
#include "sync_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::agent::testing;
using protocol::LevelBuyRule;
using protocol::LevelSignal;
using protocol::Period;
using protocol::SelectionScope;

// Turns periods into wire texts such as 1d and 30m, in the same order, so a failed comparison
// prints readable levels.
std::vector<std::string> texts(const std::vector<Period>& periods) {
  std::vector<std::string> out;
  for (Period p : periods) out.emplace_back(base::wire_text(p));
  return out;
}

// Each rule set is put to three functions, because the two flags cannot be read off the level list
// alone.
TEST(ScanLevels, DerivedFromTheRules) {
  struct Case {
    std::vector<LevelBuyRule> rules;
    std::vector<std::string> levels;
    bool minute_rule;
    bool minute_levels;
  };
  // A weekly rule brings 1d along, and b1 adds finer levels: 30m below week, 30m and 5m below day.
  // On 30m, b2 needs no other level while b1 and b3 reach down to 1m. The last flag does not
  // simply mean that 5m or 1m is listed: the daily b1 case lists 5m and the 1m case lists 1m, yet
  // both expect false. The final case shows two daily rules and a weekly one giving each level
  // once.
  const std::vector<Case> cases = {
      {{{Period::week, {LevelSignal::b2}}}, {"1d", "1w"}, false, false},
      {{{Period::week, {LevelSignal::b1}}}, {"1d", "1w", "30m"}, false, false},
      {{{Period::day, {LevelSignal::b1}}}, {"1d", "30m", "5m"}, false, false},
      {{{Period::min30, {LevelSignal::b3}}}, {"30m", "5m", "1m"}, false, true},
      {{{Period::min30, {LevelSignal::b1}}}, {"30m", "5m", "1m"}, false, true},
      {{{Period::min30, {LevelSignal::b2}}}, {"30m"}, false, false},
      {{{Period::min5, {LevelSignal::b1}}}, {"5m", "1m"}, true, true},
      {{{Period::min1, {LevelSignal::b1}}}, {"1m"}, true, false},
      {{{Period::day, {LevelSignal::b2}}, {Period::day, {LevelSignal::b3}}, {Period::week, {LevelSignal::b2}}},
       {"1d", "1w"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(scan_levels(c.rules)), c.levels) << c.levels.front();
    EXPECT_EQ(has_minute_rule(c.rules), c.minute_rule) << c.levels.front();
    EXPECT_EQ(rules_need_minute_levels(c.rules), c.minute_levels) << c.levels.front();
  }
}

// Prices are in hundredths, so 1000 is 10.00. The name repeats the symbol, which lets a test tell
// the row's own name from one carried by a quote.
store::UniverseRow row(std::string_view symbol, int64_t last, int64_t prev, int64_t amount,
                       std::string_view at = "2024-05-06 10:00:00") {
  return store::UniverseRow{.symbol = sym(symbol), .name = std::string(symbol), .last_scaled = last,
                            .previous_close_scaled = prev, .amount_cents = amount,
                            .float_market_value_cents = 1, .exchange_at = dt(at)};
}

class ScanTest : public SyncTest {
 protected:
  // Replaces universe and features under one lock. A failed assertion here leaves only this
  // helper, not the test that called it.
  void store_index(std::vector<store::UniverseRow> rows, std::vector<store::SelectionFeatureGroup> groups) {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::replace_selection_universe(state->market_db, rows));
    ASSERT_TRUE(store::replace_selection_features(state->market_db, groups));
  }
  // A group holding a single finding. Leaving out `defense` stores a finding without a defence
  // price, which the bound treats differently from one that is too far away.
  static store::SelectionFeatureGroup feature(std::string_view symbol, Period period, LevelSignal signal,
                                              std::optional<int64_t> defense = std::nullopt) {
    store::SelectionFeatureGroup g{.symbol = sym(symbol), .period = period};
    g.rows.push_back(store::SelectionFeatureRow{.symbol = sym(symbol), .period = period, .signal = signal,
                                                .label = "二买", .defense_price_scaled = defense,
                                                .as_of_dt = dt("2024-05-06 10:00:00")});
    return g;
  }
  // The watchlist lives in the app database, unlike the rows written by store_index.
  void watch(std::string_view symbol) {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, sym(symbol)));
  }
  // Returns the codes in the order of the hits, so the expectations pin the ranking as well as the
  // membership. The default bound of 0 means no bound.
  std::vector<std::string> scan(SelectionScope scope, std::vector<LevelBuyRule> rules, double max_defense_pct = 0) {
    SelectionQuery query{.scope = scope,
                         .rules = chan::ScanRules{.level_rules = std::move(rules), .max_defense_pct = max_defense_pct}};
    auto hits = scan_selection(*rt, query);
    EXPECT_TRUE(hits) << agent_error_display(hits.error());
    std::vector<std::string> out;
    for (const auto& h : *hits) out.push_back(protocol::symbol_to_string(h.symbol));
    return out;
  }
};

// The same stored features are asked for through different scopes and rules, so a changed route
// shows up as a hit gained or lost.
TEST_F(ScanTest, RoutingBetweenIndexLiveAndMixed) {
  // Stored features exist for every level; no bars are cached, so a live evaluation finds nothing and an
  // answer can only come from the index.
  store_index({row("600000.SH", 1000, 990, 5), row("000001.SZ", 1000, 990, 4)},
              {feature("600000.SH", Period::day, LevelSignal::b2), feature("600000.SH", Period::min30, LevelSignal::b1),
               feature("600000.SH", Period::min5, LevelSignal::b2), feature("000001.SZ", Period::day, LevelSignal::b2)});
  const std::vector<LevelBuyRule> daily = {{Period::day, {LevelSignal::b2}}};
  const std::vector<LevelBuyRule> m30_1b = {{Period::min30, {LevelSignal::b1}}};
  // A matching 5m finding is stored for 600000.SH, so the empty answer to this rule shows that the
  // index was not consulted.
  const std::vector<LevelBuyRule> m5 = {{Period::min5, {LevelSignal::b2}}};
  using V = std::vector<std::string>;

  EXPECT_EQ(scan(SelectionScope::all, daily), (V{"000001.SZ", "600000.SH"}));  // index; equal hits by code
  EXPECT_EQ(scan(SelectionScope::all, m30_1b), (V{"600000.SH"}));             // index
  EXPECT_EQ(scan(SelectionScope::all, m5), V{});                              // live
  EXPECT_EQ(scan(SelectionScope::watchlist, daily), V{});                     // empty watchlist
  EXPECT_EQ(scan(SelectionScope::all, {}), V{});
  // A rule that names a level but no signal matches nothing, just like an empty rule list.
  EXPECT_EQ(scan(SelectionScope::all, {{Period::day, {}}}), V{});

  watch("600000.SH");
  watch("000300.SH");  // an index: ignored
  EXPECT_EQ(scan(SelectionScope::watchlist, daily), (V{"600000.SH"}));  // mixed: by the index
  // The same rule is answered by the index in scope "all". For the watchlist it goes live, as a
  // 30m b1 needs the 5m and 1m levels.
  EXPECT_EQ(scan(SelectionScope::watchlist, m30_1b), V{});              // live

  // A disabled board leaves scope "all" but not the watchlist.
  {
    // The inner block ends the lock before the next scan.
    auto state = lock_state(*rt);
    auto settings = store::load_settings(state->app_db).value();
    settings.enabled_boards = {protocol::Board::sz_main};
    ASSERT_TRUE(store::save_settings_row(state->app_db, settings));
  }
  EXPECT_EQ(scan(SelectionScope::all, daily), (V{"000001.SZ"}));
  EXPECT_EQ(scan(SelectionScope::watchlist, daily), (V{"600000.SH"}));
}

// The distance is measured from the last price: (1000 - 968) / 1000 is 3.2 %, beyond a bound of 3,
// while 970 gives exactly 3 % and stays.
TEST_F(ScanTest, TheDefenceBound) {
  // Last 10.00: 9.68 is 320 bps below, 9.70 300 bps, 10.10 above the price.
  store_index({row("600000.SH", 1000, 990, 5), row("600004.SH", 1000, 990, 4), row("600006.SH", 1000, 990, 3),
               row("600007.SH", 1000, 990, 2)},
              {feature("600000.SH", Period::day, LevelSignal::b2, 968), feature("600004.SH", Period::day, LevelSignal::b2, 970),
               feature("600006.SH", Period::day, LevelSignal::b2, 1010), feature("600007.SH", Period::day, LevelSignal::b2)});
  const std::vector<LevelBuyRule> daily = {{Period::day, {LevelSignal::b2}}};
  using V = std::vector<std::string>;
  const auto bounded = scan(SelectionScope::all, daily, 3);
  // A finding without a defence price passes the bound and ranks after those that have one.
  EXPECT_EQ(bounded, (V{"600004.SH", "600007.SH"}));
  // Zero, negative, NaN and infinite bounds all switch the check off. The nearest defence then
  // comes first: 300 bps, 320 bps, none.
  for (double off : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The stored finding whose defence lies above the price is not a match of the index at all.
    EXPECT_EQ(scan(SelectionScope::all, daily, off), (V{"600004.SH", "600000.SH", "600007.SH"})) << off;
  }
}

// Four rows with the same values meet a newer quote, an older one, a newer but suspended one, and
// no quote. Only the first row may change.
TEST_F(ScanTest, CandidatesTakeNewerTradingLiveQuotes) {
  const std::vector<store::UniverseRow> rows = {row("600000.SH", 1000, 990, 500), row("600004.SH", 1000, 990, 500),
                                                row("600006.SH", 1000, 990, 500), row("600007.SH", 1000, 990, 500)};
  auto quote = [](std::string_view s, int64_t last, int64_t prev, int64_t amount, std::string_view at) {
    protocol::Quote q;
    q.instrument = protocol::instrument_from_symbol(sym(s), "别名");
    q.last_scaled = last;
    q.previous_close_scaled = prev;
    q.amount_cents = amount;
    q.exchange_at = dt(at);
    return q;
  };
  auto state = lock_state(*rt);
  // The previous close of 0 and the amount of 400, below the row's 500, are there to show that a
  // newer quote does not overwrite every field.
  state->live_quotes[sym("600000.SH")] = quote("600000.SH", 1100, 0, 400, "2024-05-06 10:00:05");  // newer
  state->live_quotes[sym("600004.SH")] = quote("600004.SH", 1100, 995, 900, "2024-05-06 09:59:00");  // older
  auto suspended = quote("600006.SH", 1100, 995, 900, "2024-05-06 10:00:05");
  suspended.suspended = true;
  state->live_quotes[sym("600006.SH")] = suspended;
  // Takes the locked state itself, so the lock is held across the call.
  const auto out = scan_universe_candidates(*state, rows);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].last_scaled, 1100);
  EXPECT_EQ(out[0].previous_close_scaled, 990);  // a quote without a previous close keeps the row's
  EXPECT_EQ(out[0].amount_cents, 500);           // the larger amount
  EXPECT_EQ(out[0].exchange_at, dt("2024-05-06 10:00:05"));
  EXPECT_EQ(out[0].name, "600000.SH");           // name stays the row's
  // Whole rows are compared, so a single field taken from the older or suspended quote would fail.
  EXPECT_EQ(out[1], rows[1]);
  EXPECT_EQ(out[2], rows[2]);
  EXPECT_EQ(out[3], rows[3]);
}

// `pool` keeps the order of first acceptance and `seen` carries over between calls, which is why
// the second 600000.SH adds nothing. With only sh_main enabled, 000001.SZ is dropped, the funds
// 510300.SH and 159915.SZ stay, and the index 000300.SH is refused.
TEST(ScanPool, FundsAlwaysBoardsWhenEnabledEachOnce) {
  const std::vector<protocol::Board> enabled = {protocol::Board::sh_main};
  std::vector<protocol::Symbol> pool;
  std::unordered_set<protocol::Symbol> seen;
  for (const char* s : {"600000.SH", "000001.SZ", "510300.SH", "000300.SH", "600000.SH", "159915.SZ"}) {
    scan_candidate_symbol(enabled, pool, seen, sym(s));
  }
  std::vector<std::string> got;
  for (const auto& s : pool) got.push_back(protocol::symbol_to_string(s));
  EXPECT_EQ(got, (std::vector<std::string>{"600000.SH", "510300.SH", "159915.SZ"}));
  // This filter takes no list of enabled boards: 300750.SZ stays although only sh_main was enabled
  // above, and only the index goes.
  auto kept = retain_board_or_etf_symbols({sym("000300.SH"), sym("300750.SZ"), sym("510300.SH")});
  EXPECT_EQ(kept, (std::vector<protocol::Symbol>{sym("300750.SZ"), sym("510300.SH")}));
}

}  // namespace
}  // namespace strovant::agent
