/*
 * Parses JSON texts of the chat exchange into typed values: stream chunks, gateway error bodies
 * and position-action tool calls. A text that cannot be read comes back as a ChatStreamReadError.
 */
#include "agent/assistant/chat_stream.hpp"

namespace strovant::agent {

std::expected<CreateChatCompletionStreamResponse, ChatStreamReadError> read_chat_chunk(std::string_view text) {
  return base::read_json_text<CreateChatCompletionStreamResponse>(text);
}

std::expected<GatewayErrorBody, ChatStreamReadError> read_gateway_error_body(std::string_view text) {
  return base::read_json_text<GatewayErrorBody>(text);
}

std::expected<protocol::PositionActionToolCall, ChatStreamReadError> read_position_action_tool_call(
    std::string_view text) {
  return base::read_json_text<protocol::PositionActionToolCall>(text);
}

}  // namespace strovant::agent
