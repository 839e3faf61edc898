// A runtime on fresh databases whose vendor client talks to a fake vendor on 127.0.0.1, for the tests of
// the history sync, the poll and the loading paths. The runtime's clocks are a `FakeClock` that stands
// still unless a test moves it, so the runtime clock is exactly the time of the last anchoring poll.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/runtime.hpp"
#include "agent/sync/poll.hpp"
#include "market/tencent.hpp"
#include "runtime/clock.hpp"
#include "runtime_fixture.hpp"
#include "store/market_cache.hpp"
#include "testing/bar_series.hpp"
#include "testing/fake_vendor.hpp"

namespace strovant::agent::testing {

using strovant::testing::FakeVendor;
using strovant::testing::VendorEndpoint;
using strovant::testing::VendorFault;

inline protocol::Symbol sym(std::string_view text) { return protocol::parse_symbol(text).value(); }
inline base::Date day(std::string_view text) { return base::Date::parse(text).value(); }
inline base::DateTime dt(std::string_view text) { return base::DateTime::parse_display(text).value(); }

// Waits (up to two minutes) until the selection sync started on `rt` has ended: its flag is down and its
// task has let go of the sync lock after its last event.
inline void wait_selection_idle(AgentRuntime& rt) {
  for (int i = 0; i < 12'000; ++i) {
    {
      auto state = lock_state(rt);
      if (!state->selection.syncing) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  { auto held = rt.selection_sync_lock.lock(); }
}

class SyncTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeVendor vendor;
  std::shared_ptr<runtime::FakeClock> clock = std::make_shared<runtime::FakeClock>(dt("2024-05-06 10:30:00"));
  SharedRuntime rt;
  // A loopback gateway for the runtime's AI calls, set before SetUp; none: the default (never reached).
  std::optional<std::string> gateway_url;

  void SetUp() override {
    AgentRuntimeOptions options = test_runtime_options(dir.path(), clock);
    options.vendor_loopback_base = vendor.base_url();
    options.test_gateway_url = gateway_url;
    options.vendor_transfer = net::HttpClientOptions{.user_agent = std::string(market::kVendorUserAgent),
                                                     .connect_timeout = std::chrono::seconds(5),
                                                     .total_timeout = std::chrono::seconds(20)};
    auto built = build_agent_runtime(std::move(options));
    ASSERT_TRUE(built) << agent_error_display(built.error());
    rt = std::move(*built);
  }

  // The vendor's clock and the computer's both at `time`, then an unscheduled poll anchoring there.
  void anchor_at(std::string_view time) {
    vendor.set_clock(dt(time));
    clock->set_wall(dt(time));
    auto polled = poll_market(*rt, std::nullopt);
    ASSERT_TRUE(polled) << agent_error_display(polled.error());
  }

  std::vector<protocol::RawBar> cached(const protocol::Symbol& s, protocol::Period p) {
    auto state = lock_state(*rt);
    if (protocol::is_minute_period(p)) {
      return store::load_minute_bars(state->market_db, s, p, std::nullopt, std::nullopt, std::nullopt).value();
    }
    return store::load_daily_bars(state->market_db, s, p, std::nullopt, std::nullopt).value();
  }
  std::vector<store::AdjFactor> factors(const protocol::Symbol& s) {
    auto state = lock_state(*rt);
    return store::load_adj_factors(state->market_db, s).value();
  }
  std::vector<base::Date> calendar() {
    auto state = lock_state(*rt);
    return store::trading_days_between(state->market_db, std::nullopt, std::nullopt).value();
  }
  void store_bars(const std::vector<protocol::RawBar>& bars) {
    auto state = lock_state(*rt);
    auto done = bars.empty() || protocol::is_minute_period(bars[0].period)
                    ? store::insert_minute_bars(state->market_db, bars)
                    : store::insert_daily_bars(state->market_db, bars);
    ASSERT_TRUE(done) << done.error().message();
  }
  void store_calendar(const std::vector<std::string_view>& dates) {
    std::vector<base::Date> days;
    for (auto d : dates) days.push_back(day(d));
    auto state = lock_state(*rt);
    ASSERT_TRUE(store::insert_trade_dates(state->market_db, days));
  }
  // The "param=" items of every K-line request, in order.
  std::vector<std::vector<std::string>> kline_params(VendorEndpoint endpoint) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : vendor.requests(endpoint)) out.push_back(FakeVendor::kline_params(r.target));
    return out;
  }
};

}  // namespace strovant::agent::testing
