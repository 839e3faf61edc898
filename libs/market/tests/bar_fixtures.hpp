// Bars, factors and a real market-cache file for the adjustment and cache tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"
#include "vendor_fixtures.hpp"

namespace strovant::market::testing {

// Prices come in the order open, close, high, low, all as int64_t, so a swapped pair compiles
// without complaint. The amount is absent unless given, whereas daily_bar fills in 1000.
inline protocol::RawBar bar_at(const protocol::Symbol& symbol, protocol::Period period, std::string_view label,
                               int64_t open, int64_t close, int64_t high, int64_t low, int64_t volume = 100,
                               std::optional<int64_t> amount = std::nullopt) {
  return protocol::RawBar{.symbol = symbol,
                          .period = period,
                          .dt = dt(label),
                          .open_scaled = open,
                          .close_scaled = close,
                          .high_scaled = high,
                          .low_scaled = low,
                          .volume_shares = volume,
                          .amount_cents = amount};
}

// A daily bar labelled 15:00:00 of `date`.
inline protocol::RawBar daily_bar(const protocol::Symbol& symbol, std::string_view date, int64_t open,
                                  int64_t close, int64_t high, int64_t low, int64_t volume = 100,
                                  std::optional<int64_t> amount = 1000) {
  return bar_at(symbol, protocol::Period::day, std::string(date) + " 15:00:00", open, close, high, low, volume,
                amount);
}

// The value is not checked, which lets tests build factors that must be refused, such as 0.0.
inline store::AdjFactor factor(const protocol::Symbol& symbol, std::string_view date, double value) {
  return store::AdjFactor{symbol, day(date), value};
}

// A fresh market cache in a temporary directory, removed with it.
class MarketDb {
 public:
  // A constructor cannot use the ASSERT macros, since they return from the function, so a failed
  // setup aborts the test program.
  MarketDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strovant-market-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and dir_ is set from it
    // after the call.
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    auto conn = store::open_market_db(dir_ / "market.sqlite");
    if (!conn) {
      // Records the database error first, as abort itself would not show it.
      ADD_FAILURE() << conn.error().message();
      std::abort();
    }
    conn_.emplace(std::move(*conn));
  }
  ~MarketDb() {
    // The connection is closed before its directory is deleted, so the database file is not in use
    // at that point. The error_code overload below reports failure without throwing out of the
    // destructor.
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would leave two objects deleting the same directory.
  MarketDb(const MarketDb&) = delete;
  MarketDb& operator=(const MarketDb&) = delete;

  // The reference is valid as long as this object lives.
  store::Connection& conn() { return *conn_; }
  std::filesystem::path file() const { return dir_ / "market.sqlite"; }

  // A failed ASSERT leaves this helper but not the calling test, which continues with the bars
  // missing. It also requires a void return type.
  void daily(const std::vector<protocol::RawBar>& bars) {
    auto done = store::insert_daily_bars(*conn_, bars);
    ASSERT_TRUE(done) << done.error().message();
  }
  void minute(const std::vector<protocol::RawBar>& bars) {
    auto done = store::insert_minute_bars(*conn_, bars);
    ASSERT_TRUE(done) << done.error().message();
  }
  void factors(const std::vector<store::AdjFactor>& factors) {
    auto done = store::upsert_adj_factors(*conn_, factors);
    ASSERT_TRUE(done) << done.error().message();
  }
  void trade_dates(const std::vector<base::Date>& dates) {
    auto done = store::insert_trade_dates(*conn_, dates);
    ASSERT_TRUE(done) << done.error().message();
  }

 private:
  std::filesystem::path dir_;
  // Held in an optional so that the constructor can fill it late and the destructor can close it
  // early.
  std::optional<store::Connection> conn_;
};

}  // namespace strovant::market::testing
