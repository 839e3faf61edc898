/*
 * Checks the installation side with real files: replacing a program file, reading which package
 * kind an executable is marked with, and accepting a loopback address for a test feed. The
 * installer tests look at the target and at its whole directory, so leftovers show up. The marker
 * tests work on a copy of this very test program, which a script marks and which is then run again
 * as a child process to read its own marker.
 */
#include "updater/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "updater/settings.hpp"

namespace strovant::updater {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kOld = "old program bytes";
// The length 19 is given because the header holds a zero byte, at which a plain C string would end
// after 7 bytes: 1 + 3 + 3 + 1 + 11 = 19. The literal is split after \x7f since the E of ELF would
// otherwise be read as another hexadecimal digit. The filler brings the total to 100,019 bytes.
const std::string kNew = std::string("\x7f" "ELF\x02\x01\x01\0new program", 19) + std::string(100'000, '\xab');

TEST(InstallerTest, ReplacesTheExecutableWithTheSameBytesAndModeLeavingTheRunningCopyAlone) {
  TempDir dir;
  const auto exe = dir / "pellion";
  write_file(exe, kOld);
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  // A descriptor opened before, as the running program's image is: it keeps reading the old file.
  const int before = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);

  auto installed = install_package(exe, kNew);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(exe), kNew);
  struct stat st{};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions set before the installation.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"pellion"}) << "no temporary file is left behind";

  std::string old(kOld.size(), '\0');
  // Had the installer written into the existing file, this descriptor would now return the new
  // bytes. The old ones remain readable because the name points to a new file while the open
  // descriptor still holds the old one.
  EXPECT_EQ(::pread(before, old.data(), old.size(), 0), static_cast<ssize_t>(kOld.size()));
  EXPECT_EQ(old, kOld);
  ::close(before);
}

TEST(InstallerTest, AFailedInstallationLeavesTheTargetAndTheDirectoryAsTheyWere) {
  TempDir dir;
  const auto exe = dir / "pellion";
  write_file(exe, kOld);

  auto missing = install_package(dir / "absent", kNew);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent"), std::string::npos) << missing.error();

  std::filesystem::create_directory(dir / "folder");
  auto folder = install_package(dir / "folder", kNew);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("is not a regular file"), std::string::npos) << folder.error();

  if (::geteuid() != 0) {  // permissions bind every user but root
    // Mode 0500 still lets the directory be listed and entered but lets no entry be created, so
    // the failure comes from the installer's new file beside the target.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    auto read_only = install_package(exe, kNew);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(read_only);
    EXPECT_NE(read_only.error().find("cannot create a file in"), std::string::npos) << read_only.error();
  }
  EXPECT_EQ(read_file(exe), kOld);
  // "absent" is not in the list: a missing target is an error, not a request to create it.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "pellion"}));
}

TEST(PackageKindTest, OnlyAnInstalledBundleUpdatesItself) {
  // The marker must match exactly. An unknown word or a trailing space gives none, which may not
  // update itself.
  const std::vector<std::pair<std::string, PackageKind>> cases = {
      {"linux-bundle", PackageKind::bundle}, {"deb", PackageKind::deb},   {"none", PackageKind::none},
      {"", PackageKind::none},               {"nsis", PackageKind::none}, {"linux-bundle ", PackageKind::none},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(package_kind_from_marker(text), kind) << text;
  EXPECT_TRUE(may_self_update(PackageKind::bundle));
  EXPECT_FALSE(may_self_update(PackageKind::deb));
  EXPECT_FALSE(may_self_update(PackageKind::none));
}

// The kind this executable carries: a development build "none", or what STROVANT_EXPECT_PACKAGE_KIND
// says when the test below runs a marked copy of this program.
TEST(PackageKindTest, TheRunningCopyReadsItsOwnMarker) {
  // Without the variable getenv returns null and "none" is expected, which is the case in an
  // ordinary run. The next test sets the variable for its child process.
  const char* expected = std::getenv("STROVANT_EXPECT_PACKAGE_KIND");
  EXPECT_EQ(running_package_kind(), package_kind_from_marker(expected ? expected : "none"));
}

TEST(PackageKindTest, ThePackagingStepMarksACopyOfTheExecutable) {
  auto self = running_executable();
  ASSERT_TRUE(self) << self.error();
  TempDir dir;
  const auto copy = dir / "marked";
  std::filesystem::copy_file(*self, copy);
  const std::string script = std::string(STROVANT_SOURCE_DIR) + "/scripts/mark-package-kind.sh";
  ASSERT_EQ(std::system((script + " " + copy.string() + " linux-bundle").c_str()), 0);
  // This refusal must also leave the earlier mark in place, since the run below still expects
  // linux-bundle from the same copy.
  EXPECT_NE(std::system((script + " " + copy.string() + " nsis 2>/dev/null").c_str()), 0) << "unknown kinds are refused";
  // The filter limits the child to the one test that reads the marker. Without it the child would
  // run this test as well and start further copies of itself.
  const std::string run = "STROVANT_EXPECT_PACKAGE_KIND=linux-bundle " + copy.string() +
                          " --gtest_filter=PackageKindTest.TheRunningCopyReadsItsOwnMarker >/dev/null";
  EXPECT_EQ(std::system(run.c_str()), 0) << "the marked copy reads linux-bundle";

  // A file without the marker is refused and left alone.
  write_file(dir / "other", kOld);
  EXPECT_NE(std::system((script + " " + (dir / "other").string() + " linux-bundle 2>/dev/null").c_str()), 0);
  EXPECT_EQ(read_file(dir / "other"), kOld);
}

TEST(TestFeedAddressTest, OnlyALoopbackHttpAddressWithAPortIsAccepted) {
  const auto v4 = parse_test_feed_address("http://127.0.0.1:8123");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, 8123);
  const auto v6 = parse_test_feed_address("http://[::1]:65535");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 65535);
  for (const char* bad : {"", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:65536",
                          "http://127.0.0.1:080", "http://127.0.0.1:80/", "http://127.0.0.1:80x", "https://127.0.0.1:80",
                          "http://localhost:80", "http://127.0.0.2:80", "http://10.0.0.1:80", "http://[::2]:80",
                          "http://127.0.0.1.evil.test:80", "HTTP://127.0.0.1:80", " http://127.0.0.1:80"}) {
    EXPECT_FALSE(parse_test_feed_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace strovant::updater
