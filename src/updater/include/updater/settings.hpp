// What the updater is built with: the program's version, the feed, the key that verifies packages, this
// copy's package kind and executable, and the time-outs of the feed's two requests.
//
// `release_settings` gives the values this build was made with: the feed address and public key are
// build settings of whoever operates the feed (STROVANT_UPDATE_ENDPOINT, STROVANT_UPDATE_PUBKEY), the
// kind comes from the executable's marker. Only a build configured with STROVANT_UPDATER_TEST_FEED
// carries the test key and test package kind, and only there does `make_feed_client` honour the
// environment variable STROVANT_TEST_UPDATES, which points every feed request at a loopback test
// server. Release builds have no way to change the feed, the key or the transport.
//
// Plain values; the functions are safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "updater/feed.hpp"
#include "updater/installer.hpp"

namespace strovant::updater {

inline constexpr std::string_view kCurrentVersion = "0.1.3";
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct UpdaterSettings {
  std::string current_version{kCurrentVersion};
  std::string endpoint;    // the manifest's https address
  std::string public_key;  // base64 of the minisign public-key text
  std::string platform{kPlatform};
  PackageKind package_kind = PackageKind::none;
  std::filesystem::path executable;  // the file an installation replaces
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{300'000};
  uint64_t max_package_bytes = kMaxPackageBytes;  // see updater/feed.hpp
};

UpdaterSettings release_settings();

// The loopback address of a test feed: exactly "http://127.0.0.1:PORT" or "http://[::1]:PORT" with a
// port from 1 to 65535; none for anything else.
std::optional<net::BaseAddress> parse_test_feed_address(std::string_view text);

// The feed's HTTP client (five-second connect time-out; each request sets its own total time-out).
std::expected<net::HttpClient, net::HttpError> make_feed_client();

}  // namespace strovant::updater
