// The process's HTTP client: one libcurl connection pool shared by every copy of an `HttpClient`.
//
// A request is sent once (no retries) over http or https only, never follows a redirect, and its whole
// body is read before the call returns. A reply status from 400 to 599 is an error; every other status
// comes back with its body for the caller to judge. Two time-outs bound each request: one for
// connecting and one for everything from sending until the last byte of the body.
//
// With a base-address override every request goes to that host and port over plain http, its path and
// query unchanged: this points a client at a fake server on the loopback interface in tests. Requests
// to a loopback host never go through a proxy.
//
// Beside the whole-body send there is a streamed one: the body is handed over in pieces as they arrive,
// and the caller can end the transfer at any point, from its own callback or from another thread
// through a stop token. Time-outs, statuses and error texts follow the same rules as the whole-body
// send, except that the body of an error status is read, so that a server's error record in it can
// be shown.
//
// Thread contract: an `HttpClient` is immutable after `create`; any number of threads may send through
// the same client or its copies at once. Copies are cheap and share the pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strovant::net {

// The host and optional port that every request is sent to instead of the one in its URL.
struct BaseAddress {
  std::string host;
  std::optional<uint16_t> port;
};

struct HttpClientOptions {
  std::string user_agent;  // sent as "User-Agent" when not empty
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{15000};
  std::optional<BaseAddress> base;
};

enum class HttpErrorKind {
  Build,       // the client could not be set up
  InvalidUrl,  // the URL does not parse, or its scheme is neither http nor https
  Connect,     // name resolution or connection refused or unreachable
  Timeout,     // the connect or the total time-out ran out
  Status,      // the reply status was 400 to 599
  Transfer,    // TLS, a broken or truncated reply, anything else during the transfer
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  int status = 0;       // the reply status, for `Status`
  std::string message;  // names the origin, never the path or query (which may hold a token)
  // For `Status` from a streamed send: the reply body, up to `kErrorBodyLimit` bytes. Empty otherwise.
  std::string body;
};

// The most of an error reply's body that a streamed send keeps; the rest is not read.
inline constexpr std::size_t kErrorBodyLimit = 1u << 20;

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Post
  // This request's total time-out instead of the client's.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// How a streamed send ended when it did not fail.
enum class StreamEnd {
  Complete,  // the whole body was handed over
  Stopped,   // the chunk callback asked to stop
  Cancelled, // the stop token was requested
};

struct StreamOutcome {
  int status = 0;  // the reply status; 0 when cancelled before the reply's headers arrived
  StreamEnd end = StreamEnd::Complete;
};

using StreamResult = std::expected<StreamOutcome, HttpError>;

struct StreamHandlers {
  // Called once with the reply status when its headers are complete, before any chunk; optional.
  // Not called for a status from 400 to 599, which ends as an error.
  std::function<void(int status)> on_status;
  // Called once right after `on_status` (under the same conditions) with the body length the reply
  // announced in "Content-Length", or none (chunked replies, replies that end with the connection);
  // optional. Download progress reports its total from this.
  std::function<void(std::optional<uint64_t> length)> on_length;
  // Called with each piece of the body in arrival order; returning false ends the transfer at once.
  std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> create(HttpClientOptions options);

  const HttpClientOptions& options() const;

  HttpResult send(const HttpRequest& request) const;
  HttpResult get(std::string_view url) const;

  // Sends the request and streams its reply body to `handlers` on this thread. A request of `stop`
  // ends the transfer within a few milliseconds wherever it is (connecting, waiting, reading), and the
  // result is then `Cancelled`; a stop requested before the call sends nothing. A status from 400 to 599
  // is a `Status` error whose `body` holds what the server sent; its chunks never reach `on_chunk`.
  StreamResult send_streaming(const HttpRequest& request, const StreamHandlers& handlers,
                              std::stop_token stop = {}) const;

  // Sends every request with at most `max_in_flight` transfers open at once, starting the next one as
  // soon as any finishes. `on_result` is called on this thread with the results strictly in request
  // order, whatever the order of completion; when it returns false the remaining requests are
  // abandoned (open transfers are closed, unsent ones never start).
  using ResultSink = std::function<bool(std::size_t index, HttpResult result)>;
  void send_in_order(std::span<const HttpRequest> requests, std::size_t max_in_flight,
                     const ResultSink& on_result) const;

 private:
  struct Pool;
  HttpClient(HttpClientOptions options, std::shared_ptr<Pool> pool);
  std::shared_ptr<const HttpClientOptions> options_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace strovant::net
