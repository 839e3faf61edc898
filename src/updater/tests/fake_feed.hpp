// A fake update feed on the loopback interface, for tests: it serves a manifest and a package, each
// replaced at will, can hold either request open until the test lets it go, and counts what was asked.
// The client it hands out sends every request to it over plain http, whatever the https address.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/json_write.hpp"
#include "net/http_client.hpp"
#include "net/testing/loopback_server.hpp"

namespace strovant::updater::testing {

inline constexpr const char* kFeedEndpoint = "https://updates.pellion.test/v1/updates/latest.json";
inline constexpr const char* kPackageUrl = "https://downloads.pellion.test/pellion-linux-x86_64";

// How the package is sent.
struct PackageReply {
  int status = 200;
  std::string bytes;
  bool announce_length = true;  // "Content-Length", else chunked
  std::size_t pieces = 1;       // written separately, `gap` apart
  std::chrono::milliseconds gap{0};
  bool stall = false;  // send the pieces, then nothing more, never ending the reply
  bool cut_short = false;  // announce more than the pieces, then close the connection after them
};

// A manifest offering `version` for linux-x86_64 at `kPackageUrl`.
inline std::string manifest_json(std::string_view version, std::string_view signature,
                                 std::optional<std::string_view> notes = std::nullopt,
                                 std::optional<std::string_view> pub_date = std::nullopt,
                                 std::string_view url = kPackageUrl,
                                 std::optional<uint64_t> length = std::nullopt) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object().field("version", version).field("notes", notes).field("pub_date", pub_date);
  w.key("platforms").begin_object();
  w.key("linux-x86_64").begin_object().field("url", url).field("signature", signature);
  if (length) w.field("length", *length);
  w.end_object();
  w.end_object().end_object();
  return out;
}

class FakeFeed {
 public:
  FakeFeed() : server_([this](const net::testing::RecordedRequest& r) { return serve(r); }) {}
  FakeFeed(const FakeFeed&) = delete;
  FakeFeed& operator=(const FakeFeed&) = delete;
  ~FakeFeed() {
    {
      std::lock_guard lock(mutex_);
      hold_manifest_ = hold_package_ = false;
    }
    released_.notify_all();
  }

  net::HttpClient client() const {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(2'000);
    options.base = net::BaseAddress{.host = "127.0.0.1", .port = server_.port()};
    return net::HttpClient::create(options).value();
  }

  void set_manifest(std::string body, int status = 200, bool stall = false) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
    manifest_stall_ = stall;
  }
  void set_package(PackageReply reply) {
    std::lock_guard lock(mutex_);
    package_ = std::move(reply);
  }
  // While held, requests of that kind wait (in flight) until `release`.
  void hold_manifest() { set_hold(hold_manifest_, true); }
  void hold_package() { set_hold(hold_package_, true); }
  void release() {
    set_hold(hold_manifest_, false);
    set_hold(hold_package_, false);
  }
  // Waits until `count` requests are in flight (held or still being answered).
  bool wait_in_flight(std::size_t count) const { return server_.wait_for_in_flight(count, std::chrono::seconds(30)); }

  std::size_t manifest_requests() const { return count_of("/v1/updates/latest.json"); }
  std::size_t package_requests() const { return count_of("/pellion-linux-x86_64"); }

 private:
  net::testing::Reply serve(const net::testing::RecordedRequest& r) {
    const bool manifest = r.target == "/v1/updates/latest.json";
    std::unique_lock lock(mutex_);
    bool& hold = manifest ? hold_manifest_ : hold_package_;
    released_.wait(lock, [&] { return !hold; });
    if (manifest) {
      return net::testing::Reply{.status = manifest_status_, .body = manifest_, .content_type = "application/json",
                                 .chunks = {}, .chunk_gap = {}, .never_end = manifest_stall_, .content_length = {}};
    }
    if (r.target != "/pellion-linux-x86_64") return net::testing::Reply{.status = 404, .body = "not found"};
    const PackageReply& p = package_;
    net::testing::Reply reply{.status = p.status, .body = {}, .content_type = "application/octet-stream",
                              .chunks = {}, .chunk_gap = p.gap, .never_end = p.stall, .content_length = {}};
    const std::size_t pieces = std::max<std::size_t>(1, p.pieces);
    const std::size_t size = (p.bytes.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < p.bytes.size(); at += size) reply.chunks.push_back(p.bytes.substr(at, size));
    // A stalled reply announces more than it sends, so the client keeps waiting for the rest.
    if (p.announce_length) reply.content_length = p.bytes.size() + (p.stall ? 1 : 0) + (p.cut_short ? 1000 : 0);
    return reply;
  }

  void set_hold(bool& flag, bool value) {
    {
      std::lock_guard lock(mutex_);
      flag = value;
    }
    released_.notify_all();
  }

  std::size_t count_of(std::string_view target) const {
    const auto all = server_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.target == target; }));
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::string manifest_ = R"({"version":"0.1.3"})";
  int manifest_status_ = 200;
  bool manifest_stall_ = false;
  PackageReply package_;
  bool hold_manifest_ = false;
  bool hold_package_ = false;
  net::testing::LoopbackServer server_;  // last: stopped first, while the state it reads still exists
};

}  // namespace strovant::updater::testing
