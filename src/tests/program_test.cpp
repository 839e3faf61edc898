// The program as a user starts it: exit codes and the lines it writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "raw_http.hpp"
#include "store/sqlite.hpp"
#include "testing/fake_vendor.hpp"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with all it holds at the end. Declare it before
// any Running: objects are destroyed in reverse order, so the program is then stopped before its
// files go.
struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/strovant-program-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
  // A file that cannot be opened reads as empty text, so a missing output shows up as a failed
  // comparison.
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

// Runs the program headless with `env` prepended; answers its exit status.
int run(const Scratch& s, const std::string& env) {
  // The display variables are emptied, and `timeout` bounds a start that would otherwise keep
  // serving: after 60 seconds it ends the program and the status is 124. Each run overwrites "out"
  // and "err", so read them before the next one. The values go through a shell unquoted and must
  // hold no spaces.
  const std::string cmd = fmt::format("env DISPLAY= WAYLAND_DISPLAY= {} timeout 60 {} --headless >{} 2>{}",
                                      env, STROVANT_EXE, (s.dir / "out").string(), (s.dir / "err").string());
  const int status = std::system(cmd.c_str());
  // -1 stands for a command that could not be run or did not exit normally; no real exit status
  // has that value.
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
  // The refusal comes before anything is written: not even the data directory has been made.
  EXPECT_FALSE(fs::exists(s.dir / "data"));
}

TEST(Program, ANewerApplicationDatabaseExits101) {
  Scratch s;
  {
    // The inner block closes this connection before the program opens the same file.
    auto conn = strovant::store::Connection::open((s.dir / "app.sqlite").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA application_id = 1398161744; PRAGMA user_version = 13;"));
  }
  // The data directory is the scratch directory itself, because app.sqlite was put directly in it.
  EXPECT_EQ(run(s, fmt::format("STROVANT_DATA_DIR={}", s.dir.string())), 101);
  EXPECT_EQ(s.read("err"),
            "Failed to setup app: error encountered during setup hook: unsupported app schema version\n");
}

// A headless run in the background.
struct Running {
  // Forks and executes the program without a shell or `timeout` in between, so `pid` is the
  // program's own and a signal sent to it reaches the program. The output goes to files named
  // after the run, which keeps several runs in one scratch directory apart.
  Running(const Scratch& s, const std::string& data, const std::string& name) : out(s.dir / (name + ".out")) {
    pid = ::fork();
    if (pid == 0) {
      ::setenv("DISPLAY", "", 1);
      ::setenv("WAYLAND_DISPLAY", "", 1);
      ::setenv("STROVANT_DATA_DIR", data.c_str(), 1);
      ::setenv("STROVANT_TEST_VENDOR", "http://127.0.0.1:9", 1);
      ::setenv("STROVANT_TEST_GATEWAY", "http://127.0.0.1:9", 1);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen((s.dir / (name + ".err")).c_str(), "w", stderr);
      ::execl(STROVANT_EXE, STROVANT_EXE, "--headless", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Running() { stop(SIGKILL); }
  // The launch address it printed, waiting (generously: a sanitized build on a loaded machine) for it.
  std::string launch() const {
    // 600 rounds of 100 ms make about a minute; after that the empty string tells the caller that
    // no address came.
    for (int i = 0; i < 600; ++i) {
      if (auto url = launch_address_in(read_text(out))) return *url;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }
  // Returns only when the process has ended and been reaped, so the next start cannot meet a run
  // that is still closing.
  void stop(int sig) {
    // Covers a failed fork and a second stop, such as the destructor after an explicit one. It
    // matters: kill with -1 would signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
    // Marks the process as gone, since its id may be given to another one from now on.
    pid = -1;
  }
  static std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::optional<std::string> launch_address_in(const std::string& text) {
    const std::size_t at = text.find("http://127.0.0.1:");
    const std::size_t end = text.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return std::nullopt;
    return text.substr(at, end - at);
  }
  fs::path out;
  pid_t pid = -1;
};

std::string origin_of(const std::string& launch) { return launch.substr(0, launch.find("/launch?")); }

// One HTTP/1.1 request to the loopback bridge; the whole answer as it came.
std::string http_get(const std::string& origin, const std::string& target, const std::string& cookie = "") {
  const std::string hostport = origin.substr(std::string_view("http://").size());
  const int port = std::stoi(hostport.substr(hostport.find(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // Asks the server to close after its answer. The read loop below stops only at the end of the
  // stream or an error, so a connection kept open would hold it up.
  std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", target, hostport);
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The session cookie ("strovant_session=…") that opening `launch` sets; empty when it sets none.
std::string open_session(const std::string& launch) {
  // The target is what follows the origin, that is "/launch?" and its query.
  const std::string answer = http_get(origin_of(launch), launch.substr(origin_of(launch).size()));
  if (!answer.starts_with("HTTP/1.1 303")) return {};
  const std::size_t at = answer.find("Set-Cookie: ");
  if (at == std::string::npos) return {};
  const std::size_t value = at + std::string_view("Set-Cookie: ").size();
  // Cuts at the first semicolon to drop the cookie's attributes: "strovant_session=ab; Path=/"
  // gives "strovant_session=ab", ready to be sent back as a Cookie header.
  return answer.substr(value, answer.find(';', value) - value);
}

// The permission bits together with set-user-id, set-group-id and sticky, so an unexpected one of
// those fails the comparison as well. When stat fails the check is recorded and the mode is 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A second start on a data directory in use asks the running (headless) instance for a fresh launch
// address, prints it as a first start does, and ends with 0; that address opens a session.
TEST(Program, ASecondStartHandsOverToTheRunningOne) {
  Scratch s;
  const std::string data = (s.dir / "data").string();
  Running first(s, data, "first");
  // Waiting for the address makes sure the first run is serving before the second one starts.
  const std::string launch = first.launch();
  ASSERT_FALSE(launch.empty()) << Running::read_text(s.dir / "first.err");

  EXPECT_EQ(run(s, fmt::format("STROVANT_DATA_DIR={}", data)), 0) << s.read("err");
  const auto handed = Running::launch_address_in(s.read("out"));
  ASSERT_TRUE(handed) << s.read("out") << s.read("err");
  EXPECT_EQ(s.read("out"), fmt::format("Strovant is serving its page. Open this address in a browser (it works "
                                       "once):\n{}\n",
                                       *handed));
  // Same origin but a different address: the running instance made a new one rather than repeating
  // its first.
  EXPECT_EQ(origin_of(*handed), origin_of(launch));
  EXPECT_NE(*handed, launch);
  const std::string cookie = open_session(*handed);
  ASSERT_TRUE(cookie.starts_with("strovant_session=")) << cookie;
  EXPECT_TRUE(http_get(origin_of(launch), "/", cookie).starts_with("HTTP/1.1 200")) << "the session opens the page";
  // The cookie from the first opening still works, but opening the address again sets none.
  EXPECT_EQ(open_session(*handed), "") << "a launch address works once";

  // Nothing in the data directory is for other users.
  EXPECT_EQ(mode_of(data), 0700u);
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
  }
}

// The page's origin, and with it what the page keeps in its web storage, is the same at every start on a
// data directory: after a quit, after a crash that left its socket behind, and when the kept port is
// taken the next start takes a free one and keeps that.
TEST(Program, StartsOnOneDataDirectoryServeTheSameOrigin) {
  Scratch s;
  const std::string data = (s.dir / "data").string();
  std::string origin;
  {
    // Each run has a block of its own, so it has ended before the next one starts on the
    // directory.
    Running first(s, data, "first");
    origin = origin_of(first.launch());
    ASSERT_FALSE(origin.empty()) << Running::read_text(s.dir / "first.err");
    first.stop(SIGTERM);
  }
  {
    Running second(s, data, "second");
    EXPECT_EQ(origin_of(second.launch()), origin) << Running::read_text(s.dir / "second.err");
    // SIGKILL gives the program no chance to clean up, which is how the crash is played.
    second.stop(SIGKILL);
  }
  ASSERT_TRUE(fs::exists(fs::path(data) / ".instance")) << "a crashed run leaves its socket";
  {
    Running third(s, data, "third");
    EXPECT_EQ(origin_of(third.launch()), origin) << Running::read_text(s.dir / "third.err");
  }

  // The port is taken by someone else: a free one, kept for the next start.
  const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is what follows the last colon; the one after "http" comes earlier.
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(squatter, 1), 0);
  std::string moved;
  {
    Running fourth(s, data, "fourth");
    moved = origin_of(fourth.launch());
    ASSERT_FALSE(moved.empty()) << Running::read_text(s.dir / "fourth.err");
    EXPECT_NE(moved, origin);
  }
  ::close(squatter);
  {
    // The old port is free again by now, yet the run stays on the one the fourth start moved to.
    Running fifth(s, data, "fifth");
    EXPECT_EQ(origin_of(fifth.launch()), moved);
  }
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

// Holds 300 silent connections and 40 with an unfinished request open at once, and checks that the
// page and a call still answer quickly.
TEST(ProgramBridge, IdleAndTricklingConnectionsDoNotStopThePage) {
  ::signal(SIGPIPE, SIG_IGN);
  // Declared before the program so that it outlives it: the program uses its address until it
  // ends.
  strovant::testing::FakeVendor vendor;
  Serving p(STROVANT_EXE, vendor.base_url());
  ASSERT_TRUE(p.ready()) << p.output();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawConnection>(p.port));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(p.port));
    // A request line without the blank line that ends the head, so the server has to go on waiting
    // for more.
    slow.back()->send("GET / HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // One header byte every two seconds on each slow connection, for at most 20 s.
    for (int round = 0; round < 10 && !done; ++round) {
      // Two seconds in steps of 100 ms, so that setting `done` ends the thread soon and the join
      // does not wait out a round.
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

// Sends header lines without ever ending the head, up to about 64 MiB or until the connection
// refuses more.
TEST(ProgramBridge, AnEndlessHeadNeitherStopsTheProgramNorGrowsIt) {
  ::signal(SIGPIPE, SIG_IGN);
  strovant::testing::FakeVendor vendor;
  Serving p(STROVANT_EXE, vendor.base_url());
  ASSERT_TRUE(p.ready()) << p.output();
  ASSERT_TRUE(answered(p.page()));
  // Measured after one answered page, so what the program sets up for its first page is not
  // counted as growth.
  const double before = p.resident_mib();
  {
    RawConnection c(p.port);
    c.send(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n", p.port, p.cookie));
    // One chunk of whole lines, each 10 + 100 + 2 = 112 bytes: 586 of them are the first to reach
    // 64 KiB, at 65632 bytes. Sending by the chunk keeps the number of calls down.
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
  // Half of what is offered, so keeping all 64 MiB in memory would fail while ordinary variation
  // passes.
  EXPECT_LT(p.resident_mib() - before, 32.0);
  EXPECT_TRUE(answered(p.page()));
}

// Parks 100 searches at a vendor that does not answer, then times an unrelated call. The fault is
// set for the search endpoint before the program starts.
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
    // `i` is captured by value because the loop changes it while the threads run; the rest is
    // shared and outlives them through the joins below.
    searches.emplace_back([&, i] {
      p.call("search_securities", fmt::format(R"({{"query":"q{}"}})", i));
      ++ended;
    });
  }
  // The timing means something only with all 100 searches held at the vendor. The result is kept
  // and asserted later: leaving the test here would destroy threads that are still joinable, which
  // terminates the process.
  const bool stalled = vendor.wait_for_stalled(100, std::chrono::seconds(30));
  std::string snapshot;
  const auto took = timed([&] { snapshot = p.call("shell_snapshot", "{}"); });
  // Read before the release, as the searches may end at any moment after it.
  const int ended_while_stalled = ended;  // the vendor client gives up on a stalled reply only much later
  vendor.release();
  for (auto& t : searches) t.join();
  ASSERT_TRUE(stalled) << "searches stalled at the vendor: " << vendor.request_count();
  EXPECT_EQ(ended_while_stalled, 0);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(answered(snapshot)) << snapshot.substr(0, 200);
  // Once released, all the calls came back; none was lost or left hanging.
  EXPECT_EQ(ended, 100);
}

}  // namespace
