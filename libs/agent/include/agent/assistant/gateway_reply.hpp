// How a gateway reply that is not a success becomes the error the user sees, for the chat stream and the
// one-shot requests alike: a body that is exactly one gateway error record ({"code":…,"message":…}, white
// space around it allowed) is passed on unchanged as a rejection with that code and message; anything
// else becomes "gateway_error" with "网关返回 HTTP {status} {reason phrase}" ("网关返回 HTTP 502 Bad
// Gateway"; a status without a standard phrase reads "<unknown status code>").
//
// Also the per-request total time-outs of gateway calls. Tests shorten them; the application never
// changes them.
//
// Pure functions, except the time-out setting, which any thread may read and set.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "agent/error.hpp"

namespace strovant::agent {

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(int status);

// "gateway_error" / "网关返回 HTTP {status} {phrase}".
AgentError gateway_status_error(int status);

// The error of a reply with a status outside 200-299 and this body.
AgentError gateway_error_from_reply(int status, std::string_view body);

struct GatewayTimeouts {
  std::chrono::milliseconds chat_total{130000};     // a chat turn: connecting, the reply and the whole stream
  std::chrono::milliseconds one_shot_total{90000};  // a thesis draft or a holdings reading
};

GatewayTimeouts gateway_timeouts();
void set_gateway_timeouts(GatewayTimeouts timeouts);

}  // namespace strovant::agent
