#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace strovant::base {
namespace {

TEST(TrimTest, RemovesEveryUnicodeWhiteSpaceAndNothingElse) {
  // Each of the White_Space code points, as UTF-8.
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                          "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* s : spaces) {
    const std::string text = std::string(s) + s + "a b" + s;
    EXPECT_EQ(trim(text), "a b") << text;
    EXPECT_EQ(trim_start(text), std::string("a b") + s) << text;
    EXPECT_EQ(trim_end(text), std::string(s) + s + "a b") << text;
  }
  // Near misses: zero-width space U+200B, U+3001 (ideographic comma), U+2060 (word joiner), a lone
  // lead byte and a broken sequence stay.
  const char* kept[] = {"\xE2\x80\x8B", "\xE3\x80\x81", "\xE2\x81\xA0", "\xE3", "\xE3\x80", "\xC2"};
  for (const char* k : kept) {
    const std::string text = std::string(" ") + k + " ";
    EXPECT_EQ(trim(text), k) << text;
  }
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \xE3\x80\x80\t"), "");
  EXPECT_EQ(trim("\xE3\x80\x80" "600000.SH" "\xE3\x80\x80"), "600000.SH");
}

TEST(DebugQuotedTest, EscapesAsTheDebugFormDoes) {
  struct Case {
    std::string text;
    const char* debug;
  };
  const Case cases[] = {
      {"600000", R"("600000")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85x", R"("\u{85}x")"},     // a C1 control
      {"\xc2\xa0价", "\"\xc2\xa0价\""},  // printable text stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.debug) << c.debug;
}

}  // namespace
}  // namespace strovant::base
