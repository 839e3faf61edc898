// The desktop shell's paths: a command round trip through the loopback bridge, the delivery of a runtime
// event to a page's event stream, and the program's resident memory when idle.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "agent/runtime.hpp"
#include "raw_http.hpp"
#include "runtime/broadcast.hpp"
#include "shell/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "shell/pump.hpp"
#include "shell/ui_events.hpp"
#include "testing/fake_vendor.hpp"

namespace {

using namespace strovant;

struct NoNotifier : shell::NotifierPort {
  shell::Status show(const std::string&, const std::string&) override { return {}; }
};

// POST /ipc/tray_resize {"height":212.5} → {"ok":null}, on one kept-alive connection, like the page.
void BM_BridgeRoundTrip(benchmark::State& state) {
  shell::SerialMainThread main;
  shell::Dispatcher dispatcher(commands::Services{}, main);
  auto bridge =
      shell::Bridge::start(shell::AssetStore::from_files({}),
                           [&](std::string_view n, std::string b, commands::Reply r) {
                             return dispatcher.start(n, std::move(b), std::move(r));
                           });
  httplib::Client client("127.0.0.1", (*bridge)->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  const httplib::Headers headers = {{"Cookie", (*bridge)->session_cookie_for_tests()},
                                    {"Origin", (*bridge)->origin()}};
  for (auto _ : state) {
    auto res = client.Post("/ipc/tray_resize", headers, R"({"height":212.5})", "application/json");
    if (!res || res->body != R"({"ok":null})") state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime();

// A runtime event from its broadcast to the bytes of its frame at a page's event stream: "finished" goes
// out at once; a state change waits for its 60 ms merge window.
void event_latency(benchmark::State& state, bool state_change) {
  auto bridge = shell::Bridge::start(shell::AssetStore::from_files({}),
                                     [](std::string_view, std::string, commands::Reply) { return false; });
  runtime::RealClock clock;
  std::optional<runtime::Broadcast<agent::AgentEvent>> events(std::in_place);
  auto rx = events->subscribe();
  NoNotifier notifier;
  shell::EventPump pump((*bridge)->events(), notifier, nullptr);
  std::thread pump_thread([&] { shell::run_event_pump(rx, clock, pump, shell::feed_agent_event); });

  std::mutex m;
  std::condition_variable cv;
  size_t frames = 0;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", (*bridge)->port());
    c.Get("/events", {{"Cookie", (*bridge)->session_cookie_for_tests()}}, [&](const char* data, size_t n) {
      std::string_view text(data, n);
      size_t found = 0;
      for (size_t at = text.find("event: "); at != std::string_view::npos; at = text.find("event: ", at + 1))
        ++found;
      if (found) {
        std::lock_guard lock(m);
        frames += found;
        cv.notify_all();
      }
      return true;
    });
  });
  while ((*bridge)->events().stream_count() == 0) std::this_thread::yield();
  size_t sent = 0;
  for (auto _ : state) {
    if (state_change) {
      events->send(agent::StateChangedEvent{agent::StateDomain::market});
    } else {
      events->send(
          agent::FinishedEvent{"0123456789abcdef0123456789abcdef", agent::ChatFinish::completed, 5, {}});
    }
    ++sent;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return frames >= sent; });
  }
  events.reset();
  pump_thread.join();
  (*bridge)->stop();
  reader.join();
}
void BM_EventToPageFinished(benchmark::State& state) {
  event_latency(state, false);
}
void BM_EventToPageStateChange(benchmark::State& state) {
  event_latency(state, true);
}
BENCHMARK(BM_EventToPageFinished)->UseRealTime();
BENCHMARK(BM_EventToPageStateChange)->UseRealTime()->Iterations(20);

// The release program started headless on a fresh data directory (its vendor and gateway pointed at a
// closed loopback port): resident memory after it has served its page and sat idle for three seconds.
void BM_ProgramIdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    char tmpl[] = "/tmp/strovant-rss-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("STROVANT_DATA_DIR", (dir + "/data").c_str(), 1);
      setenv("STROVANT_TEST_VENDOR", "http://127.0.0.1:9", 1);
      setenv("STROVANT_TEST_GATEWAY", "http://127.0.0.1:9", 1);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(STROVANT_EXE, STROVANT_EXE, "--headless", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss_kib = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) rss_kib = std::stod(line.substr(6));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
    state.counters["rss_mib"] = rss_kib / 1024;
  }
}
// The program headless with 1,000 `search_securities` calls waiting on a vendor that stalls every search:
// the latency of `shell_snapshot` meanwhile, one call per iteration on a connection of its own.
void BM_SnapshotWhileAThousandCallsWaitOnAStalledVendor(benchmark::State& state) {
  constexpr std::size_t kWaiting = 1000;
  testing::FakeVendor vendor(kWaiting + 64);
  testing::VendorFault stall;
  stall.stall = true;
  vendor.set_fault(testing::VendorEndpoint::search, stall);
  shell::testing::HeadlessProgram program(STROVANT_EXE, vendor.base_url());
  if (!program.ready()) return state.SkipWithError("the program did not serve its page");
  std::vector<std::unique_ptr<shell::testing::RawConnection>> waiting;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    auto c = std::make_unique<shell::testing::RawConnection>(program.port);
    const std::string body = fmt::format(R"({{"query":"q{}"}})", i);
    c->send(fmt::format("POST /ipc/search_securities HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n"
                        "Origin: http://127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                        program.port, program.cookie, program.port, body.size(), body));
    waiting.push_back(std::move(c));
  }
  if (!vendor.wait_for_stalled(kWaiting, std::chrono::seconds(60)))
    return state.SkipWithError("the searches did not all reach the vendor");
  for (auto _ : state) {
    const std::string reply = program.call("shell_snapshot", "{}");
    if (!reply.starts_with("HTTP/1.1 200")) state.SkipWithError("unexpected answer");
  }
  state.counters["waiting_at_vendor"] = static_cast<double>(kWaiting);
  vendor.release();
}
BENCHMARK(BM_SnapshotWhileAThousandCallsWaitOnAStalledVendor)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK(BM_ProgramIdleResidentMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
