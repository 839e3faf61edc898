// The chart payload from a warm cache (the bars already in the market file, the first call made) for a
// 30-minute level of 1,600 bars and a daily level of 10,000 bars, and the shell snapshot of a watchlist of
// 200 securities with daily and 30-minute history, their structure texts already cached. Real files in WAL
// mode; the runtime's clock stands still on a trading Wednesday at 10:15.
#include <benchmark/benchmark.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/runtime.hpp"
#include "agent/views/chart.hpp"
#include "agent/views/snapshots.hpp"
#include "runtime/clock.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"
#include "store/watchlist.hpp"

namespace {

using strovant::base::Date;
using strovant::base::DateTime;
using strovant::protocol::Period;
using strovant::protocol::RawBar;
using strovant::protocol::Symbol;
namespace agent = strovant::agent;
namespace store = strovant::store;
namespace protocol = strovant::protocol;

// Aborts in release builds too, where an assert would vanish, so a failed call can never be timed
// as a quick success.
template <typename T, typename E>
T must(std::expected<T, E> value) {
  if (!value) std::abort();
  return std::move(*value);
}

// The fake clock, the market clock and the end of the history all derive from this one value, so
// they agree on the day.
const DateTime kNow = *DateTime::parse_display("2024-05-08 10:15:00");

// A price path that wanders so the engine finds strokes and centres.
int64_t price_at(int i) { return 10000 + (i % 37) * 40 - (i % 11) * 55 + (i / 97 % 5) * 120; }

// Each bar closes where the next one opens, and the range reaches 30 beyond the body. For i = 0 it
// opens at 10000 and closes at 9985, with high 10030 and low 9955. Only daily bars carry an
// amount.
RawBar make_bar(const Symbol& s, Period p, DateTime label, int i) {
  const int64_t open = price_at(i);
  const int64_t close = price_at(i + 1);
  return RawBar{.symbol = s, .period = p, .dt = label, .open_scaled = open, .close_scaled = close,
                .high_scaled = std::max(open, close) + 30, .low_scaled = std::min(open, close) - 30,
                .volume_shares = 100000, .amount_cents = p == Period::day ? std::optional<int64_t>(1000000) : std::nullopt};
}

// `count` weekdays ending the day before the trade date, oldest first.
std::vector<Date> weekdays_before(Date end, int count) {
  std::vector<Date> out;
  // Starting from Wednesday 8 May with a count of 3 it collects the 7th, 6th and 3rd, stepping
  // over the weekend; the return then reverses them. Holidays are not left out.
  for (Date d = *end.pred(); static_cast<int>(out.size()) < count; d = *d.pred()) {
    if (d.iso_weekday() <= 5) out.push_back(d);
  }
  return {out.rbegin(), out.rend()};
}

struct Fixture {
  // Declared before the runtime, so destroyed after it: the fixture lets go of the databases while
  // the directory object still exists.
  ScratchDir dir;
  std::shared_ptr<agent::AgentRuntime> rt;

  Fixture() {
    agent::AgentRuntimeOptions options{.app_db = must(store::open_app_db(dir.file("app.sqlite"))),
                                       .market_db = must(store::open_market_db(dir.file("market.sqlite")))};
    options.device_id = "0123456789abcdef0123456789abcdef";
    options.clock = std::make_shared<strovant::runtime::FakeClock>(kNow);
    rt = must(agent::build_agent_runtime(std::move(options)));
    auto state = agent::lock_state(*rt);
    state->market_clock = protocol::MarketClock{.beijing_time = kNow, .sh = protocol::ExchangeState::open,
                                                .sz = protocol::ExchangeState::open, .latest_trade_date = kNow.date()};
  }

  void add_history(const Symbol& s, int daily, int m30_days) {
    auto state = agent::lock_state(*rt);
    // One list long enough for both periods; each takes its own tail. With 250 daily bars and 200
    // half-hour days, the half-hour bars start at index 50.
    std::vector<Date> days = weekdays_before(kNow.date(), std::max(daily, m30_days));
    // The snapshot benchmark calls this for 200 securities with the same dates, so the insert has
    // to accept dates already stored.
    must(store::insert_trade_dates(state->market_db, days));
    std::vector<RawBar> bars;
    const size_t first_daily = days.size() - daily;
    for (size_t i = first_daily; i < days.size(); ++i) {
      bars.push_back(make_bar(s, Period::day, *DateTime::from_hms(days[i], 15, 0, 0), static_cast<int>(i)));
    }
    must(store::insert_daily_bars(state->market_db, bars));
    bars.clear();
    // Eight labels a day, so 200 days make the 1,600 bars.
    static constexpr int kLabels[8][2] = {{10, 0}, {10, 30}, {11, 0}, {11, 30}, {13, 30}, {14, 0}, {14, 30}, {15, 0}};
    // Counts on across days, so the first bar of a day opens at the last close of the day before.
    int n = 0;
    for (size_t i = days.size() - m30_days; i < days.size(); ++i) {
      for (const auto& hm : kLabels) {
        bars.push_back(make_bar(s, Period::min30, *DateTime::from_hms(days[i], hm[0], hm[1], 0), n++));
      }
    }
    if (!bars.empty()) must(store::insert_minute_bars(state->market_db, bars));
  }
};

// The library may call this several times while it settles the iteration count; each call builds
// its own fixture, outside the timed loop.
void BM_ChartPayload(benchmark::State& st, Period period, int daily, int m30_days) {
  Fixture f;
  const Symbol s = *protocol::parse_symbol("600519.SH");
  f.add_history(s, daily, m30_days);
  // This untimed call fills the caches and supplies the bar count, which shows in the report
  // whether the payload had the intended size.
  const size_t bars = must(agent::chart_payload(*f.rt, s, period)).bars.size();
  for (auto _ : st) benchmark::DoNotOptimize(must(agent::chart_payload(*f.rt, s, period)));
  st.counters["bars"] = static_cast<double>(bars);
}
BENCHMARK_CAPTURE(BM_ChartPayload, m30_1600_bars, Period::min30, 250, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartPayload, d1_10000_bars, Period::day, 10000, 0)->Unit(benchmark::kMillisecond);

void BM_ShellSnapshot(benchmark::State& st) {
  Fixture f;
  for (int i = 0; i < 200; ++i) {
    const Symbol s = *protocol::parse_symbol(fmt::format("600{:03}.SH", i));
    f.add_history(s, 250, 20);
    // Taken only after add_history has released its own lock, and given up at the end of the loop
    // body, before the next add_history asks for it.
    auto state = agent::lock_state(*f.rt);
    must(store::add_watchlist_symbol(state->app_db, s));
  }
  // Again an untimed first call; the row count confirms how many securities the snapshot covers.
  const size_t rows = must(agent::shell_snapshot(*f.rt)).watchlist.size();
  for (auto _ : st) benchmark::DoNotOptimize(must(agent::shell_snapshot(*f.rt)));
  st.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ShellSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
