// The loopback bridge between the page and the program: an HTTP server on 127.0.0.1 at a free port.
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
// a plain-text answer. The secret and the tokens are never logged.
//
// Thread contract: requests are served on the bridge's own threads, several at once; `events()` may be
// fed from any thread; `stop` (also run by the destructor) ends open event streams and joins.
#pragma once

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

// The page's event stream: every emitted event goes to every open stream, in emission order.
class EventHub : public EventSink {
 public:
  EventHub();
  ~EventHub() override;
  void emit(std::string_view event, std::string payload) override;

  struct Stream;
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream; later opens are closed at once.
  void close_all();
  std::size_t stream_count() const;

  // The next frames of `stream`, waiting up to `wait`; empty on time-out; none once the stream is closed.
  std::optional<std::string> next(Stream& stream, std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

using DispatchFn =
    std::function<std::optional<commands::Answer>(std::string_view name, std::string_view body)>;

class Bridge {
 public:
  // Binds 127.0.0.1 on `preferred_port` when it is free (0: none preferred), else on a free port, and starts
  // serving.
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
