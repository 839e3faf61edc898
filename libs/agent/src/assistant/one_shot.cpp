#include "agent/assistant/one_shot.hpp"

#include "agent/assistant/gateway.hpp"
#include "agent/assistant/gateway_reply.hpp"

namespace strovant::agent {

std::string one_shot_body(std::string_view device_id, std::string_view request_id, const OneShotMembers& members) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.field("device_id", device_id);
  w.field("request_id", request_id);
  members(w);
  w.end_object();
  return out;
}

AgentResult<void> exchange_gateway_json(AgentRuntime& runtime, std::string_view path, std::string_view device_id,
                                        const OneShotMembers& members, const OneShotReplyReader& read) {
  auto request_id = new_request_id();
  if (!request_id) return std::unexpected(std::move(request_id.error()));

  auto lock = runtime.ai_call_lock.lock();
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = gateway_url(runtime.gateway, path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = one_shot_body(device_id, *request_id, members);
  request.total_timeout = gateway_timeouts().one_shot_total;

  int status = 0;
  std::string body;
  net::StreamHandlers handlers;
  handlers.on_status = [&](int s) { status = s; };
  handlers.on_chunk = [&](std::string_view chunk) {
    // An error reply is read only as far as one error record can reach; a longer one is no record.
    const bool success = status >= 200 && status <= 299;
    if (!success && body.size() + chunk.size() > net::kErrorBodyLimit) return false;
    body += chunk;
    return true;
  };
  auto outcome = runtime.gateway.http_client.send_streaming(request, handlers);
  if (!outcome) {
    const net::HttpError& error = outcome.error();
    if (error.kind == net::HttpErrorKind::Status) return std::unexpected(gateway_error_from_reply(error.status, error.body));
    // The status came but its body broke off: an error reply is then known only by its status.
    if (status != 0 && !(status >= 200 && status <= 299)) return std::unexpected(gateway_status_error(status));
    return std::unexpected(AgentError(error));
  }
  if (status >= 200 && status <= 299) {
    if (read(body)) return {};
    return std::unexpected(AgentError(net::HttpError{.kind = net::HttpErrorKind::Transfer,
                                                     .message = "gateway reply is not the expected record"}));
  }
  // A 1xx or 3xx status the client hands over as it is (redirects are never followed).
  if (outcome->end == net::StreamEnd::Stopped) return std::unexpected(gateway_status_error(status));
  return std::unexpected(gateway_error_from_reply(status, body));
}

}  // namespace strovant::agent
