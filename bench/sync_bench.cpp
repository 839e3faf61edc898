// Market synchronisation against the fake vendor with a fixed reply latency: one security's five periods
// synchronised on an empty cache (cold) and again by a restarted runtime on the filled cache (warm, no
// request needed), the longest hold of the state mutex seen while a cold sync runs, and one market poll
// with 400 watched symbols.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <thread>

#include "agent/runtime.hpp"
#include "agent/sync/history.hpp"
#include "agent/sync/poll.hpp"
#include "runtime/clock.hpp"
#include "scratch_dir.hpp"
#include "store/database.hpp"
#include "store/watchlist.hpp"
#include "testing/bar_series.hpp"
#include "testing/fake_vendor.hpp"

namespace {

using namespace strovant;
using protocol::Period;

constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr Period kPeriods[] = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};

protocol::Symbol sym(const char* text) { return protocol::parse_symbol(text).value(); }
base::DateTime at(const char* text) { return base::DateTime::parse_display(text).value(); }

// A vendor holding 600000.SH from 2024-03-01 and five days of minute bars, its clock after Friday's close.
std::unique_ptr<testing::FakeVendor> make_vendor() {
  auto vendor = std::make_unique<testing::FakeVendor>();
  const protocol::Symbol s = sym("600000.SH");
  const base::Date last = *base::Date::parse("2024-05-10");
  vendor->set_bars(s, Period::day, testing::daily_series(s, *base::Date::parse("2024-03-01"), last, 1000));
  for (Period p : {Period::min30, Period::min5, Period::min1}) {
    vendor->set_bars(s, p, testing::minute_series(s, p, *base::Date::parse("2024-05-06"), last, 1000));
  }
  vendor->set_clock(at("2024-05-10 15:10:00"));
  return vendor;
}

agent::SharedRuntime make_runtime(const ScratchDir& dir, const testing::FakeVendor& vendor) {
  agent::AgentRuntimeOptions options{.app_db = store::open_app_db(dir.file("app.sqlite")).value(),
                                     .market_db = store::open_market_db(dir.file("market.sqlite")).value()};
  options.device_id = "0123456789abcdef0123456789abcdef";
  options.vendor_loopback_base = vendor.base_url();
  options.clock = std::make_shared<runtime::FakeClock>(at("2024-05-10 15:10:00"));
  auto rt = agent::build_agent_runtime(std::move(options)).value();
  if (!agent::poll_market(*rt, std::nullopt)) std::abort();
  return rt;
}

void BM_SyncFivePeriodsCold(benchmark::State& state) {
  auto vendor = make_vendor();
  vendor->set_latency(kLatency);
  const protocol::Symbol s = sym("600000.SH");
  int64_t longest_hold_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    auto rt = make_runtime(dir, *vendor);
    // A second thread takes the state mutex over and over; the longest it ever waits bounds the longest
    // hold by the sync from below.
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        const auto asked = std::chrono::steady_clock::now();
        { auto held = agent::lock_state(*rt); }
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
        longest_hold_us = std::max<int64_t>(longest_hold_us, waited.count());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    state.ResumeTiming();
    if (!agent::sync_history_batch(*rt, s, kPeriods)) state.SkipWithError("sync failed");
    state.PauseTiming();
    done = true;
    sampler.join();
    rt.reset();
    state.ResumeTiming();
  }
  state.counters["longest_state_hold_us"] = static_cast<double>(longest_hold_us);
}
BENCHMARK(BM_SyncFivePeriodsCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SyncFivePeriodsWarm(benchmark::State& state) {
  auto vendor = make_vendor();
  vendor->set_latency(kLatency);
  const protocol::Symbol s = sym("600000.SH");
  ScratchDir dir;
  {
    auto rt = make_runtime(dir, *vendor);
    if (!agent::sync_history_batch(*rt, s, kPeriods)) std::abort();
  }
  vendor->clear_requests();
  for (auto _ : state) {
    state.PauseTiming();
    auto rt = make_runtime(dir, *vendor);  // a restart: empty marks, a full cache
    state.ResumeTiming();
    if (!agent::sync_history_batch(*rt, s, kPeriods)) state.SkipWithError("sync failed");
    state.PauseTiming();
    rt.reset();
    state.ResumeTiming();
  }
  state.counters["kline_requests"] = static_cast<double>(vendor->request_count(testing::VendorEndpoint::daily_kline) +
                                                         vendor->request_count(testing::VendorEndpoint::minute_kline));
}
BENCHMARK(BM_SyncFivePeriodsWarm)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PollFourHundredSymbols(benchmark::State& state) {
  testing::FakeVendor vendor;
  vendor.set_clock(at("2024-05-10 10:30:00"));
  vendor.set_latency(std::chrono::milliseconds(state.range(0)));
  ScratchDir dir;
  auto rt = make_runtime(dir, vendor);
  {
    auto held = agent::lock_state(*rt);
    for (int i = 0; i < 400; ++i) {
      if (!store::add_watchlist_symbol(held->app_db, sym(fmt::format("{}.SH", 600000 + i).c_str()))) std::abort();
    }
  }
  for (auto _ : state) {
    if (!agent::poll_market(*rt, std::nullopt)) state.SkipWithError("poll failed");
  }
}
BENCHMARK(BM_PollFourHundredSymbols)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
