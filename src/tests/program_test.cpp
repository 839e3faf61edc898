// The program as a user starts it: exit codes and the lines it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "raw_http.hpp"
#include "store/sqlite.hpp"
#include "testing/fake_vendor.hpp"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/strovant-program-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

// Runs the program headless with `env` prepended; answers its exit status.
int run(const Scratch& s, const std::string& env) {
  const std::string cmd = fmt::format("env DISPLAY= WAYLAND_DISPLAY= {} timeout 60 {} --headless >{} 2>{}",
                                      env, STROVANT_EXE, (s.dir / "out").string(), (s.dir / "err").string());
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, ARefusedTestSeamStopsTheStart) {
  Scratch s;
  EXPECT_EQ(run(s, fmt::format("STROVANT_DATA_DIR={} STROVANT_TEST_VENDOR=https://vendor.example",
                               (s.dir / "data").string())),
            2);
  EXPECT_EQ(s.read("err"),
            "Strovant: STROVANT_TEST_VENDOR must be a loopback test address, http://127.0.0.1:PORT or "
            "http://[::1]:PORT; refusing to start\n");
  EXPECT_FALSE(fs::exists(s.dir / "data"));
}

TEST(Program, ANewerApplicationDatabaseExits101) {
  Scratch s;
  {
    auto conn = strovant::store::Connection::open((s.dir / "app.sqlite").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA application_id = 1398161744; PRAGMA user_version = 13;"));
  }
  EXPECT_EQ(run(s, fmt::format("STROVANT_DATA_DIR={}", s.dir.string())), 101);
  EXPECT_EQ(s.read("err"),
            "Failed to setup app: error encountered during setup hook: unsupported app schema version\n");
}

TEST(Program, ASecondInstanceOnTheSameDataDirectoryIsRefused) {
  Scratch first;
  Scratch second;
  const std::string data = (first.dir / "data").string();
  const std::string cmd = fmt::format(
      "env DISPLAY= WAYLAND_DISPLAY= STROVANT_DATA_DIR={} STROVANT_TEST_VENDOR=http://127.0.0.1:9 "
      "STROVANT_TEST_GATEWAY=http://127.0.0.1:9 {} --headless >{} 2>&1 & echo $! >{}",
      data, STROVANT_EXE, (first.dir / "out").string(), (first.dir / "pid").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Wait (generously: a sanitized build on a loaded machine) until the first one serves its page.
  for (int i = 0; i < 600 && first.read("out").find("/launch?token=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(first.read("out").find("/launch?token="), std::string::npos) << first.read("out");
  EXPECT_EQ(run(second, fmt::format("STROVANT_DATA_DIR={}", data)), 1);
  EXPECT_EQ(
      second.read("err"),
      fmt::format("Strovant is already running with the data directory {}; this second start ends\n", data));
  const int pid = std::stoi(first.read("pid"));
  ::kill(pid, SIGTERM);
}

// ---- the page's bridge under load ----

using strovant::shell::testing::RawConnection;
using Clock = std::chrono::steady_clock;

using Serving = strovant::shell::testing::HeadlessProgram;

// How long `f` took.
template <typename F>
Clock::duration timed(F f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

bool answered(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 200");
}

TEST(ProgramBridge, IdleAndTricklingConnectionsDoNotStopThePage) {
  ::signal(SIGPIPE, SIG_IGN);
  strovant::testing::FakeVendor vendor;
  Serving p(STROVANT_EXE, vendor.base_url());
  ASSERT_TRUE(p.ready()) << p.output();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawConnection>(p.port));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(p.port));
    slow.back()->send("GET / HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // One header byte every two seconds on each slow connection, for at most 20 s.
    for (int round = 0; round < 10 && !done; ++round) {
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& c : slow) c->send("X");
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the first trickled byte
  std::string page, snapshot;
  EXPECT_LT(timed([&] { page = p.page(); }), std::chrono::seconds(2));
  EXPECT_LT(timed([&] { snapshot = p.call("shell_snapshot", "{}"); }), std::chrono::seconds(2));
  done = true;
  trickle.join();
  EXPECT_TRUE(answered(page)) << page.substr(0, 200);
  EXPECT_TRUE(answered(snapshot)) << snapshot.substr(0, 200);
  EXPECT_NE(snapshot.find("{\"ok\":{"), std::string::npos) << snapshot.substr(0, 300);
}

TEST(ProgramBridge, AnEndlessHeadNeitherStopsTheProgramNorGrowsIt) {
  ::signal(SIGPIPE, SIG_IGN);
  strovant::testing::FakeVendor vendor;
  Serving p(STROVANT_EXE, vendor.base_url());
  ASSERT_TRUE(p.ready()) << p.output();
  ASSERT_TRUE(answered(p.page()));
  const double before = p.resident_mib();
  {
    RawConnection c(p.port);
    c.send(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n", p.port, p.cookie));
    const std::string lines = [] {
      std::string out;
      while (out.size() < (64u << 10)) out += "X-Filler: " + std::string(100, 'f') + "\r\n";
      return out;
    }();
    std::size_t sent = 0;
    while (sent < (64u << 20) && c.send(lines)) sent += lines.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(p.alive());
  EXPECT_LT(p.resident_mib() - before, 32.0);
  EXPECT_TRUE(answered(p.page()));
}

TEST(ProgramBridge, CallsWaitingOnAStalledVendorDoNotHoldOthersBack) {
  ::signal(SIGPIPE, SIG_IGN);
  strovant::testing::FakeVendor vendor(160);
  strovant::testing::VendorFault stall;
  stall.stall = true;
  vendor.set_fault(strovant::testing::VendorEndpoint::search, stall);
  Serving p(STROVANT_EXE, vendor.base_url());
  ASSERT_TRUE(p.ready()) << p.output();
  std::vector<std::thread> searches;
  std::atomic<int> ended{0};
  for (int i = 0; i < 100; ++i) {
    searches.emplace_back([&, i] {
      p.call("search_securities", fmt::format(R"({{"query":"q{}"}})", i));
      ++ended;
    });
  }
  const bool stalled = vendor.wait_for_stalled(100, std::chrono::seconds(30));
  std::string snapshot;
  const auto took = timed([&] { snapshot = p.call("shell_snapshot", "{}"); });
  const int ended_while_stalled = ended;  // the vendor client gives up on a stalled reply only much later
  vendor.release();
  for (auto& t : searches) t.join();
  ASSERT_TRUE(stalled) << "searches stalled at the vendor: " << vendor.request_count();
  EXPECT_EQ(ended_while_stalled, 0);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(answered(snapshot)) << snapshot.substr(0, 200);
  EXPECT_EQ(ended, 100);
}

}  // namespace
