/*
 * Runs ai_parse_holdings against a fake gateway to pin down the request it sends, the error record
 * that each kind of reply or transport failure turns into, and how calls take turns through
 * runtime->ai_call_lock. A test queues the gateway's replies first, calls parse_text, then reads
 * the result and the requests the gateway recorded. Tests that need another gateway address or
 * device id replace the fixture's runtime, and with it the lock.
 */
#include "agent/assistant/one_shot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/assistant/chat_turn.hpp"
#include "agent/assistant/holdings_parse.hpp"
#include "assistant_fixture.hpp"

namespace strovant::agent {
namespace {

using namespace strovant::testing;
using testing::ChatFixture;
using testing::kDeviceId;

class OneShotTest : public ChatFixture {
 protected:
  // Dereferences the fixture's runtime at call time, so a test that has replaced it parses through
  // the new one.
  AgentResult<ParseHoldingsResult> parse_text(std::string_view text) {
    return ai_parse_holdings(*runtime, text, std::nullopt);
  }
  // Success becomes {"ok", ""}, so a table can expect a success and a failure with one comparison.
  // The parsed holdings are dropped.
  static IpcError error_of(const AgentResult<ParseHoldingsResult>& result) {
    return result ? IpcError{"ok", ""} : to_ipc_error(result.error());
  }
};

// Exactly 32 lower-case hex digits: upper case and hyphens are refused, and so is a shorter piece
// cut from the end of a body.
bool is_request_id(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(OneShotTest, TheBodyOpensWithTheIdentifiersAndIsSentAsJson) {
  gateway.push_reply(kGatewayParseHoldingsPath, whole_reply(200, R"({"items":[]})"));
  auto parsed = parse_text("持仓");
  ASSERT_TRUE(parsed) << agent_error_display(parsed.error());
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kGatewayParseHoldingsPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string& body = requests[0].body;
  // Ends just after the opening quote of request_id, so the random id is the next 32 characters
  // and everything around it can be compared literally.
  const std::string head = R"({"device_id":")" + std::string(kDeviceId) + R"(","request_id":")";
  // Stops the test on a mismatch, because the substr calls below count from the length of head.
  ASSERT_TRUE(body.starts_with(head)) << body;
  EXPECT_TRUE(is_request_id(std::string_view(body).substr(head.size(), 32))) << body;
  EXPECT_EQ(body.substr(head.size() + 32), R"(","text":"持仓"})");

  // The builder writes the two identifiers itself and lets the callback add the other members
  // after them. The quote and the line feed in the value must come out escaped.
  EXPECT_EQ(one_shot_body("d", "r", [](base::JsonWriter& w) { w.field("fact_card", "a\"b\n"); }),
            R"({"device_id":"d","request_id":"r","fact_card":"a\"b\n"})");
}

TEST_F(OneShotTest, ErrorRepliesBecomeErrorRecords) {
  struct Case {
    const char* name;
    GatewayScript reply;
    IpcError error;
  };
  // With an error status the body counts as a record only if all of it parses: a line feed after
  // the object is accepted, but a further z is not, and the 502 is then reported by its status
  // line as gateway_error. With status 200 a body that does not parse gives network_error instead,
  // since the status itself has nothing to report.
  const Case cases[] = {
      {"record and line feed", whole_reply(400, "{\"code\":\"x\",\"message\":\"y\"}\n"), {"x", "y"}},
      {"record and trailing character", whole_reply(502, "{\"code\":\"x\",\"message\":\"y\"}\nz"),
       {"gateway_error", "网关返回 HTTP 502 Bad Gateway"}},
      {"other members ignored", whole_reply(503, R"({"message":"y","trace":[1],"code":"x"})"), {"x", "y"}},
      {"empty code and message pass", whole_reply(500, R"({"code":"","message":""})"), {"", ""}},
      {"two-string array", whole_reply(500, R"(["x","y"])"), {"x", "y"}},
      {"message missing", whole_reply(500, R"({"code":"x"})"), {"gateway_error", "网关返回 HTTP 500 Internal Server Error"}},
      {"html page", whole_reply(404, "<html><body>Not Found</body></html>", "text/html"),
       {"gateway_error", "网关返回 HTTP 404 Not Found"}},
      {"no standard phrase, no body", whole_reply(599, ""), {"gateway_error", "网关返回 HTTP 599 <unknown status code>"}},
      {"a success that is no JSON", whole_reply(200, "not json"), {"network_error", "network request failed"}},
      {"a success lacking a member", whole_reply(200, R"({"items":[{"shares":1}]})"),
       {"network_error", "network request failed"}},
      {"a success with trailing text", whole_reply(200, R"({"items":[]} x)"), {"network_error", "network request failed"}},
      {"a success after a byte-order mark", whole_reply(200, "\xEF\xBB\xBF{\"items\":[]}"),
       {"network_error", "network request failed"}},
      {"an error record after a byte-order mark", whole_reply(500, "\xEF\xBB\xBF{\"code\":\"x\",\"message\":\"y\"}"),
       {"gateway_error", "网关返回 HTTP 500 Internal Server Error"}},
      {"a success with leading white space", whole_reply(200, " \r\n\t{\"items\":[]}\n"), {"ok", ""}},
  };
  for (const auto& c : cases) {
    // One reply is queued for one call, so each row meets its own reply.
    gateway.push_reply(kGatewayParseHoldingsPath, c.reply);
    EXPECT_EQ(error_of(parse_text("持仓")), c.error) << c.name;
  }
  // The lock is free again after every one of them.
  EXPECT_TRUE(runtime->ai_call_lock.try_lock().has_value());
}

TEST_F(OneShotTest, TransportFailuresAreNetworkErrors) {
  // The time limit of the whole exchange.
  set_gateway_timeouts(GatewayTimeouts{.one_shot_total = std::chrono::milliseconds(300)});
  // The status, the headers and the first bytes arrive before the stall, so connecting succeeds
  // and it is the 300 ms limit on the whole exchange that ends the call while the body is being
  // read.
  gateway.push_reply(kGatewayParseHoldingsPath, GatewayScript{.status = 200, .content_type = "application/json",
                                                              .writes = {{.bytes = "{\"items\""}}, .stall = true});
  EXPECT_EQ(error_of(parse_text("持仓")), (IpcError{"network_error", "network request failed"}));
  gateway.release();
  // Puts the default limits back, so the second half fails on the connection and not on the short
  // limit.
  set_gateway_timeouts(GatewayTimeouts{});

  // Nobody listening.
  uint16_t closed_port = 0;
  {
    // The gateway is destroyed at the end of the block, which leaves a port number that was valid
    // a moment ago and has no listener now.
    FakeGateway gone;
    closed_port = gone.port();
  }
  runtime = make_runtime("http://127.0.0.1:" + std::to_string(closed_port));
  EXPECT_EQ(error_of(parse_text("持仓")), (IpcError{"network_error", "network request failed"}));
}

TEST_F(OneShotTest, AnEmptyDeviceIdFailsBeforeTheLockIsAsked) {
  runtime = make_runtime(gateway.base_url(), "");
  // Taken from the replaced runtime, since the lock belongs to the runtime that parse_text will
  // use.
  auto held = runtime->ai_call_lock.lock();
  auto call = std::async(std::launch::async, [&] { return parse_text("持仓"); });
  // A call that did ask for the lock would wait behind this holder. Releasing it after 20 seconds
  // lets that call end, so the test reports a failure and does not hang in get().
  if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) held.release();
  EXPECT_EQ(error_of(call.get()), (IpcError{"device_id_unavailable", "无法读取设备标识"}));
  EXPECT_EQ(runtime->ai_call_lock.queued(), 0u);
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(OneShotTest, AOneShotWaitsWhileAChatTurnHoldsTheLock) {
  // The stream sends one chunk and then stalls, which keeps the chat turn open and the lock in its
  // hands until gateway.release().
  GatewayScript stalled = stream_script({sse_data(content_chunk_json("答"))});
  stalled.stall = true;
  gateway.push_chat(stalled);
  gateway.push_reply(kGatewayParseHoldingsPath, whole_reply(200, R"({"items":[]})"));
  // Subscribed before the turn starts, because a receiver gets only events sent after it
  // subscribed.
  auto receiver = runtime->events.subscribe();
  auto turn = start_account_review(runtime);
  ASSERT_TRUE(turn) << agent_error_display(turn.error());
  // The stalled request proves that the turn already holds the lock; started earlier, the one-shot
  // could get it first.
  ASSERT_TRUE(gateway.wait_for_stalled(1, std::chrono::seconds(20)));

  auto call = std::async(std::launch::async, [&] { return parse_text("持仓"); });
  // Waits up to 4000 times 5 ms, 20 seconds, for the other thread to join the queue. Without this
  // the request count below could be read before the one-shot had even tried.
  for (int i = 0; i < 4000 && runtime->ai_call_lock.queued() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(runtime->ai_call_lock.queued(), 1u);
  // The one request is the chat turn's own.
  EXPECT_EQ(gateway.request_count(), 1u) << "nothing is sent while the turn streams";

  gateway.release();
  // The released stream ends the turn, which frees the lock for the queued one-shot.
  EXPECT_TRUE(wait_turn(receiver, *turn).finished);
  auto parsed = call.get();
  ASSERT_TRUE(parsed) << agent_error_display(parsed.error());
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, kGatewayParseHoldingsPath);
}

}  // namespace
}  // namespace strovant::agent
