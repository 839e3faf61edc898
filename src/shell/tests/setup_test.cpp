#include "shell/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "fakes.hpp"
#include "store/database.hpp"
#include "store/sqlite.hpp"

namespace strovant::shell {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

int64_t pragma(const fs::path& file, std::string_view name) {
  auto conn = store::Connection::open(file.string());
  EXPECT_TRUE(conn);
  auto v = conn->query_one(fmt::format("PRAGMA {}", name), [](const store::Row& r) { return r.integer(0); });
  EXPECT_TRUE(v);
  return *v;
}

TEST(Setup, CreatesANestedDataDirectoryWithBothDatabases) {
  TempDir tmp;
  const fs::path dir = tmp.path / "a" / "b" / "data";
  std::optional<InstanceLock> lock;
  auto result = set_up(env_of({{"STROVANT_DATA_DIR", dir.string()}}), {}, lock);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->data_dir, dir);
  EXPECT_EQ(pragma(dir / "app.sqlite", "application_id"), 0x53564150);
  EXPECT_EQ(pragma(dir / "app.sqlite", "user_version"), 12);
  EXPECT_EQ(pragma(dir / "market.sqlite", "application_id"), 0x53564D4B);
  EXPECT_EQ(pragma(dir / "market.sqlite", "user_version"), 0);

  // A second start on the same directory is refused while the first holds it.
  std::optional<InstanceLock> second;
  auto again = set_up(env_of({{"STROVANT_DATA_DIR", dir.string()}}), {}, second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SetupFailure::already_running);
  EXPECT_EQ(again.error().text, "Strovant is already running with the data directory " + dir.string() +
                                    "; this second start ends");
  EXPECT_FALSE(second);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The data directory is its owner's alone: a new one is made 0700 whatever the umask, and one an older
// start made wider is narrowed. The files set-up makes in it are 0600.
TEST(Setup, TheDataDirectoryIsPrivate) {
  const mode_t old_umask = ::umask(022);
  TempDir tmp;
  const fs::path fresh = tmp.path / "new" / "data";
  const fs::path older = tmp.path / "older";
  fs::create_directories(older);
  ::chmod(older.c_str(), 0755);
  for (const fs::path& dir : {fresh, older}) {
    std::optional<InstanceLock> lock;
    auto result = set_up(env_of({{"STROVANT_DATA_DIR", dir.string()}}), {}, lock);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
    for (const char* name : {".lock", "app.sqlite", "market.sqlite"}) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  ::umask(old_umask);
}

TEST(Setup, TheBridgePortIsKeptWholeAndAnythingElseReadsAsNone) {
  TempDir tmp;
  EXPECT_EQ(read_bridge_port(tmp.path), std::nullopt);
  ASSERT_TRUE(keep_bridge_port(tmp.path, 43127));
  EXPECT_EQ(read_bridge_port(tmp.path), 43127);
  EXPECT_EQ(mode_of(tmp.path / "bridge-port"), 0600u);
  ASSERT_TRUE(keep_bridge_port(tmp.path, 1));
  EXPECT_EQ(read_bridge_port(tmp.path), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1) << "no file left over";
  for (const char* text : {"", "\n", "0", "0443", "65536", "-1", "+80", " 80", "80 ", "80\n\n", "8x", "http",
                           "99999999999999999999"}) {
    std::ofstream(tmp.path / "bridge-port", std::ios::trunc) << text;
    EXPECT_EQ(read_bridge_port(tmp.path), std::nullopt) << text;
  }
  std::ofstream(tmp.path / "bridge-port", std::ios::trunc) << "65535";
  EXPECT_EQ(read_bridge_port(tmp.path), 65535);
  EXPECT_FALSE(keep_bridge_port(tmp.path / "missing", 80));
}

TEST(Setup, AnEmptyDataDirectoryIsTheWorkingDirectory) {
  TempDir tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path);
  std::optional<InstanceLock> lock;
  auto result = set_up(env_of({{"STROVANT_DATA_DIR", ""}, {"HOME", "/nonexistent"}}), {}, lock);
  fs::current_path(before);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(fs::exists(tmp.path / "app.sqlite"));
  EXPECT_TRUE(fs::exists(tmp.path / "market.sqlite"));
  EXPECT_TRUE(fs::exists(tmp.path / ".lock"));
}

TEST(Setup, ANewerApplicationDatabaseStopsSetUp) {
  TempDir tmp;
  {
    auto conn = store::Connection::open((tmp.path / "app.sqlite").string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("PRAGMA application_id = 1398161744; PRAGMA user_version = 13;"));
  }
  std::optional<InstanceLock> lock;
  auto result = set_up(env_of({{"STROVANT_DATA_DIR", tmp.path.string()}}), {}, lock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SetupFailure::failed);
  EXPECT_EQ(result.error().text, "unsupported app schema version");
}

TEST(Setup, TheDataDirectoryFollowsTheEnvironment) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;
  } cases[] = {
      {{{"STROVANT_DATA_DIR", " rel/dir "}, {"HOME", "/home/u"}}, " rel/dir "},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/app.strovant.pellion"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.strovant.pellion"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/app.strovant.pellion"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = data_directory(env_of(c.env));
    if (c.dir) {
      ASSERT_TRUE(dir);
      EXPECT_EQ(dir->string(), *c.dir);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

TEST(TestSeams, OnlyLoopbackAddressesAreAccepted) {
  for (std::string_view ok : {"http://127.0.0.1:8080", "http://[::1]:1", "http://127.0.0.1:65535"}) {
    EXPECT_TRUE(is_loopback_base(ok)) << ok;
  }
  for (std::string_view bad :
       {"https://127.0.0.1:8080", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0",
        "http://127.0.0.1:65536", "http://127.0.0.1:80/x", "http://127.0.0.1:080", "http://localhost:8080",
        "http://127.0.0.2:8080", "http://evil.example:80", "http://127.0.0.1:8080@evil.example",
        "http://[::1]:8080/"}) {
    EXPECT_FALSE(is_loopback_base(bad)) << bad;
  }
  auto seams = read_test_seams(env_of({{"STROVANT_TEST_VENDOR", "http://127.0.0.1:9"}}));
  ASSERT_TRUE(seams);
  EXPECT_EQ(seams->vendor, "http://127.0.0.1:9");
  EXPECT_EQ(seams->gateway, std::nullopt);
  auto refused = read_test_seams(env_of({{"STROVANT_TEST_GATEWAY", "https://gateway.example"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Strovant: STROVANT_TEST_GATEWAY must be a loopback test address, http://127.0.0.1:PORT or "
            "http://[::1]:PORT; refusing to start");
}

}  // namespace
}  // namespace strovant::shell
