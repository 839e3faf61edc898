// Signing in the package signature format, for tests: a fresh Ed25519 key, its public-key setting, and
// signature texts made the way the packaging step makes them, with each part open to tampering.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/signature.hpp"

namespace strovant::updater::testing {

// The four lines of a signature text, before they are joined and base64-encoded.
struct SignatureLines {
  std::string untrusted = "untrusted comment: signature from a test key";
  std::string signature;  // base64 of algorithm, key id and signature
  std::string trusted;    // "trusted comment: …"
  std::string global;     // base64 of the global signature

  std::string encode() const {
    return encode_base64(untrusted + "\n" + signature + "\n" + trusted + "\n" + global + "\n");
  }
};

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  std::string key_id() const { return std::string(reinterpret_cast<const char*>(id_.data()), id_.size()); }

  // The public key setting: base64 of the two-line public-key text.
  std::string public_key_setting() const {
    const std::string raw = "Ed" + key_id() + std::string(reinterpret_cast<const char*>(public_.data()), public_.size());
    return encode_base64("untrusted comment: test public key\n" + encode_base64(raw) + "\n");
  }

  // Signs `package`; `prehashed` picks "ED" (the BLAKE2b-512 hash is signed) over legacy "Ed".
  SignatureLines sign_lines(std::string_view package, std::string_view trusted_comment, bool prehashed = true) const {
    std::string message(package);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    const std::string sig = detached(message);
    SignatureLines lines;
    lines.signature = encode_base64(std::string(prehashed ? "ED" : "Ed") + key_id() + sig);
    lines.trusted = "trusted comment: " + std::string(trusted_comment);
    lines.global = encode_base64(detached(sig + std::string(trusted_comment)));
    return lines;
  }

  std::string sign(std::string_view package, std::string_view trusted_comment, bool prehashed = true) const {
    return sign_lines(package, trusted_comment, prehashed).encode();
  }

  // A detached Ed25519 signature of `message` with this key.
  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }

 private:
  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

}  // namespace strovant::updater::testing
