#include "shell/instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "fakes.hpp"

namespace strovant::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, path.c_str(), path.native().size() + 1);
  return un;
}

TEST(InstanceChannel, ASecondStartGetsTheRunningInstancesAnswer) {
  TempDir tmp;
  // A socket file left by a run that crashed, and a data directory whose path is too long for a socket
  // address: neither stops the hand-over.
  const auto dir = tmp.path / std::string(120, 'd');
  std::filesystem::create_directories(dir);
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un = unix_address(tmp.path / "stale");
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ::close(stale);
    std::filesystem::rename(tmp.path / "stale", dir / ".instance");
  }
  EXPECT_FALSE(ask_running_instance(dir, 300ms)) << "nobody listens on a stale socket";

  std::atomic<int> calls{0};
  auto channel = InstanceChannel::listen(
      dir, [&] { return "launch http://127.0.0.1:1/launch?token=" + std::to_string(++calls); });
  ASSERT_TRUE(channel) << channel.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / ".instance").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ask_running_instance(dir, 1s), "launch http://127.0.0.1:1/launch?token=1");
  EXPECT_EQ(ask_running_instance(dir, 1s), "launch http://127.0.0.1:1/launch?token=2");
  channel->reset();
  EXPECT_FALSE(std::filesystem::exists(dir / ".instance"));
  EXPECT_FALSE(ask_running_instance(dir, 300ms));
}

// Only "activate" is answered; a request line that never ends, or runs on, gets nothing, and the next
// peer is served.
TEST(InstanceChannel, OtherRequestsAreRefusedAndLongOnesCutOff) {
  TempDir tmp;
  auto channel = InstanceChannel::listen(tmp.path, [] { return std::string("shown"); });
  ASSERT_TRUE(channel) << channel.error();
  auto exchange = [&](const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un = unix_address(tmp.path / ".instance");
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  };
  EXPECT_EQ(exchange("activate\n"), "shown\n");
  EXPECT_EQ(exchange("quit\n"), "error unknown request\n");
  EXPECT_EQ(exchange(std::string(10'000, 'a')), "");
  EXPECT_EQ(exchange("activ"), "");  // cut off after two seconds without its line end
  EXPECT_EQ(ask_running_instance(tmp.path, 1s), "shown");
}

}  // namespace
}  // namespace strovant::shell
