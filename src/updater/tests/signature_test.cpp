/*
 * Checks the signature format from its encoding up to the final verdict: strict base64, the public
 * key setting, verification of a package, and the version stated in the trusted comment. Keys are
 * created afresh in the tests, so no expected value depends on fixed key bytes. Verification needs
 * two signatures to hold, one over the package and a global one over that signature plus the
 * trusted comment. On success it returns the comment, which states_version can then compare with
 * the version wanted.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "minisign_signer.hpp"

namespace strovant::updater {
namespace {

using testing::SignatureLines;
using testing::TestKey;

const std::string kPackage = "\x7f" "ELF new program bytes\n\x00\x01\x02 and more";

PublicKey key_of(const TestKey& key) {
  auto parsed = parse_public_key(key.public_key_setting());
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a key. After a failure the caller goes on with an empty key.
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(PublicKey{});
}

TEST(SignatureTest, APublicKeySettingIsTheBase64OfA152CharacterTwoLineText) {
  const TestKey key;
  const std::string setting = key.public_key_setting();
  // A comment of the usual length ("minisign public key" and the id in hexadecimal) gives 152 characters.
  const std::string usual = encode_base64("untrusted comment: minisign public key 0123456789ABCDEF\n" +
                                          decode_base64(setting).value().substr(35));
  EXPECT_EQ(usual.size(), 152u);
  auto parsed = parse_public_key(usual);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed->key_id.data()), 8), key.key_id());
}

TEST(SignatureTest, Base64IsReadOnlyInItsOneCanonicalForm) {
  EXPECT_EQ(decode_base64("QUIv"), std::optional<std::string>("AB/"));
  EXPECT_EQ(decode_base64("QUI="), std::optional<std::string>("AB"));
  // Bytes outside the alphabet, those above 0x7f included (which would otherwise read as '/'), unused bits
  // that are set, missing padding and the empty text are no base64.
  for (const std::string& text : {std::string("QUJ\xff"), std::string("QUJ\x80"), std::string("Q\xc3\xa9="),
                                 std::string("QUJ="), std::string("QUI"), std::string("QU I="), std::string("")}) {
    EXPECT_EQ(decode_base64(text), std::nullopt) << text;
  }
  // A signature whose base64 hides such a byte is no signature.
  const TestKey key;
  SignatureLines lines = key.sign_lines(kPackage, "version:1.2.3");
  lines.untrusted = "untrusted comment: xx???";  // "???" is "Pz8/" in the encoding
  std::string signature = lines.encode();
  // The line was changed after signing and still verifies, because neither signature covers the
  // untrusted comment. The failure that follows is therefore due to the one replaced byte.
  ASSERT_TRUE(verify_package(key_of(key), signature, kPackage));
  signature[signature.find('/')] = '\xff';
  EXPECT_FALSE(verify_package(key_of(key), signature, kPackage));
}

TEST(SignatureTest, BothAlgorithmsVerifyAndAnswerTheTrustedComment) {
  const TestKey key;
  for (bool prehashed : {true, false}) {
    auto comment = verify_package(key_of(key), key.sign(kPackage, "timestamp:1768437000\tversion:0.1.4", prehashed),
                                  kPackage);
    ASSERT_TRUE(comment) << prehashed << ": " << comment.error();
    // The comment comes back without its "trusted comment: " prefix and with its tab intact.
    EXPECT_EQ(*comment, "timestamp:1768437000\tversion:0.1.4");
  }
  // Line breaks written as CR LF read the same.
  SignatureLines lines = key.sign_lines(kPackage, "version:0.1.4");
  const std::string crlf = encode_base64(lines.untrusted + "\r\n" + lines.signature + "\r\n" + lines.trusted + "\r\n" +
                                         lines.global + "\r\n");
  EXPECT_TRUE(verify_package(key_of(key), crlf, kPackage));
}

TEST(SignatureTest, EveryPartIsCheckedAndNothingMalformedPasses) {
  const TestKey key;
  const TestKey other;
  // Gives fresh lines for each case, so a change made for one does not carry over into the next.
  const auto good = [&] { return key.sign_lines(kPackage, "version:0.1.4"); };
  struct Case {
    std::string name;
    std::string signature;
    std::string package = kPackage;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"tampered package", good().encode(), kPackage + "!", "the package does not match its signature"});
  cases.push_back({"legacy signature of another package", key.sign("other", "version:0.1.4", false), kPackage,
                   "the package does not match its signature"});
  cases.push_back({"another key", other.sign(kPackage, "version:0.1.4"), kPackage,
                   "the signature was made with another key"});
  {
    // The right key id on another key's signature: the id alone proves nothing.
    SignatureLines lines = other.sign_lines(kPackage, "version:0.1.4");
    std::string raw = decode_base64(lines.signature).value();
    // The decoded line has 74 bytes: algorithm at 0, key id at 2 to 9, signature from 10.
    // Replacing 8 bytes at position 2 swaps the id and leaves the foreign signature.
    raw.replace(2, 8, key.key_id());
    lines.signature = encode_base64(raw);
    cases.push_back({"borrowed key id", lines.encode(), kPackage, "the package does not match its signature"});
  }
  {
    SignatureLines lines = good();
    // The package signature still holds here. The refusal comes from the global signature, which
    // was made over the old comment.
    lines.trusted = "trusted comment: version:9.9.9";
    cases.push_back({"replaced trusted comment", lines.encode(), kPackage,
                     "the trusted comment does not match its signature"});
  }
  {
    SignatureLines lines = good();
    const std::string sig = decode_base64(lines.signature).value().substr(10);
    lines.trusted = "trusted comment: version:9.9.9";
    // The global signature covers the right bytes, signature then new comment, but comes from the
    // wrong key. This shows that it is checked against the same key as the package.
    lines.global = encode_base64(other.detached(sig + "version:9.9.9"));
    cases.push_back({"global signature by another key", lines.encode(), kPackage,
                     "the trusted comment does not match its signature"});
  }
  {
    SignatureLines lines = good();
    std::string raw = decode_base64(lines.signature).value();
    raw.replace(0, 2, "EX");
    lines.signature = encode_base64(raw);
    cases.push_back({"unknown algorithm", lines.encode(), kPackage, "the signature's algorithm is not supported"});
  }
  {
    SignatureLines lines = good();
    // One byte fewer than the 74 a complete line decodes to.
    lines.signature = encode_base64(decode_base64(lines.signature).value().substr(0, 73));
    cases.push_back({"short signature", lines.encode(), kPackage, "the signature is malformed"});
  }
  {
    SignatureLines lines = good();
    lines.trusted = "version:0.1.4";
    cases.push_back({"no trusted comment line", lines.encode(), kPackage, "the signature is not a four-line signature text"});
  }
  cases.push_back({"empty", "", kPackage, "the signature is not base64"});
  cases.push_back({"not base64", "not base64!", kPackage, "the signature is not base64"});
  cases.push_back({"three lines", encode_base64("untrusted comment: x\nAAAA\ntrusted comment: y\n"), kPackage,
                   "the signature is not a four-line signature text"});

  for (const auto& c : cases) {
    auto result = verify_package(key_of(key), c.signature, c.package);
    ASSERT_FALSE(result) << c.name;
    // The exact text shows which check refused the case, so a refusal for the wrong reason fails
    // too.
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(SignatureTest, AMalformedPublicKeyIsRefused) {
  const TestKey key;
  const std::string raw_line = decode_base64(key.public_key_setting()).value().substr(35);
  // The last setting decodes to the right 42 bytes but starts with "ED", which marks a prehashed
  // signature; a key must start with "Ed".
  const std::vector<std::string> settings = {
      "",
      "   ",
      "!!!!",
      encode_base64("untrusted comment: key\n"),
      encode_base64("comment: key\n" + raw_line),
      encode_base64("untrusted comment: key\nAAAA\n"),
      encode_base64("untrusted comment: key\n" + encode_base64("ED" + std::string(40, 'k')) + "\n"),
  };
  for (const auto& setting : settings) EXPECT_FALSE(parse_public_key(setting)) << setting;
}

TEST(SignatureTest, TheTrustedCommentMustStateExactlyTheVersion) {
  // The comment is split at white space and a whole word must equal "version:" plus the version,
  // so 0.1.40 and "myversion:" do not pass. Repeating the same version is accepted, while a
  // second, different one makes the statement ambiguous and is refused.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"version:0.1.4", "0.1.4", true},
      {"timestamp:1768437000\tfile:pellion\tversion:0.1.4", "0.1.4", true},
      {"  version:0.1.4  ", "0.1.4", true},
      {"version:0.1.4 version:0.1.4", "0.1.4", true},
      {"version:0.1.5", "0.1.4", false},
      {"version:0.1.4 version:0.1.5", "0.1.4", false},
      {"version:0.1.40", "0.1.4", false},
      {"version: 0.1.4", "0.1.4", false},
      {"myversion:0.1.4", "0.1.4", false},
      {"0.1.4", "0.1.4", false},
      {"", "0.1.4", false},
  };
  for (const auto& [comment, version, expected] : cases) {
    EXPECT_EQ(states_version(comment, version), expected) << comment;
  }
}

}  // namespace
}  // namespace strovant::updater
