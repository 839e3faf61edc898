/*
 * Builds what the updater needs before it starts: its settings and the HTTP client it fetches
 * with. The settings take the endpoint and public key fixed at build time, then the package kind
 * and path of the running program. Builds with the test feed switched on can replace the key and
 * kind at build time, and point the client at a loopback server through an environment variable.
 */
#include "updater/settings.hpp"

#include <cstdlib>

#include "base/number_text.hpp"
#include "updater_build_settings.hpp"

namespace strovant::updater {

UpdaterSettings release_settings() {
  UpdaterSettings settings;
  settings.endpoint = STROVANT_UPDATE_ENDPOINT;
  settings.public_key = STROVANT_UPDATE_PUBKEY;
  settings.package_kind = running_package_kind();
  // When the path cannot be read, the executable keeps its default and the error text is dropped.
  if (auto exe = running_executable()) settings.executable = std::move(*exe);
#if STROVANT_UPDATER_TEST_FEED
  if (std::string_view(STROVANT_UPDATER_TEST_PUBKEY).size() > 0) settings.public_key = STROVANT_UPDATER_TEST_PUBKEY;
  if (std::string_view(STROVANT_UPDATER_TEST_PACKAGE_KIND).size() > 0) {
    settings.package_kind = package_kind_from_marker(STROVANT_UPDATER_TEST_PACKAGE_KIND);
  }
#endif
  return settings;
}

std::optional<net::BaseAddress> parse_test_feed_address(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  std::string host;
  for (std::string_view loopback : {"127.0.0.1:", "[::1]:"}) {
    if (text.starts_with(loopback)) {
      host = std::string(loopback.substr(0, loopback.size() - 1));
      text.remove_prefix(loopback.size());
      break;
    }
  }
  if (host.empty() || text.empty() || text[0] == '0' || text.size() > 5) return std::nullopt;
  const auto port = base::parse_integer<uint32_t>(text);
  // Five characters can still hold a non-digit: "8080/" passes the length test and is refused
  // here.
  if (!port || *port == 0 || *port > 65535 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return net::BaseAddress{.host = std::move(host), .port = static_cast<uint16_t>(*port)};
}

std::expected<net::HttpClient, net::HttpError> make_feed_client() {
  net::HttpClientOptions options;
  options.user_agent = "Pellion/" + std::string(kCurrentVersion);
  options.connect_timeout = std::chrono::milliseconds(5'000);
  options.total_timeout = std::chrono::milliseconds(300'000);
#if STROVANT_UPDATER_TEST_FEED
  if (const char* address = std::getenv("STROVANT_TEST_UPDATES")) {
    options.base = parse_test_feed_address(address);
    // A variable that is set but malformed is an error, so a mistyped test setup cannot quietly go
    // to the real endpoint.
    if (!options.base) {
      return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Build, .status = 0,
                                            .message = "STROVANT_TEST_UPDATES must be http://127.0.0.1:PORT or http://[::1]:PORT",
                                            .body = {}});
    }
  }
#endif
  return net::HttpClient::create(std::move(options));
}

}  // namespace strovant::updater
