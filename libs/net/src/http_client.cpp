/*
 * Turns request descriptions into libcurl transfers and their outcomes into results or classified
 * errors. Every send path goes through `prepare`, which builds a heap-allocated `Transfer` whose
 * address the libcurl callbacks receive; they write body bytes and early-stop flags into it. The
 * flags matter because a callback can only abort with a generic write error, so the code after the
 * transfer reads them to learn the real cause. A plain send drives one easy handle, while the
 * streamed and ordered sends drive a multi handle owned by a `Batch`. Connections, DNS answers and
 * TLS sessions live in the `Pool`, which must be fully configured by `create` before the first
 * send.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>

#include "curl_global.hpp"
#include "net/url.hpp"

namespace strovant::net {

// The shared part of every copy of a client: one libcurl share handle, so that connections, DNS
// answers and TLS sessions are reused across requests, threads and batches.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's `curl_lock_data`. libcurl keeps
  // the address of this array, so the pool must not move; copying is deleted and `create` puts it
  // on the heap.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // The mutexes are still alive while this body runs, which matters because the share clean-up
  // itself takes and releases a lock.
  ~Pool() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

namespace {

// libcurl calls this around each use of shared data. The requested access mode is ignored, so
// readers take the same exclusive mutex as writers.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// One request on its way: the easy handle and everything its callbacks write into.
struct Transfer {
  // libcurl holds raw pointers to this object, its header list, its post body and its error
  // buffer. The object must therefore stay at one address until the easy handle is closed, hence
  // no copies and ownership through a `unique_ptr`.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string post_body;
  std::string body;
  std::string origin;
  // Position in the caller's request list; the ordered send uses it to file a finished transfer's
  // result.
  std::size_t index = 0;
  bool stopped_on_status = false;
  // Streamed sends only: where chunks go, and how the transfer was ended early.
  const StreamHandlers* stream = nullptr;
  const std::stop_token* stop = nullptr;
  int stream_status = 0;
  bool error_status = false;
  bool stopped_by_sink = false;
  bool cancelled = false;
  // Holds what a caller's handler threw, until `send_streaming` can throw it again outside
  // libcurl.
  std::exception_ptr handler_failure;
  char errbuf[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle goes first because it still refers to the header list; the strings and error
  // buffer outlive both, as members are destroyed after this body.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// Returning anything other than the number of bytes offered makes libcurl abort the transfer, so
// each `return 0` here first records why in a flag.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->stream == nullptr) {
    t->body.append(data, n);
    return n;
  }
  // Checked for each piece as well as in the driving loop, because one call of
  // `curl_multi_perform` may deliver many pieces.
  if (t->stop->stop_requested()) {
    t->cancelled = true;
    return 0;
  }
  if (t->error_status) {
    // The subtraction cannot wrap, since the transfer ends as soon as the body reaches the limit.
    // With 1,048,570 bytes held, the room is 6: a 10-byte piece adds its first 6 bytes and stops
    // the transfer at exactly 1,048,576.
    const size_t room = kErrorBodyLimit - t->body.size();
    t->body.append(data, std::min(n, room));
    if (n >= room) {
      t->stopped_on_status = true;
      return 0;
    }
    return n;
  }
  try {
    if (!t->stream->on_chunk(std::string_view(data, n))) {
      t->stopped_by_sink = true;
      return 0;
    }
  } catch (...) {
    // An exception must not unwind through libcurl; it is thrown again once the transfer is closed.
    t->handler_failure = std::current_exception();
    return 0;
  }
  return n;
}

// An error status ends the transfer at the end of its headers: its body is of no use to anyone.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  // libcurl passes one header line per call, so the blank line is the point where the status and
  // the announced length are both known.
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->stream != nullptr) {
      if (status < 200) return n;  // an interim reply; the real one follows
      t->stream_status = static_cast<int>(status);
      if (is_error_status(status)) {
        // The server's error record is in this body: read it instead of streaming it.
        t->error_status = true;
      } else {
        try {
          if (t->stream->on_status) t->stream->on_status(static_cast<int>(status));
          if (t->stream->on_length) {
            // libcurl reports -1 for an unknown length, so an announced length of 0 still reaches
            // the handler as a known value.
            curl_off_t length = -1;
            const bool known =
                curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0;
            t->stream->on_length(known ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
          }
        } catch (...) {
          t->handler_failure = std::current_exception();
          return 0;
        }
      }
      return n;
    }
    if (is_error_status(status)) {
      // Returning 0 makes libcurl report a write error; this flag lets `finish` turn it back into
      // a status error.
      t->stopped_on_status = true;
      return 0;
    }
  }
  return n;
}

HttpError make_error(HttpErrorKind kind, std::string message) {
  return HttpError{.kind = kind, .status = 0, .message = std::move(message)};
}

// Builds a transfer ready to run without touching the network. On any early return the
// `unique_ptr` frees whatever was already allocated.
std::expected<std::unique_ptr<Transfer>, HttpError> prepare(const HttpClientOptions& options,
                                                            CURLSH* share, const HttpRequest& request) {
  auto url = Url::parse(request.url);
  if (!url) return std::unexpected(make_error(HttpErrorKind::InvalidUrl, "invalid URL"));
  // The scheme is checked before the base override replaces it, so an unsupported scheme fails
  // even when a base address is set.
  const std::string scheme = url->scheme();
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(make_error(HttpErrorKind::InvalidUrl, fmt::format("unsupported URL scheme {}", scheme)));
  }
  if (options.base) {
    // Only scheme, host and port change. An https URL ending in ":8443/q=sh600000" with base port
    // 9000 becomes an http one ending in ":9000/q=sh600000"; with no base port the 8443 is removed
    // and http's default of 80 applies.
    if (!url->set_scheme("http") || !url->set_host(options.base->host) || !url->set_port(options.base->port)) {
      return std::unexpected(make_error(HttpErrorKind::InvalidUrl, "invalid base address"));
    }
  }

  auto t = std::make_unique<Transfer>();
  // Taken after the override, so error messages name the host actually contacted.
  t->origin = url->origin();
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return std::unexpected(make_error(HttpErrorKind::Build, "cannot create a transfer"));
  CURL* e = t->easy;
  const std::string target = url->to_string();
  // libcurl copies string options such as this one, so the local `target` may go out of scope.
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would not work with sends on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  const auto total_timeout = request.total_timeout.value_or(options.total_timeout);
  // `create` has checked only the client's own time-outs; a request may bring its own, and libcurl
  // would take 0 to mean no limit.
  if (total_timeout.count() <= 0) return std::unexpected(make_error(HttpErrorKind::Build, "time-outs must be positive"));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
  // Room in the shared pool for a connection per request in flight (the selection run keeps 24 daily
  // requests and 8 quote batches going): with libcurl's default of 5, each connection given back beyond
  // that closes an idle one, and most requests connect anew.
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 32L);
  // An empty proxy string also overrides proxies named in the environment. The host tested is the
  // one left after the override.
  if (is_loopback_host(url->host())) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  // Lets `send_in_order` get from a finished easy handle back to its `Transfer`.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());

  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(t->headers, line.c_str());
    if (next == nullptr) return std::unexpected(make_error(HttpErrorKind::Build, "cannot build the request headers"));
    // Assigned only after the append succeeded: a failed append returns null, and the old list
    // must stay reachable to be freed.
    t->headers = next;
  }
  if (request.method == HttpRequest::Method::Post) {
    // libcurl does not copy the post fields, so the body is kept in the transfer. The explicit
    // size below lets it contain zero bytes.
    t->post_body = request.body;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->post_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->post_body.size()));
    // No "100 Continue" round trip: bodies are small and servers answer at once.
    curl_slist* next = curl_slist_append(t->headers, "Expect:");
    if (next == nullptr) return std::unexpected(make_error(HttpErrorKind::Build, "cannot build the request headers"));
    t->headers = next;
  }
  if (t->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  return t;
}

HttpErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::InvalidUrl;
    default:
      return HttpErrorKind::Transfer;
  }
}

// Call at most once per transfer, since it moves the body out. For a 404 on a whole-body send,
// `on_header` aborts, `rc` is a write error and `stopped_on_status` is set, so the result is a
// status error. A 200 whose body breaks off has no such flag and falls through to the transfer
// error.
HttpResult finish(Transfer& t, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (is_error_status(status) && (rc == CURLE_OK || t.stopped_on_status)) {
    return std::unexpected(HttpError{.kind = HttpErrorKind::Status,
                                     .status = static_cast<int>(status),
                                     .message = fmt::format("HTTP status {} from {}", status, t.origin)});
  }
  if (rc != CURLE_OK) {
    const HttpErrorKind kind = kind_of(rc);
    // The error buffer usually says more than the generic text, but libcurl may leave it empty.
    const char* detail = t.errbuf[0] != '\0' ? t.errbuf : curl_easy_strerror(rc);
    const char* verb = kind == HttpErrorKind::Timeout ? "timed out" : "failed";
    return std::unexpected(make_error(kind, fmt::format("request to {} {}: {}", t.origin, verb, detail)));
  }
  return HttpResponse{.status = static_cast<int>(status), .body = std::move(t.body)};
}

// Owns a multi handle and the transfers attached to it, so that an early return or an exception from
// the caller's sink still detaches and frees everything.
struct Batch {
  CURLM* multi = nullptr;
  // One slot per request; a slot is empty before its transfer starts and after it has finished.
  std::vector<std::unique_ptr<Transfer>> open;

  explicit Batch(std::size_t n) : multi(curl_multi_init()), open(n) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // libcurl wants this order: detach the easy handles, close them, then clean up the multi handle.
  ~Batch() {
    for (auto& t : open) {
      if (t) curl_multi_remove_handle(multi, t->easy);
    }
    open.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<Pool> pool)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))), pool_(std::move(pool)) {}

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  if (!ensure_curl_global()) return std::unexpected(make_error(HttpErrorKind::Build, "cannot initialise libcurl"));
  if (options.connect_timeout.count() <= 0 || options.total_timeout.count() <= 0) {
    return std::unexpected(make_error(HttpErrorKind::Build, "time-outs must be positive"));
  }
  if (options.base && options.base->host.empty()) {
    return std::unexpected(make_error(HttpErrorKind::Build, "base address without a host"));
  }
  auto pool = std::make_shared<Pool>();
  pool->share = curl_share_init();
  if (pool->share == nullptr) return std::unexpected(make_error(HttpErrorKind::Build, "cannot create the connection pool"));
  CURLSH* s = pool->share;
  // The lock functions and their data are set before anything is shared, and the chain stops at
  // the first failure, leaving the pool's destructor to release the share handle.
  bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
            curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
            curl_share_setopt(s, CURLSHOPT_USERDATA, &pool->locks) == CURLSHE_OK &&
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(make_error(HttpErrorKind::Build, "cannot set up the connection pool"));
  return HttpClient(std::move(options), std::move(pool));
}

const HttpClientOptions& HttpClient::options() const { return *options_; }

HttpResult HttpClient::send(const HttpRequest& request) const {
  auto t = prepare(*options_, pool_->share, request);
  if (!t) return std::unexpected(std::move(t.error()));
  const CURLcode rc = curl_easy_perform((*t)->easy);
  return finish(**t, rc);
}

HttpResult HttpClient::get(std::string_view url) const {
  HttpRequest request;
  request.url = std::string(url);
  return send(request);
}

StreamResult HttpClient::send_streaming(const HttpRequest& request, const StreamHandlers& handlers,
                                        std::stop_token stop) const {
  // Comes before `prepare`, so a stop already requested wins even over an invalid URL.
  if (stop.stop_requested()) return StreamOutcome{.status = 0, .end = StreamEnd::Cancelled};
  auto prepared = prepare(*options_, pool_->share, request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  Transfer& t = **prepared;
  t.stream = &handlers;
  t.stop = &stop;

  // A multi handle of one transfer: its wait can be woken from another thread, which the easy
  // interface's cannot, so a stop ends even a transfer where nothing arrives.
  Batch batch(1);
  if (batch.multi == nullptr || curl_multi_add_handle(batch.multi, t.easy) != CURLM_OK) {
    return std::unexpected(make_error(HttpErrorKind::Build, "cannot start a transfer"));
  }
  // Moves ownership, not the object, so `t` stays valid. From here the batch detaches the transfer
  // on every exit, including a rethrown handler exception.
  batch.open[0] = std::move(*prepared);
  CURLM* multi = batch.multi;
  // Declared after `batch` and so destroyed before it. The destructor of a stop callback waits for
  // a call running on another thread, so the wake-up cannot reach a multi handle that is already
  // freed.
  const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    if (stop.stop_requested()) {
      t.cancelled = true;
      break;
    }
    int running = 0;
    const CURLMcode mrc = curl_multi_perform(multi, &running);
    if (mrc != CURLM_OK) return std::unexpected(make_error(HttpErrorKind::Transfer, curl_multi_strerror(mrc)));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      rc = msg->data.result;
      done = true;
    }
    // One second is only the upper bound: socket activity, libcurl's own timers and the wake-up
    // end the wait sooner.
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // The flags are read before `rc`, which is just a write error when a callback ended the
  // transfer. A handler's exception comes first, and a stop during an error body gives `Cancelled`
  // with that status.
  if (t.handler_failure) std::rethrow_exception(t.handler_failure);
  if (t.cancelled) return StreamOutcome{.status = t.stream_status, .end = StreamEnd::Cancelled};
  if (t.stopped_by_sink) return StreamOutcome{.status = t.stream_status, .end = StreamEnd::Stopped};
  if (t.error_status) {
    // Even a body cut short by the network is handed over: the status is what the caller acts on.
    return std::unexpected(HttpError{.kind = HttpErrorKind::Status,
                                     .status = t.stream_status,
                                     .message = fmt::format("HTTP status {} from {}", t.stream_status, t.origin),
                                     .body = std::move(t.body)});
  }
  auto result = finish(t, rc);
  if (!result) return std::unexpected(std::move(result.error()));
  return StreamOutcome{.status = result->status, .end = StreamEnd::Complete};
}

void HttpClient::send_in_order(std::span<const HttpRequest> requests, std::size_t max_in_flight,
                               const ResultSink& on_result) const {
  const std::size_t n = requests.size();
  if (n == 0) return;
  // With a limit of 0 nothing would ever start and the loop below would not end.
  max_in_flight = std::max<std::size_t>(1, max_in_flight);

  Batch batch(n);
  // Results wait here until their turn. With three requests and a limit of 2, if request 1
  // finishes first its result is parked and request 2 starts; once 0 finishes, 0 and 1 are
  // delivered in one pass. The limit thus bounds open transfers, not parked results.
  std::vector<std::optional<HttpResult>> done(n);
  std::size_t next = 0;
  std::size_t delivered = 0;
  std::size_t active = 0;

  // Requests that fail before starting get their error at once and take no slot. Without a multi
  // handle every request ends this way, so the loop below delivers them all and returns before
  // using the null handle.
  auto start_more = [&] {
    while (active < max_in_flight && next < n) {
      const std::size_t i = next++;
      if (batch.multi == nullptr) {
        done[i] = std::unexpected(make_error(HttpErrorKind::Build, "cannot create a transfer batch"));
        continue;
      }
      auto t = prepare(*options_, pool_->share, requests[i]);
      if (!t) {
        done[i] = std::unexpected(std::move(t.error()));
        continue;
      }
      (*t)->index = i;
      if (curl_multi_add_handle(batch.multi, (*t)->easy) != CURLM_OK) {
        done[i] = std::unexpected(make_error(HttpErrorKind::Build, "cannot start a transfer"));
        continue;
      }
      batch.open[i] = std::move(*t);
      ++active;
    }
  };

  start_more();
  while (true) {
    while (delivered < n && done[delivered]) {
      HttpResult result = std::move(*done[delivered]);
      done[delivered].reset();
      const std::size_t index = delivered++;
      // Returning here leaves open transfers to the batch's destructor. Transfers advance only in
      // `curl_multi_perform`, so time spent in the sink counts towards their time-outs.
      if (!on_result(index, std::move(result))) return;
    }
    if (delivered == n) return;

    int running = 0;
    const CURLMcode mrc = curl_multi_perform(batch.multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(batch.multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied out because removing the easy handle below invalidates the message.
      const CURLcode rc = msg->data.result;
      char* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      auto* t = reinterpret_cast<Transfer*>(priv);
      const std::size_t i = t->index;
      done[i] = finish(*t, rc);
      curl_multi_remove_handle(batch.multi, easy);
      batch.open[i].reset();
      --active;
    }
    // Handled after the messages are drained, so transfers that did finish keep their own results.
    if (mrc != CURLM_OK) {
      // The batch itself broke: every open transfer fails with it.
      for (auto& t : batch.open) {
        if (!t) continue;
        done[t->index] = std::unexpected(make_error(HttpErrorKind::Transfer, curl_multi_strerror(mrc)));
        curl_multi_remove_handle(batch.multi, t->easy);
        t.reset();
        --active;
      }
    }
    start_more();
    // The next result may already be there, from a finished transfer or a request that could not
    // start; waiting first would only delay it.
    if (delivered < n && done[delivered]) continue;
    curl_multi_poll(batch.multi, nullptr, 0, 200, nullptr);
  }
}

}  // namespace strovant::net
