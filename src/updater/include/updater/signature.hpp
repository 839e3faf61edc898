// Update packages are signed with Ed25519 in the minisign format, and nothing of a package is written
// before its signature verifies.
//
// The public key setting is the base64 form of the two-line public-key text: an "untrusted comment:"
// line, then the base64 of "Ed", the 8-byte key id and the 32-byte key. A signature (the manifest's
// `signature`) is the base64 form of the four-line signature text: an "untrusted comment:" line; the
// base64 of the algorithm ("ED": the package's BLAKE2b-512 hash is signed; "Ed": the package itself),
// the key id and the 64-byte signature; a "trusted comment: " line; and the base64 of the 64-byte global
// signature over the signature bytes followed by the trusted comment's text.
//
// Verification checks all of it: the key id, the package's signature, and the global signature, without
// which the trusted comment (and the version it states) could be replaced. An empty or malformed key or
// signature fails; nothing is skipped.
//
// Stateless; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace strovant::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads the public key setting; the error says what is wrong with it.
std::expected<PublicKey, std::string> parse_public_key(std::string_view setting);

// Verifies `package` against `signature` (the manifest's text) and answers the verified trusted comment.
std::expected<std::string, std::string> verify_package(const PublicKey& key, std::string_view signature,
                                                        std::string_view package);

// Whether a trusted comment states exactly `version`: one of its blank-separated words is
// "version:<version>", and no word names another version.
bool states_version(std::string_view trusted_comment, std::string_view version);

// Base64 (standard alphabet, padded) through libsodium; none for anything that is not exactly that.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace strovant::updater
