/*
 * Feeds literal JSON to the readers that turn gateway text into records: stream chunks, error
 * bodies and the arguments of the position tool. Each reader returns either a record or an error,
 * and the tables fix which inputs fall on which side. The last test takes an HTTP status and body
 * through to the error shown to the user, which reuses the error body reader.
 */
#include "agent/assistant/chat_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/assistant/gateway_reply.hpp"

namespace strovant::agent {
namespace {

// Builds a chunk around the part under test. The extra text goes in right after the model value,
// so it must start with its own comma; an empty choice gives an empty choices array.
std::string chunk_with(std::string_view extra_top, std::string_view choice) {
  return std::string(R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m")") +
         std::string(extra_top) + R"(,"choices":[)" + std::string(choice) + "]}";
}

TEST(ChatStreamTest, ChunkReadsAndFailsByTheRecordRules) {
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  const std::string plain = R"({"index":0,"delta":{"content":"x"}})";
  // Unknown keys of any shape are skipped, but known ones are checked even when the turn has no
  // use for them, so a numeric system_fingerprint fails. Null is fine for optional fields and
  // refused for choices and delta. The created field is a whole number from 0 to 4294967295, hence
  // the pair of rows on either side of that bound. A repeated key fails even if both values are
  // null, and after the chunk nothing but white space may follow.
  const Case cases[] = {
      {"empty choices with usage", chunk_with(R"(,"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})", ""), true},
      {"null usage", chunk_with(R"(,"usage":null)", plain), true},
      {"extra keys of any shape", chunk_with(R"(,"x":"s","y":{"a":[{"b":1}]})", R"({"index":0,"delta":{"z":[1,{}]}})"), true},
      {"null finish reason role tier logprobs",
       chunk_with(R"(,"service_tier":null)", R"({"index":0,"delta":{"role":null},"finish_reason":null,"logprobs":null})"),
       true},
      {"null choices", R"({"id":"c","object":"o","created":1,"model":"m","choices":null})", false},
      {"null delta", chunk_with("", R"({"index":0,"delta":null})"), false},
      {"missing created", R"({"id":"c","object":"o","model":"m","choices":[]})", false},
      {"role developer", chunk_with("", R"({"index":0,"delta":{"role":"developer"}})"), false},
      {"tier standard", chunk_with(R"(,"service_tier":"standard")", plain), false},
      {"finish Stop", chunk_with("", R"({"index":0,"delta":{},"finish_reason":"Stop"})"), false},
      {"tool type tool", chunk_with("", R"({"index":0,"delta":{"tool_calls":[{"index":0,"type":"tool"}]}})"), false},
      {"created float", R"({"id":"c","object":"o","created":1.7e9,"model":"m","choices":[]})", false},
      {"created negative", R"({"id":"c","object":"o","created":-1,"model":"m","choices":[]})", false},
      {"created too large", R"({"id":"c","object":"o","created":4294967296,"model":"m","choices":[]})", false},
      {"created at the top", R"({"id":"c","object":"o","created":4294967295,"model":"m","choices":[]})", true},
      {"tool chunk without index", chunk_with("", R"({"index":0,"delta":{"tool_calls":[{"function":{}}]}})"), false},
      {"tool chunk with index and arguments",
       chunk_with("", R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{"}}]}})"), true},
      {"logprob without top_logprobs",
       chunk_with("", R"({"index":0,"delta":{},"logprobs":{"content":[{"token":"a","logprob":-1}]}})"), false},
      {"empty top_logprobs",
       chunk_with("", R"({"index":0,"delta":{},"logprobs":{"content":[{"token":"a","logprob":-1,"top_logprobs":[]}]}})"),
       true},
      {"bytes element 256",
       chunk_with("", R"({"index":0,"delta":{},"logprobs":{"content":[{"token":"a","logprob":-1,"bytes":[256],"top_logprobs":[]}]}})"),
       false},
      {"two content keys both null", chunk_with("", R"({"index":0,"delta":{"content":null,"content":null}})"), false},
      {"trailing line break", chunk_with("", plain) + "\n", true},
      {"second value after", chunk_with("", plain) + " {}", false},
      {"wrongly typed unused field", chunk_with(R"(,"system_fingerprint":5)", plain), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_chat_chunk(c.text).has_value(), c.reads) << c.name;
  }
}

TEST(ChatStreamTest, ChunkKeepsWhatTheTurnUses) {
  auto chunk = read_chat_chunk(chunk_with(
      "", R"({"index":3,"delta":{"content":"甲","refusal":"乙","tool_calls":[{"index":0,"function":{"name":"propose_position_action","arguments":"{\"a"}}]},"finish_reason":"tool_calls"})"));
  ASSERT_TRUE(chunk.has_value());
  ASSERT_EQ(chunk->choices.size(), 1u);
  // The choice has index 3 and is kept all the same; the reader does not filter by index.
  const auto& choice = chunk->choices[0];
  EXPECT_EQ(choice.delta.content, "甲");
  EXPECT_EQ(choice.delta.refusal, "乙");
  ASSERT_TRUE(choice.delta.tool_calls.has_value());
  // A piece of the arguments is held as raw text. Here it is an opening brace and an unclosed
  // string, which becomes readable JSON only after later pieces are joined to it.
  EXPECT_EQ((*choice.delta.tool_calls)[0].function->arguments, "{\"a");
  EXPECT_EQ(choice.finish_reason, FinishReason::tool_calls);
}

TEST(ChatStreamTest, ErrorBodyReadsObjectOrPairAndRefusesOtherShapes) {
  // White space around the object and unknown keys inside it are accepted.
  EXPECT_EQ(read_gateway_error_body(R"( {"code":"x","message":"y","extra":{}} )"), (GatewayErrorBody{"x", "y"}));
  // The same record may come as a two-element array, read by position: code first, then message.
  EXPECT_EQ(read_gateway_error_body(R"(["x","y"])"), (GatewayErrorBody{"x", "y"}));
  EXPECT_FALSE(read_gateway_error_body(R"({"message":"y"})").has_value());
  EXPECT_FALSE(read_gateway_error_body(R"({"code":1,"message":"y"})").has_value());
  EXPECT_FALSE(read_gateway_error_body(R"({"code":"x","message":"y"}x)").has_value());
}

TEST(ChatStreamTest, ToolArgumentsAreStrictAtTheTopAndLenientInsideTheSymbol) {
  using protocol::PositionActionKind;
  auto all = read_position_action_tool_call(
      R"({"symbol":{"exchange":"SH","code":"600000","name":"x"},"action":"add","shares":100,"price":" 10.5 ","stop_price":"9"})");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(protocol::symbol_to_string(all->symbol), "600000.SH");
  EXPECT_EQ(all->action, PositionActionKind::add);
  EXPECT_EQ(all->shares, 100);
  // The price stays the text that was sent, with its spaces. Turning it into a number is left to a
  // later step.
  EXPECT_EQ(all->price, " 10.5 ");
  EXPECT_EQ(all->stop_price, "9");

  auto nulls = read_position_action_tool_call(
      R"({"symbol":{"exchange":"SZ","code":"000001"},"action":"clear","shares":null,"price":null})");
  ASSERT_TRUE(nulls.has_value());
  // A null and a missing key both read as no value; stop_price is the missing one here.
  EXPECT_FALSE(nulls->shares || nulls->price || nulls->stop_price);
  // Zero shares pass this reader, which checks shape and type. The exchange tests show the same
  // arguments refused later, when the draft is made.
  EXPECT_TRUE(read_position_action_tool_call(R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":0})"));

  // An unknown key is refused beside the symbol, though name was accepted inside it above. Shares
  // must be an integer, so 1.0 and a quoted 100 both fail, while prices must be strings. Exchange
  // and action are matched exactly, including case.
  const char* refused[] = {
      R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","extra":1})",
      R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":"100"})",
      R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":1.0})",
      R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","price":10.5})",
      R"({"symbol":"600000.SH","action":"open"})",
      R"({"symbol":{"exchange":"sh","code":"600000"},"action":"open"})",
      R"({"symbol":{"exchange":"SH","code":"600000"},"action":"buy"})",
  };
  for (const char* text : refused) EXPECT_FALSE(read_position_action_tool_call(text).has_value()) << text;

  // Each field is well formed by itself, but the code does not belong to that exchange. The error
  // must name the code, so this case stands apart from the list.
  auto wrong_exchange = read_position_action_tool_call(R"({"symbol":{"exchange":"SZ","code":"600000"},"action":"open"})");
  ASSERT_FALSE(wrong_exchange.has_value());
  EXPECT_NE(wrong_exchange.error().message.find("invalid symbol: 600000"), std::string::npos);
}

TEST(ChatStreamTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // The brackets sit under a key the reader would skip and are not closed. Skipping must therefore
  // be bounded in depth too, or 100000 levels of recursion could overrun the stack.
  std::string deep = chunk_with(R"(,"x":)" + std::string(100000, '['), "");
  EXPECT_FALSE(read_chat_chunk(deep).has_value());
}

TEST(GatewayReplyTest, ErrorRecordPassesThroughElseStatusWithReasonPhrase) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // A body that reads as an error record supplies both code and message whatever the status; a
  // trailing line break does no harm, but a trailing exclamation mark makes it unreadable.
  // Otherwise the message is built from the status and its phrase, with a fixed text for a number
  // such as 599 that has none.
  const Case cases[] = {
      {400, "{\"code\":\"x\",\"message\":\"y\"}\n", "x", "y"},
      {502, "{\"code\":\"x\",\"message\":\"y\"}!", "gateway_error", "网关返回 HTTP 502 Bad Gateway"},
      {404, "<html>not here</html>", "gateway_error", "网关返回 HTTP 404 Not Found"},
      {599, "", "gateway_error", "网关返回 HTTP 599 <unknown status code>"},
      {203, "", "gateway_error", "网关返回 HTTP 203 Non Authoritative Information"},
      {302, "", "gateway_error", "网关返回 HTTP 302 Found"},
      {500, R"(["x","y"])", "x", "y"},
  };
  for (const auto& c : cases) {
    const IpcError e = to_ipc_error(gateway_error_from_reply(c.status, c.body));
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
  }
}

}  // namespace
}  // namespace strovant::agent
