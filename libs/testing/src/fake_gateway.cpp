/*
 * Runs a scripted HTTP server that stands in for a chat-completions gateway. Each request is
 * logged, then matched by path to a `GatewayScript`, whose writes, delays and optional stall are
 * played back as a chunked stream, or as one body for statuses outside 2xx. Handler threads and
 * the test share `State` under one mutex, and one condition variable announces new requests,
 * stalls, releases and the stop. The free functions at the end build scripts and the server-sent
 * events they carry.
 */
#include "testing/fake_gateway.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/testing/httplib_loopback.hpp"

namespace strovant::testing {

using net::testing::RecordedRequest;

struct FakeGateway::State {
  httplib::Server server;
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // A counter and not a flag: a release frees the replies stalled at that moment, and those that
  // stall later wait for the next one.
  uint64_t release_epoch = 0;
  // The number stalled right now, which falls again; `abandoned` only grows.
  std::size_t stalled = 0;
  std::size_t abandoned = 0;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::deque<GatewayScript>, std::less<>> queued;
  std::map<std::string, GatewayScript, std::less<>> standing;

  // Queued scripts are used up one per request, then the standing one is copied out for each
  // request, and a path with neither gets a 404. A used-up queue stays in the map as an empty
  // deque, hence the check for emptiness.
  GatewayScript script_for(std::string_view path) {
    std::lock_guard lock(mutex);
    if (auto it = queued.find(path); it != queued.end() && !it->second.empty()) {
      GatewayScript script = std::move(it->second.front());
      it->second.pop_front();
      return script;
    }
    if (auto it = standing.find(path); it != standing.end()) return it->second;
    return whole_reply(404, R"({"code":"not_found","message":"no such gateway path"})");
  }

  // Waits `delay` unless the gateway stops first; false when it stops.
  bool wait(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return true;
    std::unique_lock lock(mutex);
    // `wait_for` returns the predicate's value, so a plain time-out gives false here and is turned
    // into true, meaning the script may go on.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  // The request is logged and announced before its script is chosen or played, so
  // `wait_for_requests` can return while the reply is still on its way.
  void serve(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(net::testing::recorded_request(req));
    }
    changed.notify_all();

    GatewayScript script = script_for(req.path);
    res.status = script.status;
    for (const auto& [name, value] : script.headers) res.set_header(name, value);
    // These replies are gathered first and sent as one body, so the delays add up before anything
    // goes out, and `stall` plays no part.
    if (script.status < 200 || script.status > 299) {
      std::string body;
      for (const auto& write : script.writes) {
        if (!wait(write.delay)) return;
        body += write.bytes;
      }
      res.set_content(body, script.content_type);
      return;
    }
    res.set_chunked_content_provider(script.content_type, [this, script = std::move(script)](
                                                              size_t offset, httplib::DataSink& sink) {
      // The whole stream is played within the first call, at offset 0; a call at a later offset
      // has nothing to add and ends the transfer.
      if (offset != 0) return false;
      for (const auto& write : script.writes) {
        if (!wait(write.delay)) return false;
        // An empty write only contributes its delay. A failed write ends the playback.
        if (!write.bytes.empty() && !sink.write(write.bytes.data(), write.bytes.size())) return false;
      }
      if (script.stall) {
        std::unique_lock lock(mutex);
        // Read under the mutex that `release` takes, so a release cannot slip in between reading
        // the epoch and starting to wait.
        const uint64_t epoch = release_epoch;
        ++stalled;
        changed.notify_all();
        bool gone = false;
        while (!stopping && release_epoch == epoch) {
          if (!sink.is_writable()) {
            gone = true;
            break;
          }
          // A client that hangs up does not signal `changed`, so the wait wakes every 10 ms to ask
          // the sink whether the connection still stands.
          changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        --stalled;
        if (gone) ++abandoned;
        changed.notify_all();
        // Ending with false skips `done`, so the stream is cut off; a released reply falls through
        // and finishes normally.
        if (gone || stopping) return false;
      }
      sink.done();
      return true;
    });
  }
};

FakeGateway::FakeGateway() : state_(std::make_unique<State>()) {
  State& s = *state_;
  auto route = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server.Get(".*", route);
  s.server.Post(".*", route);
  s.port = net::testing::serve_on_loopback(s.server, 16, s.thread);
}

// Sleeping handlers must be woken before the server is stopped: a stalled reply has no time limit,
// and its handler would otherwise stay in its loop.
FakeGateway::~FakeGateway() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  net::testing::stop_loopback(state_->server, state_->thread);
}

std::string FakeGateway::base_url() const { return net::testing::loopback_url(state_->port); }
uint16_t FakeGateway::port() const { return state_->port; }

// Scripts pushed for one path are served in the order of the pushes, ahead of what `set_reply`
// holds for it.
void FakeGateway::push_reply(std::string_view path, GatewayScript script) {
  std::lock_guard lock(state_->mutex);
  state_->queued[std::string(path)].push_back(std::move(script));
}

void FakeGateway::set_reply(std::string_view path, GatewayScript script) {
  std::lock_guard lock(state_->mutex);
  state_->standing.insert_or_assign(std::string(path), std::move(script));
}

std::vector<RecordedRequest> FakeGateway::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeGateway::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// Counts since construction, as the log is not emptied; a test that waits for one more request has
// to ask for the earlier count plus one.
bool FakeGateway::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

// Looks at the replies stalled at this moment, so it must be called before `release`, not after.
bool FakeGateway::wait_for_stalled(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stalled >= count; });
}

bool FakeGateway::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->abandoned >= count; });
}

std::size_t FakeGateway::abandoned() const {
  std::lock_guard lock(state_->mutex);
  return state_->abandoned;
}

void FakeGateway::release() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->release_epoch;
  }
  state_->changed.notify_all();
}

// ---- script pieces ----

std::string sse_data(std::string_view data) {
  // An event's data cannot hold a raw line break, so each line gets its own field: "a\nb" becomes
  // "data: a\ndata: b\n\n". The blank line at the end closes the event.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

std::string sse_event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\n" + sse_data(data);
}

std::string sse_done() { return "data: [DONE]\n\n"; }

namespace {

// The ordered JSON type keeps the keys in the order they are set here. Without a finish reason the
// key is still present, as null.
nlohmann::ordered_json chunk_frame(nlohmann::ordered_json delta, std::optional<std::string_view> finish_reason) {
  nlohmann::ordered_json choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = finish_reason ? nlohmann::ordered_json(std::string(*finish_reason)) : nullptr;
  nlohmann::ordered_json chunk;
  chunk["id"] = "chatcmpl-fake";
  chunk["object"] = "chat.completion.chunk";
  chunk["created"] = 1700000000;
  chunk["model"] = "fake-model";
  chunk["choices"] = nlohmann::ordered_json::array({std::move(choice)});
  return chunk;
}

}  // namespace

// No content leaves `delta` as an empty object, the form the closing chunk has.
std::string content_chunk_json(std::optional<std::string_view> content,
                               std::optional<std::string_view> finish_reason) {
  nlohmann::ordered_json delta = nlohmann::ordered_json::object();
  if (content) delta["content"] = std::string(*content);
  return chunk_frame(std::move(delta), finish_reason).dump();
}

std::string tool_call_chunk_json(uint32_t index, std::optional<std::string_view> name,
                                 std::optional<std::string_view> arguments,
                                 std::optional<std::string_view> finish_reason) {
  nlohmann::ordered_json function = nlohmann::ordered_json::object();
  if (name) function["name"] = std::string(*name);
  if (arguments) function["arguments"] = std::string(*arguments);
  nlohmann::ordered_json call;
  call["index"] = index;
  call["type"] = "function";
  call["function"] = std::move(function);
  nlohmann::ordered_json delta;
  delta["tool_calls"] = nlohmann::ordered_json::array({std::move(call)});
  return chunk_frame(std::move(delta), finish_reason).dump();
}

GatewayScript stream_script(std::vector<std::string> pieces) {
  GatewayScript script;
  for (auto& piece : pieces) script.writes.push_back({std::chrono::milliseconds(0), std::move(piece)});
  return script;
}

// Two deltas give four writes: two content chunks, one with the finish reason "stop", and the
// [DONE] mark.
GatewayScript text_answer(const std::vector<std::string>& deltas) {
  std::vector<std::string> pieces;
  for (const auto& delta : deltas) pieces.push_back(sse_data(content_chunk_json(delta)));
  pieces.push_back(sse_data(content_chunk_json(std::nullopt, "stop")));
  pieces.push_back(sse_done());
  return stream_script(std::move(pieces));
}

// All pieces carry index 0 so that the client can join their arguments into one call. The
// function's name goes out with the first piece alone.
GatewayScript tool_call_answer(const std::vector<std::string>& argument_pieces) {
  std::vector<std::string> pieces;
  bool first = true;
  for (const auto& piece : argument_pieces) {
    pieces.push_back(sse_data(tool_call_chunk_json(
        0, first ? std::optional<std::string_view>("propose_position_action") : std::nullopt, piece)));
    first = false;
  }
  pieces.push_back(sse_data(content_chunk_json(std::nullopt, "tool_calls")));
  pieces.push_back(sse_done());
  return stream_script(std::move(pieces));
}

GatewayScript whole_reply(int status, std::string body, std::string content_type) {
  GatewayScript script;
  script.status = status;
  script.content_type = std::move(content_type);
  script.writes.push_back({std::chrono::milliseconds(0), std::move(body)});
  return script;
}

// Status 302 takes the single-body path in `serve`, with the target in the Location header.
GatewayScript redirect_reply(std::string location) {
  GatewayScript script = whole_reply(302, "", "text/plain");
  script.headers.emplace_back("Location", std::move(location));
  return script;
}

}  // namespace strovant::testing
