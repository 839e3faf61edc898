#include "agent/assistant/gateway.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/invariant.hpp"

namespace strovant::agent {

namespace {

constexpr std::string_view kInvalidGatewayCode = "invalid_gateway";
constexpr std::string_view kInvalidGatewayMessage = "网关地址无效";
constexpr std::string_view kNotLoopbackMessage = "测试网关需使用本地回环 HTTP 地址";

// This application's fixed id; the device identifier is the machine id hashed with it, so the value is
// of no use to anyone else and the machine id itself never leaves the machine.
constexpr std::array<uint8_t, 16> kApplicationId = {0x5c, 0x1e, 0x8a, 0x37, 0xd2, 0x4b, 0x4f, 0x06,
                                                    0x9b, 0x71, 0xe3, 0x2a, 0x60, 0xc8, 0x15, 0xf4};

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a machine id file: 32 hex digits, optionally followed by a line end. None for anything
// else, and for the all-zero id, which names no machine.
std::optional<std::array<uint8_t, 16>> parse_machine_id(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  bool all_zero = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    all_zero = all_zero && bytes[i] == 0;
  }
  if (all_zero) return std::nullopt;
  return bytes;
}

// A loopback test gateway: plain http to 127.0.0.1 or [::1], any port, nothing else in the URL.
bool is_plain_loopback_gateway(const net::Url& url) {
  const std::string host = url.host();
  return url.scheme() == "http" && (host == "127.0.0.1" || host == "[::1]") && !url.user() && !url.password() &&
         url.path() == "/" && !url.query() && !url.fragment();
}

}  // namespace

std::optional<std::string_view> build_test_gateway_url() {
#ifdef STROVANT_TEST_GATEWAY_URL
  return std::string_view(STROVANT_TEST_GATEWAY_URL);
#else
  return std::nullopt;
#endif
}

AgentResult<GatewayClient> build_gateway_client(std::optional<std::string_view> test_gateway_url,
                                                std::string device_id) {
  auto base_url = net::Url::parse(test_gateway_url.value_or(kDefaultGatewayUrl));
  if (!base_url) return rejected(kInvalidGatewayCode, kInvalidGatewayMessage);
  if (test_gateway_url && !is_plain_loopback_gateway(*base_url)) {
    return rejected(kInvalidGatewayCode, kNotLoopbackMessage);
  }
  net::HttpClientOptions options;
  options.connect_timeout = kGatewayConnectTimeout;
  // Every gateway request sets its own total time-out; this only bounds a request that forgot to.
  options.total_timeout = kGatewayFallbackTotalTimeout;
  auto http = net::HttpClient::create(std::move(options));
  if (!http) return std::unexpected(AgentError(std::move(http.error())));
  return GatewayClient{std::move(*base_url), std::move(device_id), std::move(*http)};
}

std::string gateway_url(const GatewayClient& client, std::string_view path) {
  auto url = client.base_url.with_path(path);
  STROVANT_INVARIANT(url.has_value(), "valid gateway path");
  return url->to_string();
}

AgentResult<std::string> require_device_id(const GatewayClient& client) {
  if (client.device_id.empty()) return rejected("device_id_unavailable", "无法读取设备标识");
  return client.device_id;
}

std::string request_id_text(const std::array<uint8_t, 16>& bytes) {
  std::string text;
  text.reserve(32);
  for (uint8_t b : bytes) {
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 0x0F]);
  }
  return text;
}

AgentResult<std::string> new_request_id() {
  std::array<uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return rejected("request_id", "无法生成请求标识");
    }
    filled += static_cast<std::size_t>(got);
  }
  return request_id_text(bytes);
}

std::string device_id_from_machine_id(const std::filesystem::path& machine_id_path) {
  std::ifstream file(machine_id_path, std::ios::binary);
  if (!file) return {};
  // A machine id file is 33 bytes; read a little more so a longer file is refused, not cut.
  std::string text(64, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  auto machine_id = parse_machine_id(text);
  if (!machine_id || sodium_init() < 0) return {};

  std::array<uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, machine_id->data(), machine_id->size());
  crypto_auth_hmacsha256_update(&state, kApplicationId.data(), kApplicationId.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(machine_id->data(), machine_id->size());

  std::array<uint8_t, 16> id{};
  std::copy_n(mac.begin(), id.size(), id.begin());
  // Marked as a random (version 4) UUID, as the system's own application-specific machine ids are.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return request_id_text(id);
}

}  // namespace strovant::agent
