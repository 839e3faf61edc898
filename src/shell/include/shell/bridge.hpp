// The loopback bridge between the page and the program: an HTTP server on 127.0.0.1, on the port asked
// for when it is free, else on a free one.
//
//   POST /ipc/<command>   JSON arguments → {"ok": result} or {"err": rejection}
//   GET  /events          server-sent events, named as the pump emits them
//   GET  /, /assets/…     the embedded page; HTML responses carry the content-security policy
//   GET  /launch?token=T  a one-time launch token: sets the session cookie and redirects to /
//
// The bridge serves this program's page and nothing else. Every request needs the per-launch session
// secret as the HttpOnly, SameSite=Strict cookie that the launch address sets; the Host header must be
// 127.0.0.1:PORT or localhost:PORT (no other site's page can reach it through a rebound name); a POST must
// come from the app's own origin with Content-Type application/json (no cross-site form or script can
// call a command); GET never changes state (GET /ipc/… answers 405); bodies above 32 MiB are refused with
// a plain-text answer. Every refusal closes its connection, so nothing the refused request sent after
// its head is read as another request. Every answer carries X-Frame-Options: DENY (no other page may
// frame the app). The secret and the tokens are never logged.
//
// No local process can stop the page by holding connections: a request head must arrive whole within
// `kHeadDeadline` of the connection's start (or of its previous request's end), heads are limited in
// size (header lines by count and bytes together), open connections are bounded, and when many are open
// the oldest that carries no request is shed first.
//
// Thread contract: one polling thread serves every connection and never waits for a command: a call is
// handed to the dispatch function with a reply, and its connection rests until the reply comes (from any
// thread, at any time, any number in flight). An event stream rests likewise until frames arrive.
// `events()` may be fed from any thread; `stop` (also run by the destructor) ends open event streams,
// answers calls still in flight with 503 and joins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/frame.hpp"
#include "shell/assets.hpp"
#include "shell/pump.hpp"

namespace strovant::shell {

inline constexpr std::size_t kMaxRequestBody = 32u << 20;
inline constexpr std::string_view kSessionCookie = "strovant_session";
// A request head (request line and header lines) must arrive whole within this time.
inline constexpr std::chrono::seconds kHeadDeadline{5};
// Open connections, in all and from one peer (every peer is this machine's loopback address, so the two
// are one bound); above `kShedConnectionsAbove` a new connection sheds the oldest one that carries no
// request. A call in flight holds its connection, so this is also the most calls in flight at once.
inline constexpr unsigned kMaxConnections = 2048;
inline constexpr unsigned kShedConnectionsAbove = 1536;
// A request head's bytes and header lines together live in this much memory per connection.
inline constexpr std::size_t kConnectionMemory = 64u << 10;

// The page's event stream: every emitted event goes to every open stream, in emission order.
class EventHub : public EventSink {
 public:
  EventHub();
  ~EventHub() override;
  void emit(std::string_view event, std::string payload) override;

  struct Stream;
  // A new stream; `wake` is run (under the hub's lock) when a parked stream has something to take.
  std::shared_ptr<Stream> open(std::function<void()> wake);
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream; later opens are closed at once.
  void close_all();
  std::size_t stream_count() const;
  // Asks every stream to send a keep-alive comment when it has nothing else to send.
  void keep_alive();

  // The frames waiting for `stream` (or a keep-alive comment), without waiting; none once the stream is
  // closed. When nothing waits, `park` is run under the hub's lock and answers empty: the stream's
  // `wake` runs once something arrives.
  std::optional<std::string> take(Stream& stream, const std::function<void()>& park);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Starts the call `name` with its body; the answer goes to the reply, exactly once, from any thread. False
// when `name` is not a command (the reply is never called).
using DispatchFn = std::function<bool(std::string_view name, std::string body, commands::Reply reply)>;

class Bridge {
 public:
  // Binds 127.0.0.1:`preferred_port` when it is non-zero and free, else a free port, and starts serving.
  static std::expected<std::unique_ptr<Bridge>, std::string> start(AssetStore assets, DispatchFn dispatch,
                                                                   uint16_t preferred_port = 0);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // A fresh one-time launch address: opening it sets the session cookie and redirects to the page.
  std::string launch_url();
  EventHub& events();
  void stop();

  // For tests and benchmarks in the same process: the session cookie header ("strovant_session=…").
  std::string session_cookie_for_tests() const;

 private:
  struct Impl;
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// {"ok":…} or {"err":…}
std::string bridge_answer_json(const commands::Answer& answer);

}  // namespace strovant::shell
