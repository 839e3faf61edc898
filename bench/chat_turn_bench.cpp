// A chat turn end to end and its heaviest steps: a streamed reply of 2,000 text pieces read, announced and
// stored (against the fake gateway on loopback, and the stream reader alone on the same bytes), and the
// stock context document of a security with five cached levels and its benchmark's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/assistant/chat_context.hpp"
#include "agent/assistant/chat_exchange.hpp"
#include "agent/assistant/chat_turn.hpp"
#include "agent/runtime.hpp"
#include "scratch_dir.hpp"
#include "store/database.hpp"
#include "store/market_cache.hpp"
#include "testing/bar_series.hpp"
#include "testing/fake_gateway.hpp"

namespace {

namespace agent = strovant::agent;
namespace protocol = strovant::protocol;
namespace testing = strovant::testing;
using strovant::base::Date;
using strovant::base::DateTime;
using protocol::Period;

const Date kTradeDate = *Date::from_ymd(2024, 5, 6);

agent::SharedRuntime make_runtime(const ScratchDir& dir, std::string gateway_url) {
  agent::AgentRuntimeOptions options{.app_db = strovant::store::open_app_db(dir.file("app.sqlite")).value(),
                                     .market_db = strovant::store::open_market_db(dir.file("market.sqlite")).value()};
  options.test_gateway_url = std::move(gateway_url);
  options.device_id = "bench-device";
  auto runtime = agent::build_agent_runtime(std::move(options)).value();
  auto guard = agent::lock_state(*runtime);
  guard->market_clock.latest_trade_date = kTradeDate;
  guard->market_clock.beijing_time = *DateTime::from_hms(kTradeDate, 15, 30, 0);
  return runtime;
}

std::vector<std::string> deltas(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 3 ? "结构上，" : "price 12.34 ");
  return out;
}

agent::ChatTurn make_turn(agent::ChatScope scope, agent::ChatRequestKind kind, const agent::AgentRuntime& runtime) {
  auto [sender, receiver] = agent::ChatStop::channel();
  return agent::ChatTurn{.kind = std::move(kind), .request_id = std::string(32, 'b'), .scope = std::move(scope),
                         .started = runtime.clock->mono_now(), .started_at = *DateTime::from_hms(kTradeDate, 15, 40, 0),
                         .cancel = std::move(receiver)};
}

// The whole turn: request, 2,000 pieces streamed on loopback, one text_delta event each, the two stored
// messages and the closing events. Each turn opens a thread of its own, so every body has the same size.
void BM_StreamedTurn2000Deltas(benchmark::State& state) {
  ScratchDir dir;
  testing::FakeGateway gateway;
  gateway.set_chat(testing::text_answer(deltas(2000)));
  auto runtime = make_runtime(dir, gateway.base_url());
  auto receiver = runtime->events.subscribe();
  std::size_t events = 0;
  for (auto _ : state) {
    const std::string id = agent::start_account_review(runtime).value();
    for (;;) {
      auto event = receiver.recv();
      if (!event) continue;
      ++events;
      if (const auto* finished = std::get_if<agent::FinishedEvent>(&*event); finished && finished->request_id == id) {
        if (finished->finish != agent::ChatFinish::completed) {
          const std::string why = finished->error ? finished->error->code + " " + finished->error->message : "";
          state.SkipWithError(why.c_str());
          return;
        }
        break;
      }
    }
    state.PauseTiming();
    while (!agent::lock_state(*runtime)->running_chats.empty()) std::this_thread::yield();
    {
      // Stored messages are never removed: the next turn talks about the day before, in a thread of its own.
      auto guard = agent::lock_state(*runtime);
      guard->market_clock.latest_trade_date = *guard->market_clock.latest_trade_date.pred();
    }
    while (receiver.try_recv()) {
    }
    state.ResumeTiming();
  }
  state.counters["events_per_turn"] = benchmark::Counter(static_cast<double>(events) / state.iterations());
}
BENCHMARK(BM_StreamedTurn2000Deltas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stream reader alone on the same bytes, fed in 4 KiB pieces: SSE parsing, chunk reading, events.
void BM_StreamReader2000Deltas(benchmark::State& state) {
  ScratchDir dir;
  auto runtime = make_runtime(dir, "http://127.0.0.1:9");
  const agent::ChatTurn turn = make_turn(agent::ChatScope::account(kTradeDate), agent::AccountReview{}, *runtime);
  std::string bytes;
  for (const auto& write : testing::text_answer(deltas(2000)).writes) bytes += write.bytes;
  for (auto _ : state) {
    agent::ChatTurnProgress progress;
    agent::ChatStreamReader reader(*runtime, turn, progress);
    std::optional<agent::AgentResult<agent::ChatFinish>> end;
    for (std::size_t at = 0; at < bytes.size() && !end; at += 4096) {
      end = reader.feed(std::string_view(bytes).substr(at, 4096));
    }
    if (!end || !*end) state.SkipWithError("stream did not complete");
    benchmark::DoNotOptimize(progress.answer_text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_StreamReader2000Deltas)->Unit(benchmark::kMillisecond);

// The stock context document (full form: the fact card and the day's events) of a security with all
// five levels cached, and its board benchmark's 1d and 30m.
void BM_StockContextFiveLevels(benchmark::State& state) {
  ScratchDir dir;
  auto runtime = make_runtime(dir, "http://127.0.0.1:9");
  const auto stock = *protocol::parse_symbol("600000.SH");
  const auto index = *protocol::parse_symbol("000001.SH");
  {
    auto guard = agent::lock_state(*runtime);
    auto& market = guard->market_db;
    for (const auto& symbol : {stock, index}) {
      auto daily = testing::daily_series(symbol, *Date::from_ymd(2022, 1, 3), kTradeDate, 1000);
      (void)strovant::store::insert_daily_bars(market, daily);
      (void)strovant::store::insert_daily_bars(market, testing::weekly_from_daily(daily));
      (void)strovant::store::insert_minute_bars(
          market, testing::minute_series(symbol, Period::min30, *Date::from_ymd(2023, 11, 1), kTradeDate, 1000));
    }
    (void)strovant::store::insert_minute_bars(
        market, testing::minute_series(stock, Period::min5, *Date::from_ymd(2024, 3, 1), kTradeDate, 1000));
    (void)strovant::store::insert_minute_bars(
        market, testing::minute_series(stock, Period::min1, *Date::from_ymd(2024, 4, 22), kTradeDate, 1000));
  }
  const agent::ChatTurn turn =
      make_turn(agent::ChatScope::stock(stock, kTradeDate), agent::StockQuestion{"现在的结构怎么看？"}, *runtime);
  std::size_t size = 0;
  for (auto _ : state) {
    auto parts = agent::build_chat_context(*runtime, turn);
    if (!parts) {
      state.SkipWithError("context failed");
      break;
    }
    size = parts->user_message.wire_content.size();
    benchmark::DoNotOptimize(parts->user_message.wire_content.data());
  }
  state.counters["document_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_StockContextFiveLevels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
