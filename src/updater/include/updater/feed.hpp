// The update feed: one JSON manifest over https, and the package it points to.
//
// The manifest names the newest version and, per platform, the package's https address and its
// signature (see updater/signature.hpp):
//   {"version":"0.1.4","notes":"…","pub_date":"2026-01-15T08:30:00+08:00",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…","length":48213504}}}
// `notes` and `pub_date` may be absent or null; `pub_date` is an RFC 3339 date-time. `length`, the
// package's size in bytes, may be absent or null; when given, the download must be exactly that long. A version greater
// than the running one (semantic-version order) is an update; an equal or lower one, or a 204 reply,
// means there is none. A manifest that offers an update without a usable package for this platform is
// unreadable, never "no update".
//
// Every error is a short English text naming what failed, never the address's path or query.
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "updater/update_status.hpp"

namespace strovant::updater {

// A found update: what the page is shown, and what the download needs.
struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<OffsetDateTime> pub_date;
  std::string url;        // the package, https
  std::string signature;  // the signature text's base64 form
  std::optional<uint64_t> length;  // the package's size as the manifest announces it
};

// No package is larger: the program is one executable with its page inside, far below this. It bounds
// the memory a download may take, whatever a feed or a server announces.
inline constexpr uint64_t kMaxPackageBytes = uint64_t{512} << 20;

// Compares two semantic versions ("1.2.3", "1.2.3-rc.1", build metadata ignored): negative, zero or
// positive as `a` is lower than, equal to or greater than `b`; none when either is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest for the program at `current_version` on `platform`.
std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view body,
                                                                       std::string_view current_version,
                                                                       std::string_view platform);

struct FeedRequest {
  std::string endpoint;  // the manifest's https address
  std::string current_version;
  std::string platform;
  std::chrono::milliseconds timeout{30'000};
};

// Fetches and reads the manifest.
std::expected<std::optional<UpdateRecord>, std::string> fetch_update(const net::HttpClient& http,
                                                                      const FeedRequest& request);

struct DownloadHandlers {
  // For every piece of the package as it arrives: its length and the size the server announced.
  std::function<void(uint64_t length, std::optional<uint64_t> total)> on_chunk;
  // Once, when the last byte has arrived.
  std::function<void()> on_complete;
};

// Downloads the whole package into memory within `timeout`. It may be at most `max_bytes` long, and
// exactly the manifest's `length` when that is given; a server that announces more, or sends more than
// it or the manifest announced, is cut off as soon as that shows, and a body cut short is refused.
std::expected<std::string, std::string> download_package(const net::HttpClient& http, const UpdateRecord& update,
                                                         std::chrono::milliseconds timeout,
                                                         const DownloadHandlers& handlers,
                                                         uint64_t max_bytes = kMaxPackageBytes);

}  // namespace strovant::updater
