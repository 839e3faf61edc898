// The AI gateway's reply stream on arbitrary bytes: the event-stream reader, the chat turn's stream reader
// over it, and the readers of one event's data (a chat-completion chunk, the gateway's error record, the
// tool call's arguments, a failed reply's body). Never a crash, a leak or a hang, and the stream reads
// the same however its bytes are cut: the same events, the same end, the same text and tool fragments.
// What the data readers accept writes back as a text that reads the same.
//
// The first byte picks where the stream is cut into pieces; the rest is the stream, and also one event's
// data on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/assistant/chat_exchange.hpp"
#include "agent/assistant/chat_records.hpp"
#include "agent/assistant/chat_stream.hpp"
#include "agent/assistant/gateway_reply.hpp"
#include "agent/runtime.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "net/sse.hpp"
#include "scratch_runtime.hpp"

namespace {

using namespace strovant;
using namespace strovant::agent;

void check(bool ok) {
  if (!ok) std::abort();
}

// The cut points of a stream: piece lengths 1 to 16 picked by the seed's bits, again and again.
std::vector<std::string_view> pieces(std::string_view stream, uint8_t seed) {
  std::vector<std::string_view> out;
  uint32_t state = seed * 2654435761u + 1;
  while (!stream.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(stream.size(), 1 + (state >> 16) % 16);
    out.push_back(stream.substr(0, n));
    stream.remove_prefix(n);
  }
  return out;
}

struct SseOutcome {
  std::vector<net::SseEvent> events;
  bool failed = false;
  std::string last_event_id;
  std::optional<uint64_t> retry;
};

SseOutcome read_events(const std::vector<std::string_view>& parts, std::size_t limit) {
  net::SseParser parser(limit);
  SseOutcome out;
  for (std::string_view part : parts) {
    auto events = parser.feed(part);
    if (!events) {
      out.failed = true;
      check(!parser.feed("data: more\n\n"));  // a failed stream stays failed
      return out;
    }
    out.events.insert(out.events.end(), events->begin(), events->end());
  }
  out.last_event_id = parser.last_event_id();
  out.retry = parser.retry();
  return out;
}

// Whole and in pieces: the same events, or a failure both ways. Answers whether the stream reads.
bool event_stream(std::string_view stream, uint8_t seed, std::size_t limit) {
  const SseOutcome whole = read_events({stream}, limit);
  const SseOutcome cut = read_events(pieces(stream, seed), limit);
  check(whole.failed == cut.failed);
  if (whole.failed) return false;
  check(whole.events == cut.events && whole.last_event_id == cut.last_event_id && whole.retry == cut.retry);
  for (const auto& e : whole.events) check(!e.event.empty());
  return true;
}

struct TurnOutcome {
  std::optional<AgentResult<ChatFinish>> end;
  ChatTurnProgress progress;
};

TurnOutcome read_turn(AgentRuntime& runtime, const ChatTurn& turn, const std::vector<std::string_view>& parts) {
  TurnOutcome out;
  ChatStreamReader reader(runtime, turn, out.progress);
  for (std::string_view part : parts) {
    if (auto end = reader.feed(part)) {
      check(reader.ended());
      out.end = std::move(end);
      break;
    }
  }
  if (!out.end) out.end = reader.finish_body();
  check(!reader.feed("data: [DONE]\n\n"));  // nothing is read after the end
  return out;
}

bool same_end(const AgentResult<ChatFinish>& a, const AgentResult<ChatFinish>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : to_ipc_error(a.error()) == to_ipc_error(b.error());
}

void turn_stream(std::string_view stream, uint8_t seed) {
  // The turn's stream reader only announces what it reads.
  static const fuzzing::ScratchRuntime scratch;
  AgentRuntime& runtime = scratch.runtime();
  auto [sender, receiver] = ChatStop::channel();
  const base::Date day = *base::Date::from_ymd(2024, 5, 8);
  const ChatTurn turn{.kind = AccountReview{}, .request_id = std::string(32, 'a'), .scope = ChatScope::account(day),
                      .started = runtime.clock->mono_now(), .started_at = base::DateTime(day),
                      .cancel = std::move(receiver)};
  const TurnOutcome whole = read_turn(runtime, turn, {stream});
  const TurnOutcome cut = read_turn(runtime, turn, pieces(stream, seed));
  check(same_end(*whole.end, *cut.end));
  const ChatTurnProgress& a = whole.progress;
  const ChatTurnProgress& b = cut.progress;
  check(a.draft == b.draft && a.answer_text == b.answer_text && a.tool_arguments == b.tool_arguments);
  check(a.phase == b.phase && a.finish_reason == b.finish_reason);
  check(a.draft.has_value() == (*whole.end && **whole.end == ChatFinish::tool_called));
}

template <typename T, typename Read>
void round_trip(std::string_view text, Read read) {
  auto value = read(text);
  if (!value) {
    check(!value.error().message.empty());
    return;
  }
  auto again = base::read_json_text<T>(base::to_json(*value));
  check(again.has_value() && *again == *value);
}

void event_data(std::string_view data) {
  round_trip<CreateChatCompletionStreamResponse>(data, read_chat_chunk);
  round_trip<GatewayErrorBody>(data, read_gateway_error_body);
  (void)read_position_action_tool_call(data);
  // A failed reply's body passes on the gateway's own record as it is, or becomes the status's error.
  const auto record = read_gateway_error_body(data);
  for (int status : {400, 502, 599}) {
    const IpcError error = to_ipc_error(gateway_error_from_reply(status, data));
    if (record) {
      check(error.code == record->code && error.message == record->message);
    } else {
      check(error == to_ipc_error(gateway_status_error(status)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)event_stream(stream, seed, 64);
  if (event_stream(stream, seed, net::SseParser::kDefaultMaxBufferedBytes)) turn_stream(stream, seed);
  event_data(stream);
  return 0;
}
