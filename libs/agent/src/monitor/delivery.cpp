/*
 * Sends a stored alert out through up to three independent channels: a webhook post, a
 * notification event and an automatic review. deliver_alert picks the channels from the webhook
 * address and the alert's own fields. The webhook post runs on its own detached thread, so a slow
 * server does not hold up the caller.
 */
#include "agent/monitor/delivery.hpp"

#include <thread>

#include <fmt/format.h>

#include "agent/assistant/chat_turn.hpp"
#include "agent/runtime.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

namespace strovant::agent {

// An address of blanks alone counts as unset. Otherwise the stored text is returned untrimmed,
// since send_webhook strips the ends itself.
std::optional<std::string> webhook_target(const protocol::AppSettings& settings) {
  if (!settings.webhook_url || base::trim(*settings.webhook_url).empty()) return std::nullopt;
  return settings.webhook_url;
}

std::string webhook_text(const AlertRecord& alert) {
  return fmt::format("{} {}", protocol::symbol_to_string(alert.symbol), alert.message);
}

// Going through the JSON writer, not string formatting, keeps quotes and line breaks in the
// message from breaking the body.
std::string webhook_body(std::string_view text) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().key("text").string(text).end_object();
  return out;
}

// Trimming compares bytes as unsigned, because a signed char would make every non-ASCII byte
// negative and strip it as a blank.
net::HttpResult send_webhook(const net::HttpClient& client, std::string_view url, std::string_view text,
                             std::chrono::milliseconds timeout) {
  // Spaces and control characters around a URL are not part of it, as a browser reads a typed address.
  const auto outside = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && outside(url.front())) url.remove_prefix(1);
  while (!url.empty() && outside(url.back())) url.remove_suffix(1);
  net::HttpRequest request{.method = net::HttpRequest::Method::Post,
                           .url = std::string(url),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = webhook_body(text),
                           .total_timeout = timeout};
  return client.send(request);
}

void post_webhook(net::HttpClient client, std::string url, std::string text, std::chrono::milliseconds timeout) {
  // The thread outlives this call, so it owns its client, address and text by value. The result is
  // dropped, and no exception may leave the lambda, as that would end the process.
  std::thread([client = std::move(client), url = std::move(url), text = std::move(text), timeout] {
    try {
      (void)send_webhook(client, url, text, timeout);
    } catch (...) {
      // A post that cannot even be made is dropped like a failed one.
    }
  }).detach();
}

void request_auto_review(AgentRuntime& runtime, const AlertRecord& alert) {
  spawn_auto_review(runtime.shared_from_this(), alert.symbol, alert.trade_date, alert.event_id, alert.message);
}

void deliver_alert(AgentRuntime& runtime, const AlertRecord& alert, const std::optional<std::string>& webhook_url,
                   std::chrono::milliseconds webhook_timeout) {
  if (webhook_url) post_webhook(runtime.gateway.http_client, *webhook_url, webhook_text(alert), webhook_timeout);
  // An alert without a title raises no notification, whatever the other channels do.
  if (alert.title) send_event(runtime, NotificationEvent{alert.symbol, *alert.title, alert.message});
  if (alert.auto_review) request_auto_review(runtime, alert);
}

}  // namespace strovant::agent
