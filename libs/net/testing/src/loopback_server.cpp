/*
 * Implements the loopback test server on top of cpp-httplib. A GET or POST to whatever path
 * reaches State::serve on a worker thread, which records the request, runs the test's handler and
 * turns its Reply into plain content or a provider that writes it piece by piece. One mutex guards
 * the records, the counts and the stop flag, and one condition variable announces their changes.
 * The destructor raises the flag before it stops the server, so that waiting handlers and open
 * replies release their workers.
 */
#include "net/testing/loopback_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/testing/httplib_loopback.hpp"

namespace strovant::net::testing {
namespace {

// Folds only ASCII letters, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

// The route and the reply providers keep pointers to this object, so it must stay at one address
// until the server's thread is joined.
struct LoopbackServer::State {
  Handler handler;
  httplib::Server server;
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded = recorded_request(req);
    {
      std::lock_guard lock(mutex);
      // Recorded before the handler runs, so a handler that asks for request_count() finds its own
      // request included.
      requests.push_back(recorded);
      ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
    }
    changed.notify_all();
    // Called without the lock, because the handler may use pause or wait_for_in_flight, which take
    // the same mutex.
    Reply reply = handler(recorded);
    {
      std::lock_guard lock(mutex);
      // The count drops before the reply is sent, so a client that has its answer is no longer
      // counted.
      --in_flight;
    }
    changed.notify_all();

    res.status = reply.status;
    if (!reply.never_end && reply.chunks.empty()) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    const bool chunked = !reply.content_length;
    // The reply is captured by value because the provider runs after serve has returned.
    auto provide = [this, reply, chunked](size_t offset, httplib::DataSink& sink) {
      // With a length of 10 announced and 5 bytes written, the library asks again at offset 5;
      // false then cuts the reply short.
      if (offset != 0) return false;
      if (!reply.body.empty() && !sink.write(reply.body.data(), reply.body.size())) return false;
      for (const auto& chunk : reply.chunks) {
        if (reply.chunk_gap.count() > 0) {
          std::unique_lock lock(mutex);
          // This wait is the gap between chunks, and a stop ends it at once.
          if (changed.wait_for(lock, reply.chunk_gap, [&] { return stopping; })) return false;
        }
        if (!sink.write(chunk.data(), chunk.size())) return false;
      }
      if (!reply.never_end) {
        if (chunked) sink.done();
        return true;
      }
      // Hold the reply open; give the connection up only when the client has gone or the server stops.
      std::unique_lock lock(mutex);
      // Nothing signals that a client has left, so the connection is looked at every 20 ms.
      while (!stopping && sink.is_writable()) {
        changed.wait_for(lock, std::chrono::milliseconds(20));
      }
      return false;
    };
    if (reply.content_length) {
      res.set_content_provider(*reply.content_length, reply.content_type,
                               [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      res.set_chunked_content_provider(reply.content_type, provide);
    }
  }
};

LoopbackServer::LoopbackServer(Handler handler, std::size_t workers) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  // The routes must be in place before serve_on_loopback, which accepts connections at once.
  auto route = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server.Get(".*", route);
  s.server.Post(".*", route);
  // Enough workers for every connection a test opens at once, idle keep-alive ones included.
  s.port = serve_on_loopback(s.server, workers, s.thread);
}

LoopbackServer::~LoopbackServer() {
  {
    // The flag changes under the lock; otherwise a waiter that had just tested it could miss the
    // wake-up.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  stop_loopback(state_->server, state_->thread);
}

uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::base_url() const { return loopback_url(state_->port); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t LoopbackServer::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

std::size_t LoopbackServer::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

bool LoopbackServer::wait_for_in_flight(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // A stop also ends the wait, so the flag is tested again to report false in that case.
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->stopping || state_->in_flight >= count; }) &&
         !state_->stopping;
}

void LoopbackServer::pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(state_->mutex);
  // New and finished requests signal the same condition variable; the predicate keeps them from
  // cutting the pause short.
  state_->changed.wait_for(lock, duration, [&] { return state_->stopping; });
}

}  // namespace strovant::net::testing
