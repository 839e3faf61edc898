/*
 * Lets a second start of the program ask the running one to come forward, over a Unix socket in
 * the data directory. `InstanceChannel::listen` binds the socket and starts a thread that serves
 * one connection at a time; `ask_running_instance` connects, sends the line "activate" and returns
 * the one line the handler gives back. Both ends build the address the same way and check that the
 * peer runs as the same user. The listener must already hold the instance lock, since it deletes
 * whatever it finds at the socket's name.
 */
#include "shell/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace strovant::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestLine = 64;
constexpr std::size_t kMaxAnswerLine = 4096;
constexpr auto kRequestTime = std::chrono::seconds(2);
// Bringing a window forward waits for the running instance's main loop; a loaded machine is slow.
constexpr auto kAnswerTime = std::chrono::seconds(20);

std::string os_error(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

std::filesystem::path socket_path(const std::filesystem::path& dir) {
  return dir.empty() ? std::filesystem::path(kInstanceSocket) : dir / kInstanceSocket;
}

// The socket's address. A path too long for an address is reached through the data directory's
// descriptor, which stays open for as long as the address is in use.
struct Address {
  sockaddr_un un{};
  socklen_t length = 0;
  int dir_fd = -1;

  // Not copyable: two copies would close the same descriptor twice.
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;
  Address() = default;
  ~Address() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&un); }
};

std::expected<std::unique_ptr<Address>, std::string> address_of(const std::filesystem::path& dir) {
  auto address = std::make_unique<Address>();
  address->un.sun_family = AF_UNIX;
  std::string path = socket_path(dir).string();
  // The terminating NUL must fit too. With Linux's 108-byte sun_path, a path of 107 bytes is used
  // as it is, and one of 108 goes through the descriptor, as in /proc/self/fd/7/ and the socket's
  // name.
  if (path.size() >= sizeof address->un.sun_path) {
    address->dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (address->dir_fd < 0) return std::unexpected(os_error(dir.string(), errno));
    path = fmt::format("/proc/self/fd/{}/{}", address->dir_fd, kInstanceSocket);
  }
  std::memcpy(address->un.sun_path, path.c_str(), path.size() + 1);
  address->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// another user.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

// One line (without its end) read before `deadline`; none when it is longer than `max`, the peer stops
// early, or time runs out.
std::optional<std::string> read_line(int fd, std::size_t max, Clock::time_point deadline) {
  std::string line;
  char buffer[512];
  for (;;) {
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    // The limit leaves out the newline. With `max` 64, at most 65 bytes are read: 64 characters
    // and their newline pass, while 65 bytes without a newline end here. This check also keeps
    // `room` below at 1 or more.
    if (line.size() > max) return std::nullopt;
    // Worked out afresh on each pass, so a peer that sends one byte at a time cannot stretch the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const std::size_t room = std::min(sizeof buffer, max + 1 - line.size());
    const ssize_t got = ::read(fd, buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
  }
}

bool send_line(int fd, std::string line) {
  line += '\n';
  std::size_t sent = 0;
  while (sent < line.size()) {
    // A send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct InstanceChannel::Impl {
  std::filesystem::path path;
  Handler handler;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread thread;

  // Also cleans up after a `listen` that failed halfway, so each resource is checked first. The
  // thread is woken and joined before the descriptors close, because it still polls them until
  // then.
  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stop_fd, &one, sizeof one);
      thread.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(path.c_str());
    }
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void serve() {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at first, so a waiting connection does not delay shutdown.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int peer = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // The handler runs on this thread; further callers wait in the socket's backlog until it
      // returns.
      answer(peer);
      ::close(peer);
    }
  }

  void answer(int peer) {
    if (!peer_is_us(peer)) return;
    const auto request = read_line(peer, kMaxRequestLine, Clock::now() + kRequestTime);
    // A refused or silent peer gets no line, only a closed connection, which
    // `ask_running_instance` reports as no answer.
    if (!request) return;
    send_line(peer, *request == "activate" ? handler() : "error unknown request");
  }
};

std::expected<std::unique_ptr<InstanceChannel>, std::string> InstanceChannel::listen(
    const std::filesystem::path& dir, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->path = socket_path(dir);
  impl->handler = std::move(handler);
  auto address = address_of(dir);
  if (!address) return std::unexpected(std::move(address.error()));
  // Only the lock's holder listens here, so whatever is left at the name is from an earlier run.
  struct stat st {};
  // bind fails when the name exists, so a leftover must go first. lstat looks at the name itself
  // and so also finds a dangling link.
  if (::lstat(impl->path.c_str(), &st) == 0 && ::unlink(impl->path.c_str()) != 0) {
    return std::unexpected(os_error("cannot replace " + impl->path.string(), errno));
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("cannot make the instance socket", errno));
  if (::bind(fd, (*address)->get(), (*address)->length) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error("cannot listen on " + impl->path.string(), error));
  }
  // Set only once bind has succeeded: from here `~Impl` closes the socket and unlinks its name, so
  // the later error returns need no clean-up of their own.
  impl->listen_fd = fd;
  // Inside a directory that is the owner's alone already; the socket itself is, too.
  ::chmod(impl->path.c_str(), 0600);
  if (::listen(fd, 8) != 0)
    return std::unexpected(os_error("cannot listen on " + impl->path.string(), errno));
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) return std::unexpected(os_error("cannot make the instance socket", errno));
  // The Impl stays at the same heap address when its unique_ptr moves into the channel, and
  // `~Impl` joins the thread, so this pointer outlives its use. The thread starts last because
  // `serve` reads both descriptors at once.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying `impl_` needs the complete Impl type.
InstanceChannel::~InstanceChannel() = default;

std::expected<std::string, std::string> ask_running_instance(const std::filesystem::path& dir,
                                                             std::chrono::milliseconds patience) {
  auto address = address_of(dir);
  if (!address) return std::unexpected(std::move(address.error()));
  // Patience covers connecting only; the answer has its own time limit. The clock is checked after
  // a failed try, so there is at least one: with 250 ms, tries fall at about 0, 100, 200 and 300
  // ms.
  const auto until = Clock::now() + patience;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("cannot make a socket", errno));
    if (::connect(fd, (*address)->get(), (*address)->length) == 0) {
      std::expected<std::string, std::string> result =
          std::unexpected(std::string("the running instance did not answer"));
      if (!peer_is_us(fd)) {
        result = std::unexpected(std::string("the instance socket belongs to another user"));
      } else if (send_line(fd, "activate")) {
        if (auto line = read_line(fd, kMaxAnswerLine, Clock::now() + kAnswerTime)) result = std::move(*line);
      }
      ::close(fd);
      return result;
    }
    const int error = errno;
    ::close(fd);
    // Still starting: the lock is taken before the socket listens.
    if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= until) {
      return std::unexpected(os_error("nobody answers on " + socket_path(dir).string(), error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace strovant::shell
