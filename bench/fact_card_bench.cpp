// One whole fact card of a held stock with five cached levels: 1w 500 bars, 1d 2,500, and 1,600 bars each of
// 30m, 5m and 1m (the minute levels aggregate one 1m random walk as the vendor's bars do), with the board
// benchmark's 1d and 30m bars, a holding, a monitor plan and one nest signal.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "chan/fact_card.hpp"
#include "testing/multi_level.hpp"

namespace {

using strovant::base::Date;
using strovant::base::DateTime;
using strovant::protocol::Period;
using strovant::protocol::RawBar;
using strovant::protocol::Symbol;

// Fills the vector from its end while walking back from `last`, so the dates come out oldest
// first. Saturdays and Sundays are skipped, `last` included if it falls on one; holidays are not
// considered. With `last` at Thursday 2025-03-06 and a count of 5 the result is 28 February, then
// 3, 4, 5 and 6 March.
std::vector<Date> weekdays_until(Date last, std::size_t count) {
  std::vector<Date> days(count);
  Date d = last;
  for (std::size_t filled = 0; filled < count; d = *d.pred()) {
    // `filled` rises on weekdays alone, while the loop steps `d` back on weekends too; that is why
    // the two are advanced separately.
    if (d.iso_weekday() <= 5) days[count - 1 - filled++] = d;
  }
  return days;
}

// Index i counts minutes across all days, 240 to a day, so `days` must hold more than i / 240
// dates. Minute 119 of a day gives 571 + 119 = 690, or 11:30; minute 120 gives 781, or 13:01,
// which leaps the midday break.
DateTime session_minute(const std::vector<Date>& days, std::size_t i) {
  const std::size_t m = i % 240;
  const int64_t of_day = m < 120 ? 9 * 60 + 31 + static_cast<int64_t>(m) : 13 * 60 + 1 + static_cast<int64_t>(m - 120);
  return *DateTime::from_hms(days[i / 240], of_day / 60, of_day % 60, 0);
}

// Turns the newest `keep` bars into vendor-style records, with prices as whole hundredths.
std::vector<RawBar> raw(const Symbol& symbol, Period period, const std::vector<aldergrim::AnalysisBar>& bars,
                        std::size_t keep) {
  std::vector<RawBar> out;
  // The comparison comes before the subtraction because the sizes are unsigned: with fewer than
  // `keep` bars the difference would wrap, and instead the whole series is taken.
  const std::size_t from = bars.size() > keep ? bars.size() - keep : 0;
  for (std::size_t i = from; i < bars.size(); ++i) {
    const auto& b = bars[i];
    RawBar r;
    r.symbol = symbol;
    r.period = period;
    r.dt = b.dt;
    r.close_scaled = std::llround(b.close * 100);
    r.high_scaled = std::llround(b.high * 100);
    r.low_scaled = std::llround(b.low * 100);
    // The walk's open is not used: a bar opens at the close before it. Since i indexes the full
    // series, the first bar kept still opens at the close of the one dropped before it; the very
    // first bar of a series opens at its own close.
    r.open_scaled = i > 0 ? std::llround(bars[i - 1].close * 100) : r.close_scaled;
    r.volume_shares = static_cast<int64_t>(b.volume);
    out.push_back(r);
  }
  return out;
}

// Daily (or, with `weekly`, Friday) bars at 15:00 ending at `last`.
std::vector<aldergrim::AnalysisBar> dated_walk(std::size_t count, uint64_t seed, Date last, bool weekly) {
  // The labels that come with the walk are replaced below, so the two branches need only agree on
  // `count` dates, oldest first.
  std::vector<aldergrim::AnalysisBar> bars = aldergrim::testing::fine_walk_bars(count, seed, 0.02);
  std::vector<Date> days;
  if (weekly) {
    // Inserting at the front turns the backward walk into ascending order: three weeks up to 28
    // February give 14, 21 and 28.
    for (std::size_t i = 0; i < count; ++i) days.insert(days.begin(), *last.add_days(-7 * static_cast<int64_t>(i)));
  } else {
    days = weekdays_until(last, count);
  }
  for (std::size_t i = 0; i < count; ++i) bars[i].dt = *DateTime::from_hms(days[i], 15, 0, 0);
  return bars;
}

// Owns all that the benchmark hands over. The holding and the plan go into the card's input by
// address, so the fixture has to outlive that input.
struct Fixture {
  Symbol symbol = *strovant::protocol::new_symbol(strovant::protocol::Exchange::SH, "600000");
  Symbol index = *strovant::protocol::new_symbol(strovant::protocol::Exchange::SH, "000001");
  strovant::market::LevelBars bars;
  strovant::market::LevelBars benchmark_bars;
  strovant::protocol::Quote quote;
  strovant::chan::BenchmarkContext benchmark;
  strovant::protocol::HoldingDetailRow holding;
  strovant::protocol::MonitorPlan plan;
  std::vector<strovant::chan::NestSignal> signals;

  Fixture() {
    const Date last_day = *Date::from_ymd(2025, 3, 6);
    const std::vector<Date> days = weekdays_until(last_day, 200);
    // 200 days of 240 minutes make 48,000 bars, then 9,600 of 5m and exactly 1,600 of 30m. Keeping
    // 1,600 therefore takes the whole 30m series, but just the last 6 2/3 days of 1m.
    std::vector<aldergrim::AnalysisBar> m1 = aldergrim::testing::fine_walk_bars(200 * 240, 11, 0.002);
    for (std::size_t i = 0; i < m1.size(); ++i) m1[i].dt = session_minute(days, i);
    const auto m5 = aldergrim::testing::aggregate_bars(m1, 5);
    const auto m30 = aldergrim::testing::aggregate_bars(m5, 6);
    bars.of(Period::min1) = raw(symbol, Period::min1, m1, 1600);
    bars.of(Period::min5) = raw(symbol, Period::min5, m5, 1600);
    bars.of(Period::min30) = raw(symbol, Period::min30, m30, 1600);
    bars.of(Period::day) = raw(symbol, Period::day, dated_walk(2500, 12, last_day, false), 2500);
    // The weekly series ends on Friday 28 February, the last full week before the final daily bar
    // on Thursday 6 March.
    bars.of(Period::week) = raw(symbol, Period::week, dated_walk(500, 13, *Date::from_ymd(2025, 2, 28), true), 500);
    benchmark_bars.of(Period::day) = raw(index, Period::day, dated_walk(2500, 14, last_day, false), 2500);
    // Aggregates the same 5m series as `m30`, so the index's 30m bars carry the stock's 30m prices
    // and times under the index's symbol.
    benchmark_bars.of(Period::min30) = raw(index, Period::min30, aldergrim::testing::aggregate_bars(m5, 6), 1600);
    // Has to follow the two assignments above, as the context is made from those bars.
    benchmark = strovant::chan::benchmark_context(symbol, nullptr, benchmark_bars);

    // A reference into the 1m vector, used down to the end of the constructor; that vector must
    // not be changed after this point.
    const RawBar& last = bars.of(Period::min1).back();
    quote.instrument = {symbol, "浦发银行", strovant::protocol::InstrumentKind::stock, 100};
    // The quote is from the morning of 7 March, one day after the newest cached bar, so no cached
    // bar shares its date.
    quote.exchange_at = *DateTime::from_hms(*Date::from_ymd(2025, 3, 7), 9, 45, 0);
    quote.last_scaled = last.close_scaled;
    quote.open_scaled = last.close_scaled;
    quote.high_scaled = last.high_scaled + 10;
    quote.low_scaled = last.low_scaled - 10;
    quote.previous_close_scaled = bars.of(Period::day).back().close_scaled;
    quote.volume_shares = 1000000;
    quote.amount_cents = 1000000000;

    holding.symbol = symbol;
    holding.total_shares = 1000;
    holding.avail_shares = 1000;
    // Fifty hundredths, or 0.50, under the last price, which puts the holding in profit.
    holding.average_buy_price_scaled = last.close_scaled - 50;
    plan.symbol = symbol;
    plan.period = Period::day;
    plan.stop_basis = strovant::protocol::StopBasis::centre_zg;
    signals.push_back({last.close_scaled, "k", last.dt, strovant::protocol::SignalKind::b2, Period::min5});
  }
};

void BM_FactCard(benchmark::State& state) {
  const Fixture f;
  const strovant::chan::FactCardInput input{
      .quote = f.quote, .bars = f.bars, .benchmark = f.benchmark, .holding = &f.holding, .monitor_plan = &f.plan};
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string card = strovant::chan::build_fact_card(input, f.benchmark_bars, f.signals);
    // Overwritten on each pass, so the `bytes` counter gives the length of one card and not a sum.
    size = card.size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_FactCard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
