/*
 * Checks a downloaded package against an Ed25519 public key, with keys and signatures in the
 * minisign text format wrapped once more in base64. The setting goes through parse_public_key
 * first; verify_package then takes that key, the signature text and the whole package. It returns
 * the trusted comment only after both the package signature and the comment's own signature hold.
 * states_version reads that comment, so it should be given only text that verify_package returned.
 */
#include "updater/signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

namespace strovant::updater {

namespace {

// libsodium's base64 variant 1: the standard alphabet, padded.
constexpr int kStandardBase64 = 1;
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";

// The static runs sodium_init once, even with several threads calling. It returns 1 when the
// library was already initialised, so only a negative result is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_ascii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Lines of a key or signature text; a final line break and carriage returns before line breaks are
// allowed, blank lines elsewhere are not.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // after the last break nothing is left and the loop ends. A blank line in the middle becomes an
  // empty entry, which upsets the line counts the callers test.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready() || text.empty()) return std::nullopt;
  // libsodium reads every byte above 0x7f as '/', so a text with such bytes would decode to the bytes of
  // another text; only the alphabet and the padding are base64.
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  };
  if (!std::ranges::all_of(text, in_alphabet)) return std::nullopt;
  // Four characters carry three bytes, and the extra 3 leaves room for an incomplete last group:
  // 56 characters get 45 bytes of room for at most 42. The real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early, so the end must also
  // be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, kStandardBase64) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view data) {
  // The encoded length counts the terminating NUL that libsodium writes, so the string must have
  // room for it until the resize.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), kStandardBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(), kStandardBase64);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Base64 is undone twice: the setting decodes to two lines, and the second line decodes to 42
// bytes, made up of 2 for the algorithm, 8 for the key id and 32 for the key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view setting) {
  const auto text = decode_base64(trim_ascii(setting));
  if (!text) return std::unexpected("the update public key is not base64");
  const auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("the update public key is not a two-line public-key text");
  }
  const auto raw = decode_base64(lines[1]);
  // A key is marked "Ed" even when its signatures are of the hashed kind, so "ED" is accepted in
  // signatures but not here.
  if (!raw || raw->size() != 42 || std::string_view(*raw).substr(0, 2) != kLegacyAlgorithm) {
    return std::unexpected("the update public key is not an Ed25519 key");
  }
  PublicKey key;
  std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
  std::copy_n(bytes(*raw) + 10, 32, key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify_package(const PublicKey& key, std::string_view signature,
                                                        std::string_view package) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  const auto text = decode_base64(trim_ascii(signature));
  if (!text) return std::unexpected("the signature is not base64");
  const auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the signature is not a four-line signature text");
  }
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The first blob is 2 algorithm bytes, 8 key id bytes and the 64-byte signature, 74 in all; the
  // second is a bare signature.
  if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected("the signature is malformed");
  }
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != kHashedAlgorithm && algorithm != kLegacyAlgorithm) {
    return std::unexpected("the signature's algorithm is not supported");
  }
  // Comparing ids only gives a clearer message for a signature from another key. A matching id
  // proves nothing; the signature checks below decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*raw) + 2)) {
    return std::unexpected("the signature was made with another key");
  }
  const uint8_t* sig = bytes(*raw) + 10;

  int verified = -1;
  if (algorithm == kHashedAlgorithm) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // An "ED" signature covers the 64-byte BLAKE2b digest of the package, while "Ed" covers the
    // package bytes themselves. Mixing the two up makes a good signature fail.
    crypto_generichash(hash.data(), hash.size(), bytes(package), package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, bytes(package), package.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected("the package does not match its signature");

  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this one signature, so a comment taken from another release
  // does not pass.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the trusted comment does not match its signature");
  }
  return std::string(trusted);
}

// Looks at whole words split by spaces or tabs. For version 0.2.0, "file:a version:0.2.0" is true,
// "version:0.2.0 version:0.1.9" is false because every stated version must match, and a comment
// that states none is false.
bool states_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kVersionPrefix = "version:";
  bool stated = false;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    if (word.starts_with(kVersionPrefix)) {
      if (word.substr(kVersionPrefix.size()) != version) return false;
      stated = true;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return stated;
}

}  // namespace strovant::updater
