// A fake of the AI gateway on 127.0.0.1, for tests that run the real gateway client against it (build
// the client with `base_url()` as its test gateway).
//
// Every request is recorded first (method, target, headers, the exact body bytes); then the reply is
// played from a script: a status, headers, and a list of (delay, raw bytes) writes. A 2xx reply goes out
// as a chunked "text/event-stream" body, one write per script entry, so a test can cut an event anywhere
// (inside a UTF-8 sequence too), send a byte-order mark, CR or CRLF line ends, comments, an "error" event,
// invalid UTF-8, or close without "[DONE]"; any other status goes out whole with its body (a JSON error
// record, an HTML page, a redirect with its Location). A script that stalls keeps the reply open after
// its writes until the client goes away, `release` is called or the gateway stops; the gateway counts
// clients that went away during a stall.
//
// Replies are chosen per path: a queued script for that path is used once (first queued, first used);
// with none queued, the path's standing reply; with neither, 404 with a gateway error record.
//
// Thread contract: every member may be called from any thread while requests are served. The destructor
// ends stalls and stops the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/testing/loopback_server.hpp"

namespace strovant::testing {

inline constexpr std::string_view kGatewayChatPath = "/v1/ai/chat";
inline constexpr std::string_view kGatewayDraftThesisPath = "/v1/ai/draft-thesis";
inline constexpr std::string_view kGatewayParseHoldingsPath = "/v1/ai/parse-holdings";

struct GatewayWrite {
  std::chrono::milliseconds delay{0};  // waited before the bytes are written
  std::string bytes;
};

struct GatewayScript {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: for a 2xx reply streamed write by write, else sent whole (delays still waited first).
  std::vector<GatewayWrite> writes;
  bool stall = false;  // keep the reply open after the writes
};

class FakeGateway {
 public:
  FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;
  ~FakeGateway();

  std::string base_url() const;  // "http://127.0.0.1:{port}"
  uint16_t port() const;

  // Used for the next request of `path` only; several queue up in order.
  void push_reply(std::string_view path, GatewayScript script);
  // The reply of every request of `path` that finds nothing queued.
  void set_reply(std::string_view path, GatewayScript script);
  void push_chat(GatewayScript script) { push_reply(kGatewayChatPath, std::move(script)); }
  void set_chat(GatewayScript script) { set_reply(kGatewayChatPath, std::move(script)); }

  std::vector<net::testing::RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until `count` requests have arrived; false when `timeout` passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` replies are stalled at once.
  bool wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` clients have gone away during a stall.
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t abandoned() const;
  // Ends every stall: the replies close normally.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- script pieces ----

// "data: {data}\n\n" (a multi-line data text becomes several data lines).
std::string sse_data(std::string_view data);
// "event: {name}\ndata: {data}\n\n".
std::string sse_event(std::string_view name, std::string_view data);
// "data: [DONE]\n\n".
std::string sse_done();

// A chunk's JSON text with one choice (index 0): `content` as the delta's content when given, and the
// finish reason when given.
std::string content_chunk_json(std::optional<std::string_view> content,
                               std::optional<std::string_view> finish_reason = std::nullopt);
// A chunk's JSON text with one tool-call fragment of the given index, name and arguments.
std::string tool_call_chunk_json(uint32_t index, std::optional<std::string_view> name,
                                 std::optional<std::string_view> arguments,
                                 std::optional<std::string_view> finish_reason = std::nullopt);

// A 200 event stream of the given raw pieces, one write each, no delay.
GatewayScript stream_script(std::vector<std::string> pieces);
// A streamed text answer: one content chunk per delta, a chunk with finish reason "stop", "[DONE]".
GatewayScript text_answer(const std::vector<std::string>& deltas);
// A streamed tool call of "propose_position_action" with these arguments (one fragment per piece), then
// finish reason "tool_calls" and "[DONE]".
GatewayScript tool_call_answer(const std::vector<std::string>& argument_pieces);
// A reply sent whole: status, content type and body.
GatewayScript whole_reply(int status, std::string body, std::string content_type = "application/json");
// A 302 to `location`.
GatewayScript redirect_reply(std::string location);

}  // namespace strovant::testing
