// The selection index: one whole discovering run over a synthetic universe of 5,000 stocks served by the
// fake vendor (daily history from the cache origin and two weeks of 30-minute bars each), with the time
// spent in each phase, and a scan of a stored index of 5,000 stocks with two level rules.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "agent/runtime.hpp"
#include "agent/selection/scan.hpp"
#include "agent/selection/sync.hpp"
#include "runtime/clock.hpp"
#include "scratch_dir.hpp"
#include "store/database.hpp"
#include "store/selection_index.hpp"
#include "testing/bar_series.hpp"
#include "testing/fake_vendor.hpp"

namespace {

using namespace strovant;
using protocol::Period;

// Shared by both benchmarks through `universe_symbols()`.
constexpr std::size_t kStocks = 5'000;
base::DateTime at(const char* text) { return base::DateTime::parse_display(text).value(); }
base::Date day(const char* text) { return base::Date::parse(text).value(); }

// The first 5,000 codes a discovery probes: all of sh_main and the first 1,000 of sz_main.
std::vector<protocol::Symbol> universe_symbols() {
  auto all = agent::selection_probe_symbols();
  // Keeps the front of the probe list. The list must hold at least `kStocks` symbols, since a
  // resize upwards would add default ones.
  all.resize(kStocks);
  return all;
}

// Opens new databases in `dir` and points the runtime at the fake vendor, so both arguments must
// outlive the result. The clock stands still at a Monday, five minutes after the close.
agent::SharedRuntime make_runtime(const ScratchDir& dir, const testing::FakeVendor& vendor) {
  agent::AgentRuntimeOptions options{.app_db = store::open_app_db(dir.file("app.sqlite")).value(),
                                     .market_db = store::open_market_db(dir.file("market.sqlite")).value()};
  options.device_id = "0123456789abcdef0123456789abcdef";
  options.vendor_loopback_base = vendor.base_url();
  options.clock = std::make_shared<runtime::FakeClock>(at("2024-08-05 15:05:00"));
  return agent::build_agent_runtime(std::move(options)).value();
}

void BM_SelectionRunDiscovering(benchmark::State& state) {
  testing::FakeVendor vendor;
  // The vendor and the runtime are set to the same instant, so they agree on which day is the
  // latest.
  vendor.set_clock(at("2024-08-05 15:05:00"));
  const auto first = day("2024-03-01");
  const auto last = day("2024-08-05");
  // The index gets daily bars of its own besides the stocks, at a level of 3,000.00.
  vendor.set_bars(protocol::new_symbol(protocol::Exchange::SH, "000001").value(), Period::day,
                  testing::daily_series(protocol::new_symbol(protocol::Exchange::SH, "000001").value(), first, last, 300'000));
  uint64_t seed = 1;
  for (const auto& s : universe_symbols()) {
    auto daily = testing::daily_series(s, first, last, 1000, seed);
    // Replaces the generated turnover with 60 million a day, in cents, the same for all stocks.
    for (auto& bar : daily) bar.amount_cents = 6'000'000'000;
    vendor.set_bars(s, Period::day, std::move(daily));
    vendor.set_bars(s, Period::min30, testing::minute_series(s, Period::min30, day("2024-07-22"), last, 1000, seed));
    protocol::Quote q;
    q.instrument = protocol::instrument_from_symbol(s, "股票");
    q.exchange_at = at("2024-08-05 15:00:00");
    q.last_scaled = q.open_scaled = q.high_scaled = q.low_scaled = q.previous_close_scaled = 1000;
    q.volume_shares = 100;
    // The seed makes each amount different, from 1,000,001 to 1,005,000 cents, so no two quotes
    // tie on it.
    q.amount_cents = static_cast<int64_t>(1'000'000 + seed);
    q.float_market_value_cents = 400'000'000'000;
    vendor.set_quote(q);
    ++seed;
  }
  // Declared outside the loop, so the seconds add up over passes and are averaged at the end.
  std::map<std::string, double> phase_seconds;
  for (auto _ : state) {
    state.PauseTiming();
    // A new directory and runtime on each pass let the run start from empty databases. The
    // directory is declared first and so is destroyed last, after the runtime that uses its files.
    ScratchDir dir;
    auto rt = make_runtime(dir, vendor);
    // Subscribing before the run starts lets the watcher hear of its first events.
    auto events = rt->events.subscribe();
    std::atomic<bool> done{false};
    std::string phase = "start";
    auto since = std::chrono::steady_clock::now();
    // While it runs, this thread alone touches `phase`, `since` and `phase_seconds`; the main
    // thread takes them up again after the join, so they need no lock.
    std::thread watcher([&] {
      while (!done.load()) {
        // An event serves just as a sign to look; its content is ignored and the phase is read
        // from the state. With nothing waiting, the thread sleeps 1 ms to avoid spinning beside
        // the work being measured.
        if (!events.try_recv()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        std::string now_phase;
        {
          // The inner block keeps the hold on the state as short as one copy, as the run being
          // timed uses the same state.
          auto held = agent::lock_state(*rt);
          now_phase = held->selection.phase;
        }
        if (now_phase != phase) {
          const auto t = std::chrono::steady_clock::now();
          // The time goes to the phase just left. If A is seen at 2 s and B at 5 s, "start" gets 2
          // s and A gets 3 s. A phase that comes and goes between two looks is not seen, and its
          // time counts towards the one before.
          phase_seconds[phase] += std::chrono::duration<double>(t - since).count();
          phase = now_phase;
          since = t;
        }
      }
    });
    state.ResumeTiming();
    if (!agent::run_selection_sync(*rt, false)) state.SkipWithError("run failed");
    state.PauseTiming();
    // The flag must be set before the join, or the watcher would never leave its loop.
    done = true;
    watcher.join();
    // Closes the last phase, which has no later change to end it.
    phase_seconds[phase] += std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    auto status = agent::selection_index_status(*rt).value();
    state.counters["universe"] = static_cast<double>(status.universe_count);
    state.ResumeTiming();
  }
  for (const auto& [name, seconds] : phase_seconds) {
    state.counters[name + "_s"] = seconds / static_cast<double>(state.iterations());
  }
}
// One pass, as a whole run is long; wall-clock time also covers the waits for other threads and
// for the vendor's replies.
BENCHMARK(BM_SelectionRunDiscovering)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Writes the index straight to the store, so the vendor is given no data and is there because
// `make_runtime` needs its address.
void BM_SelectionScanStoredIndex(benchmark::State& state) {
  testing::FakeVendor vendor;
  ScratchDir dir;
  auto rt = make_runtime(dir, vendor);
  std::vector<store::UniverseRow> rows;
  std::vector<store::SelectionFeatureGroup> groups;
  int64_t n = 0;
  for (const auto& s : universe_symbols()) {
    // With a last price of 1000 and previous closes from 990 to 1009, the universe holds rising,
    // flat and falling stocks.
    rows.push_back(store::UniverseRow{.symbol = s, .name = "股票", .last_scaled = 1000, .previous_close_scaled = 990 + n % 20,
                                      .amount_cents = 1'000'000 + n, .exchange_at = at("2024-08-05 15:00:00")});
    for (Period p : {Period::day, Period::min30}) {
      store::SelectionFeatureGroup g{.symbol = s, .period = p};
      for (auto signal : {protocol::LevelSignal::b2, protocol::LevelSignal::b3}) {
        // Leaves each signal out for about a third of the stocks, so the scan has some to reject.
        // `n` moves on per stock and not per period, so both periods of a stock carry the same
        // signals.
        if ((n + static_cast<int64_t>(signal)) % 3 == 0) continue;
        g.rows.push_back(store::SelectionFeatureRow{.symbol = s, .period = p, .signal = signal, .label = "二买",
                                                    .defense_price_scaled = 950 + n % 40,
                                                    .as_of_dt = at("2024-08-05 15:00:00")});
      }
      groups.push_back(std::move(g));
    }
    ++n;
  }
  {
    // Held for the two writes alone and released at the end of the block, before the scans begin.
    auto held = agent::lock_state(*rt);
    // The features are written only if the universe was stored. Either failure aborts, since a
    // partly filled index would give a meaningless time.
    if (!store::replace_selection_universe(held->market_db, rows) ||
        !store::replace_selection_features(held->market_db, groups)) {
      std::abort();
    }
  }
  agent::SelectionQuery query;
  query.rules.level_rules = {{Period::day, {protocol::LevelSignal::b2, protocol::LevelSignal::b3}},
                             {Period::min30, {protocol::LevelSignal::b2}}};
  query.rules.max_defense_pct = 5;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = agent::scan_selection(*rt, query);
    if (!found) state.SkipWithError("scan failed");
    // Kept from the latest pass, not summed; the stored index does not change between passes.
    hits = found->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SelectionScanStoredIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
