// The rows a small selection run leaves in both database files, pinned as a digest of every table's
// contents: how the run writes (statements, batching, transactions) may change, what it stores may not.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/selection/sync.hpp"
#include "sync_fixture.hpp"
#include "testing/bar_series.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::agent::testing;
using protocol::Period;
using protocol::Quote;
using protocol::RawBar;

// FNV-1a over the text of every row, and the row count of every table.
struct TableDigest {
  uint64_t hash = 14695981039346656037ull;
  std::map<std::string, std::size_t> rows;

  void add(std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  }
};

// Every table of `conn` in name order, each row in the order of all its columns, every value with its
// storage class, so that a value stored as another class or with another text changes the digest.
TableDigest digest_tables(store::Connection& conn) {
  TableDigest digest;
  auto tables = conn.query_all(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [](const store::Row& row) { return row.text(0); });
  EXPECT_TRUE(tables);
  if (!tables) return digest;
  for (const std::string& table : *tables) {
    auto columns = conn.query_one(fmt::format("SELECT count(*) FROM pragma_table_info('{}')", table),
                                  [](const store::Row& row) { return row.integer(0); });
    EXPECT_TRUE(columns);
    if (!columns) continue;
    std::string order;
    for (int64_t i = 1; i <= *columns; ++i) order += fmt::format("{}{}", i == 1 ? "" : ", ", i);
    std::size_t count = 0;
    auto stmt = conn.prepare(fmt::format("SELECT * FROM \"{}\" ORDER BY {}", table, order));
    EXPECT_TRUE(stmt);
    if (!stmt) continue;
    auto done = stmt->for_each([&](const store::Row& row) -> store::SqliteResult<void> {
      std::string line = table;
      for (int i = 0; i < row.column_count(); ++i) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), i));
        line += fmt::format("|{}:{}", static_cast<int>(*row.type(i)), text ? text : "");
      }
      line += '\n';
      digest.add(line);
      ++count;
      return {};
    });
    EXPECT_TRUE(done);
    digest.rows[table] = count;
  }
  return digest;
}

class SelectionRowsTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    vendor.set_clock(dt("2024-08-05 15:05:00"));
    clock->set_wall(dt("2024-08-05 15:05:00"));
    vendor.set_bars(
        sym("000001.SH"), Period::day,
        strovant::testing::daily_series(sym("000001.SH"), day("2024-03-01"), day("2024-08-05"), 300'000));
  }

  // A stock with its own random walks (seed) and turnover; `first` bounds its daily history.
  void add_stock(std::string_view symbol, uint64_t seed, int64_t amount,
                 std::string_view first = "2024-01-02") {
    Quote q;
    q.instrument = protocol::instrument_from_symbol(sym(symbol), fmt::format("股票{}", seed));
    q.exchange_at = dt("2024-08-05 15:00:00");
    q.last_scaled = q.open_scaled = q.high_scaled = q.low_scaled = q.previous_close_scaled =
        1000 + static_cast<int64_t>(seed) * 37;
    q.volume_shares = 100 * static_cast<int64_t>(seed);
    q.amount_cents = amount;
    q.float_market_value_cents = 400'000'000'000;
    vendor.set_quote(q);
    auto daily = strovant::testing::daily_series(sym(symbol), day(first), day("2024-08-05"), 1000, seed);
    for (auto& bar : daily) bar.amount_cents = 6'000'000'000 + static_cast<int64_t>(seed);
    vendor.set_bars(sym(symbol), Period::day, std::move(daily));
    vendor.set_bars(sym(symbol), Period::min30,
                    strovant::testing::minute_series(sym(symbol), Period::min30, day("2024-07-15"),
                                                     day("2024-08-05"), 1000, seed));
  }

  void run(bool reuse) {
    ASSERT_TRUE(sync_selection_index(rt, reuse));
    wait_selection_idle(*rt);
    auto state = lock_state(*rt);
    EXPECT_EQ(state->selection.last_error, std::nullopt);
  }

  std::string digest_text() {
    auto state = lock_state(*rt);
    const TableDigest market = digest_tables(state->market_db);
    const TableDigest app = digest_tables(state->app_db);
    std::string out = fmt::format("market {:016x} app {:016x}", market.hash, app.hash);
    for (const auto& [table, count] : market.rows) {
      if (count) out += fmt::format(" {}={}", table, count);
    }
    return out;
  }
};

// Three runs over a dozen stocks: a discovering run on an empty cache (one stock with part of its days
// and 30-minute bars already cached, two with ex-right events, one too young for the universe), a second
// discovering run on the filled cache, and a run the next day that reuses the stored universe.
TEST_F(SelectionRowsTest, StoredRowsOfThreeRunsAreUnchanged) {
  for (uint64_t i = 0; i < 10; ++i)
    add_stock(fmt::format("600{:03}.SH", i * 7), i + 1, 2'000'000 + 1000 * static_cast<int64_t>(i));
  add_stock("000002.SZ", 21, 5'000'000);
  add_stock("300750.SZ", 22, 7'000'000, "2024-05-06");  // too little history
  vendor.add_dividend(sym("600007.SH"),
                      strovant::testing::VendorDividend{.ex_date = day("2024-06-14"), .cash_per_ten = "2.5"});
  vendor.add_dividend(sym("000002.SZ"),
                      strovant::testing::VendorDividend{
                          .ex_date = day("2024-07-10"), .cash_per_ten = "1.2", .bonus_per_ten = 3});
  {
    auto part =
        strovant::testing::daily_series(sym("600014.SH"), day("2024-01-02"), day("2024-06-28"), 1000, 3);
    for (auto& bar : part) bar.amount_cents = 6'000'000'000 + 3;
    store_bars(part);
    store_bars(strovant::testing::minute_series(sym("600014.SH"), Period::min30, day("2024-07-15"),
                                                day("2024-07-26"), 1000, 3));
  }

  run(false);
  const std::string first = digest_text();
  run(false);
  const std::string second = digest_text();
  vendor.set_clock(dt("2024-08-06 15:05:00"));
  clock->set_wall(dt("2024-08-06 15:05:00"));
  run(true);
  const std::string third = digest_text();

  const std::string filled =
      "market 2e91b030b6cfd05c app 34278222a3a2729a adj_factors=15 "
      "daily_raw=1453 dividends=2 instruments=18 minute_raw=1408 selection_features=19 selection_meta=2 "
      "selection_universe=11 trade_calendar=112";
  EXPECT_EQ(first, filled);
  EXPECT_EQ(second, filled);  // everything it fetched or made from the quotes was stored already
  EXPECT_EQ(third,
            "market 071796a06470a2fb app 3431a422a3ab00e5 adj_factors=15 "
            "daily_raw=1453 dividends=2 instruments=18 minute_raw=1408 selection_features=19 "
            "selection_meta=2 selection_universe=11 trade_calendar=113");
}

}  // namespace
}  // namespace strovant::agent
