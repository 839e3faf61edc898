// The sync tests' runtime for the tests of the command bodies: the exchange clock and the runtime clock are
// set directly (no poll anchors the clock, so the runtime clock is the fake wall clock); bars, calendar
// days, quotes and monitor cards are written straight into the state and the stores.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/runtime.hpp"
#include "runtime/clock.hpp"
#include "sync_fixture.hpp"
#include "store/live_dynamics.hpp"
#include "store/market_cache.hpp"
#include "store/watchlist.hpp"

namespace strovant::agent::testing {

class ViewsTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    set_clock("2024-05-08 10:15:00");
  }

  // Both clocks at `time`, both exchanges open, the trade date that of `time` unless given.
  void set_clock(std::string_view time, std::string_view trade_date = "", bool open = true) {
    clock->set_wall(dt(time));
    auto state = lock_state(*rt);
    const base::DateTime t = dt(time);
    const auto exchange = open ? protocol::ExchangeState::open : protocol::ExchangeState::closed;
    state->market_clock = protocol::MarketClock{.beijing_time = t,
                                                .sh = exchange,
                                                .sz = exchange,
                                                .latest_trade_date = trade_date.empty() ? t.date() : day(trade_date)};
  }

  static protocol::RawBar bar(std::string_view symbol, protocol::Period period, std::string_view label, int64_t open,
                              int64_t close, int64_t high, int64_t low, int64_t volume = 1000,
                              std::optional<int64_t> amount = 100000) {
    return protocol::RawBar{.symbol = sym(symbol), .period = period, .dt = dt(label), .open_scaled = open,
                            .close_scaled = close, .high_scaled = high, .low_scaled = low, .volume_shares = volume,
                            .amount_cents = protocol::is_minute_period(period) ? std::nullopt : amount};
  }
  // A live quote of `symbol` stamped `at`.
  void set_quote(std::string_view symbol, std::string_view at, int64_t last, int64_t open, int64_t high, int64_t low,
                 int64_t previous_close, int64_t volume = 5000, int64_t amount = 500000) {
    protocol::Quote q;
    q.instrument = protocol::Instrument{.symbol = sym(symbol), .name = "测试", .kind = protocol::instrument_kind_of(sym(symbol)),
                                        .price_scale = protocol::price_scale_of(sym(symbol))};
    q.exchange_at = dt(at);
    q.last_scaled = last;
    q.open_scaled = open;
    q.high_scaled = high;
    q.low_scaled = low;
    q.previous_close_scaled = previous_close;
    q.volume_shares = volume;
    q.amount_cents = amount;
    auto state = lock_state(*rt);
    state->live_quotes.insert_or_assign(q.instrument.symbol, q);
  }
  void watch(std::string_view symbol, bool observed = false) {
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::add_watchlist_symbol(state->app_db, sym(symbol)));
    if (observed) {
      ASSERT_TRUE(store::set_observed(state->app_db, sym(symbol), true));
    }
  }
  // A structure card of `symbol` at `at` (its trade date that of `at`); the new stream entry's id.
  int64_t record_signal(std::string_view symbol, std::string_view at, protocol::SignalKind kind,
                        std::string_view key, std::string summary = "30m 一买 · 结构确认") {
    store::StructureEvent event{.period = protocol::Period::min30,
                                .signal = protocol::ActiveSignal{.signal_key = std::string(key), .kind = kind,
                                                                 .triggered_at = dt(at), .anchor_price_scaled = 1000},
                                .summary = std::move(summary)};
    auto state = lock_state(*rt);
    auto id = store::record_monitor_card(
        state->app_db, store::AlertDedupKey{sym(symbol), std::string(key), "structure", dt(at)}, event);
    EXPECT_TRUE(id && *id) << (id ? "not recorded" : id.error().message());
    return id && *id ? **id : 0;
  }
};

}  // namespace strovant::agent::testing
