// The pieces every loopback fake built on cpp-httplib shares: the record of a request as it arrived, and
// starting a server on 127.0.0.1 at a free port with its accept loop on a thread of its own.
//
// For the test servers of this folder and of the testing library only; the application never serves
// through it.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/invariant.hpp"
#include "net/testing/loopback_server.hpp"

namespace strovant::net::testing {

inline RecordedRequest recorded_request(const httplib::Request& req) {
  RecordedRequest recorded;
  recorded.method = req.method;
  recorded.target = req.target;
  for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);
  recorded.body = req.body;
  return recorded;
}

// Binds `server` (its routes already set) to 127.0.0.1 on a free port with `workers` threads and starts
// its accept loop on `thread`; returns the port once the server accepts connections. Stop it with
// `server.stop()` and join `thread`.
inline uint16_t serve_on_loopback(httplib::Server& server, std::size_t workers, std::thread& thread) {
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_keep_alive_timeout(1);
  // A connection serves many requests, not the library's 5: benchmarks send tens of thousands.
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without this, delayed acknowledgements add 40 ms to each.
  server.set_tcp_nodelay(true);
  // The library listens with a backlog of 5: a burst of connections beyond that waits a second for the
  // client's SYN to be sent again. Keep the listening socket and widen its backlog after binding.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  STROVANT_INVARIANT(port > 0 && port <= 65535, "loopback test server binds a port");
  STROVANT_INVARIANT(listening >= 0 && ::listen(listening, 128) == 0, "loopback test server listens");
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread = std::thread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  // A stop that comes before the accept loop runs would be lost, and the owner would wait forever.
  while (!server.is_running()) {
    STROVANT_INVARIANT(!ended->load(), "loopback test server accepts connections");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<uint16_t>(port);
}

// Ends the accept loop and the handlers and joins the loop's thread.
inline void stop_loopback(httplib::Server& server, std::thread& thread) {
  server.stop();
  if (thread.joinable()) thread.join();
}

inline std::string loopback_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace strovant::net::testing
