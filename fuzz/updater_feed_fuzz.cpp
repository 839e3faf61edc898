// The updater's readers of what the feed and the settings hand it, on arbitrary bytes: the manifest, its
// publication date, semantic versions, base64, the public-key setting and package signatures. Never a
// crash, a leak or a hang, and what they accept keeps its promises: an offered update is newer than the
// running version and lives at an https address; a date writes back as a text that reads the same;
// version order is a total order; base64 is read only in its one canonical form; no signature verifies
// a package it was not made for.
//
// The whole input goes to every reader; the version order also takes its first three lines as versions.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "net/url.hpp"
#include "updater/feed.hpp"
#include "updater/signature.hpp"
#include "updater/update_status.hpp"

namespace {

using namespace strovant;
using namespace strovant::updater;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kRunning = "0.1.3";
constexpr std::string_view kPlatform = "linux-x86_64";
// The package the fixed test key signed in the seed corpus.
constexpr std::string_view kPackage = "strovant fuzz package";

// A fixed key, so that the corpus can hold signatures that verify.
struct FixedKey {
  PublicKey key;
  FixedKey() {
    check(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }
};

void manifest(std::string_view body) {
  for (std::string_view platform : {kPlatform, std::string_view("")}) {
    auto read = read_manifest(body, kRunning, platform);
    if (!read) {
      check(read.error().starts_with("the update manifest"));
      continue;
    }
    if (!*read) continue;
    const UpdateRecord& update = **read;
    check(compare_versions(update.version, kRunning).value_or(0) > 0);
    const auto url = net::Url::parse(update.url);
    check(url && url->scheme() == "https");
    if (update.pub_date) check(!pub_date_text(*update.pub_date).empty());
  }
}

// The date in one form the reader must take back: the local reading with its fraction, then the offset.
std::string rfc3339_text(const OffsetDateTime& date) {
  const int32_t magnitude = std::abs(date.offset_seconds);
  return fmt::format("{}{}{:02}:{:02}", date.local.to_iso(), date.offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                     magnitude / 60 % 60);
}

void date(std::string_view text) {
  const auto parsed = parse_rfc3339(text);
  if (!parsed) return;
  check(parsed->offset_seconds % 60 == 0 && std::abs(parsed->offset_seconds) < 24 * 3600);
  check(parse_rfc3339(rfc3339_text(*parsed)) == parsed);
  check(!pub_date_text(*parsed).empty());
}

int sign_of(int v) { return (v > 0) - (v < 0); }

void versions(std::string_view text) {
  std::string_view lines[3];
  for (auto& line : lines) {
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const auto ab = compare_versions(lines[0], lines[1]);
  const auto ba = compare_versions(lines[1], lines[0]);
  check(ab.has_value() == ba.has_value());
  if (!ab) return;
  check(sign_of(*ab) == -sign_of(*ba));
  check(compare_versions(lines[0], lines[0]) == 0);
  const auto bc = compare_versions(lines[1], lines[2]);
  if (!bc) return;
  const auto ac = compare_versions(lines[0], lines[2]);
  check(ac.has_value());
  if (*ab <= 0 && *bc <= 0) check(*ac <= 0);
  if (*ab >= 0 && *bc >= 0) check(*ac >= 0);
}

void base64(std::string_view text) {
  if (auto bytes = decode_base64(text)) check(encode_base64(*bytes) == text);
  // The empty text is refused by rule (an empty key or signature is no key or signature).
  check(text.empty() ? !decode_base64(text) : decode_base64(encode_base64(text)) == std::string(text));
}

void signature(std::string_view text) {
  static const FixedKey fixed;
  if (auto key = parse_public_key(text)) {
    (void)verify_package(*key, text, kPackage);
  } else {
    check(!key.error().empty());
  }
  auto verified = verify_package(fixed.key, text, kPackage);
  if (!verified) {
    check(!verified.error().empty());
  } else {
    // The same signature never verifies another package.
    check(!verify_package(fixed.key, text, std::string(kPackage) + "!"));
    check(!verify_package(fixed.key, text, kPackage.substr(1)));
    (void)states_version(*verified, "0.1.4");
  }
  (void)states_version(text, "0.1.4");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  manifest(text);
  date(text);
  versions(text);
  base64(text);
  signature(text);
  return 0;
}
