// The records the AI gateway sends during a chat turn, read exactly as the turn relies on them: one
// chat-completion chunk per stream event, the gateway's error record (an "error" event's data, or the
// body of a reply whose status is not a success), and the arguments of the one tool the assistant may
// call, "propose_position_action", once its streamed fragments are joined.
//
// Reading is strict about types and lenient about extra keys: a key a record does not declare is skipped
// whatever its value (except in the tool arguments, which refuse it); a declared key given twice, a
// required key missing or null, a value of the wrong JSON type or out of its integer range, an
// enumeration text outside its closed list, or anything but white space after the value fails the whole
// text. Fields the turn never uses are read and checked all the same, so a wrongly typed unused field
// fails its chunk like a used one. Containers nested deeper than the JSON layer's limit fail the text, so
// a hostile gateway cannot exhaust the stack.
//
// A failure carries the reader's diagnostic, which nobody is shown: the turn replaces it with its own
// code and message, chosen by which of the three reads failed.
//
// Pure functions on plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_record.hpp"
#include "protocol/position_action.hpp"

namespace strovant::agent {

// ---- closed enumerations ----

enum class FinishReason : uint8_t { stop, length, tool_calls, content_filter, function_call };
inline constexpr std::string_view kFinishReasonTexts[] = {"stop", "length", "tool_calls", "content_filter",
                                                          "function_call"};
constexpr std::span<const std::string_view> wire_texts(FinishReason) { return kFinishReasonTexts; }

enum class ChatRole : uint8_t { system, user, assistant, tool, function };
inline constexpr std::string_view kChatRoleTexts[] = {"system", "user", "assistant", "tool", "function"};
constexpr std::span<const std::string_view> wire_texts(ChatRole) { return kChatRoleTexts; }

enum class ServiceTier : uint8_t { auto_tier, default_tier, flex, scale, priority };
inline constexpr std::string_view kServiceTierTexts[] = {"auto", "default", "flex", "scale", "priority"};
constexpr std::span<const std::string_view> wire_texts(ServiceTier) { return kServiceTierTexts; }

enum class ToolCallType : uint8_t { function };
inline constexpr std::string_view kToolCallTypeTexts[] = {"function"};
constexpr std::span<const std::string_view> wire_texts(ToolCallType) { return kToolCallTypeTexts; }

// ---- token usage ----

struct PromptTokensDetails {
  std::optional<uint32_t> audio_tokens;
  std::optional<uint32_t> cached_tokens;
  friend bool operator==(const PromptTokensDetails&, const PromptTokensDetails&) = default;
};
constexpr auto json_fields(std::type_identity<PromptTokensDetails>) {
  using R = PromptTokensDetails;
  return base::json_record<R>("PromptTokensDetails", base::field("audio_tokens", &R::audio_tokens),
                              base::field("cached_tokens", &R::cached_tokens));
}

struct CompletionTokensDetails {
  std::optional<uint32_t> accepted_prediction_tokens;
  std::optional<uint32_t> audio_tokens;
  std::optional<uint32_t> reasoning_tokens;
  std::optional<uint32_t> rejected_prediction_tokens;
  friend bool operator==(const CompletionTokensDetails&, const CompletionTokensDetails&) = default;
};
constexpr auto json_fields(std::type_identity<CompletionTokensDetails>) {
  using R = CompletionTokensDetails;
  return base::json_record<R>("CompletionTokensDetails",
                              base::field("accepted_prediction_tokens", &R::accepted_prediction_tokens),
                              base::field("audio_tokens", &R::audio_tokens),
                              base::field("reasoning_tokens", &R::reasoning_tokens),
                              base::field("rejected_prediction_tokens", &R::rejected_prediction_tokens));
}

struct CompletionUsage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  friend bool operator==(const CompletionUsage&, const CompletionUsage&) = default;
};
constexpr auto json_fields(std::type_identity<CompletionUsage>) {
  using R = CompletionUsage;
  return base::json_record<R>("CompletionUsage", base::field("prompt_tokens", &R::prompt_tokens),
                              base::field("completion_tokens", &R::completion_tokens),
                              base::field("total_tokens", &R::total_tokens),
                              base::field("prompt_tokens_details", &R::prompt_tokens_details),
                              base::field("completion_tokens_details", &R::completion_tokens_details));
}

// ---- log-probabilities ----

struct TopLogprobs {
  std::string token;
  float logprob = 0;
  std::optional<std::vector<uint8_t>> bytes;
  friend bool operator==(const TopLogprobs&, const TopLogprobs&) = default;
};
constexpr auto json_fields(std::type_identity<TopLogprobs>) {
  using R = TopLogprobs;
  return base::json_record<R>("TopLogprobs", base::field("token", &R::token), base::field("logprob", &R::logprob),
                              base::field("bytes", &R::bytes));
}

struct ChatCompletionTokenLogprob {
  std::string token;
  float logprob = 0;
  std::optional<std::vector<uint8_t>> bytes;
  std::vector<TopLogprobs> top_logprobs;
  friend bool operator==(const ChatCompletionTokenLogprob&, const ChatCompletionTokenLogprob&) = default;
};
constexpr auto json_fields(std::type_identity<ChatCompletionTokenLogprob>) {
  using R = ChatCompletionTokenLogprob;
  return base::json_record<R>("ChatCompletionTokenLogprob", base::field("token", &R::token),
                              base::field("logprob", &R::logprob), base::field("bytes", &R::bytes),
                              base::field("top_logprobs", &R::top_logprobs));
}

struct ChatChoiceLogprobs {
  std::optional<std::vector<ChatCompletionTokenLogprob>> content;
  std::optional<std::vector<ChatCompletionTokenLogprob>> refusal;
  friend bool operator==(const ChatChoiceLogprobs&, const ChatChoiceLogprobs&) = default;
};
constexpr auto json_fields(std::type_identity<ChatChoiceLogprobs>) {
  using R = ChatChoiceLogprobs;
  return base::json_record<R>("ChatChoiceLogprobs", base::field("content", &R::content),
                              base::field("refusal", &R::refusal));
}

// ---- the chunk ----

// The function part of a tool-call fragment, and the type of the delta's `function_call`.
struct FunctionCallStream {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // a fragment of the arguments' JSON text
  friend bool operator==(const FunctionCallStream&, const FunctionCallStream&) = default;
};
constexpr auto json_fields(std::type_identity<FunctionCallStream>) {
  using R = FunctionCallStream;
  return base::json_record<R>("FunctionCallStream", base::field("name", &R::name),
                              base::field("arguments", &R::arguments));
}

struct ChatCompletionMessageToolCallChunk {
  uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<ToolCallType> type;
  std::optional<FunctionCallStream> function;
  friend bool operator==(const ChatCompletionMessageToolCallChunk&, const ChatCompletionMessageToolCallChunk&) =
      default;
};
constexpr auto json_fields(std::type_identity<ChatCompletionMessageToolCallChunk>) {
  using R = ChatCompletionMessageToolCallChunk;
  return base::json_record<R>("ChatCompletionMessageToolCallChunk", base::field("index", &R::index),
                              base::field("id", &R::id), base::field("type", &R::type),
                              base::field("function", &R::function));
}

struct ChatCompletionStreamResponseDelta {
  std::optional<std::string> content;
  std::optional<FunctionCallStream> function_call;
  std::optional<std::vector<ChatCompletionMessageToolCallChunk>> tool_calls;
  std::optional<ChatRole> role;
  std::optional<std::string> refusal;
  friend bool operator==(const ChatCompletionStreamResponseDelta&, const ChatCompletionStreamResponseDelta&) =
      default;
};
constexpr auto json_fields(std::type_identity<ChatCompletionStreamResponseDelta>) {
  using R = ChatCompletionStreamResponseDelta;
  return base::json_record<R>("ChatCompletionStreamResponseDelta", base::field("content", &R::content),
                              base::field("function_call", &R::function_call),
                              base::field("tool_calls", &R::tool_calls), base::field("role", &R::role),
                              base::field("refusal", &R::refusal));
}

struct ChatChoiceStream {
  uint32_t index = 0;
  ChatCompletionStreamResponseDelta delta;
  std::optional<FinishReason> finish_reason;
  std::optional<ChatChoiceLogprobs> logprobs;
  friend bool operator==(const ChatChoiceStream&, const ChatChoiceStream&) = default;
};
constexpr auto json_fields(std::type_identity<ChatChoiceStream>) {
  using R = ChatChoiceStream;
  return base::json_record<R>("ChatChoiceStream", base::field("index", &R::index), base::field("delta", &R::delta),
                              base::field("finish_reason", &R::finish_reason),
                              base::field("logprobs", &R::logprobs));
}

struct CreateChatCompletionStreamResponse {
  std::string id;
  std::vector<ChatChoiceStream> choices;
  uint32_t created = 0;
  std::string model;
  std::optional<ServiceTier> service_tier;
  std::optional<std::string> system_fingerprint;
  std::string object;
  std::optional<CompletionUsage> usage;
  friend bool operator==(const CreateChatCompletionStreamResponse&, const CreateChatCompletionStreamResponse&) =
      default;
};
constexpr auto json_fields(std::type_identity<CreateChatCompletionStreamResponse>) {
  using R = CreateChatCompletionStreamResponse;
  return base::json_record<R>("CreateChatCompletionStreamResponse", base::field("id", &R::id),
                              base::field("choices", &R::choices), base::field("created", &R::created),
                              base::field("model", &R::model), base::field("service_tier", &R::service_tier),
                              base::field("system_fingerprint", &R::system_fingerprint),
                              base::field("object", &R::object), base::field("usage", &R::usage));
}

// ---- the gateway's error record ----

// Also read in its two-element array form ["code","message"].
struct GatewayErrorBody {
  std::string code;
  std::string message;
  friend bool operator==(const GatewayErrorBody&, const GatewayErrorBody&) = default;
};
constexpr auto json_fields(std::type_identity<GatewayErrorBody>) {
  using R = GatewayErrorBody;
  return base::json_record<R>("GatewayErrorBody", base::field("code", &R::code), base::field("message", &R::message));
}

// ---- the three reads ----

using ChatStreamReadError = base::JsonError;

// One stream event's data.
std::expected<CreateChatCompletionStreamResponse, ChatStreamReadError> read_chat_chunk(std::string_view text);
// An "error" event's data, or the body of a reply whose status is not a success.
std::expected<GatewayErrorBody, ChatStreamReadError> read_gateway_error_body(std::string_view text);
// The joined arguments of "propose_position_action"; the symbol is already a valid one (a refused code
// fails with "invalid symbol: {code}").
std::expected<protocol::PositionActionToolCall, ChatStreamReadError> read_position_action_tool_call(
    std::string_view text);

}  // namespace strovant::agent
