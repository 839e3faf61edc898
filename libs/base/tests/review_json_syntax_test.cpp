/*
 * Feeds each text to parse_json and, where it is a record, to read_json_text as well, and expects
 * the same message and column from both. Success is written as "ok", so one string per row covers
 * either outcome.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_read.hpp"
#include "base/json_value.hpp"

namespace strovant::base {
namespace {

struct Reading {
  double x = 0;
  std::string s;
};
// `s` is defaulted so that rows giving only `x`, such as the accepted 1e-400, can still be read as
// a Reading.
constexpr auto json_fields(std::type_identity<Reading>) {
  return json_record<Reading>("Reading", field("x", &Reading::x), field("s", &Reading::s).defaulted());
}

// Numbers beyond the double range and broken surrogate pairs: the texts and positions the reader
// gives, whether the text is parsed alone or read into a record.
TEST(JsonSyntaxTest, OutOfRangeNumbersAndUnpairedSurrogatesFailAsNumberOutOfRangeOrUnpairedSurrogate) {
  const std::string long_integer = "1" + std::string(400, '0');
  // A number's error points at its last character: in {"x":1e400} that is column 10. After a
  // leading surrogate, the column is where the expected second escape breaks off, or the end of
  // that escape when it is complete but no trailing surrogate. Underflow is accepted, unlike
  // overflow.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"x":1e400})", "number out of range at line 1 column 10"},
      {R"({"x":-1e400})", "number out of range at line 1 column 11"},
      {R"({"x":1.7976931348623157e309})", "number out of range at line 1 column 27"},
      {long_integer, "number out of range at line 1 column 401"},
      {R"([1,-1e400])", "number out of range at line 1 column 9"},
      {R"({"x":1e-400})", "ok"},
      {R"({"x":1,"s":"\ud800"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"x":1,"s":"\ud800x"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"x":1,"s":"\ud800\n"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"x":1,"s":"\ud800\ud800"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {R"({"x":1,"s":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {R"({"x":1,"s":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"x":1,"s":"\ud83d\ude00"})", "ok"},
  };
  for (const auto& [text, error] : cases) {
    auto doc = parse_json(text);
    EXPECT_EQ(doc ? std::string("ok") : doc.error().to_string(), error) << text;
    if (text == long_integer) continue;  // not a record
    auto r = read_json_text<Reading>(text);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), error) << text;
  }
}

}  // namespace
}  // namespace strovant::base
