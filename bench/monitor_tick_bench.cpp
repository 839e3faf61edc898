// One forced monitor tick over 50 watched securities, each with five cached levels (233 daily bars whose
// last one completes a daily second buy, with their weekly fold, and a week of 30m, 5m and 1m bars) and a
// live quote, after the close: bar loading, new-bar detection, structure signals, the re-check and the
// recording, all under one hold of the state mutex. The bar cursors are cleared before every tick, so each
// one examines every bar of the trade date again. The forced ticks measured follow one untimed forced tick,
// which stores the 50 cards (the measured ones find them recorded) and fills the tick's memo: every
// repetition measures the same steady tick, however few iterations the first one's time leaves it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <memory>

#include "agent/monitor/tick.hpp"
#include "agent/runtime.hpp"
#include "market/session.hpp"
#include "runtime/clock.hpp"
#include "scratch_dir.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"
#include "store/settings.hpp"
#include "store/watchlist.hpp"
#include "testing/bar_series.hpp"
#include "testing/signal_series.hpp"

namespace {

using namespace strovant;
using protocol::Period;

constexpr int kSymbols = 50;

base::DateTime at(const char* text) { return base::DateTime::parse_display(text).value(); }
base::Date day(const char* text) { return base::Date::parse(text).value(); }

agent::SharedRuntime make_runtime(const ScratchDir& dir) {
  agent::AgentRuntimeOptions options{.app_db = store::open_app_db(dir.file("app.sqlite")).value(),
                                     .market_db = store::open_market_db(dir.file("market.sqlite")).value()};
  options.device_id = "0123456789abcdef0123456789abcdef";
  options.clock = std::make_shared<runtime::FakeClock>(at("2024-05-10 15:01:05"));
  auto rt = agent::build_agent_runtime(std::move(options)).value();

  auto state = agent::lock_state(*rt);
  state->market_clock =
      protocol::MarketClock{.beijing_time = at("2024-05-10 15:01:05"), .latest_trade_date = day("2024-05-10")};
  protocol::AppSettings settings;
  settings.auto_ai_review = false;
  if (!store::save_settings_row(state->app_db, settings)) std::abort();
  for (int i = 0; i < kSymbols; ++i) {
    const protocol::Symbol s = protocol::parse_symbol(fmt::format("{}.SH", 600000 + i)).value();
    if (!store::add_watchlist_symbol(state->app_db, s)) std::abort();
    const uint64_t seed = static_cast<uint64_t>(i) + 1;
    const auto daily = testing::daily_second_buy(s, day("2024-05-10"));
    if (!store::insert_daily_bars(state->market_db, daily)) std::abort();
    if (!store::insert_daily_bars(state->market_db, testing::weekly_from_daily(daily))) std::abort();
    for (Period p : {Period::min30, Period::min5, Period::min1}) {
      const auto bars = testing::minute_series(s, p, day("2024-05-06"), day("2024-05-10"), 940, seed);
      if (!store::insert_minute_bars(state->market_db, bars)) std::abort();
    }
    protocol::Quote quote;
    quote.instrument = protocol::Instrument{.symbol = s, .name = fmt::format("证券{}", i)};
    quote.exchange_at = at("2024-05-10 15:00:00");
    quote.last_scaled = daily.back().close_scaled;
    quote.previous_close_scaled = quote.last_scaled;
    state->live_quotes[s] = quote;
  }
  return rt;
}

void BM_ForcedMonitorTick50Symbols(benchmark::State& state) {
  ScratchDir dir;
  auto rt = make_runtime(dir);
  if (!agent::run_monitor_tick(*rt, true)) state.SkipWithError("first tick failed");
  for (auto _ : state) {
    state.PauseTiming();
    agent::lock_state(*rt)->alert_bar_cursors.clear();
    state.ResumeTiming();
    if (!agent::run_monitor_tick(*rt, true)) state.SkipWithError("tick failed");
  }
  state.counters["symbols"] = kSymbols;
  auto held = agent::lock_state(*rt);
  auto cards = held->app_db.prepare("SELECT COUNT(*) FROM alert_dedup").value().query_one(
      [](const store::Row& row) { return row.integer(0); });
  state.counters["cards"] = static_cast<double>(cards.value_or(-1));
}
BENCHMARK(BM_ForcedMonitorTick50Symbols)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same forced tick after a write that moves the market cache's stamp: before each tick (untimed) one
// new 1m bar is stored for each of `state.range(0)` of the symbols (taken in turn), an older one than the
// cache held (walking back from the Friday before): each tick examines the same trade-date bars as the tick
// without a write, the written symbols' 1m series one bar longer. The tick reads the bars written and
// replays the written symbols' levels; the other symbols' bars and signals stay as the tick before left them.
void BM_ForcedMonitorTickAfterWrite50Symbols(benchmark::State& state) {
  const int written = static_cast<int>(state.range(0));
  ScratchDir dir;
  auto rt = make_runtime(dir);
  if (!agent::run_monitor_tick(*rt, true)) state.SkipWithError("first tick failed");
  std::vector<base::DateTime> older;  // newest first
  for (base::Date d = day("2024-05-03"); d >= day("2024-04-22"); d = *d.pred()) {
    if (d.iso_weekday() > 5) continue;
    const auto labels = market::session_labels(Period::min1, d);
    older.insert(older.end(), labels.rbegin(), labels.rend());
  }
  std::vector<std::size_t> next(kSymbols, 0);  // the next older label of each symbol
  int first = 0;                              // the first symbol written before the next tick
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<protocol::RawBar> bars;
    for (int k = 0; k < written; ++k) {
      const int i = (first + k) % kSymbols;
      std::size_t& label = next[static_cast<std::size_t>(i)];
      if (label == older.size()) break;
      const protocol::Symbol s = protocol::parse_symbol(fmt::format("{}.SH", 600000 + i)).value();
      bars.push_back(testing::make_bar(s, Period::min1, older[label++], 940, 940, 940, 940));
    }
    if (bars.size() != static_cast<std::size_t>(written)) {
      state.SkipWithError("no older label left");
      break;
    }
    first = (first + written) % kSymbols;
    {
      auto held = agent::lock_state(*rt);
      if (!store::insert_minute_bars(held->market_db, bars)) std::abort();
      held->alert_bar_cursors.clear();
    }
    state.ResumeTiming();
    if (!agent::run_monitor_tick(*rt, true)) state.SkipWithError("tick failed");
  }
  state.counters["symbols"] = kSymbols;
  state.counters["written"] = written;
}
BENCHMARK(BM_ForcedMonitorTickAfterWrite50Symbols)->Arg(50)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The unforced tick of every market poll: quotes, defence and the re-check, no bars.
void BM_UnforcedMonitorTick50Symbols(benchmark::State& state) {
  ScratchDir dir;
  auto rt = make_runtime(dir);
  for (auto _ : state) {
    if (!agent::run_monitor_tick(*rt, false)) state.SkipWithError("tick failed");
  }
}
BENCHMARK(BM_UnforcedMonitorTick50Symbols)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
