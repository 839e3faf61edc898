/*
 * Turns a version check into one decision, whether there is a newer package for this platform, and
 * then brings that package into memory. fetch_update sends the request and hands a 200 reply to
 * read_manifest, which ranks the versions with compare_versions and builds an UpdateRecord only
 * for a greater one. The caller passes that record to download_package, which enforces its length
 * while the bytes stream in. The signature is only carried along here, so the returned bytes are
 * still unverified.
 */
#include "updater/feed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_value.hpp"
#include "base/number_text.hpp"
#include "net/url.hpp"

namespace strovant::updater {

namespace {

// The part of the manifest that is read first. It leaves out the platforms, so the version can be
// judged before a package is required.
struct ManifestHead {
  std::string version;
  std::optional<std::string> notes;
  // Kept as text so that read_manifest parses it only for a newer version and can quote it in the
  // error.
  std::optional<std::string> pub_date;
};

constexpr auto json_fields(std::type_identity<ManifestHead>) {
  using R = ManifestHead;
  return base::json_record<R>("Manifest", base::field("version", &R::version), base::field("notes", &R::notes),
                              base::field("pub_date", &R::pub_date));
}

struct PlatformEntry {
  std::string url;
  std::string signature;
  std::optional<uint64_t> length;
};

constexpr auto json_fields(std::type_identity<PlatformEntry>) {
  using R = PlatformEntry;
  return base::json_record<R>("Platform", base::field("url", &R::url), base::field("signature", &R::signature),
                              base::field("length", &R::length));
}

// The identifiers in `pre` are views into the text given to parse_version, so that text must
// outlive the Version.
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string_view> pre;  // pre-release identifiers; empty for a release
};

// The empty test is needed because find_first_not_of also answers npos for an empty string.
bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts "0" and "10" but not "01", an empty part or a number that does not fit 64 bits.
std::optional<uint64_t> numeric_part(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  auto n = base::parse_integer<uint64_t>(s);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata is cut off before the hyphen is looked for, since it may hold hyphens itself:
  // "1.2.3+a-b" is the release 1.2.3, not a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = numeric_part(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    const std::size_t dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    // A digits-only identifier must also pass numeric_part, which is what lets compare_identifiers
    // dereference its result unchecked.
    const bool valid = !id.empty() &&
                       id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos &&
                       (!is_digits(id) || numeric_part(id));
    if (!valid) return std::nullopt;
    v.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // A trailing dot, as in "rc.", leaves nothing here; without this test the loop would end and
    // accept it.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

// Both identifiers must come from parse_version. Numbers compare by value, so 2 is below 10; other
// text compares by character code, so "RC" is below "rc".
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = is_digits(a);
  const bool bn = is_digits(b);
  if (an && bn) {
    const uint64_t x = *numeric_part(a);
    const uint64_t y = *numeric_part(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

std::string error_text(const base::JsonError& error) { return error.to_string(); }

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (auto [p, q] : {std::pair{x->major, y->major}, std::pair{x->minor, y->minor}, std::pair{x->patch, y->patch}}) {
    if (p != q) return p < q ? -1 : 1;
  }
  // With equal numbers a release outranks its pre-releases: "1.2.3-rc.1" against "1.2.3" gives -1.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    if (const int c = compare_identifiers(x->pre[i], y->pre[i]); c != 0) return c;
  }
  // When the shared identifiers are equal, the longer list is greater: "1.0.0-rc" is below
  // "1.0.0-rc.1".
  return x->pre.size() == y->pre.size() ? 0 : x->pre.size() < y->pre.size() ? -1 : 1;
}

std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view body,
                                                                       std::string_view current_version,
                                                                       std::string_view platform) {
  auto head = base::read_json_text<ManifestHead>(body);
  if (!head) return std::unexpected(fmt::format("the update manifest is unreadable: {}", error_text(head.error())));
  const auto order = compare_versions(head->version, current_version);
  if (!order) return std::unexpected(fmt::format("the update manifest's version \"{}\" is no version", head->version));
  // Returns before the date and platforms are examined, so a manifest that is not newer is no
  // error even if it lacks a package for this platform.
  if (*order <= 0) return std::optional<UpdateRecord>();

  UpdateRecord record{.version = std::move(head->version), .notes = std::move(head->notes), .pub_date = {}, .url = {},
                      .signature = {}};
  if (head->pub_date) {
    record.pub_date = parse_rfc3339(*head->pub_date);
    if (!record.pub_date) {
      return std::unexpected(fmt::format("the update manifest's pub_date \"{}\" is no date-time", *head->pub_date));
    }
  }
  // The text parsed as one record above, so it is a whole JSON document.
  const auto doc = base::parse_json(body);
  const auto platforms = doc ? doc->root().find("platforms") : std::nullopt;
  // A missing or non-object "platforms" and a missing platform key both end in the same error
  // below.
  const auto entry = platforms && platforms->is_object() ? platforms->find(platform) : std::nullopt;
  if (!entry) return std::unexpected(fmt::format("the update manifest offers no package for {}", platform));
  auto package = base::read_json<PlatformEntry>(*entry);
  if (!package) {
    return std::unexpected(fmt::format("the update manifest's {} package is unreadable: {}", platform,
                                       error_text(package.error())));
  }
  const auto url = net::Url::parse(package->url);
  if (!url || url->scheme() != "https") {
    return std::unexpected(fmt::format("the update manifest's {} package is not at an https address", platform));
  }
  // Refuses an oversized package at the check, before an update is offered. Exactly 512 MiB still
  // passes.
  if (package->length && *package->length > kMaxPackageBytes) {
    return std::unexpected(fmt::format("the update manifest's {} package is larger than {} MiB", platform,
                                       kMaxPackageBytes >> 20));
  }
  record.url = std::move(package->url);
  record.signature = std::move(package->signature);
  record.length = package->length;
  return std::optional<UpdateRecord>(std::move(record));
}

std::expected<std::optional<UpdateRecord>, std::string> fetch_update(const net::HttpClient& http,
                                                                      const FeedRequest& request) {
  const auto endpoint = net::Url::parse(request.endpoint);
  if (!endpoint || endpoint->scheme() != "https") return std::unexpected("the update feed address is not https");
  net::HttpRequest get;
  get.url = request.endpoint;
  get.headers = {{"Accept", "application/json"}};
  get.total_timeout = request.timeout;
  auto reply = http.send(get);
  if (!reply) return std::unexpected(std::move(reply.error().message));
  // No content means no update, so this must come before the test that treats a status other than
  // 200 as a failure.
  if (reply->status == 204) return std::optional<UpdateRecord>();
  if (reply->status != 200) {
    return std::unexpected(fmt::format("the update feed at {} answered HTTP status {}", endpoint->origin(), reply->status));
  }
  return read_manifest(reply->body, request.current_version, request.platform);
}

std::expected<std::string, std::string> download_package(const net::HttpClient& http, const UpdateRecord& update,
                                                         std::chrono::milliseconds timeout,
                                                         const DownloadHandlers& handlers, uint64_t max_bytes) {
  const auto url = net::Url::parse(update.url);
  if (!url || url->scheme() != "https") return std::unexpected("the update package address is not https");
  // The smaller bound wins: a manifest length of 48213504 under the default maximum gives a limit
  // of 48213504, and without a length the limit is `max_bytes`.
  const uint64_t limit = std::min(update.length.value_or(max_bytes), max_bytes);
  net::HttpRequest get;
  get.url = update.url;
  get.total_timeout = timeout;
  std::string package;
  std::optional<uint64_t> total;
  // Set inside the callbacks and read after the transfer. on_length returns nothing, so a refusal
  // made there takes effect when the next chunk returns false.
  std::optional<std::string> refusal;
  const net::StreamHandlers stream{
      .on_status = {},
      .on_length = [&](std::optional<uint64_t> length) {
        total = length;
        if (length && *length > limit) {
          refusal = fmt::format("the update package is announced with {} bytes, more than the {} allowed", *length,
                                limit);
        }
      },
      .on_chunk = [&](std::string_view chunk) {
        // Tested before appending, so `package` never grows past the bound. With 1000 bytes
        // announced and 900 held, a chunk of 101 is refused.
        if (!refusal && package.size() + chunk.size() > (total ? std::min(*total, limit) : limit)) {
          refusal = fmt::format("the update package is longer than the {} bytes announced or allowed",
                                total ? std::min(*total, limit) : limit);
        }
        if (refusal) return false;
        package += chunk;
        if (handlers.on_chunk) handlers.on_chunk(chunk.size(), total);
        return true;
      }};
  auto outcome = http.send_streaming(get, stream);
  // Checked before the outcome so that the caller gets the specific reason, not whatever the
  // stopped transfer reports.
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!outcome) return std::unexpected(std::move(outcome.error().message));
  if (outcome->status != 200) {
    return std::unexpected(fmt::format("the update package at {} answered HTTP status {}", url->origin(), outcome->status));
  }
  if (outcome->end != net::StreamEnd::Complete) return std::unexpected("the update package download was cut off");
  // Excess bytes were refused during the stream, so this catches a transfer that completed with
  // fewer bytes than the manifest states.
  if (update.length && package.size() != *update.length) {
    return std::unexpected(fmt::format("the update package has {} bytes, not the {} its manifest announces",
                                       package.size(), *update.length));
  }
  // Reached only after the status, completeness and length checks, so a failed download never
  // signals completion.
  if (handlers.on_complete) handlers.on_complete();
  return package;
}

}  // namespace strovant::updater
