// The AI gateway client: where the gateway is, the installation's device identifier every request body
// carries, and the one HTTP client all gateway requests share. Also the request id every gateway call
// draws, and the device identifier derived from the machine.
//
// The base URL is the operator's HTTPS gateway, a build setting (STROVANT_GATEWAY_URL), or a test gateway
// fixed when the program is built. A build given no gateway has a placeholder on ".invalid", a name that
// never resolves: it sends nothing anywhere, and every assistant request fails as a network error. A test
// gateway must be plain http on a loopback address ("127.0.0.1" or "[::1]") with no user, path, query or
// fragment, so a test build can never send its requests anywhere else. Requests to it never use a proxy.
// The HTTP client connects within 5 s and follows no redirect; each request sets its own total time-out.
//
// The device identifier is a hash of the machine id made for this application alone, never the machine
// id itself; it travels only in request bodies and is never logged.
//
// Thread contract: a `GatewayClient` is immutable after it is built; any number of threads may use it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/error.hpp"
#include "agent/gateway_build_settings.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace strovant::agent {

// The gateway of a normal build: the operator's, or the placeholder when the build was given none.
inline constexpr std::string_view kDefaultGatewayUrl = STROVANT_GATEWAY_URL;
inline constexpr std::string_view kGatewayPlaceholderUrl = STROVANT_GATEWAY_PLACEHOLDER_URL;
inline constexpr std::chrono::milliseconds kGatewayConnectTimeout{5000};
// The client's own bound on a request that sets no total time-out (each gateway request sets its own).
inline constexpr std::chrono::milliseconds kGatewayFallbackTotalTimeout{130000};

// The gateway paths.
inline constexpr std::string_view kChatPath = "/v1/ai/chat";
inline constexpr std::string_view kDraftThesisPath = "/v1/ai/draft-thesis";
inline constexpr std::string_view kParseHoldingsPath = "/v1/ai/parse-holdings";

struct GatewayClient {
  net::Url base_url;
  std::string device_id;  // may be empty: requests then fail, start-up does not
  net::HttpClient http_client;
};

// The test gateway this program was built for ("STROVANT_TEST_GATEWAY_URL" at configure time), none in a
// normal build.
std::optional<std::string_view> build_test_gateway_url();

// The client for `test_gateway_url` when given, else for the default gateway. Refusals: "invalid_gateway"
// with "网关地址无效" for a text that is no absolute URL, "invalid_gateway" with "测试网关需使用本地回环
// HTTP 地址" for a test gateway that is not plain loopback http; the network failure when the HTTP client
// cannot be built. `device_id` is kept as given.
AgentResult<GatewayClient> build_gateway_client(std::optional<std::string_view> test_gateway_url,
                                                std::string device_id);

// The request URL of the fixed absolute `path` ("/v1/ai/chat") on the client's gateway: scheme, host and
// port of the base, the path replaced.
std::string gateway_url(const GatewayClient& client, std::string_view path);

// The device identifier, or "device_id_unavailable" / "无法读取设备标识" when it is empty.
AgentResult<std::string> require_device_id(const GatewayClient& client);

// 16 bytes of the system's random source as 32 lowercase hexadecimal digits, the first byte first;
// "request_id" / "无法生成请求标识" when the random source fails.
AgentResult<std::string> new_request_id();
// The formatting alone.
std::string request_id_text(const std::array<uint8_t, 16>& bytes);

// This application's identifier of the machine: HMAC-SHA256 keyed with the machine id (the 32 hex digits
// of `machine_id_path`, "/etc/machine-id" by default) over the fixed application id, its first 16 bytes
// as 32 lowercase hex digits. Empty when the file cannot be read or holds no valid machine id.
std::string device_id_from_machine_id(const std::filesystem::path& machine_id_path = "/etc/machine-id");

}  // namespace strovant::agent
