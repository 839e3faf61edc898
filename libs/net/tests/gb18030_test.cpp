#include "net/gb18030.hpp"

#include <gtest/gtest.h>

#include <string>

namespace strovant::net {
namespace {

TEST(Gb18030Test, DecodesValidTextAndRefusesEveryInvalidSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::string> utf8;
  };
  const Case cases[] = {
      {"v_sh600000=\"1~abc\";", "v_sh600000=\"1~abc\";"},
      {"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", "浦发银行"},     // two-byte sequences
      {"\x81\x30\x81\x30", "\xC2\x80"},                     // four-byte sequence: U+0080
      {"\x84\x31\x95\x33" "a", "\xEF\xBB\xBF" "a"},         // a byte-order mark stays
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
      {"ok\x80", std::nullopt},           // 0x80 alone is no GB18030 character
      {"\xFF", std::nullopt},
      {"name=\xC6", std::nullopt},        // truncated at the end
      {"\xC6\x20rest", std::nullopt},     // invalid trail byte
      {"\x81\x30\x81", std::nullopt},     // truncated four-byte sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_gb18030(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
  }
}

TEST(Gb18030Test, EncodingRoundTripsAndRefusesBadUtf8) {
  const std::string text = "v_hint=\"sh~600000~浦发银行~pfyx~GP-A\" 中国平安 ５Ａ";
  auto bytes = encode_gb18030(text);
  ASSERT_TRUE(bytes);
  EXPECT_NE(*bytes, text);
  EXPECT_EQ(decode_gb18030(*bytes), text);
  EXPECT_FALSE(encode_gb18030("\xC3"));
  EXPECT_FALSE(encode_gb18030("\xED\xA0\x80"));  // a UTF-16 surrogate written as UTF-8
  // Large input exercises the output growth.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "平安银行";
  EXPECT_EQ(decode_gb18030(*encode_gb18030(big)), big);
}

}  // namespace
}  // namespace strovant::net
