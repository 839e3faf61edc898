/*
 * Runs one chat turn against the gateway: it refreshes the security's price history, builds the
 * context, posts it and reads the reply as a stream of server-sent events. `stream_chat_turn`
 * drives the steps and feeds each chunk of a successful reply to `ChatStreamReader`, which sends
 * phases and text to the UI as they arrive. The reader gathers answer, tool arguments and finish
 * reason in the caller's `ChatTurnProgress`, so partial text outlives an error or a stop. A turn
 * ends with a finish, an error, or no value when it was stopped.
 */
#include "agent/assistant/chat_exchange.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "agent/assistant/chat_context.hpp"
#include "agent/assistant/gateway.hpp"
#include "agent/assistant/gateway_reply.hpp"
#include "agent/clock.hpp"
#include "agent/runtime.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "agent/sync/history.hpp"

namespace strovant::agent {

using protocol::Period;

namespace {

constexpr std::string_view kInvalidStream = "invalid_ai_stream";

std::unexpected<AgentError> stream_error(std::string_view message) { return rejected(kInvalidStream, message); }

constexpr std::string_view kToolName = "propose_position_action";

}  // namespace

// Whole milliseconds, rounded down, and 0 when `to` lies before `from`. 2.3456 seconds split into
// 2 seconds and 345 milliseconds, giving 2345.
uint64_t elapsed_millis(runtime::Instant from, runtime::Instant to) {
  if (to < from) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  const uint64_t seconds = static_cast<uint64_t>(nanos / 1000000000);
  const uint64_t sub_millis = static_cast<uint64_t>(nanos % 1000000000) / 1000000;
  // Tested before the multiplication, so a huge span yields the maximum instead of wrapping
  // around.
  if (seconds > (std::numeric_limits<uint64_t>::max() - sub_millis) / 1000) return std::numeric_limits<uint64_t>::max();
  return seconds * 1000 + sub_millis;
}

void emit_chat_phase(AgentRuntime& runtime, const ChatTurn& turn, ChatPhase phase) {
  send_event(runtime, ThinkingEvent{.request_id = turn.request_id,
                                    .scope = turn.scope,
                                    .prompt = chat_turn_title(turn),
                                    .phase = phase,
                                    .elapsed_ms = elapsed_millis(turn.started, runtime.clock->mono_now())});
}

std::string chat_request_body(std::string_view device_id, std::string_view request_id, const ChatScope& scope,
                              std::span<const GatewayMessage> messages) {
  std::string out;
  // A size estimate to spare reallocations: the contents plus 32 bytes a message for keys and
  // quotes. Escaping may exceed it, and the string then simply grows.
  out.reserve(256 + [&] {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.content.size() + 32;
    return n;
  }());
  base::JsonWriter w(out);
  w.begin_object();
  w.field("device_id", device_id);
  w.field("request_id", request_id);
  w.field("scope", scope);
  w.key("messages").begin_array();
  for (const auto& m : messages) {
    w.begin_object();
    w.field("role", m.role);
    w.field("content", m.content);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

net::HttpRequest chat_http_request(const GatewayClient& client, std::string body) {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = gateway_url(client, kChatPath);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  request.body = std::move(body);
  request.total_timeout = gateway_timeouts().chat_total;
  return request;
}

// ---- the reply stream ----

ChatStreamReader::ChatStreamReader(AgentRuntime& runtime, const ChatTurn& turn, ChatTurnProgress& progress)
    : runtime_(runtime), turn_(turn), progress_(progress) {}

std::optional<AgentResult<ChatFinish>> ChatStreamReader::feed(std::string_view bytes) {
  // The end is reported once; bytes arriving after it are ignored. The parser is a member because
  // a chunk may stop in the middle of an event.
  if (ended_) return std::nullopt;
  auto events = parser_.feed(bytes);
  if (!events) {
    ended_ = true;
    return stream_error("AI 响应流中断");
  }
  // Events behind the ending one in the same chunk are dropped.
  for (const auto& event : *events) {
    if (auto end = take_event(event)) {
      ended_ = true;
      return end;
    }
  }
  return std::nullopt;
}

AgentResult<ChatFinish> ChatStreamReader::finish_body() {
  // Called when a successful body closes without "[DONE]". That is an error even if answer text
  // has already been shown.
  ended_ = true;
  return stream_error("AI 响应缺少完成事件");
}

std::optional<AgentResult<ChatFinish>> ChatStreamReader::take_event(const net::SseEvent& event) {
  if (event.event == "error") {
    auto body = read_gateway_error_body(event.data);
    if (!body) return stream_error("网关终止了 AI 流");
    return rejected(body->code, body->message);
  }
  // Tested before the chunk is parsed, because this marker is not JSON and would be taken for an
  // invalid piece.
  if (base::trim(event.data) == "[DONE]") return at_done();
  auto chunk = read_chat_chunk(event.data);
  if (!chunk) return stream_error("AI 响应片段无效");
  for (const auto& choice : chunk->choices) {
    if (auto error = take_choice(choice)) return std::unexpected(std::move(*error));
  }
  return std::nullopt;
}

std::optional<AgentError> ChatStreamReader::take_choice(const ChatChoiceStream& choice) {
  if (choice.delta.tool_calls) {
    for (const auto& call : *choice.delta.tool_calls) {
      enter_phase(ChatPhase::tool);
      if (call.index != 0) return coded_error(kInvalidStream, "收到多个仓位工具");
      if (!call.function) continue;
      // Later fragments of a call may leave the name out or empty, so only a non-empty name that
      // differs is refused.
      if (call.function->name && !call.function->name->empty() && *call.function->name != kToolName) {
        return coded_error(kInvalidStream, "收到未知仓位工具");
      }
      // Arguments arrive in fragments that need not be valid JSON alone, such as `{"a":` followed
      // by `1}`. They are only joined here and parsed in `at_done`.
      if (call.function->arguments) progress_.tool_arguments += *call.function->arguments;
    }
  }
  // A refusal is shown and kept as answer text, just like content. Empty pieces are skipped so
  // that they do not switch the phase.
  for (const auto* piece : {&choice.delta.content, &choice.delta.refusal}) {
    if (!*piece || (*piece)->empty()) continue;
    enter_phase(ChatPhase::answering);
    progress_.answer_text += **piece;
    send_event(runtime_, TextDeltaEvent{.request_id = turn_.request_id, .delta = **piece});
  }
  // Chunks without a reason leave an earlier one in place.
  if (choice.finish_reason) progress_.finish_reason = choice.finish_reason;
  return std::nullopt;
}

void ChatStreamReader::enter_phase(ChatPhase phase) {
  // The UI hears of a phase only when it changes, not with every fragment.
  if (progress_.phase == phase) return;
  progress_.phase = phase;
  emit_chat_phase(runtime_, turn_, phase);
}

AgentResult<ChatFinish> ChatStreamReader::at_done() {
  // Any other finish reason, or none at all, completes the turn as plain text, and tool arguments
  // gathered so far are not read.
  if (progress_.finish_reason != FinishReason::tool_calls) return ChatFinish::completed;
  auto call = read_position_action_tool_call(progress_.tool_arguments);
  if (!call) return stream_error("仓位确认草稿无效");
  auto draft = protocol::position_action_draft_from_tool_call(std::move(*call));
  if (!draft) return stream_error("仓位确认草稿无效");
  progress_.draft = std::move(*draft);
  return ChatFinish::tool_called;
}

// ---- the history refresh ----

bool refresh_turn_history(const SharedRuntime& runtime, const protocol::Symbol& symbol, std::stop_token stop) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    // Must equal the number of threads started below, or the wait ends too early or not at all.
    int remaining = 2;
  };
  auto done = std::make_shared<Done>();
  // The threads are detached and may outlast this call after a stop, so they hold copies of the
  // runtime pointer and the shared counter. A failed sync counts as finished too: the turn then
  // goes on with the bars already stored.
  auto run = [runtime, done](protocol::Symbol s, std::vector<Period> periods) {
    (void)sync_history_batch(*runtime, s, periods);
    std::lock_guard lock(done->mutex);
    --done->remaining;
    done->changed.notify_all();
  };
  // These periods, and those of the benchmark below, match what `load_fact_card_bars` reads
  // afterwards.
  std::thread(run, symbol, std::vector<Period>{Period::week, Period::day, Period::min30, Period::min5, Period::min1})
      .detach();
  std::thread(run, protocol::board_benchmark(symbol), std::vector<Period>{Period::day, Period::min30}).detach();
  // Registered before the lock is taken: a stop already requested runs the callback right here.
  std::stop_callback on_stop(stop, [&] {
    // Taking the mutex keeps the notification from falling between the waiter's check and its
    // sleep, where it would be lost.
    std::lock_guard inner(done->mutex);
    done->changed.notify_all();
  });
  std::unique_lock lock(done->mutex);
  done->changed.wait(lock, [&] { return done->remaining == 0 || stop.stop_requested(); });
  // False only when a stop came with work still running. If both syncs had finished, the caller's
  // own stop check catches it.
  return done->remaining == 0 || !stop.stop_requested();
}

// ---- the exchange ----

ChatExchangeEnd stream_chat_turn(const SharedRuntime& runtime, const ChatTurn& turn, ChatUserSlot& slot,
                                 ChatTurnProgress& progress, std::stop_token stop) {
  auto device_id = require_device_id(runtime->gateway);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  if (turn.scope.symbol && !refresh_turn_history(runtime, *turn.scope.symbol, stop)) return std::nullopt;
  if (stop.stop_requested()) return std::nullopt;

  // Comes after the refresh so that the context reads the newly synced bars.
  auto context = build_chat_context(*runtime, turn);
  if (!context) return std::unexpected(std::move(context.error()));
  std::vector<GatewayMessage> messages;
  messages.reserve(context->prior_messages.size() + 1);
  for (const auto& prior : context->prior_messages) {
    if (prior.wire_content.empty()) continue;
    messages.push_back({base::wire_text(prior.role), prior.wire_content});
  }
  messages.push_back({"user", context->user_message.wire_content});
  std::string body = chat_request_body(*device_id, turn.request_id, turn.scope, messages);
  // Measured on the encoded body, before `slot` is filled and the thinking phase is announced, so
  // an oversized turn leaves no user message with the caller.
  if (body.size() > kChatBodyLimit) return rejected("context_too_large", "当日完整对话已超过网关请求上限");
  // Handed over before the request is sent, so the caller has the user message however the reply
  // turns out.
  slot = std::move(context->user_message);
  emit_chat_phase(*runtime, turn, ChatPhase::thinking);

  const net::HttpRequest request = chat_http_request(runtime->gateway, std::move(body));
  ChatStreamReader reader(*runtime, turn, progress);
  std::optional<AgentResult<ChatFinish>> end;
  int status = 0;
  bool success = false;
  std::string error_body;
  net::StreamHandlers handlers;
  handlers.on_status = [&](int s) {
    status = s;
    success = s >= 200 && s <= 299;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body of a non-2xx reply is no event stream; it is collected for the error record.
    // Returning false at the size limit stops the transfer.
    if (!success) {
      if (error_body.size() + chunk.size() > net::kErrorBodyLimit) return false;
      error_body += chunk;
      return true;
    }
    end = reader.feed(chunk);
    // Stops the transfer as soon as the reader has reached an end, without waiting for the server
    // to close.
    return !end.has_value();
  };
  auto outcome = runtime->gateway.http_client.send_streaming(request, handlers, stop);
  // What the stream decided before the transfer ended stands, even when a stop came at the same time.
  if (end) return *end;
  // The most specific cause comes first: a status error with its body, then a transport error
  // before any status, then a break inside a successful stream. What remains is a failed status
  // whose body was cut off, so only the status is used.
  if (!outcome) {
    const net::HttpError& error = outcome.error();
    if (error.kind == net::HttpErrorKind::Status) return std::unexpected(gateway_error_from_reply(error.status, error.body));
    if (status == 0) return std::unexpected(AgentError(error));
    if (success) return stream_error("AI 响应流中断");
    return std::unexpected(gateway_status_error(status));
  }
  if (outcome->end == net::StreamEnd::Cancelled) return std::nullopt;
  if (!success) {
    // A 3xx (never followed) or another status the client hands over as it is; a body cut at the limit
    // cannot be one error record.
    if (outcome->end == net::StreamEnd::Stopped) return std::unexpected(gateway_status_error(status));
    return std::unexpected(gateway_error_from_reply(status, error_body));
  }
  return reader.finish_body();
}

}  // namespace strovant::agent
