// Writing the chart payload, the largest IPC result: 30-minute bars of one security with the structure
// drawn over them (fractals, strokes, centres, buy and sell markers) and a MACD reading per bar, as one
// compact JSON text. A variant adds a nest point per bar, as the chart command sends it. The daily chart
// builds the whole payload the chart command sends, structure and nest strip included, from cached bars.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/views/chart.hpp"
#include "base/json_write.hpp"
#include "protocol/payload_chart.hpp"
#include "testing/bar_series.hpp"

namespace {

using strovant::base::Date;
using strovant::base::DateTime;
namespace protocol = strovant::protocol;

// Eight 30-minute labels a trading day, weekends skipped; prices wander so the texts vary in length.
protocol::ChartPayload make_chart(size_t bars, bool with_nest) {
  static constexpr int kLabels[8][2] = {{10, 0}, {10, 30}, {11, 0}, {11, 30}, {13, 30}, {14, 0}, {14, 30}, {15, 0}};
  protocol::ChartPayload chart;
  chart.symbol = *protocol::parse_symbol("600519.SH");
  chart.period = protocol::Period::min30;
  chart.price_scale = 100;
  chart.bars.reserve(bars);
  chart.macd.reserve(bars);
  Date day = *Date::parse("2019-01-02");
  double price = 60000.0;
  double ema_fast = 0, ema_slow = 0, dea = 0;
  for (size_t i = 0; i < bars; ++i) {
    const auto [h, m] = kLabels[i % 8];
    if (i > 0 && i % 8 == 0) {
      do day = *day.succ(); while (day.iso_weekday() > 5);
    }
    const DateTime at = *DateTime::from_hms(day, h, m, 0);
    price += 150.0 * std::sin(static_cast<double>(i) * 0.05) + 37.0 * std::cos(static_cast<double>(i) * 0.31);
    const auto close = static_cast<int64_t>(price);
    chart.bars.push_back(protocol::RawBar{chart.symbol, chart.period, at, close - 40, close, close + 95, close - 120,
                                          static_cast<int64_t>(120000 + (i * 7919) % 50000),
                                          static_cast<int64_t>(close) * 1300});
    // The MACD recurrence itself, so the floats have the digits real readings have; the first points
    // have no value yet.
    const double c = static_cast<double>(close) / 100.0;
    ema_fast = i == 0 ? c : ema_fast * (11.0 / 13.0) + c * (2.0 / 13.0);
    ema_slow = i == 0 ? c : ema_slow * (25.0 / 27.0) + c * (2.0 / 27.0);
    const double dif = ema_fast - ema_slow;
    dea = i == 0 ? dif : dea * (8.0 / 10.0) + dif * (2.0 / 10.0);
    if (i < 33) {
      chart.macd.push_back({at, NAN, NAN, NAN});
    } else {
      chart.macd.push_back({at, dif, dea, (dif - dea) * 2.0});
    }
    if (i % 10 == 5) {
      const bool top = (i / 10) % 2 == 0;
      chart.fractals.push_back({{at, top ? close + 95 : close - 120},
                                top ? protocol::FractalKind::top : protocol::FractalKind::bottom});
    }
    if (i % 20 == 5 && i >= 20) {
      chart.strokes.push_back({chart.fractals[chart.fractals.size() - 2].point, chart.fractals.back().point});
    }
    if (i % 100 == 99) {
      chart.centres.push_back({chart.bars[i - 60].dt, at, close - 200, close + 200, close - 400, close + 400});
    }
    if (i % 50 == 25) {
      chart.markers.push_back({{at, close}, (i / 50) % 2 ? protocol::SignalKind::b2 : protocol::SignalKind::s1});
    }
    if (with_nest) {
      chart.nest.push_back({at, protocol::Period::day, protocol::NestState::up, protocol::NestState::consolidate,
                            protocol::Period::min5, protocol::NestState::down,
                            i % 3 ? std::optional<double>(0.618 + static_cast<double>(i % 17) / 97.0) : std::nullopt,
                            "日线上行，30分钟中枢震荡"});
    }
  }
  chart.extending = chart.strokes.back();
  return chart;
}

// A fresh string per payload, as a command writes its result; `reuse` keeps one buffer across payloads,
// which separates the writer's own cost from the first touch of megabytes of new memory.
void write_chart(benchmark::State& state, bool with_nest, bool reuse = false) {
  const protocol::ChartPayload chart = make_chart(static_cast<size_t>(state.range(0)), with_nest);
  size_t bytes = 0;
  std::string kept;
  for (auto _ : state) {
    std::string fresh;
    std::string& out = reuse ? kept : fresh;
    out.clear();
    strovant::base::JsonWriter w(out);
    protocol::serialize_chart_payload(w, chart);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_ChartPayload(benchmark::State& state) { write_chart(state, false); }
void BM_ChartPayloadWithNest(benchmark::State& state) { write_chart(state, true); }
void BM_ChartPayloadReusedBuffer(benchmark::State& state) { write_chart(state, false, true); }

// The 1d chart of `range(0)` daily bars ending 2025-03-07, with their weekly fold and a week of 30m, 5m and
// 1m bars for the nest strip: the structure, the markers' replay, the nest strip and the JSON text.
void BM_DailyChart(benchmark::State& state) {
  const protocol::Symbol symbol = *protocol::parse_symbol("600519.SH");
  const Date last = *Date::parse("2025-03-07");
  Date first = last;
  for (int64_t weekdays = 0; weekdays < state.range(0); first = *first.pred()) {
    if (first.iso_weekday() <= 5) ++weekdays;
  }
  strovant::agent::ChartInputs inputs{.symbol = symbol, .period = protocol::Period::day};
  inputs.bars.of(protocol::Period::day) = strovant::testing::daily_series(symbol, *first.succ(), last, 2000, 7);
  inputs.bars.of(protocol::Period::week) = strovant::testing::weekly_from_daily(inputs.bars.of(protocol::Period::day));
  for (protocol::Period p : {protocol::Period::min30, protocol::Period::min5, protocol::Period::min1}) {
    inputs.bars.of(p) = strovant::testing::minute_series(symbol, p, *Date::parse("2025-03-03"), last, 2000, 7);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const protocol::ChartPayload chart = strovant::agent::build_chart_payload(inputs);
    std::string out;
    strovant::base::JsonWriter w(out);
    protocol::serialize_chart_payload(w, chart);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_DailyChart)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPayload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPayloadWithNest)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPayloadReusedBuffer)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
