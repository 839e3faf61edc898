// The program as a user starts it: exit codes and the lines it writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "store/sqlite.hpp"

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

// A headless run in the background.
struct Running {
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
    for (int i = 0; i < 600; ++i) {
      if (auto url = launch_address_in(read_text(out))) return *url;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }
  void stop(int sig) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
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
  const std::string answer = http_get(origin_of(launch), launch.substr(origin_of(launch).size()));
  if (!answer.starts_with("HTTP/1.1 303")) return {};
  const std::size_t at = answer.find("Set-Cookie: ");
  if (at == std::string::npos) return {};
  const std::size_t value = at + std::string_view("Set-Cookie: ").size();
  return answer.substr(value, answer.find(';', value) - value);
}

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
  const std::string launch = first.launch();
  ASSERT_FALSE(launch.empty()) << Running::read_text(s.dir / "first.err");

  EXPECT_EQ(run(s, fmt::format("STROVANT_DATA_DIR={}", data)), 0) << s.read("err");
  const auto handed = Running::launch_address_in(s.read("out"));
  ASSERT_TRUE(handed) << s.read("out") << s.read("err");
  EXPECT_EQ(s.read("out"), fmt::format("Strovant is serving its page. Open this address in a browser (it works "
                                       "once):\n{}\n",
                                       *handed));
  EXPECT_EQ(origin_of(*handed), origin_of(launch));
  EXPECT_NE(*handed, launch);
  const std::string cookie = open_session(*handed);
  ASSERT_TRUE(cookie.starts_with("strovant_session=")) << cookie;
  EXPECT_TRUE(http_get(origin_of(launch), "/", cookie).starts_with("HTTP/1.1 200")) << "the session opens the page";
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
    Running first(s, data, "first");
    origin = origin_of(first.launch());
    ASSERT_FALSE(origin.empty()) << Running::read_text(s.dir / "first.err");
    first.stop(SIGTERM);
  }
  {
    Running second(s, data, "second");
    EXPECT_EQ(origin_of(second.launch()), origin) << Running::read_text(s.dir / "second.err");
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
    Running fifth(s, data, "fifth");
    EXPECT_EQ(origin_of(fifth.launch()), moved);
  }
}

}  // namespace
