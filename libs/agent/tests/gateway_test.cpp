#include "agent/assistant/gateway.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "net/testing/loopback_server.hpp"
#include "runtime_fixture.hpp"

namespace strovant::agent {
namespace {

constexpr std::string_view kNotLoopback = "测试网关需使用本地回环 HTTP 地址";

TEST(GatewayClient, DefaultGatewayJoinsPathsOntoItsHost) {
  auto client = build_gateway_client(std::nullopt, "device");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url.scheme(), "https");
  EXPECT_EQ(gateway_url(*client, kChatPath), std::string(kDefaultGatewayUrl) + "/v1/ai/chat");
  EXPECT_EQ(client->device_id, "device");
}

TEST(GatewayClient, TestGatewayMustBePlainLoopbackHttp) {
  struct Case {
    std::string_view url;
    std::string_view origin;  // what paths are joined onto; empty: refused
    std::string_view message = kNotLoopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},  // no path: parsed as "/"
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"HTTP://127.0.0.1:8787/", "http://127.0.0.1:8787"},  // the scheme is lower-cased
      {"http://127.1:8787/", "http://127.0.0.1:8787"},      // normalised to 127.0.0.1
      {"http://127.0.0.1/", "http://127.0.0.1"},            // any port, the default too
      {"http://localhost:8787/", ""},
      {"https://127.0.0.1:8787/", ""},
      {"http://user@127.0.0.1:8787/", ""},
      {"http://user:secret@127.0.0.1:8787/", ""},
      {"http://:secret@127.0.0.1:8787/", ""},
      {"http://127.0.0.1:8787/api", ""},
      {"http://127.0.0.1:8787/?x=1", ""},
      {"http://127.0.0.1:8787/#top", ""},
      {"http://127.0.0.2:8787/", ""},
      {"not a url", "", "网关地址无效"},
      {"", "", "网关地址无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = build_gateway_client(c.url, "device");
    if (c.origin.empty()) {
      ASSERT_FALSE(client);
      EXPECT_EQ(to_ipc_error(client.error()), (IpcError{"invalid_gateway", std::string(c.message)}));
    } else {
      ASSERT_TRUE(client) << agent_error_display(client.error());
      EXPECT_EQ(gateway_url(*client, kChatPath), std::string(c.origin) + "/v1/ai/chat");
      EXPECT_EQ(gateway_url(*client, kParseHoldingsPath), std::string(c.origin) + "/v1/ai/parse-holdings");
    }
  }
}

TEST(GatewayClientDeathTest, AnInvalidPathIsAProgrammingError) {
  auto client = build_gateway_client(std::nullopt, "device");
  ASSERT_TRUE(client);
  EXPECT_DEATH(gateway_url(*client, "v1/no-slash"), "valid gateway path");
}

// The loopback client goes straight to the test gateway, whatever proxy the environment names, and hands a
// redirect back as it is.
TEST(GatewayClient, LoopbackRequestsBypassProxiesAndRedirectsAreNotFollowed) {
  net::testing::LoopbackServer gateway([](const net::testing::RecordedRequest& request) {
    net::testing::Reply reply;
    if (request.target == "/v1/ai/chat") {
      reply.status = 302;
      reply.body = "moved";
    }
    return reply;
  });
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  auto client = build_gateway_client(gateway.base_url(), "device");
  ASSERT_TRUE(client);
  net::HttpRequest request{.method = net::HttpRequest::Method::Post, .url = gateway_url(*client, kChatPath)};
  request.headers = {{"Location", "/elsewhere"}};
  request.total_timeout = std::chrono::milliseconds{10000};
  auto reply = client->http_client.send(request);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("all_proxy");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 302);
  ASSERT_EQ(gateway.request_count(), 1u);
  EXPECT_EQ(gateway.requests()[0].target, "/v1/ai/chat");
}

TEST(GatewayClient, EmptyDeviceIdFailsRequestsOnly) {
  auto client = build_gateway_client(std::nullopt, "");
  ASSERT_TRUE(client) << "an empty device id does not stop start-up";
  auto id = require_device_id(*client);
  ASSERT_FALSE(id);
  EXPECT_EQ(to_ipc_error(id.error()), (IpcError{"device_id_unavailable", "无法读取设备标识"}));
  auto present = require_device_id(*build_gateway_client(std::nullopt, "abc"));
  EXPECT_EQ(present.value(), "abc");
}

TEST(RequestId, ThirtyTwoLowercaseHexDigitsFirstByteFirst) {
  std::array<uint8_t, 16> bytes{};
  bytes[0] = 0x00;
  bytes[1] = 0x0a;
  bytes[15] = 0xff;
  EXPECT_EQ(request_id_text(bytes), "000a00000000000000000000000000ff");

  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_request_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DeviceId, AppSpecificHashOfTheMachineIdNeverTheIdItself) {
  testing::TempDir dir;
  const auto write = [&](std::string_view name, std::string_view content) {
    std::ofstream(dir.path() / name, std::ios::binary) << content;
    return dir.path() / name;
  };
  struct Case {
    std::string_view content;
    std::string_view device_id;  // empty: none
  };
  const Case cases[] = {
      // HMAC-SHA256 keyed with the machine id's 16 bytes over the application id, first 16 bytes, marked as
      // a version 4 UUID (values from an independent implementation).
      {"4f1c3a7e9b2d4c8e8a6f0b1d2e3c4a5b\n", "f24fb35c75584afd85ec21cedf3878ce"},
      {"4f1c3a7e9b2d4c8e8a6f0b1d2e3c4a5b", "f24fb35c75584afd85ec21cedf3878ce"},
      {"00000000000000000000000000000001\n", "466d39b8d7b14378bfda03685d14a5b6"},
      {"00000000000000000000000000000000\n", ""},  // names no machine
      {"4f1c3a7e9b2d4c8e8a6f0b1d2e3c4a5\n", ""},    // 31 digits
      {"4f1c3a7e9b2d4c8e8a6f0b1d2e3c4a5bb\n", ""},  // 33 digits
      {"4f1c3a7e-9b2d-4c8e-8a6f-0b1d2e3c4a5b\n", ""},
      {"zz1c3a7e9b2d4c8e8a6f0b1d2e3c4a5b\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string id = device_id_from_machine_id(write("machine-id", c.content));
    EXPECT_EQ(id, c.device_id);
    if (!id.empty()) {
      EXPECT_EQ(std::string_view(c.content).find(id), std::string_view::npos);
    }
  }
  EXPECT_EQ(device_id_from_machine_id(dir.path() / "missing"), "");
  EXPECT_EQ(device_id_from_machine_id(dir.path()), "") << "a directory is not readable as the id";
}

}  // namespace
}  // namespace strovant::agent
