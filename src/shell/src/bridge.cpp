/*
 * Serves the page, its command calls and its event stream over HTTP on the loopback address, with
 * one libmicrohttpd polling thread running the handlers. A browser enters through a one-time
 * launch address that sets the session cookie; other paths are reached only past the Host and
 * session checks. Calls awaiting a reply and streams with nothing to send suspend their
 * connection, and a reply or an event resumes it. A sweeper thread shuts connections that are slow
 * to send a request and prompts the keep-alives. Stopping has to resume resting connections before
 * the daemon ends.
 */
#include "shell/bridge.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/json_write.hpp"
#include "commands/frame.hpp"

namespace strovant::shell {

// ---- event hub ----

namespace {
// A stream that stops reading is dropped once this many frames wait for it.
constexpr std::size_t kMaxQueuedFrames = 8192;
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";
}  // namespace

// One reader's queue and its wake-up state, guarded by the hub's mutex. The reader is parked from
// the moment take() finds nothing to send until something wakes it.
struct EventHub::Stream {
  std::deque<std::string> frames;
  std::function<void()> wake;
  bool parked = false;
  bool keep_alive = false;
  bool closed = false;

  // With the hub's lock held.
  void wake_if_parked() {
    if (!parked) return;
    // Clearing the flag first gives each park exactly one wake, however many events follow before
    // the reader runs again. The wake function runs under the hub's lock, so it must not call back
    // into the hub.
    parked = false;
    if (wake) wake();
  }
};

struct EventHub::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Stream>> streams;
  bool closed = false;
};

EventHub::EventHub() : state_(std::make_unique<State>()) {}
EventHub::~EventHub() {
  close_all();
}

void EventHub::emit(std::string_view event, std::string payload) {
  // The payload becomes a single data line of the event-stream format, so it must hold no raw line
  // break.
  std::string frame = fmt::format("event: {}\ndata: {}\n\n", event, payload);
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) {
    if (s->closed) continue;
    if (s->frames.size() >= kMaxQueuedFrames) {
      // A reader with 8192 frames waiting is closed rather than allowed to grow further. What it
      // had queued is not delivered, since take() checks the closed flag first.
      s->closed = true;
    } else {
      s->frames.push_back(frame);
    }
    s->wake_if_parked();
  }
}

std::shared_ptr<EventHub::Stream> EventHub::open(std::function<void()> wake) {
  auto s = std::make_shared<Stream>();
  s->wake = std::move(wake);
  std::lock_guard lock(state_->mutex);
  // A stream opened after close_all() starts out closed, so its first take() ends it instead of
  // parking a reader nobody would wake.
  s->closed = state_->closed;
  state_->streams.push_back(s);
  return s;
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->streams, stream);
  stream->closed = true;
  stream->parked = false;  // its reader is gone: nothing to wake
}

void EventHub::close_all() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  // Streams are only marked and woken here; each leaves the list when its reader calls close().
  for (auto& s : state_->streams) {
    s->closed = true;
    s->wake_if_parked();
  }
}

void EventHub::keep_alive() {
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) {
    // The flag outlasts this call: a reader that is busy now finds it at its next take().
    s->keep_alive = true;
    s->wake_if_parked();
  }
}

std::size_t EventHub::stream_count() const {
  // Streams closed for falling behind still count until their reader has gone.
  std::lock_guard lock(state_->mutex);
  return state_->streams.size();
}

// Gives no value when the stream has ended, an empty string when the reader was parked, and
// otherwise all queued frames joined together.
std::optional<std::string> EventHub::take(Stream& stream, const std::function<void()>& park) {
  std::lock_guard lock(state_->mutex);
  if (stream.closed) return std::nullopt;
  std::string out;
  while (!stream.frames.empty()) {
    out += stream.frames.front();
    stream.frames.pop_front();
  }
  // Queued frames already show that the stream is alive, so the comment goes out only when there
  // are none.
  if (out.empty() && stream.keep_alive) out = kKeepAliveComment;
  stream.keep_alive = false;
  if (out.empty()) {
    // Parking and setting the flag happen under the same lock that emit() takes. An event
    // therefore arrives either before the queue was found empty or after the flag is set, and its
    // wake is not lost.
    park();
    stream.parked = true;
  }
  return out;
}

// ---- bridge ----

namespace {

using Clock = std::chrono::steady_clock;

// Returns two hex digits per random byte, so 32 bytes give 64 characters. The loop goes on until
// the buffer is full, because a single read may be short or interrupted.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Goes through all bytes instead of stopping at the first difference, so the time taken does not
// tell how much of a guess was right. A wrong length is refused at once.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_json_content_type(std::string_view type) {
  // Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8" is accepted.
  const std::string_view media = type.substr(0, type.find(';'));
  std::string lower;
  for (char c : media) {
    if (c != ' ' && c != '\t') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "application/json";
}

constexpr std::string_view kTooLarge = "request body too large: the limit is 32 MiB";

// An absent header and an empty one both come back as an empty view. The view points into the
// library's memory for the request and must not be kept beyond it.
std::string_view header(MHD_Connection* conn, const char* name) {
  const char* value = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, name);
  return value ? std::string_view(value) : std::string_view();
}

// Whether an Accept-Encoding value admits "br": listed (any case), and not with a quality of zero.
bool accepts_brotli(std::string_view accept) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  auto equals_lower = [](std::string_view t, std::string_view lower) {
    return t.size() == lower.size() && std::equal(t.begin(), t.end(), lower.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const std::size_t semi = item.find(';');
    if (!equals_lower(trim(item.substr(0, semi)), "br")) continue;
    if (semi == std::string_view::npos) return true;
    const std::string_view param = trim(item.substr(semi + 1));
    if (param.size() < 2 || !equals_lower(param.substr(0, 2), "q=")) return true;
    const std::string_view q = trim(param.substr(2));
    // q=0, q=0.0, q=0.000: refused; any other weight admits it.
    return !(q.starts_with('0') && q.find_first_not_of("0.", 0) == std::string_view::npos);
  }
  return false;
}

// One TCP connection, as the deadline sweep and the shedding see it.
struct Conn {
  MHD_socket fd = MHD_INVALID_SOCKET;
  Clock::time_point since;  // the connection's start, or its previous request's end
  bool busy = false;        // a request head has arrived and its request has not ended
  bool shut = false;
};

// A call waiting for its answer while its connection rests.
struct Pending {
  std::mutex mutex;
  MHD_Connection* conn = nullptr;
  bool suspended = false;
  bool stopped = false;  // the bridge stopped before the answer came
  std::optional<commands::Answer> answer;
};

// One request, from its head to its end.
struct Request {
  bool ipc = false;
  bool too_large = false;
  std::string name;
  std::string body;
  // Empty until the call has been dispatched; on_call() uses this to tell its first run from the
  // one after a resume.
  std::shared_ptr<Pending> pending;
};

// One event stream's response.
struct EventStream {
  EventHub* hub = nullptr;
  MHD_Connection* conn = nullptr;
  std::shared_ptr<EventHub::Stream> stream;
  // Bytes already taken from the hub; `sent` counts how many of them the library has received.
  std::string out;
  std::size_t sent = 0;
};

}  // namespace

std::string bridge_answer_json(const commands::Answer& answer) {
  std::string out = answer.ok ? R"({"ok":)" : R"({"err":)";
  // The JSON is inserted unescaped, so it must already be a complete value: 5 becomes {"ok":5}.
  out += answer.json;
  out += '}';
  return out;
}

struct Bridge::Impl {
  AssetStore assets;
  DispatchFn dispatch;
  EventHub hub;
  MHD_Daemon* daemon = nullptr;
  uint16_t port = 0;
  // Made anew for each bridge, so a cookie from an earlier run does not match. Being const, it can
  // be read without a lock.
  const std::string secret = random_hex(32);
  std::mutex tokens_mutex;
  std::set<std::string> tokens;

  std::mutex conns_mutex;
  // A list keeps each element at a fixed address while others come and go, which the pointers held
  // as socket contexts depend on.
  std::list<Conn> conns;  // in order of start
  // Where both are held, this mutex is taken before a Pending's own one, as in stop(); taking them
  // the other way round could deadlock.
  std::mutex pending_mutex;
  std::set<std::shared_ptr<Pending>> pending;

  std::mutex sweep_mutex;
  std::condition_variable sweep_wake;
  bool sweep_stop = false;
  std::thread sweeper;
  bool stopped = false;

  bool host_allowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  // Any `strovant_session` cookie of any Cookie header that matches the secret: a cookie of the same name
  // planted by another page (another path, another port) must not hide the real one.
  bool has_session(MHD_Connection* conn) const {
    struct Scan {
      const std::string* secret;
      bool found = false;
    } scan{&secret};
    MHD_get_connection_values(
        conn, MHD_HEADER_KIND,
        +[](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          auto* s = static_cast<Scan*>(cls);
          if (!key || !value || !equals_ignoring_case(key, "Cookie")) return MHD_YES;
          std::string_view rest(value);
          while (!rest.empty() && !s->found) {
            const std::size_t end = rest.find(';');
            std::string_view part = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
            while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
            // The part must be longer than the name before the character after it is read. That
            // character has to be '=', so a cookie whose name merely begins the same way is passed
            // over.
            if (part.size() > kSessionCookie.size() && part.starts_with(kSessionCookie) &&
                part[kSessionCookie.size()] == '=') {
              s->found = same_secret(part.substr(kSessionCookie.size() + 1), *s->secret);
            }
          }
          // MHD_NO ends the walk over the headers once a match is found.
          return s->found ? MHD_NO : MHD_YES;
        },
        &scan);
    return scan.found;
  }

  // ---- answers ----

  static MHD_Result send(MHD_Connection* conn, unsigned status, MHD_Response* res, bool close) {
    MHD_add_response_header(res, "X-Frame-Options", "DENY");
    if (close) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(conn, status, res);
    // Drops the caller's reference; a queued response keeps its own. This happens even when
    // queueing failed, so callers must not use the response afterwards.
    MHD_destroy_response(res);
    return queued;
  }
  static MHD_Result copy(MHD_Connection* conn, unsigned status, std::string_view body, const char* type,
                         bool close, std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
    MHD_Response* res =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!res) return MHD_NO;
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& [k, v] : headers) MHD_add_response_header(res, k, v.c_str());
    return send(conn, status, res, close);
  }
  // A refusal: plain text, and the connection closes after it.
  static MHD_Result refuse(MHD_Connection* conn, unsigned status, std::string_view text,
                           std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
    return copy(conn, status, text, "text/plain; charset=utf-8", true, headers);
  }
  static MHD_Result answer(MHD_Connection* conn, const commands::Answer& a) {
    return copy(conn, MHD_HTTP_OK, bridge_answer_json(a), "application/json", false,
                {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
  }

  // ---- requests ----

  MHD_Result on_request(MHD_Connection* conn, std::string_view url, std::string_view method,
                        const char* upload, std::size_t* upload_size, void** request_slot);
  MHD_Result on_head(MHD_Connection* conn, std::string_view url, std::string_view method, void** request_slot);
  MHD_Result on_call(MHD_Connection* conn, Request& req);
  MHD_Result serve_get(MHD_Connection* conn, std::string_view url);
  MHD_Result open_events(MHD_Connection* conn);

  // ---- connections ----

  void connection_started(MHD_Connection* conn, void** socket_context);
  void connection_closed(void** socket_context);
  void request_ended(MHD_Connection* conn, void** request_slot);
  void sweep();
  // Serves 127.0.0.1:`port` (0: a free port); none when it cannot.
  static MHD_Daemon* listen(Impl* impl, uint16_t port);
};

MHD_Result Bridge::Impl::on_request(MHD_Connection* conn, std::string_view url, std::string_view method,
                                    const char* upload, std::size_t* upload_size, void** request_slot) {
  // The library calls this several times per request: first with an empty slot for the head, then
  // with each piece of the body, and at the end with a size of zero. A resumed call comes through
  // that last form again.
  if (!*request_slot) return on_head(conn, url, method, request_slot);
  if (*request_slot == this) {  // a refused request: whatever it still sends goes unread
    *upload_size = 0;
    return MHD_YES;
  }
  auto& req = *static_cast<Request*>(*request_slot);
  if (*upload_size != 0) {
    // The body is gathered here, under the cap, so a body sent in chunks (no length announced) is held to
    // the same 32 MiB as one with a length.
    if (!req.too_large && req.body.size() + *upload_size > kMaxRequestBody) {
      req.too_large = true;
      req.body = {};
      *upload_size = 0;
      return refuse(conn, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
    }
    if (!req.too_large) req.body.append(upload, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  // The refusal was made while the body came in; the closing call must not dispatch what is left.
  if (req.too_large) return MHD_YES;
  return on_call(conn, req);
}

MHD_Result Bridge::Impl::on_head(MHD_Connection* conn, std::string_view url, std::string_view method,
                                 void** request_slot) {
  if (const auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      info && info->socket_context) {
    std::lock_guard lock(conns_mutex);
    // From here until request_ended(), the sweeper and the shedding leave this connection alone.
    static_cast<Conn*>(info->socket_context)->busy = true;
  }
  // A refusal marks the request so that whatever it still sends is not handed on.
  *request_slot = this;
  // Comes before everything else, the launch path included, so a page that reaches this port under
  // another host name gets nothing.
  if (!host_allowed(header(conn, MHD_HTTP_HEADER_HOST))) return refuse(conn, 421, "unexpected Host");
  const bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
  if (url == "/launch" && get) {
    const char* token = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "token");
    bool valid = false;
    if (token && *token) {
      std::lock_guard lock(tokens_mutex);
      // Looking up and removing are one step under the lock, so a token is good for a single
      // launch even if two requests bring it together.
      valid = tokens.erase(token) == 1;
    }
    if (!valid) return refuse(conn, 403, "this launch address was already used or is unknown");
    // The redirect trades the token for the cookie and leaves the browser at "/", with no token in
    // the address.
    return copy(conn, MHD_HTTP_SEE_OTHER, "", "text/plain; charset=utf-8", false,
                {{MHD_HTTP_HEADER_SET_COOKIE,
                  fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kSessionCookie, secret)},
                 {MHD_HTTP_HEADER_LOCATION, "/"},
                 {MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
  }
  if (!has_session(conn)) return refuse(conn, 403, "no session");

  if (url.starts_with("/ipc/")) {
    if (method != MHD_HTTP_METHOD_POST) {
      return refuse(conn, 405, "IPC calls are POST requests", {{MHD_HTTP_HEADER_ALLOW, "POST"}});
    }
    const std::string_view origin = header(conn, MHD_HTTP_HEADER_ORIGIN);
    if (origin.empty() || origin != fmt::format("http://{}", header(conn, MHD_HTTP_HEADER_HOST))) {
      return refuse(conn, 403, "foreign origin");
    }
    if (!is_json_content_type(header(conn, MHD_HTTP_HEADER_CONTENT_TYPE))) {
      return refuse(conn, 415, "Content-Type must be application/json");
    }
    if (const std::string_view length = header(conn, MHD_HTTP_HEADER_CONTENT_LENGTH); !length.empty()) {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      // An announced length is judged before any body is read. The whole value must be a number,
      // so "12x" is refused as well as one that overflows; chunked bodies announce none and are
      // counted in on_request().
      if (ec != std::errc() || end != length.data() + length.size() || n > kMaxRequestBody) {
        return refuse(conn, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
      }
    }
    // The slot takes over ownership, and request_ended() deletes the request.
    auto req = std::make_unique<Request>();
    req->ipc = true;
    // Skips the five characters of "/ipc/", leaving the command's name.
    req->name = std::string(url.substr(5));
    *request_slot = req.release();
    return MHD_YES;
  }
  if (!get) return refuse(conn, 405, "method not allowed", {{MHD_HTTP_HEADER_ALLOW, "GET"}});
  if (url == "/events") return open_events(conn);
  return serve_get(conn, url);
}

MHD_Result Bridge::Impl::on_call(MHD_Connection* conn, Request& req) {
  // The first run registers and dispatches the call. After a resume the library calls again, and
  // the run goes straight to the waiting answer.
  if (!req.pending) {
    auto pending = std::make_shared<Pending>();
    pending->conn = conn;
    req.pending = pending;
    {
      std::lock_guard plock(pending_mutex);
      this->pending.insert(pending);
    }
    // The callback holds its own reference, so a reply that arrives after the request has ended
    // still writes to a live object. It uses the connection only while `suspended` is set.
    const bool known = dispatch(req.name, std::move(req.body), [pending](commands::Answer a) {
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(a);
      if (pending->suspended && !pending->stopped) {
        pending->suspended = false;
        MHD_resume_connection(pending->conn);
      }
    });
    req.body = {};
    // An unknown command is answered as an ordinary rejection with status 200, in the same "err"
    // form as a failed call.
    if (!known) return answer(conn, commands::Answer::rejection_text(commands::command_not_found_text(req.name)));
  }
  Pending& p = *req.pending;
  std::unique_lock lock(p.mutex);
  // A reply may already have come while dispatch was running; then the connection never rests.
  if (p.answer) return answer(conn, *p.answer);
  if (p.stopped) return refuse(conn, 503, "the program is ending");
  // Rest the connection until the reply comes; the polling thread serves the others meanwhile.
  MHD_suspend_connection(conn);
  // Suspending and setting the flag happen under the mutex the reply callback takes. A reply in
  // between waits, then sees the flag and resumes.
  p.suspended = true;
  return MHD_YES;
}

MHD_Result Bridge::Impl::serve_get(MHD_Connection* conn, std::string_view url) {
  const std::string path = url == "/" ? "/index.html" : std::string(url);
  const AssetStore::File* file = assets.find(path);
  if (!file && path == "/favicon.ico") {
    // The page has no icon of its own; browsers ask anyway.
    return copy(conn, MHD_HTTP_NO_CONTENT, "", "text/plain; charset=utf-8", false);
  }
  if (!file) return copy(conn, MHD_HTTP_NOT_FOUND, "not found", "text/plain; charset=utf-8", false);
  // The embedded Brotli stream goes out as it is to a browser that takes it: no work per request.
  const bool brotli = !file->brotli.empty() && accepts_brotli(header(conn, MHD_HTTP_HEADER_ACCEPT_ENCODING));
  const std::string_view body = brotli ? file->brotli : std::string_view(file->bytes);
  MHD_Response* res =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
  if (!res) return MHD_NO;
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, file->content_type.c_str());
  if (brotli) MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
  // Sent with the plain form too, so a cache does not hand one encoding to a browser that asked
  // for the other.
  if (!file->brotli.empty()) MHD_add_response_header(res, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  if (file->content_type.starts_with("text/html")) {
    MHD_add_response_header(res, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    MHD_add_response_header(res, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  }
  MHD_add_response_header(res, "X-Content-Type-Options", "nosniff");
  return send(conn, MHD_HTTP_OK, res, false);
}

MHD_Result Bridge::Impl::open_events(MHD_Connection* conn) {
  auto ctx = std::make_unique<EventStream>();
  ctx->hub = &hub;
  ctx->conn = conn;
  // Called by the hub with its lock held, on whichever thread emits the event.
  ctx->stream = hub.open([conn] { MHD_resume_connection(conn); });
  MHD_Response* res = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 << 10,
      +[](void* cls, uint64_t, char* buf, std::size_t max) -> ssize_t {
        auto* s = static_cast<EventStream*>(cls);
        if (s->sent == s->out.size()) {
          s->out.clear();
          s->sent = 0;
          // Nothing to send: the connection rests until the hub wakes it.
          auto frames = s->hub->take(*s->stream, [s] { MHD_suspend_connection(s->conn); });
          if (!frames) return MHD_CONTENT_READER_END_OF_STREAM;
          // Zero means no data for now; the connection is already suspended, and the library asks
          // again once it is resumed.
          if (frames->empty()) return 0;
          s->out = std::move(*frames);
        }
        // Frames larger than the library's buffer go out in pieces. With a max of 16384, 40000
        // bytes leave as 16384, 16384 and 7232 before the hub is asked again.
        const std::size_t n = std::min(max, s->out.size() - s->sent);
        std::memcpy(buf, s->out.data() + s->sent, n);
        s->sent += n;
        return static_cast<ssize_t>(n);
      },
      ctx.get(),
      +[](void* cls) {
        auto* s = static_cast<EventStream*>(cls);
        s->hub->close(s->stream);
        delete s;
      });
  if (!res) {
    // Without a response the library will not run the free callback, so the stream is taken off
    // the hub here and the context is deleted by its unique_ptr.
    hub.close(ctx->stream);
    return MHD_NO;
  }
  // The response now owns the context, and its free callback closes the stream and deletes it.
  ctx.release();
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(res, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  return send(conn, MHD_HTTP_OK, res, false);
}

void Bridge::Impl::connection_started(MHD_Connection* conn, void** socket_context) {
  const auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
  std::lock_guard lock(conns_mutex);
  Conn& c = conns.emplace_back();
  c.fd = info ? info->connect_fd : MHD_INVALID_SOCKET;
  c.since = Clock::now();
  *socket_context = &c;
  if (conns.size() <= kShedConnectionsAbove) return;
  // Many connections open: the oldest one that carries no request makes room.
  for (Conn& old : conns) {
    // The new connection is last in the list, so reaching it means that no older one could be
    // shed; it is never shed itself.
    if (&old == &c) break;
    // Connections already shut stay listed until the library closes them. Skipping them makes each
    // new arrival free another one.
    if (old.busy || old.shut || old.fd == MHD_INVALID_SOCKET) continue;
    ::shutdown(old.fd, SHUT_RDWR);
    old.shut = true;
    break;
  }
}

void Bridge::Impl::connection_closed(void** socket_context) {
  auto* c = static_cast<Conn*>(*socket_context);
  if (!c) return;
  std::lock_guard lock(conns_mutex);
  // Compares addresses, not contents, to remove exactly this record.
  conns.remove_if([c](const Conn& x) { return &x == c; });
  *socket_context = nullptr;
}

void Bridge::Impl::request_ended(MHD_Connection* conn, void** request_slot) {
  // The slot may hold the bridge's own address as the mark of a refused request, which must not be
  // deleted.
  if (*request_slot && *request_slot != this) {
    std::unique_ptr<Request> req(static_cast<Request*>(*request_slot));
    if (req->pending) {
      std::lock_guard lock(pending_mutex);
      pending.erase(req->pending);
    }
  }
  *request_slot = nullptr;
  if (const auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      info && info->socket_context) {
    std::lock_guard lock(conns_mutex);
    auto* c = static_cast<Conn*>(info->socket_context);
    c->busy = false;
    // A connection kept open gets a fresh deadline for its next request head, counted from the end
    // of this one.
    c->since = Clock::now();
  }
}

// Closes the connections whose request head has not arrived in time, and keeps the event streams alive.
void Bridge::Impl::sweep() {
  auto next_keep_alive = Clock::now() + std::chrono::seconds(15);
  std::unique_lock wait_lock(sweep_mutex);
  while (!sweep_stop) {
    // The lock is released only while waiting, and stop() sets its flag under it, so the flag
    // cannot slip in unseen between the check and the wait. An early wake-up merely sweeps sooner.
    sweep_wake.wait_for(wait_lock, std::chrono::milliseconds(250));
    if (sweep_stop) break;
    const auto now = Clock::now();
    {
      std::lock_guard lock(conns_mutex);
      for (Conn& c : conns) {
        if (c.busy || c.shut || c.fd == MHD_INVALID_SOCKET || now - c.since < kHeadDeadline) continue;
        // The polling thread sees the end of the stream and closes the connection itself.
        ::shutdown(c.fd, SHUT_RDWR);
        c.shut = true;
      }
    }
    if (now >= next_keep_alive) {
      hub.keep_alive();
      next_keep_alive = now + std::chrono::seconds(15);
    }
  }
}

namespace {

// Room for the connections the bridge allows, in the process's open-file limit.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Asks for two descriptors per connection and 256 for the rest of the process, but no more than
  // the hard limit. If the limit cannot be read or set, the bridge starts with the present one.
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 2 * kMaxConnections + 256);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(AssetStore assets, DispatchFn dispatch,
                                                                  uint16_t preferred_port) {
  auto impl = std::make_unique<Impl>();
  impl->assets = std::move(assets);
  impl->dispatch = std::move(dispatch);
  raise_open_file_limit();
  if (preferred_port != 0) impl->daemon = Impl::listen(impl.get(), preferred_port);
  // A preferred port that cannot be had is no error: the system picks a free one instead.
  if (!impl->daemon) impl->daemon = Impl::listen(impl.get(), 0);
  if (!impl->daemon) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  const auto* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (!info || info->port == 0) {
    // No Bridge exists yet to stop the daemon, so it is stopped here before its context is freed.
    MHD_stop_daemon(impl->daemon);
    return std::unexpected(std::string("cannot serve on 127.0.0.1"));
  }
  impl->port = info->port;
  Impl* raw = impl.get();
  // Started after the last failure return, because destroying a thread object that is still
  // joinable ends the program. The raw pointer stays valid since only the owning unique_ptr moves.
  impl->sweeper = std::thread([raw] { raw->sweep(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

MHD_Daemon* Bridge::Impl::listen(Impl* impl, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One internal thread runs all handlers, so a handler that blocks holds up the other
  // connections. Suspending has to be enabled here for on_call() and open_events() to use it.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  return MHD_start_daemon(
      flags, port, nullptr, nullptr,
      +[](void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
          const char* upload, std::size_t* upload_size, void** request_slot) -> MHD_Result {
        return static_cast<Bridge::Impl*>(cls)->on_request(conn, url, method, upload, upload_size, request_slot);
      },
      impl,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      // A request whose body or answer stops moving for this long is dropped; heads have their own deadline.
      MHD_OPTION_CONNECTION_TIMEOUT, 30u,
      MHD_OPTION_NOTIFY_COMPLETED,
      +[](void* cls, MHD_Connection* conn, void** request_slot, MHD_RequestTerminationCode) {
        static_cast<Bridge::Impl*>(cls)->request_ended(conn, request_slot);
      },
      impl,
      MHD_OPTION_NOTIFY_CONNECTION,
      +[](void* cls, MHD_Connection* conn, void** socket_context, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Bridge::Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
          self->connection_started(conn, socket_context);
        } else {
          self->connection_closed(socket_context);
        }
      },
      impl, MHD_OPTION_END);
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bridge::~Bridge() {
  stop();
}

uint16_t Bridge::port() const {
  return impl_->port;
}
std::string Bridge::origin() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

// Each call adds a new token, which stays valid until it is used or the bridge is gone.
std::string Bridge::launch_url() {
  std::string token = random_hex(32);
  {
    std::lock_guard lock(impl_->tokens_mutex);
    impl_->tokens.insert(token);
  }
  return fmt::format("{}/launch?token={}", origin(), token);
}

// The reference is valid only as long as the bridge.
EventHub& Bridge::events() {
  return impl_->hub;
}

void Bridge::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop. The flag is a
  // plain bool, so calls must not overlap.
  if (impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->sweep_mutex);
    impl_->sweep_stop = true;
  }
  impl_->sweep_wake.notify_all();
  // The sweeper uses the hub and the sockets, so it must have ended before either is taken down.
  impl_->sweeper.join();
  // The server may stop only once no connection rests: open streams end, calls still in flight are
  // answered 503 (their late replies find nothing to wake).
  impl_->hub.close_all();
  {
    std::lock_guard lock(impl_->pending_mutex);
    for (const auto& p : impl_->pending) {
      std::lock_guard plock(p->mutex);
      // Set under the call's mutex, so a reply either resumes the connection before this or sees
      // the flag and leaves it alone.
      p->stopped = true;
      if (p->suspended) {
        p->suspended = false;
        MHD_resume_connection(p->conn);
      }
    }
  }
  MHD_stop_daemon(impl_->daemon);
}

std::string Bridge::session_cookie_for_tests() const {
  return fmt::format("{}={}", kSessionCookie, impl_->secret);
}

}  // namespace strovant::shell
