#include "shell/bridge.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
}  // namespace

struct EventHub::Stream {
  std::deque<std::string> frames;
  bool closed = false;
};

struct EventHub::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Stream>> streams;
  bool closed = false;
};

EventHub::EventHub() : state_(std::make_unique<State>()) {}
EventHub::~EventHub() {
  close_all();
}

void EventHub::emit(std::string_view event, std::string payload) {
  std::string frame = fmt::format("event: {}\ndata: {}\n\n", event, payload);
  std::lock_guard lock(state_->mutex);
  for (auto& s : state_->streams) {
    if (s->closed) continue;
    if (s->frames.size() >= kMaxQueuedFrames) {
      s->closed = true;
      continue;
    }
    s->frames.push_back(frame);
  }
  state_->changed.notify_all();
}

std::shared_ptr<EventHub::Stream> EventHub::open() {
  auto s = std::make_shared<Stream>();
  std::lock_guard lock(state_->mutex);
  s->closed = state_->closed;
  state_->streams.push_back(s);
  return s;
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->streams, stream);
  stream->closed = true;
}

void EventHub::close_all() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& s : state_->streams) s->closed = true;
  state_->changed.notify_all();
}

std::size_t EventHub::stream_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams.size();
}

std::optional<std::string> EventHub::next(Stream& stream, std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, wait, [&] { return stream.closed || !stream.frames.empty(); });
  if (stream.closed) return std::nullopt;
  std::string out;
  while (!stream.frames.empty()) {
    out += stream.frames.front();
    stream.frames.pop_front();
  }
  return out;
}

// ---- bridge ----

namespace {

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

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of cookie `name` in a Cookie header, or none.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool is_json_content_type(std::string_view type) {
  const std::string_view media = type.substr(0, type.find(';'));
  std::string lower;
  for (char c : media) {
    if (c != ' ' && c != '\t') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "application/json";
}

constexpr std::string_view kTooLarge = "request body too large: the limit is 32 MiB";

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

}  // namespace

std::string bridge_answer_json(const commands::Answer& answer) {
  std::string out = answer.ok ? R"({"ok":)" : R"({"err":)";
  out += answer.json;
  out += '}';
  return out;
}

struct Bridge::Impl {
  AssetStore assets;
  DispatchFn dispatch;
  httplib::Server server;
  EventHub hub;
  std::thread thread;
  uint16_t port = 0;
  const std::string secret = random_hex(32);
  std::mutex tokens_mutex;
  std::set<std::string> tokens;

  bool host_allowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool has_session(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Cookie");
    const auto value = cookie_value(header, kSessionCookie);
    return value && same_secret(*value, secret);
  }
  bool origin_allowed(const httplib::Request& req) const {
    const std::string origin = req.get_header_value("Origin");
    return !origin.empty() && origin == "http://" + req.get_header_value("Host");
  }

  void routes();
};

void Bridge::Impl::routes() {
  server.set_payload_max_length(kMaxRequestBody);
  // Answers go out as soon as they are written: a reply split over two writes must not wait for the
  // peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) plain(res, 413, kTooLarge);
  });

  // Every request: the loopback Host, then the session (the launch address alone sets it).
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      plain(res, 421, "unexpected Host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == "/launch") return httplib::Server::HandlerResponse::Unhandled;
    if (!has_session(req)) {
      plain(res, 403, "no session");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/launch", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    bool valid = false;
    {
      std::lock_guard lock(tokens_mutex);
      valid = !token.empty() && tokens.erase(token) == 1;
    }
    if (!valid) return plain(res, 403, "this launch address was already used or is unknown");
    res.status = 303;
    res.set_header("Set-Cookie",
                   fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kSessionCookie, secret));
    res.set_header("Location", "/");
    res.set_header("Cache-Control", "no-store");
  });

  // The body is read here, under the cap, so a body sent in chunks (no length announced) is held to the
  // same 32 MiB as one with a length.
  server.Post(R"(/ipc/([^/]*))", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& read_body) {
    std::string body;
    bool too_large = false;
    const bool complete = read_body([&](const char* data, std::size_t size) {
      if (body.size() + size > kMaxRequestBody) {
        too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (too_large) {
      res.set_header("Connection", "close");
      return plain(res, 413, kTooLarge);
    }
    // A body announced above the limit was skipped unread, and the server answers 413 itself; any other
    // failed read answers its own error. Neither reaches a command.
    if (!complete) return;
    if (!origin_allowed(req)) return plain(res, 403, "foreign origin");
    if (!is_json_content_type(req.get_header_value("Content-Type"))) {
      return plain(res, 415, "Content-Type must be application/json");
    }
    const std::string name = req.matches[1];
    auto answer = dispatch(name, body);
    if (!answer) answer = commands::Answer::rejection_text(commands::command_not_found_text(name));
    res.set_header("Cache-Control", "no-store");
    res.set_content(bridge_answer_json(*answer), "application/json");
  });
  server.Get(R"(/ipc/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    plain(res, 405, "IPC calls are POST requests");
  });

  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto stream = hub.open();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          auto frames = hub.next(*stream, std::chrono::seconds(15));
          if (!frames) {
            sink.done();
            return true;
          }
          const std::string text = frames->empty() ? std::string(": keep-alive\n\n") : *frames;
          return sink.write(text.data(), text.size());
        },
        [this, stream](bool) { hub.close(stream); });
  });

  server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    const AssetStore::File* file = assets.find(path);
    if (!file && path == "/favicon.ico") {
      res.status = 204;  // the page has no icon of its own; browsers ask anyway
      return;
    }
    if (!file) return plain(res, 404, "not found");
    if (file->content_type.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
      res.set_header("Cache-Control", "no-store");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(file->bytes, file->content_type.c_str());
  });
}

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(AssetStore assets, DispatchFn dispatch,
                                                                  uint16_t preferred_port) {
  auto impl = std::make_unique<Impl>();
  impl->assets = std::move(assets);
  impl->dispatch = std::move(dispatch);
  impl->routes();
  // The listening socket is not inherited by anything the program starts.
  impl->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  int port = 0;
  if (preferred_port != 0 && impl->server.bind_to_port("127.0.0.1", preferred_port)) port = preferred_port;
  if (port <= 0) port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  impl->port = static_cast<uint16_t>(port);
  Impl* raw = impl.get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl->thread = std::thread([raw, ended] {
    raw->server.listen_after_bind();
    ended->store(true);
  });
  // A stop that came before the accept loop runs would be lost and quitting would wait for ever, so the
  // bridge is handed out only once it accepts connections.
  while (!raw->server.is_running()) {
    if (ended->load()) {
      impl->thread.join();
      return std::unexpected(std::string("cannot serve on 127.0.0.1"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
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

std::string Bridge::launch_url() {
  std::string token = random_hex(32);
  {
    std::lock_guard lock(impl_->tokens_mutex);
    impl_->tokens.insert(token);
  }
  return fmt::format("{}/launch?token={}", origin(), token);
}

EventHub& Bridge::events() {
  return impl_->hub;
}

void Bridge::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->hub.close_all();
  impl_->server.stop();
  impl_->thread.join();
}

std::string Bridge::session_cookie_for_tests() const {
  return fmt::format("{}={}", kSessionCookie, impl_->secret);
}

}  // namespace strovant::shell
