// A bare TCP connection to a loopback server, for tests that must send what no HTTP client sends: heads
// that trickle or never end, bodies after a refusal, repeated headers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace strovant::shell::testing {

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  // False once the peer no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything received until the peer closes or `wait` passes; `closed` tells which.
  std::string receive(std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    bool eof = false;
    while (!eof) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        eof = true;
      } else {
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (closed) *closed = eof;
    return out;
  }

 private:
  int fd_ = -1;
};

// How many times `needle` occurs in `text`.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The program serving headless on a scratch data directory, its vendor the given address, with a session.
class HeadlessProgram {
 public:
  HeadlessProgram(const std::string& exe, const std::string& vendor) {
    const std::string cmd = fmt::format(
        "env DISPLAY= WAYLAND_DISPLAY= STROVANT_DATA_DIR={} STROVANT_TEST_VENDOR={} "
        "STROVANT_TEST_GATEWAY=http://127.0.0.1:9 {} --headless >{} 2>&1 & echo $! >{}",
        (dir / "data").string(), vendor, exe, (dir / "out").string(), (dir / "pid").string());
    if (std::system(cmd.c_str()) != 0) return;
    pid = std::stoi(read("pid"));
    std::string out;
    for (int i = 0; i < 600 && (out = read("out")).find("/launch?token=") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::size_t at = out.find("http://127.0.0.1:");
    if (at == std::string::npos) return;
    const std::string url = out.substr(at, out.find('\n', at) - at);
    port = static_cast<uint16_t>(std::stoi(url.substr(17)));
    const std::string reply = exchange(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                                                   url.substr(url.find("/launch")), port));
    const std::size_t c = reply.find("strovant_session=");
    if (c != std::string::npos) cookie = reply.substr(c, reply.find(';', c) - c);
  }
  ~HeadlessProgram() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      // Not this process's child (the shell started it): wait until it is gone.
      for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::remove_all(dir);
  }
  bool ready() const { return port != 0 && !cookie.empty(); }
  bool alive() const { return ::kill(pid, 0) == 0; }

  // One request on a connection of its own; the whole reply.
  std::string exchange(const std::string& request, std::chrono::milliseconds wait = std::chrono::seconds(30)) const {
    RawConnection c(port);
    if (!c.send(request)) return "";
    return c.receive(wait);
  }
  std::string page() const {
    return exchange(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nConnection: close\r\n\r\n",
                                port, cookie));
  }
  std::string call(std::string_view command, std::string_view body) const {
    return exchange(fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n"
                                "Origin: http://127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                command, port, cookie, port, body.size(), body));
  }
  double resident_mib() const {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
  }

  std::string output() const { return read("out"); }

  int pid = 0;
  uint16_t port = 0;
  std::string cookie;

 private:
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/strovant-headless-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();
};

}  // namespace strovant::shell::testing
