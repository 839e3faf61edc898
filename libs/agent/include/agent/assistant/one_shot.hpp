// The one-shot gateway request: one JSON body sent, one JSON reply read whole, for the thesis draft and
// the holdings reading.
//
// The body is compact JSON opening with `device_id` and `request_id`, then the feature's own members in
// the order the feature writes them. It is sent as one POST with "Content-Type: application/json" under
// the runtime's AI call lock (so it never overlaps a chat turn, an automatic review or the other
// one-shot), with the one-shot total time-out of `gateway_timeouts()` counted from sending, not from
// waiting for the lock. A 2xx body must be exactly the feature's reply record (white space around it,
// members in any order, unknown members skipped; a repeated or missing member, a wrong type or trailing
// text make it unusable); anything unusable and every transport failure is the network error the user
// sees as "network_error" / "network request failed". Any other status is mapped by
// `gateway_error_from_reply`. Nothing is retried.
//
// Thread contract: blocks the calling thread while it waits for the AI call lock and the reply; call it
// without the state mutex. Any number of threads may call it at once; they are served one at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/error.hpp"
#include "agent/runtime.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"

namespace strovant::agent {

// Writes the feature's members after `device_id` and `request_id`.
using OneShotMembers = std::function<void(base::JsonWriter&)>;

// The request body: {"device_id":…,"request_id":…, then the feature's members}.
std::string one_shot_body(std::string_view device_id, std::string_view request_id, const OneShotMembers& members);

// Reads the body of a 2xx reply into the caller's record; false when it is not that record.
using OneShotReplyReader = std::function<bool(std::string_view body)>;

// Draws a request id, then waits for the AI call lock, sends the body to `path` and reads the reply with
// `read`, all before the lock is released. `device_id` is the caller's `require_device_id`, taken where
// its feature says.
AgentResult<void> exchange_gateway_json(AgentRuntime& runtime, std::string_view path, std::string_view device_id,
                                        const OneShotMembers& members, const OneShotReplyReader& read);

// The exchange with the reply read as `Reply`.
template <typename Reply>
AgentResult<Reply> post_gateway_json(AgentRuntime& runtime, std::string_view path, std::string_view device_id,
                                     const OneShotMembers& members) {
  std::optional<Reply> reply;
  auto done = exchange_gateway_json(runtime, path, device_id, members, [&](std::string_view body) {
    auto record = base::read_json_text<Reply>(body);
    if (!record) return false;
    reply = std::move(*record);
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*reply);
}

}  // namespace strovant::agent
