// Valuing the account for one day from real files in WAL mode: 50 held stocks with 500 fills each, 2,000
// daily closes each, a plan per stock and a live quote per stock. Every call replays the whole ledger of every
// symbol, which is what the wallet bar and the tray glance pay on each refresh.
#include <benchmark/benchmark.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/account.hpp"
#include "store/database.hpp"
#include "store/fills.hpp"
#include "store/market_cache.hpp"
#include "store/monitor_plans.hpp"

namespace {

using strovant::base::Date;
using strovant::base::DateTime;
using strovant::protocol::Period;
using strovant::protocol::Quote;
using strovant::protocol::RawBar;
using strovant::protocol::Symbol;
namespace store = strovant::store;

// Each symbol's index also becomes the seconds of its fill times and two digits of its code, so
// this must stay at 60 or below.
constexpr int kSymbols = 50;
constexpr int kFillsPerSymbol = 500;
// Must cover the furthest fill: index 499 * 3 + 2 = 1499 here. With 2,000 days, at most 666 fills
// per symbol fit before the day lookup runs past the end.
constexpr int kCloses = 2000;

// Unwraps a store result by moving the value out, or prints the error and aborts, so no benchmark
// measures a half-built fixture.
template <typename T>
T must(std::expected<T, store::StoreError> value) {
  if (!value) {
    fmt::print(stderr, "{}\n", value.error().message());
    std::abort();
  }
  return std::move(*value);
}

// A separate overload because the template above dereferences and moves a value, which a void
// result doesn't have.
void must(std::expected<void, store::StoreError> done) {
  if (!done) {
    fmt::print(stderr, "{}\n", done.error().message());
    std::abort();
  }
}

// `count` weekdays from 2016-01-04 on.
std::vector<Date> weekdays(int count) {
  std::vector<Date> days;
  // The start is a Monday, so the first five entries are 4 to 8 January and the sixth is the 11th.
  // Holidays are not left out.
  for (Date d = *Date::parse("2016-01-04"); static_cast<int>(days.size()) < count; d = *d.succ()) {
    if (d.iso_weekday() <= 5) days.push_back(d);
  }
  return days;
}

// Members are destroyed in reverse order, so `dir` has to stay first: it exists before the two
// databases are opened in it and goes only after both connections are closed.
struct Account {
  ScratchDir dir;
  store::Connection app = must(store::open_app_db(dir.file("app.sqlite")));
  store::Connection market = must(store::open_market_db(dir.file("market.sqlite")));
  std::vector<Quote> quotes;
  Date day;

  Account() {
    const auto days = weekdays(kCloses);
    // The last weekday is the valuation day, so every fill and close is dated on or before it.
    day = days.back();
    must(store::insert_trade_dates(market, days));
    must(store::write_transaction(app, [&](store::Connection& conn) -> store::StoreResult<void> {
      for (int s = 0; s < kSymbols; ++s) {
        const Symbol symbol = *strovant::protocol::parse_symbol(fmt::format("6000{:02}.SH", s));
        // Buys of 200 and sells of 100 on alternate trading days: the position grows and every sell is covered.
        for (int i = 0; i < kFillsPerSymbol; ++i) {
          // A symbol's fills lie three weekdays apart, and `s % 3` shifts neighbouring symbols:
          // fill 10 of symbol 4 falls on index 31.
          const Date date = days[static_cast<size_t>(i * 3 + s % 3)];
          // The 250 buys and 250 sells leave 50,000 - 25,000 = 25,000 shares, so each stock is
          // still held at the end, as the holding count check below needs.
          const bool buy = i % 2 == 0;
          // Prices run from 1000 to 1199: fill 10 of symbol 3 gives 373 % 200 = 173, so 1173.
          const store::FillRecord fill{0,
                                       symbol,
                                       date,
                                       buy ? store::Side::buy : store::Side::sell,
                                       buy ? 200 : 100,
                                       1000 + (i * 37 + s) % 200,
                                       *DateTime::from_hms(date, 10, 0, s)};
          if (auto id = store::insert_fill_row(conn, fill); !id) return std::unexpected(id.error());
        }
        if (auto done = store::upsert_monitor_plan(conn, strovant::protocol::MonitorPlan{
                                                             symbol, Period::day, 900, {}, 1500});
            !done) {
          return done;
        }
      }
      return {};
    }));
    std::vector<RawBar> bars;
    bars.reserve(static_cast<size_t>(kSymbols) * kCloses);
    for (int s = 0; s < kSymbols; ++s) {
      const Symbol symbol = *strovant::protocol::parse_symbol(fmt::format("6000{:02}.SH", s));
      for (int i = 0; i < kCloses; ++i) {
        // Closes stay within 1000 to 1299, without randomness, so each run values the same data.
        const int64_t close = 1000 + (i * 13 + s * 7) % 300;
        bars.push_back(RawBar{symbol, Period::day, *DateTime::from_hms(days[static_cast<size_t>(i)], 15, 0, 0),
                              close, close, close + 5, close - 5, 100'000, 10'000'000});
      }
      Quote quote;
      quote.instrument = strovant::protocol::instrument_from_symbol(symbol, "bench");
      quote.exchange_at = *DateTime::from_hms(day, 14, 30, 0);
      quote.last_scaled = 1100;
      quote.previous_close_scaled = 1090;
      quotes.push_back(quote);
    }
    must(store::insert_daily_bars(market, bars));
  }
};

// The fixture is built before the loop, so its cost is not timed.
void BM_HoldingDetails(benchmark::State& state) {
  Account account;
  for (auto _ : state) {
    auto valued = store::holding_details(account.app, account.market, account.day, account.quotes);
    if (!valued || valued->holding_count != kSymbols) std::abort();
    benchmark::DoNotOptimize(valued->total_market_value_cents);
  }
  state.counters["fills"] = kSymbols * kFillsPerSymbol;
  state.counters["closes"] = static_cast<double>(kSymbols) * kCloses;
}
BENCHMARK(BM_HoldingDetails)->Unit(benchmark::kMillisecond);

// The two reads the valuation is made of, alone: the whole ledger, and every symbol's closes.
void BM_LoadLedgerAndCloses(benchmark::State& state) {
  Account account;
  for (auto _ : state) {
    auto fills = store::load_fills(account.app, std::nullopt, account.day);
    if (!fills) std::abort();
    size_t closes = 0;
    // The quotes serve here only as the list of symbols, giving one closes query per stock.
    for (const auto& quote : account.quotes) {
      auto read = store::load_daily_closes(account.market, quote.instrument.symbol, account.day);
      if (!read) std::abort();
      closes += read->size();
    }
    benchmark::DoNotOptimize(closes);
  }
}
BENCHMARK(BM_LoadLedgerAndCloses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
