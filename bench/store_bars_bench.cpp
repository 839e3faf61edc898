// The market cache's bar path on a real file in WAL mode: one history page of minute bars written in a single
// transaction, and the newest bars of a chart read back.
#include <benchmark/benchmark.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/market_cache.hpp"

namespace {

using strovant::base::Date;
using strovant::base::DateTime;
using strovant::protocol::Period;
using strovant::protocol::RawBar;
namespace store = strovant::store;

// `count` consecutive one-minute bars of one symbol, 240 per trading day, on the session's labels.
std::vector<RawBar> minute_bars(std::string_view symbol, size_t count) {
  const auto sym = *strovant::protocol::parse_symbol(symbol);
  std::vector<RawBar> bars;
  bars.reserve(count);
  Date date = *Date::parse("2023-01-02");
  int64_t price = 1000;
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = i % 240;
    if (i && slot == 0) date = *date.add_days(1);
    // 09:31 to 11:30, then 13:01 to 15:00.
    const int64_t minute = slot < 120 ? 9 * 60 + 31 + static_cast<int64_t>(slot)
                                      : 13 * 60 + 1 + static_cast<int64_t>(slot - 120);
    price += (i * 7919 % 11) - 5;
    if (price < 100) price = 100;
    const int64_t high = price + 3, low = price - 3;
    bars.push_back(RawBar{sym, Period::min1, *DateTime::from_hms(date, minute / 60, minute % 60, 0), price,
                          price + 1, high, low, 10'000 + static_cast<int64_t>(i % 977),
                          1'000'000 + static_cast<int64_t>(i)});
  }
  return bars;
}

store::Connection open_cache(const std::filesystem::path& path) {
  auto conn = store::open_market_db(path);
  if (!conn) std::abort();
  return std::move(*conn);
}

void BM_InsertMinuteBarsInOneTransaction(benchmark::State& state) {
  const auto bars = minute_bars("600000.SH", static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open_cache(dir.file("market-" + std::to_string(round++) + ".sqlite"));
    state.ResumeTiming();
    auto inserted = store::insert_minute_bars(conn, bars);
    if (!inserted || *inserted != bars.size()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertMinuteBarsInOneTransaction)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same page sent again: every row is an ignored duplicate (what an overlapping refresh costs).
void BM_ReinsertDuplicateMinuteBars(benchmark::State& state) {
  const auto bars = minute_bars("600000.SH", static_cast<size_t>(state.range(0)));
  ScratchDir dir;
  auto conn = open_cache(dir.file("market.sqlite"));
  if (!store::insert_minute_bars(conn, bars)) std::abort();
  for (auto _ : state) {
    auto inserted = store::insert_minute_bars(conn, bars);
    if (!inserted || *inserted != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReinsertDuplicateMinuteBars)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The newest 1,600 bars of one symbol and period, from a cache that also holds other symbols' bars.
void BM_LoadNewestMinuteBars(benchmark::State& state) {
  ScratchDir dir;
  auto conn = open_cache(dir.file("market.sqlite"));
  for (std::string_view symbol : {"600000.SH", "000001.SZ", "600036.SH"}) {
    if (!store::insert_minute_bars(conn, minute_bars(symbol, 10'000))) std::abort();
  }
  const auto sym = *strovant::protocol::parse_symbol("000001.SZ");
  const auto upper = *DateTime::parse_iso("2099-01-01T00:00:00");
  for (auto _ : state) {
    auto bars = store::load_minute_bars(conn, sym, Period::min1, std::nullopt, upper,
                                        static_cast<uint64_t>(state.range(0)));
    if (!bars || bars->size() != static_cast<size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(bars->back().close_scaled);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadNewestMinuteBars)->Arg(1'600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
