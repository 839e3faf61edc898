/*
 * Runs a loopback server that answers every request with 200 and "ok", and leaves the recording to
 * that server, so tests can read the requests back or poll until enough have arrived.
 */
#include "testing/webhook_recorder.hpp"

#include <thread>

namespace strovant::testing {

WebhookRecorder::WebhookRecorder()
    : server_(std::make_unique<net::testing::LoopbackServer>([this](const net::testing::RecordedRequest&) {
        net::testing::Reply reply{.status = 200, .body = "ok"};
        // Read anew for each request, so a switch affects only later replies; 64 bytes are
        // announced for a 2-byte body.
        if (stall_.load()) reply.never_end = true, reply.content_length = 64;
        return reply;
      })) {}

WebhookRecorder::~WebhookRecorder() { server_.reset(); }

std::string WebhookRecorder::url(std::string_view path) const { return server_->base_url() + std::string(path); }

void WebhookRecorder::set_stall(bool stall) { stall_.store(stall); }

std::vector<net::testing::RecordedRequest> WebhookRecorder::requests() const { return server_->requests(); }

bool WebhookRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (server_->request_count() < count) {
    // Checked after the count, so a zero timeout still succeeds once enough requests are in.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace strovant::testing
