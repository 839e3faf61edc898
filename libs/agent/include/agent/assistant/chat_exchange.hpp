// One chat turn's conversation with the AI gateway (`stream_chat_turn`): the device identifier check,
// the history refresh of a stock and its board benchmark, the context, one JSON request to "/v1/ai/chat"
// of at most 131072 bytes, and the reply read as a server-sent-event stream of chat-completion chunks
// until "[DONE]". Answer text is forwarded to the UI piece by piece as it arrives, phase changes are
// announced, and the fragments of the one tool call, "propose_position_action", become a position-action
// draft at the end.
//
// Everything meant to outlive the exchange is written, as it arrives, into two records the caller owns:
// the user-message slot (the new user message, once the body is known to be within the limit) and the
// `ChatTurnProgress` (text, tool fragments, phase, finish reason, and the draft). A stop request ends the
// exchange wherever it waits (the history refresh, the request, the stream); the records keep what came
// before it, and the caller stores the turn from them.
//
// Thread contract: runs on the turn's own thread while the caller holds the AI call lock; it takes the
// state lock only in the context build, never across a wait.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/assistant/chat_records.hpp"
#include "agent/assistant/chat_stream.hpp"
#include "agent/error.hpp"
#include "net/http_client.hpp"
#include "net/sse.hpp"
#include "protocol/position_action.hpp"
#include "store/chat.hpp"

namespace strovant::agent {

class AgentRuntime;
struct GatewayClient;
using SharedRuntime = std::shared_ptr<AgentRuntime>;

inline constexpr std::size_t kChatBodyLimit = 131072;

struct ChatTurnProgress {
  std::optional<protocol::PositionActionDraft> draft;  // only after "[DONE]" with a honoured tool call
  std::string answer_text;                             // every non-empty content and refusal piece
  std::string tool_arguments;                          // every argument fragment of the tool call
  std::optional<ChatPhase> phase;                      // the last of tool and answering announced
  std::optional<FinishReason> finish_reason;           // the last non-null one seen
};

// Empty until the exchange hands over the new user message.
using ChatUserSlot = std::optional<store::NewChatMessage>;

// The exchange's own end: completed or tool_called, or the error; none when a stop request ended it.
using ChatExchangeEnd = std::optional<AgentResult<ChatFinish>>;

ChatExchangeEnd stream_chat_turn(const SharedRuntime& runtime, const ChatTurn& turn, ChatUserSlot& slot,
                                 ChatTurnProgress& progress, std::stop_token stop);

// The stock's history on all five periods and its board benchmark's on 1d and 30m, both at once; their
// failures are ignored (the turn goes on with what the market cache holds). False when `stop` fired
// first: the refreshes then finish on their own.
bool refresh_turn_history(const SharedRuntime& runtime, const protocol::Symbol& symbol, std::stop_token stop);

// Broadcasts the thinking event of `phase` with the turn's title and the milliseconds since it started.
void emit_chat_phase(AgentRuntime& runtime, const ChatTurn& turn, ChatPhase phase);

// Milliseconds from `from` to `to`: 0 when `to` is earlier, the largest value on overflow.
uint64_t elapsed_millis(runtime::Instant from, runtime::Instant to);

// One message of the request: role "user" or "assistant", and the wire content.
struct GatewayMessage {
  std::string_view role;
  std::string_view content;
};

// {"device_id":…,"request_id":…,"scope":{…},"messages":[{"role":…,"content":…},…]}, compact, UTF-8 as is.
std::string chat_request_body(std::string_view device_id, std::string_view request_id, const ChatScope& scope,
                              std::span<const GatewayMessage> messages);

// The POST of `body` to the chat path, Content-Type then Accept, with the chat time-out.
net::HttpRequest chat_http_request(const GatewayClient& client, std::string body);

// Reads the reply stream of one turn: bytes in as they arrive, the turn's events out, and the end once
// "[DONE]", an "error" event or a bad chunk is met. After the end nothing more is read.
class ChatStreamReader {
 public:
  ChatStreamReader(AgentRuntime& runtime, const ChatTurn& turn, ChatTurnProgress& progress);

  // None while the stream goes on.
  std::optional<AgentResult<ChatFinish>> feed(std::string_view bytes);
  // The end of the body: "AI 响应缺少完成事件" unless an end was met.
  AgentResult<ChatFinish> finish_body();
  bool ended() const { return ended_; }

 private:
  std::optional<AgentResult<ChatFinish>> take_event(const net::SseEvent& event);
  std::optional<AgentError> take_choice(const ChatChoiceStream& choice);
  void enter_phase(ChatPhase phase);
  AgentResult<ChatFinish> at_done();

  AgentRuntime& runtime_;
  const ChatTurn& turn_;
  ChatTurnProgress& progress_;
  net::SseParser parser_;
  bool ended_ = false;
};

}  // namespace strovant::agent
