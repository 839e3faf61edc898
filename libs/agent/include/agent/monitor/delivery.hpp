// How a new alert leaves the program, once: a post of "{code.EX} {message}" to the user's webhook, a
// notification event for the desktop shell, and the hand-off to the automatic AI review. The tick runs
// these after it has released the state lock, alert by alert.
//
// The webhook URL is the user's text and is posted to as stored, over http or https only: any other
// scheme, like a URL that does not parse, fails before anything is sent. Redirects are not followed, and
// a post is cut after 30 s in all, so an endpoint that never answers holds no thread for long. The URL
// is never logged (it often carries a bot token), and the outcome of a post is dropped.
//
// Thread contract: every function may be called from any thread without the state lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/monitor/alert_records.hpp"
#include "net/http_client.hpp"
#include "protocol/payload_snapshot.hpp"

namespace strovant::agent {

class AgentRuntime;

inline constexpr std::chrono::seconds kWebhookTimeout{30};

// The URL to post to: the stored one when it is not blank after trimming; none otherwise.
std::optional<std::string> webhook_target(const protocol::AppSettings& settings);
// "{code.EX} {message}".
std::string webhook_text(const AlertRecord& alert);
// {"text": text}.
std::string webhook_body(std::string_view text);

// Posts `text` once and answers how it went (the tick drops it).
net::HttpResult send_webhook(const net::HttpClient& client, std::string_view url, std::string_view text,
                             std::chrono::milliseconds timeout = kWebhookTimeout);
// `send_webhook` on a thread of its own; returns at once.
void post_webhook(net::HttpClient client, std::string url, std::string text,
                  std::chrono::milliseconds timeout = kWebhookTimeout);

// Hands a new alert to the automatic review (a review of the stored event with the message as its
// trigger summary). Whether a review starts is decided by the assistant.
void request_auto_review(AgentRuntime& runtime, const AlertRecord& alert);

// Webhook (when `webhook_url` is given), notification (when the alert has a title), automatic review
// (when the alert asks for one), in this order.
void deliver_alert(AgentRuntime& runtime, const AlertRecord& alert, const std::optional<std::string>& webhook_url,
                   std::chrono::milliseconds webhook_timeout = kWebhookTimeout);

}  // namespace strovant::agent
