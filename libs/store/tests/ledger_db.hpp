// A pair of real database files for the tests of the ledger's queries: the application database with its
// fills, plans and watchlist, and the market cache with the calendar, closes and ex-right rows the replays
// read.
#pragma once

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/fills.hpp"
#include "store/market_cache.hpp"
#include "store_testing.hpp"

namespace strovant::store::testing {

inline protocol::Symbol sym(std::string_view text) {
  return *protocol::parse_symbol(text);
}
inline base::Date day(std::string_view text) {
  return *base::Date::parse(text);
}
inline base::DateTime at(std::string_view text) {
  return *base::DateTime::parse_iso(text);
}

class LedgerDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = open_app_db(dir_ / "app.sqlite");
    ASSERT_TRUE(app) << app.error().message();
    app_.emplace(std::move(*app));
    auto market = open_market_db(dir_ / "market.sqlite");
    ASSERT_TRUE(market) << market.error().message();
    market_.emplace(std::move(*market));
  }

  Connection& app() { return *app_; }
  Connection& market() { return *market_; }

  // Books a fill at 10:00 of its trade date plus `seconds`, as the fill writers store it.
  int64_t add_fill(std::string_view symbol, std::string_view date, Side side, int64_t shares, int64_t price,
                   int seconds = 0) {
    const FillRecord fill{0,     sym(symbol), day(date), side, shares,
                          price, *base::DateTime::from_hms(day(date), 10, 0, seconds)};
    auto id = insert_fill_row(app(), fill);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  void trading_days(std::initializer_list<std::string_view> dates) {
    std::vector<base::Date> days;
    for (auto d : dates) days.push_back(day(d));
    ASSERT_TRUE(insert_trade_dates(market(), days));
  }

  void closes(std::string_view symbol, std::initializer_list<std::pair<std::string_view, int64_t>> list) {
    std::vector<protocol::RawBar> bars;
    for (const auto& [d, price] : list) {
      bars.push_back(protocol::RawBar{sym(symbol), protocol::Period::day,
                                      *base::DateTime::from_hms(day(d), 15, 0, 0), price, price, price, price,
                                      1000, 100});
    }
    auto done = insert_daily_bars(market(), bars);
    ASSERT_TRUE(done) << done.error().message();
  }

  void dividend(std::string_view symbol, std::string_view ex, std::string cash, double bonus = 0) {
    const DividendRow row{sym(symbol), day(ex), std::move(cash), bonus, "10派"};
    auto done = upsert_dividends(market(), std::span(&row, 1));
    ASSERT_TRUE(done) << done.error().message();
  }

  TempDir dir_;
  std::optional<Connection> app_;
  std::optional<Connection> market_;
};

}  // namespace strovant::store::testing
