/*
 * Runs whole account review turns against a local fake gateway and compares the request sent, the
 * events broadcast and the messages stored. A test scripts the gateway's reply, starts a turn
 * through the fixture's current runtime and collects its events up to the finish. The script has
 * to be in place before the turn starts, because the turn calls the gateway on its own. Messages
 * stored by one turn go out again with the next one on the same runtime, so tests that need an
 * empty thread make a new runtime.
 */
#include "agent/assistant/chat_exchange.hpp"

#include <gtest/gtest.h>

#include "assistant_fixture.hpp"
#include "base/json_write.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::testing;
using testing::ChatFixture;

// The user message expected for an account with no positions and no fills. It is compared byte for
// byte, so a change of wording, spacing or line breaks in the document the turn builds has to be
// repeated here. Its date is the fixture's trade date.
constexpr std::string_view kEmptyAccountDoc =
    "[账户复盘] 2024-05-06\n\n# 账户当日快照\n## 账户概览\n"
    "持仓0只 · 持仓总市值0.00元 · 当日盈亏0.00元 · 持仓浮盈0.00元 · 已实现盈亏0.00元\n"
    "## 持仓与防守\n无持仓\n## 当日成交\n";

// Quotes and escapes with the project's own JSON writer, so the line breaks of the document appear
// in the expected body just as the writer puts them. The escaping itself is therefore taken as
// given by these tests.
std::string json_string(std::string_view s) {
  std::string out;
  base::append_json_string(out, s);
  return out;
}

class ChatExchangeTest : public ChatFixture {
 protected:
  // Starts an account review and waits for its end.
  TurnEvents account_turn(std::string* request_id = nullptr) {
    // Subscribing comes before the start; the turn runs on its own and could publish its first
    // events before a later subscriber is there. A new receiver for each call also lets a test
    // replace the runtime between turns.
    auto receiver = runtime->events.subscribe();
    auto id = start_account_review(runtime);
    EXPECT_TRUE(id.has_value());
    // EXPECT does not end the function, so a refused start returns an empty result, and the
    // caller's assertion on finished then stops the test.
    if (!id) return {};
    if (request_id) *request_id = *id;
    return wait_turn(receiver, *id);
  }
  // Keeps just the phase changes, in arrival order. A test can tell from the list how far a turn
  // got: context alone means it ended before the gateway was asked to think.
  static std::vector<ChatPhase> phases(const TurnEvents& t) {
    std::vector<ChatPhase> out;
    for (const auto& e : t.events) {
      if (const auto* th = std::get_if<ThinkingEvent>(&e)) out.push_back(th->phase);
    }
    return out;
  }
};

TEST_F(ChatExchangeTest, RequestBytesAreCompactInMemberOrderWithRawUtf8) {
  gateway.set_chat(text_answer({"好"}));
  std::string id;
  // The request id is made anew for each turn and is part of the body, so it has to be fetched
  // before the expected text can be put together.
  const TurnEvents t = account_turn(&id);
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::completed);
  ASSERT_EQ(gateway.request_count(), 1u);
  const auto request = gateway.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/ai/chat");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  // The whole body is compared as text, not parsed, which fixes the member order device_id,
  // request_id, scope, messages and the lack of spaces between them.
  const std::string expected = std::string(R"({"device_id":"device-0001","request_id":")") + id +
                               R"(","scope":{"kind":"account","trade_date":"2024-05-06"},"messages":[{"role":"user","content":)" +
                               json_string(kEmptyAccountDoc) + "}]}";
  EXPECT_EQ(request.body, expected);
  // No vendor request for an account turn.
  EXPECT_EQ(vendor.request_count(), 0u);

  // The headers go out in this order; the stock scope names its symbol object between kind and date.
  const auto http = chat_http_request(runtime->gateway, "{}");
  ASSERT_EQ(http.headers.size(), 2u);
  EXPECT_EQ(http.headers[0].first, "Content-Type");
  EXPECT_EQ(http.headers[1].first, "Accept");
  // This runtime has no timeout override, so the value seen here is the default: 130 seconds for
  // the whole exchange, stream included.
  EXPECT_EQ(http.total_timeout, std::chrono::milliseconds(130000));
  const ChatScope stock = ChatScope::stock(protocol::parse_symbol("600000.SH").value(), kTradeDate);
  EXPECT_EQ(base::to_json(stock), R"({"kind":"stock","symbol":{"exchange":"SH","code":"600000"},"trade_date":"2024-05-06"})");
}

TEST_F(ChatExchangeTest, PriorMessagesWithoutWireContentAreLeftOutAndTheNewOneIsLast) {
  gateway.set_chat(text_answer({"第一"}));
  ASSERT_TRUE(account_turn().finished);
  gateway.set_chat(text_answer({"第二"}));
  ASSERT_TRUE(account_turn().finished);
  // The first turn leaves a user and an assistant message, so the second request carries three
  // messages: those two and its own new one.
  ASSERT_EQ(gateway.request_count(), 2u);
  const std::string second = gateway.requests()[1].body;
  // The expected text covers the end of the body from the messages member on, because this turn's
  // request id was not captured. The answer stands in it as plain UTF-8, so an escaped form would
  // not match.
  const std::string expected_messages = std::string(R"("messages":[{"role":"user","content":)") +
                                        json_string(kEmptyAccountDoc) +
                                        R"(},{"role":"assistant","content":"第一"},{"role":"user","content":)" +
                                        json_string(kEmptyAccountDoc) + "}]}";
  EXPECT_TRUE(second.ends_with(expected_messages)) << second;

  // A stored message whose wire content is empty is not sent.
  {
    // The guard lives to the end of this block. The turn started after it needs the same state, so
    // the lock must be free by then.
    auto guard = lock_state(*runtime);
    // The wire content is left at its empty default while the display text is x, so a sender that
    // fell back to the display text would be caught by the search below.
    store::NewChatMessage empty{.role = store::ChatMessageRole::assistant, .display_content = "x",
                                .created_at = base::DateTime::from_hms(kTradeDate, 15, 31, 0).value()};
    ASSERT_TRUE(store::append_chat_messages(guard->app_db, std::nullopt, kTradeDate, std::span(&empty, 1)));
  }
  ASSERT_TRUE(account_turn().finished);
  EXPECT_EQ(gateway.requests()[2].body.find(R"("content":"x")"), std::string::npos);
}

TEST_F(ChatExchangeTest, BodyOfExactlyTheLimitIsSentAndOneByteMoreIsRefused) {
  // A prior assistant message sized so that the body is exactly the limit.
  const std::string id32(32, 'a');
  // Measures a body with the production builder. The filler is plain x, which needs no escaping,
  // so each character adds one byte and body_size(n) equals body_size(0) + n. The made-up id must
  // be as long as a real one; the size check on the sent request would fail if it were not.
  auto body_size = [&](std::size_t filler) {
    const std::string content(filler, 'x');
    const GatewayMessage messages[] = {{"assistant", content}, {"user", kEmptyAccountDoc}};
    return chat_request_body(testing::kDeviceId, id32, ChatScope::account(kTradeDate), messages).size();
  };
  // Because growth is one byte per character, the room left by an empty filler is the filler
  // length that lands on the limit.
  const std::size_t filler = kChatBodyLimit - body_size(0);
  ASSERT_EQ(body_size(filler), kChatBodyLimit);
  // Puts an earlier assistant message in the account thread. Its display text is the short p, so
  // the size can come from the wire content alone.
  auto store_prior = [&](std::size_t n) {
    auto guard = lock_state(*runtime);
    store::NewChatMessage prior{.role = store::ChatMessageRole::assistant, .display_content = "p",
                                .wire_content = std::string(n, 'x'),
                                .created_at = base::DateTime::from_hms(kTradeDate, 15, 0, 0).value()};
    ASSERT_TRUE(store::append_chat_messages(guard->app_db, std::nullopt, kTradeDate, std::span(&prior, 1)));
  };
  store_prior(filler);
  gateway.set_chat(text_answer({"ok"}));
  ASSERT_TRUE(account_turn().finished);
  ASSERT_EQ(gateway.request_count(), 1u);
  EXPECT_EQ(gateway.requests()[0].body.size(), kChatBodyLimit);

  // One more byte: a fresh thread on another runtime so the first turn's messages do not count.
  runtime = make_runtime(gateway.base_url());
  store_prior(filler + 1);
  const TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->finish, ChatFinish::failed);
  // The turn itself refuses the oversized body. The request count below stays at 1, the one from
  // the first half, and the phases stop at context.
  EXPECT_EQ(t.finished->error, (IpcError{"context_too_large", "当日完整对话已超过网关请求上限"}));
  EXPECT_EQ(phases(t), std::vector<ChatPhase>{ChatPhase::context});
  EXPECT_EQ(gateway.request_count(), 1u);
  const auto stored = messages();
  // The prior message, the user message of this turn and the failed assistant message: a refused
  // turn still leaves its pair in the thread.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].display_content, "Pellion账户复盘");  // the slot stayed empty: the title, no wire text
  EXPECT_EQ(stored[1].wire_content, "");
  EXPECT_EQ(stored[2].finish, protocol::ChatFinish::failed);
}

TEST_F(ChatExchangeTest, EveryAbnormalEndHasItsCodeAndMessage) {
  // Text sent ahead of a fault. Cases that use it expect it back as the stored answer, since a
  // failed turn keeps what had arrived.
  const std::string text = sse_data(content_chunk_json("半句"));
  const std::string args = R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":100})";
  // One scripted reply with the outcome it must lead to. An error is expected for the failed
  // finish and left out for the others.
  struct Case {
    std::string name;
    GatewayScript script;
    ChatFinish finish;
    std::optional<IpcError> error;
    std::string answer;  // the stored assistant text
  };
  // A few rows turn on small differences. [DONE] under the event name error aborts the turn, while
  // the same word as plain data completes it, even with spaces around it. The last finish reason
  // given wins: tool_calls followed by stop ends as completed, but a later null reason leaves
  // tool_calls standing. The reasons length and content_filter count as completed. The last row
  // cuts the byte order mark, a CRLF pair and the JSON between pieces, so the reader must carry
  // state from one piece to the next.
  std::vector<Case> cases = {
      {"json error reply", whole_reply(400, R"({"code":"quota","message":"额度已用完"})"), ChatFinish::failed,
       IpcError{"quota", "额度已用完"}, ""},
      {"html error reply", whole_reply(500, "<html>oops</html>", "text/html"), ChatFinish::failed,
       IpcError{"gateway_error", "网关返回 HTTP 500 Internal Server Error"}, ""},
      {"error event", stream_script({text, sse_event("error", R"({"code":"busy","message":"稍后再试"})")}),
       ChatFinish::failed, IpcError{"busy", "稍后再试"}, "半句"},
      {"error event with done", stream_script({sse_event("error", "[DONE]")}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "网关终止了 AI 流"}, ""},
      {"bad chunk", stream_script({text, sse_data(R"({"id":1})")}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "AI 响应片段无效"}, "半句"},
      {"no done", stream_script({text}), ChatFinish::failed, IpcError{"invalid_ai_stream", "AI 响应缺少完成事件"},
       "半句"},
      {"invalid utf-8", stream_script({text, "data: \xff\xfe\n\n"}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "AI 响应流中断"}, "半句"},
      {"second tool", stream_script({sse_data(tool_call_chunk_json(1, "propose_position_action", "{}"))}),
       ChatFinish::failed, IpcError{"invalid_ai_stream", "收到多个仓位工具"}, ""},
      {"unknown tool", stream_script({sse_data(tool_call_chunk_json(0, "other_tool", "{}"))}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "收到未知仓位工具"}, ""},
      {"tool without arguments",
       stream_script({sse_data(content_chunk_json(std::nullopt, "tool_calls")), sse_done()}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "仓位确认草稿无效"}, ""},
      {"unreadable arguments", tool_call_answer({R"({"symbol":"600000.SH")", "}"}), ChatFinish::failed,
       IpcError{"invalid_ai_stream", "仓位确认草稿无效"}, ""},
      {"refused draft", tool_call_answer({R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open","shares":0})"}),
       ChatFinish::failed, IpcError{"invalid_ai_stream", "仓位确认草稿无效"}, ""},
      {"length", stream_script({text, sse_data(content_chunk_json(std::nullopt, "length")), sse_done()}),
       ChatFinish::completed, std::nullopt, "半句"},
      {"content filter",
       stream_script({text, sse_data(content_chunk_json(std::nullopt, "content_filter")), sse_done()}),
       ChatFinish::completed, std::nullopt, "半句"},
      {"done with spaces", stream_script({text, "data:  [DONE] \n\n"}), ChatFinish::completed, std::nullopt, "半句"},
      {"tool then stop", stream_script({sse_data(tool_call_chunk_json(0, "propose_position_action", args)),
                                        sse_data(content_chunk_json(std::nullopt, "tool_calls")),
                                        sse_data(content_chunk_json("文字", "stop")), sse_done()}),
       ChatFinish::completed, std::nullopt, "文字"},
      {"tool then null", stream_script({sse_data(tool_call_chunk_json(0, "", args, "tool_calls")),
                                        sse_data(content_chunk_json(std::nullopt)), sse_done()}),
       ChatFinish::tool_called, std::nullopt, "已生成待用户确认的仓位草稿。"},
      {"bom crlf comments split utf-8",
       stream_script({"\xEF\xBB", "\xBF: hello\r\n", "data: " + content_chunk_json("半句").substr(0, 40),
                      content_chunk_json("半句").substr(40, 3), content_chunk_json("半句").substr(43) + "\r\n\r",
                      "\ndata: [DONE]\r\n\r\n"}),
       ChatFinish::completed, std::nullopt, "半句"},
  };
  for (auto& c : cases) {
    // A new runtime for each case keeps the thread empty, so exactly two messages are expected and
    // the answer is found at index 1.
    runtime = make_runtime(gateway.base_url());
    // The script is moved out of its case, which is why the list is not const and each case can
    // run once.
    gateway.push_chat(std::move(c.script));
    const TurnEvents t = account_turn();
    ASSERT_TRUE(t.finished) << c.name;
    EXPECT_EQ(t.finished->finish, c.finish) << c.name;
    EXPECT_EQ(t.finished->error, c.error) << c.name;
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 2u) << c.name;
    EXPECT_EQ(stored[1].display_content, c.answer) << c.name;
    // The agent and protocol enums are matched by number, so their members must keep the same
    // order for this cast to hold.
    EXPECT_EQ(stored[1].finish, static_cast<protocol::ChatFinish>(c.finish)) << c.name;
  }
}

TEST_F(ChatExchangeTest, RedirectIsNotFollowed) {
  // This gateway would answer normally. A client that followed the redirect would end without an
  // error and raise its request count to 1.
  FakeGateway second;
  second.set_chat(text_answer({"不该到这里"}));
  gateway.push_chat(redirect_reply(second.base_url() + "/v1/ai/chat"));
  const TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->error, (IpcError{"gateway_error", "网关返回 HTTP 302 Found"}));
  EXPECT_EQ(second.request_count(), 0u);
}

TEST_F(ChatExchangeTest, ClosedPortAndEmptyDeviceIdFailBeforeAnyStream) {
  // The port number outlives its server: the inner block destroys the gateway, so nothing listens
  // there when the turn connects.
  int closed_port = 0;
  {
    FakeGateway gone;
    closed_port = gone.port();
  }
  runtime = make_runtime("http://127.0.0.1:" + std::to_string(closed_port));
  TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->error, (IpcError{"network_error", "network request failed"}));

  // The runtime has a working gateway this time but an empty device id. The turn gets as far as
  // the context phase and fails before it sends a request.
  runtime = make_runtime(gateway.base_url(), "");
  t = account_turn();
  ASSERT_TRUE(t.finished);
  EXPECT_EQ(t.finished->error, (IpcError{"device_id_unavailable", "无法读取设备标识"}));
  EXPECT_EQ(phases(t), std::vector<ChatPhase>{ChatPhase::context});
  EXPECT_EQ(gateway.request_count(), 0u);
}

// A build given no gateway talks to a placeholder that never resolves: a turn ends with the network
// error, and nothing reaches any server.
TEST_F(ChatExchangeTest, WithoutAnOperatorsGatewayATurnEndsWithTheNetworkError) {
  const auto placeholder = net::Url::parse(kGatewayPlaceholderUrl);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->scheme(), "https");
  EXPECT_TRUE(placeholder->host().ends_with(".invalid")) << placeholder->host();
  // The placeholder's own form is checked in all builds. Only the turn is skipped when a real
  // default is set, since it would otherwise go out to that server.
  if (kDefaultGatewayUrl != kGatewayPlaceholderUrl) GTEST_SKIP() << "this build has an operator's gateway";

  runtime = make_runtime(std::nullopt);
  const TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  // A name that does not resolve gives the same code and message as a refused connection.
  EXPECT_EQ(t.finished->error, (IpcError{"network_error", "network request failed"}));
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(ChatExchangeTest, ShortTotalTimeOutBreaksTheStream) {
  // Cuts the limit for the whole exchange from 130 seconds to 300 ms; it has to be set before the
  // turn makes its request.
  set_gateway_timeouts(GatewayTimeouts{.chat_total = std::chrono::milliseconds(300)});
  GatewayScript script = stream_script({sse_data(content_chunk_json("先到"))});
  // The gateway sends one chunk and then holds the connection open, so the timeout is what ends
  // the turn.
  script.stall = true;
  gateway.push_chat(std::move(script));
  const auto started = std::chrono::steady_clock::now();
  const TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  // Once the stream has begun, a timeout is reported as an interrupted stream and not as a network
  // error.
  EXPECT_EQ(t.finished->error, (IpcError{"invalid_ai_stream", "AI 响应流中断"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(messages()[1].display_content, "先到");
}

TEST_F(ChatExchangeTest, PhasesAndDeltasArriveInStreamOrder) {
  const std::string args = R"({"symbol":{"exchange":"SH","code":"600000"},"action":"open"})";
  // The fourth chunk holds two choices, at index 5 and index 0. Both are read in the order
  // written, and within a choice the content comes before the refusal.
  gateway.push_chat(stream_script({
      sse_data(content_chunk_json("")),  // empty content: no event, no phase
      sse_data(content_chunk_json("一")),
      sse_data(tool_call_chunk_json(0, "propose_position_action", args)),
      sse_data(R"({"id":"c","object":"o","created":1,"model":"m","choices":[{"index":5,"delta":{"content":"二","refusal":"三"}},{"index":0,"delta":{"content":"四"}}]})"),
      sse_data(content_chunk_json(std::nullopt, "stop")),
      sse_done(),
  }));
  const TurnEvents t = account_turn();
  ASSERT_TRUE(t.finished);
  std::vector<std::string> seen;
  for (const auto& e : t.events) {
    if (const auto* th = std::get_if<ThinkingEvent>(&e)) seen.push_back(std::string(base::wire_text(th->phase)));
    if (const auto* d = std::get_if<TextDeltaEvent>(&e)) seen.push_back(d->delta);
    if (std::holds_alternative<FinishedEvent>(e)) seen.push_back("finished");
  }
  // A phase is announced when it changes, not once per delta: answering comes before 一, and again
  // after the tool phase, where it covers 二, 三 and 四 together.
  EXPECT_EQ(seen, (std::vector<std::string>{"context", "thinking", "answering", "一", "tool", "answering", "二", "三",
                                            "四", "finished"}));
  EXPECT_TRUE(t.state_changed_after);
  // The stored text is the deltas joined in order, refusal text included.
  EXPECT_EQ(messages()[1].wire_content, "一二三四");
}

}  // namespace
}  // namespace strovant::agent
