// A small HTTP server on 127.0.0.1 for tests of network clients: it listens on a free port from the
// moment it is built, answers every request through the test's handler, records each request as it
// arrived, and counts how many requests were being handled at once.
//
// Thread contract: the handler runs on the server's worker threads, several at a time; it must be safe
// for that. All other members may be called from any thread. The destructor stops the server, wakes
// handlers waiting in `pause` and replies that never end, and joins its threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strovant::net::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent: path and query, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (names compare without regard to case), or "".
  std::string header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  // Sent after `body` with chunked transfer encoding, each as its own write, `chunk_gap` apart (the
  // first one too). The reply ends after the last of them unless `never_end` is set.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_gap{0};
  // Send the status, the headers, `body` and `chunks`, then keep the reply open without ever ending it.
  bool never_end = false;
  // With `chunks` or `never_end`: announce this "Content-Length" instead of using chunked encoding. A
  // length beyond what `body` and `chunks` hold leaves the reply short: it stalls (`never_end`) or is cut.
  std::optional<std::size_t> content_length;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // `workers`: how many requests it serves at once (a stalled reply holds one).
  explicit LoopbackServer(Handler handler, std::size_t workers = 32);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t in_flight() const;      // handlers running now
  std::size_t max_in_flight() const;  // the most that ever ran at once

  // For handlers: waits until at least `count` handlers run at once, `timeout` passes or the server
  // stops; true when the count was reached.
  bool wait_for_in_flight(std::size_t count, std::chrono::milliseconds timeout) const;
  // For handlers: sleeps for `duration` unless the server stops first.
  void pause(std::chrono::milliseconds duration) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace strovant::net::testing
