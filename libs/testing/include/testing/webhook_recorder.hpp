// A fake of the user's alert webhook on 127.0.0.1: it records every request (method, target, headers,
// body) before answering 200, and can be told to stall, holding each reply open without ever answering,
// to test the sender's time-out.
//
// Thread contract: every member may be called from any thread while requests are served. The destructor
// lets stalled replies go and stops the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/testing/loopback_server.hpp"

namespace strovant::testing {

class WebhookRecorder {
 public:
  WebhookRecorder();
  WebhookRecorder(const WebhookRecorder&) = delete;
  WebhookRecorder& operator=(const WebhookRecorder&) = delete;
  ~WebhookRecorder();

  // "http://127.0.0.1:{port}" followed by `path` (begin it with "/").
  std::string url(std::string_view path = "/hook") const;

  // From the next request on: answer nothing and keep the connection open (true), or answer 200 (false).
  void set_stall(bool stall);

  std::vector<net::testing::RecordedRequest> requests() const;
  // Waits until at least `count` requests arrived or `timeout` passes; true when they did.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> stall_{false};
  std::unique_ptr<net::testing::LoopbackServer> server_;
};

}  // namespace strovant::testing
