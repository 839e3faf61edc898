/*
 * Drives the fake gateway through the real HTTP client over loopback. Each test scripts replies
 * per path first, then posts to the gateway and checks both what the client received and what the
 * gateway noticed. Plain replies and streamed chat replies are covered, including a stream that
 * stalls until the client cancels it.
 */
#include "testing/fake_gateway.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace strovant::testing {
namespace {

net::HttpClient client() {
  return net::HttpClient::create(net::HttpClientOptions{}).value();
}

net::HttpRequest post(const FakeGateway& gateway, std::string_view path, std::string body) {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = gateway.base_url() + std::string(path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

TEST(FakeGatewayTest, QueuedRepliesComeBeforeTheStandingOneAndEveryRequestIsRecorded) {
  FakeGateway gateway;
  gateway.set_reply(kGatewayDraftThesisPath, whole_reply(200, R"({"draft":1})"));
  // Queued after the standing reply is set, yet served first and only once: the first post gets
  // draft 0, the second falls back to draft 1.
  gateway.push_reply(kGatewayDraftThesisPath, whole_reply(200, R"({"draft":0})"));
  auto c = client();
  EXPECT_EQ(c.send(post(gateway, kGatewayDraftThesisPath, "{\"a\":\"甲\"}")).value().body, R"({"draft":0})");
  EXPECT_EQ(c.send(post(gateway, kGatewayDraftThesisPath, "{}")).value().body, R"({"draft":1})");
  // Nothing is scripted for this path, so the gateway answers 404, which the client reports as an
  // error carrying the status. The request is still recorded, hence three below.
  auto missing = c.send(post(gateway, kGatewayParseHoldingsPath, "{}"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status, 404);
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "{\"a\":\"甲\"}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[2].target, "/v1/ai/parse-holdings");
}

TEST(FakeGatewayTest, StreamedWritesArriveWholeInOrderAndAStallEndsWhenTheClientGoes) {
  FakeGateway gateway;
  GatewayScript script = stream_script({"data: a\n", "\n", sse_done()});
  script.writes[1].delay = std::chrono::milliseconds(20);
  gateway.push_chat(std::move(script));
  auto c = client();
  std::string body;
  net::StreamHandlers handlers{.on_chunk = [&](std::string_view chunk) {
    body += chunk;
    return true;
  }};
  ASSERT_TRUE(c.send_streaming(post(gateway, kGatewayChatPath, "{}"), handlers).has_value());
  EXPECT_EQ(body, "data: a\n\ndata: [DONE]\n\n");

  GatewayScript stall = stream_script({"data: x\n\n"});
  stall.stall = true;
  gateway.push_chat(std::move(stall));
  std::stop_source stop;
  // The streaming call blocks this thread, so the stop has to come from another one. Waiting for
  // the stall first makes the cancellation land in a reply already under way.
  std::thread stopper([&] {
    gateway.wait_for_stalled(1, std::chrono::seconds(10));
    stop.request_stop();
  });
  auto outcome = c.send_streaming(post(gateway, kGatewayChatPath, "{}"), handlers, stop.get_token());
  stopper.join();
  ASSERT_TRUE(outcome.has_value());
  // Cancelling is a normal outcome with its own end value, not an error.
  EXPECT_EQ(outcome->end, net::StreamEnd::Cancelled);
  EXPECT_TRUE(gateway.wait_for_abandoned(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace strovant::testing
