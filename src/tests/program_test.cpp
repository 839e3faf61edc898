// The program as a user starts it: exit codes and the lines it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  const std::string cmd = fmt::format("env DISPLAY= WAYLAND_DISPLAY= {} timeout 60 {} --headless >{} 2>{}", env,
                                      STROVANT_EXE, (s.dir / "out").string(), (s.dir / "err").string());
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
  EXPECT_EQ(s.read("err"), "Failed to setup app: error encountered during setup hook: unsupported app schema version\n");
}

TEST(Program, ASecondInstanceOnTheSameDataDirectoryIsRefused) {
  Scratch first;
  Scratch second;
  const std::string data = (first.dir / "data").string();
  const std::string cmd =
      fmt::format("env DISPLAY= WAYLAND_DISPLAY= STROVANT_DATA_DIR={} STROVANT_TEST_VENDOR=http://127.0.0.1:9 "
                  "STROVANT_TEST_GATEWAY=http://127.0.0.1:9 {} --headless >{} 2>&1 & echo $! >{}",
                  data, STROVANT_EXE, (first.dir / "out").string(), (first.dir / "pid").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Wait (generously: a sanitized build on a loaded machine) until the first one serves its page.
  for (int i = 0; i < 600 && first.read("out").find("/launch?token=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(first.read("out").find("/launch?token="), std::string::npos) << first.read("out");
  EXPECT_EQ(run(second, fmt::format("STROVANT_DATA_DIR={}", data)), 1);
  EXPECT_EQ(second.read("err"),
            fmt::format("Strovant is already running with the data directory {}; this second start ends\n", data));
  const int pid = std::stoi(first.read("pid"));
  ::kill(pid, SIGTERM);
}

}  // namespace
