// The command frame's own cost per call — parsing the arguments, decoding them, the trip through the
// blocking pool, writing the answer — for a small command whose body does nothing, and the daily chart of
// 1,000 cached bars end to end through the table (both database steps on the pool, the background refresh
// started after the answer). Real files in a scratch directory; the vendor address refuses connections, so
// the background refreshes end at once.
#include <benchmark/benchmark.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "agent/runtime.hpp"
#include "base/json_value.hpp"
#include "commands/frame.hpp"
#include "commands/table.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/clock.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"

namespace {

namespace agent = strovant::agent;
namespace commands = strovant::commands;
namespace protocol = strovant::protocol;
using strovant::base::DateTime;

const DateTime kNow = *DateTime::parse_display("2024-05-08 10:15:00");
constexpr std::string_view kArgs = R"({"symbol":{"exchange":"SH","code":"600000"},"period":"1d"})";

struct Fixture {
  ScratchDir dir;
  std::shared_ptr<agent::AgentRuntime> rt;
  strovant::runtime::BlockingPool pool{4};
  commands::Services services;

  Fixture() {
    agent::AgentRuntimeOptions options{.app_db = *strovant::store::open_app_db(dir.file("app.sqlite")),
                                       .market_db = *strovant::store::open_market_db(dir.file("market.sqlite"))};
    options.device_id = "0123456789abcdef0123456789abcdef";
    options.vendor_loopback_base = "http://127.0.0.1:1";
    options.clock = std::make_shared<strovant::runtime::FakeClock>(kNow);
    auto built = agent::build_agent_runtime(std::move(options));
    if (!built) std::abort();
    rt = *built;
    services.agent = rt;
    services.pool = &pool;
    auto state = agent::lock_state(*rt);
    state->market_clock = protocol::MarketClock{.beijing_time = kNow, .sh = protocol::ExchangeState::open,
                                                .sz = protocol::ExchangeState::open, .latest_trade_date = kNow.date()};
    // 1,000 weekdays of a wandering price, ending the day before.
    const protocol::Symbol s = *protocol::parse_symbol("600000.SH");
    std::vector<protocol::RawBar> bars;
    auto day = *kNow.date().pred();
    for (int i = 0; bars.size() < 1000; day = *day.pred(), ++i) {
      if (day.iso_weekday() > 5) continue;
      const int64_t open = 10000 + (i % 37) * 40 - (i % 11) * 55;
      const int64_t close = 10000 + ((i + 1) % 37) * 40 - ((i + 1) % 11) * 55;
      bars.push_back({s, protocol::Period::day, *DateTime::from_hms(day, 15, 0, 0), open, close,
                      std::max(open, close) + 30, std::min(open, close) - 30, 100000, 1000000});
    }
    const std::vector<protocol::RawBar> oldest_first(bars.rbegin(), bars.rend());
    if (!strovant::store::insert_daily_bars(state->market_db, oldest_first)) std::abort();
  }
};

void BM_FrameSmallCommand(benchmark::State& state) {
  Fixture f;
  const commands::Command row = commands::agent_command(
      "small", commands::Mode::pool,
      [](agent::AgentRuntime&, protocol::Symbol, protocol::Period) { return agent::AgentResult<bool>(true); },
      commands::req<protocol::Symbol>("symbol"), commands::req<protocol::Period>("period"));
  for (auto _ : state) {
    auto doc = strovant::base::parse_json(kArgs);
    commands::Answer a = row.run(f.services, commands::Call(row.name, doc->root()));
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FrameSmallCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ChartPayloadThroughTheFrame(benchmark::State& state) {
  Fixture f;
  const commands::Command* row = commands::find_command("chart_payload");
  size_t bytes = 0;
  for (auto _ : state) {
    auto doc = strovant::base::parse_json(kArgs);
    commands::Answer a = row->run(f.services, commands::Call(row->name, doc->root()));
    if (!a.ok) state.SkipWithError(a.json.c_str());
    bytes = a.json.size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  // The background refreshes hold the runtime until they end.
  f.services.agent.reset();
  while (f.rt.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_ChartPayloadThroughTheFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
