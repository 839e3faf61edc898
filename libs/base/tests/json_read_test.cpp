/*
 * Checks that JSON text becomes a record or an exact refusal, and that values are written as exact
 * compact text. Sample records, described by `json_fields` and `wire_texts`, are read either
 * straight from text, where errors carry a line and column, or from a document parsed beforehand,
 * where they do not. The writer tests append to a string and compare it with a literal or with
 * text built from the date types' own functions. One writer takes many dates in a row there, so
 * the order of the values is part of what is tested.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>
#include <string>

#include "base/json_write.hpp"

namespace strovant::base {
namespace {

// Enumerator values index the array below, so both lists must keep the same order: `min30` is 2
// and stands for "30m".
enum class Period : uint8_t { week, day, min30, min5, min1 };
constexpr std::string_view kPeriodTexts[] = {"1w", "1d", "30m", "5m", "1m"};
// The argument is unnamed because its type alone matters: it picks the overload for the
// enumeration.
constexpr std::span<const std::string_view> wire_texts(Period) { return kPeriodTexts; }

enum class Side : uint8_t { buy, sell };
constexpr std::string_view kSideTexts[] = {"buy", "sell"};
constexpr std::span<const std::string_view> wire_texts(Side) { return kSideTexts; }
// Texts the writer cannot copy as they stand: escapes, non-ASCII, longer than its block.
enum class Odd : uint8_t { plain, quote, backslash, wide, control, longest_block, past_block };
// One text for each enumerator, in the same order. The last two are 22 and 23 characters long, one
// on each side of the block limit.
inline constexpr std::string_view kOddTexts[] = {"p",  "a\"b", "c\\d", "中文", "e\nf", "0123456789abcdefghijkl",
                                                 "0123456789abcdefghijklm"};
constexpr std::span<const std::string_view> wire_texts(Odd) { return kOddTexts; }

struct Leg {
  std::string name;
  int64_t shares = 0;
};
// The tag argument selects this overload without needing a `Leg`. The order of the fields is also
// the order of the output and of the array form, where `["a",1]` means the name and then the
// shares.
constexpr auto json_fields(std::type_identity<Leg>) {
  return json_record<Leg>("Leg", field("name", &Leg::name), field("shares", &Leg::shares));
}

// `period` and `legs` are required, while the two optionals may be missing or null. `note` may be
// missing because it is marked as defaulted, but an explicit null is refused since it is a plain
// string.
struct Plan {
  Period period = Period::day;
  std::optional<int64_t> stop;
  std::optional<Side> side;
  std::vector<Leg> legs;
  std::string note = "none";
};
constexpr auto json_fields(std::type_identity<Plan>) {
  return json_record<Plan>("Plan", field("period", &Plan::period), field("stop", &Plan::stop),
                           field("side", &Plan::side), field("legs", &Plan::legs),
                           field("note", &Plan::note).defaulted());
}

struct Strict {
  uint64_t point = 0;
  std::string label;
};
// `strict()` makes an unknown key an error, where `Plan` skips it together with anything nested
// inside it.
constexpr auto json_fields(std::type_identity<Strict>) {
  return json_record<Strict>("Strict", field("point", &Strict::point), field("label", &Strict::label)).strict();
}

// Folds success and failure into one string, so a table row can hold either "ok" or the full
// message with its position.
std::string text_error(std::string_view text) {
  auto r = read_json_text<Plan>(text);
  return r ? "ok" : r.error().to_string();
}

// An i64 field judges a number by its spelling first: `1e2` and `-0` count as floating point
// though both are whole. 9223372036854775808, one past the maximum, is still an integer, so it is
// refused for its value and not its type. An enumeration may be a string or a map with one key
// whose value is null, as in `{"30m":null}`.
TEST(JsonReadTest, RecordsFromTextGiveTheirRefusalTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A refused scalar is placed at its last character: in `{"period":"1D"` the closing quote is
  // character 14. A container of the wrong kind is placed before it is entered, so `"legs":{}`
  // gives column 22, the colon, though the brace is character 23. At the end of input the column
  // is the length of the line so far, which is 0 for empty text.
  const Case cases[] = {
      {R"({"period":"1d","legs":[]})", "ok"},
      {R"({"period":"1d","legs":[],"extra":{"deep":[1,2,{"x":null}]}})", "ok"},
      {R"(["1d",null,null,[],"n"])", "ok"},
      {R"(["1d",null,null,[]])", "ok"},  // a defaulted field may be left off the end
      {R"({"legs":[]})", "missing field `period` at line 1 column 11"},
      {R"({"period":"1d"})", "missing field `legs` at line 1 column 15"},
      {R"({"period":"1d","period":"1w","legs":[]})", "duplicate field `period` at line 1 column 23"},
      {R"({"period":"1D","legs":[]})",
       "unknown variant `1D`, expected one of `1w`, `1d`, `30m`, `5m`, `1m` at line 1 column 14"},
      {R"({"period":"1d","side":"hold","legs":[]})",
       "unknown variant `hold`, expected `buy` or `sell` at line 1 column 28"},
      {R"({"period":{"30m":null},"legs":[]})", "ok"},
      {R"({"period":{"30m":1},"legs":[]})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"period":5,"legs":[]})", "expected value at line 1 column 11"},
      {R"({"period":"1d","stop":1.0,"legs":[]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 25"},
      {R"({"period":"1d","stop":1e2,"legs":[]})",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 25"},
      {R"({"period":"1d","stop":-0,"legs":[]})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 24"},
      {R"({"period":"1d","stop":9223372036854775807,"legs":[]})", "ok"},
      {R"({"period":"1d","stop":-9223372036854775808,"legs":[]})", "ok"},
      {R"({"period":"1d","stop":9223372036854775808,"legs":[]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41"},
      {R"({"period":"1d","stop":"5","legs":[]})", "invalid type: string \"5\", expected i64 at line 1 column 25"},
      {R"({"period":"1d","legs":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"period":"1d","legs":[{"name":"a"}]})", "missing field `shares` at line 1 column 35"},
      {R"({"period":"1d","legs":[["a",1,2]]})", "trailing characters at line 1 column 31"},
      {R"({"period":"1d","legs":[["a"]]})",
       "invalid length 1, expected struct Leg with 2 elements at line 1 column 28"},
      {R"({"period":"1d","legs":[],"note":null})", "invalid type: null, expected a string at line 1 column 36"},
      {R"("1d")", "invalid type: string \"1d\", expected struct Plan at line 1 column 4"},
      {R"([1])", "expected value at line 1 column 2"},
      // A type error before a later syntax error is reported first, as a streaming reader would.
      {R"({"period":"1x","legs":[)", "unknown variant `1x`, expected one of `1w`, `1d`, `30m`, `5m`, `1m` at line 1 column 14"},
      {"{\n  \"period\": \"1d\",\n  \"legs\": []\n} x", "trailing characters at line 4 column 3"},
      {R"({"period":"1d","legs":[]} )", "ok"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"period":"1d",)", "EOF while parsing a value at line 1 column 15"},
      {R"({"period":"1d")", "EOF while parsing an object at line 1 column 14"},
      {R"({"period")", "EOF while parsing an object at line 1 column 9"},
      {R"({"period" "1d"})", "expected `:` at line 1 column 11"},
      {R"({"period":"1d" "legs":[]})", "expected `,` or `}` at line 1 column 16"},
      {R"({"period":"1d","legs":[1 2]})", "invalid type: integer `1`, expected struct Leg at line 1 column 24"},
      {R"({"period":"1d","legs":[],"x":[1 2]})", "expected `,` or `]` at line 1 column 33"},
      {R"({"period":"1d","legs":[],})", "trailing comma at line 1 column 26"},
      {R"({"period":"1d","legs":[],"x":[1,]})", "trailing comma at line 1 column 33"},
      {R"({"period":"1d",legs:[]})", "key must be a string at line 1 column 16"},
      {R"({"period":tru})", "expected ident at line 1 column 14"},
      {R"({"period":01})", "expected value at line 1 column 11"},  // an enumeration is judged on its first byte
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"period":"1d)", "EOF while parsing a string at line 1 column 13"},
      {"{\"period\":\"1\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {R"({"period":"\q"})", "invalid escape at line 1 column 13"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.error) << c.text;
  }
}

TEST(JsonReadTest, ParsedValuesAreReadWithoutPositionsAndKeepFieldValues) {
  // In "a" the side uses the map form of an enumeration. The others each hold one fault: "b" has a
  // map without a key, "c" has a number for an enumeration, and "d" has six elements for a record
  // of five fields.
  auto doc = parse_json(R"({"a":{"period":"30m","stop":null,"side":{"sell":null},"legs":[{"name":"x","shares":-5}]},
                           "b":{"period":"1d","legs":[],"side":{}},
                           "c":{"period":"1d","legs":[],"side":7},
                           "d":["1d",null,null,[],"n","extra"]})");
  // A failed parse ends the test here, before the document is dereferenced.
  ASSERT_TRUE(doc) << doc.error().to_string();
  auto a = read_json<Plan>(*doc->root().find("a"));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->period, Period::min30);
  // `stop` was an explicit null, which an optional takes as empty. `note` was left out of the
  // text, so the check further down finds the default from `Plan`.
  EXPECT_EQ(a->stop, std::nullopt);
  EXPECT_EQ(a->side, Side::sell);
  ASSERT_EQ(a->legs.size(), 1u);
  EXPECT_EQ(a->legs[0].name, "x");
  EXPECT_EQ(a->legs[0].shares, -5);
  EXPECT_EQ(a->note, "none");

  // The wording depends on the route. An array with too many elements gives "trailing characters"
  // when read from text but is refused by its length here, and a number for an enumeration is
  // named by its type here instead of giving "expected value".
  const std::pair<const char*, const char*> errors[] = {
      {"b", "invalid value: map, expected map with a single key"},
      {"c", "invalid type: integer `7`, expected string or map"},
      {"d", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [key, message] : errors) {
    auto r = read_json<Plan>(*doc->root().find(key));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().to_string(), message) << key;
  }
}

TEST(JsonReadTest, StrictRecordsRefuseUnknownKeysAndNegativeOrFractionalCounts) {
  // `-1` is an integer outside the range, while `1.5` is the wrong kind of number.
  // 18446744073709551616 is one above the largest u64, so it is taken as floating point and the
  // message shows it rounded to 1.8446744073709552e19.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"point":0,"label":"a"})", "ok"},
      {R"({"point":0,"label":"a","note":1})", "unknown field `note`, expected `point` or `label` at line 1 column 29"},
      {R"({"point":-1,"label":"a"})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"point":1.5,"label":"a"})", "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {R"({"point":18446744073709551615,"label":"a"})", "ok"},
      {R"({"point":18446744073709551616,"label":"a"})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
      {R"({"point":0,"label":"a"}{})", "trailing characters at line 1 column 24"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_json_text<Strict>(text);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), error) << text;
  }
}

TEST(JsonReadTest, DeepNestingStopsAtTheLimitWithoutRecursion) {
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(parse_json(deep));
  // This text is never closed, yet the error is the limit at the 128th bracket and not an end of
  // input, so the remaining brackets play no part in the result. The 127 levels above are the
  // deepest that pass.
  std::string deeper(200000, '[');
  auto r = parse_json(deeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonValueTest, KeepsDocumentOrderDuplicatesAndNumberTexts) {
  auto doc = parse_json(R"({"z":1.50,"a":-3,"z":"二","n":18446744073709551615,"e":1e2})");
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& m : doc->root().members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "z", "n", "e"}));
  // `find` gives the first of two equal keys, here the number and not the later string. The number
  // keeps its source spelling, so the trailing zero survives.
  EXPECT_EQ(doc->root().find("z")->number_text(), "1.50");
  EXPECT_EQ(doc->root().find("a")->kind(), JsonKind::signed_integer);
  EXPECT_EQ(doc->root().find("n")->as_unsigned(), 18446744073709551615u);
  // The exponent alone makes `1e2` floating, though its value is whole.
  EXPECT_EQ(doc->root().find("e")->kind(), JsonKind::floating);
  EXPECT_EQ(doc->root().find("e")->number_text(), "1e2");
}

TEST(JsonWriteTest, WritesCompactOrderedTextWithFixedEscapesAndNumbers) {
  Plan plan;
  plan.period = Period::min5;
  plan.stop = -12;
  plan.legs = {{"平安\"银行\\", 100}, {"a\x01\x1f\b\f\n\r\t/\u2028", 0}};
  EXPECT_EQ(to_json(plan),
            "{\"period\":\"5m\",\"stop\":-12,\"side\":null,\"legs\":[{\"name\":\"平安\\\"银行\\\\\",\"shares\":100},"
            "{\"name\":\"a\\u0001\\u001f\\b\\f\\n\\r\\t/\u2028\",\"shares\":0}],\"note\":\"none\"}");
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  // The list straddles the switch to exponent form: 1e15 is written in full with ".0" but 1e16 is
  // not, and 0.001 stays plain while 1.234e-7 does not. JSON has no number for NaN or infinity, so
  // these become null.
  for (double d : {1.0, 0.1, -0.0, 1e16, 1.234e-7, 0.001, 123456789012345680.0, 1e15, std::nan(""),
                   -std::numeric_limits<double>::infinity()}) {
    w.value(d);
  }
  // The empty optional gives the third null. The string has three bytes that are not valid UTF-8,
  // FF and the first two bytes of an unfinished three-byte sequence, and each of them becomes one
  // U+FFFD.
  w.value(std::optional<int>{}).value(std::string("bad\xff\xe4\xb8z")).end_array();
  EXPECT_EQ(out,
            "[1.0,0.1,-0.0,1e16,1.234e-7,0.001,1.2345678901234568e17,1000000000000000.0,null,null,null,"
            "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\"]");
  // What is written reads back to the same record.
  auto back = read_json_text<Plan>(to_json(plan));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->legs[0].name, plan.legs[0].name);
  EXPECT_EQ(back->legs[1].name, plan.legs[1].name);
  EXPECT_EQ(back->stop, plan.stop);
}

TEST(JsonWriteTest, EnumerationsWriteTheirWireTextsAsStrings) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  // `plain` comes again after the longest text, so the last element would show it if anything of a
  // longer text carried over into a shorter one.
  for (const Odd v : {Odd::plain, Odd::quote, Odd::backslash, Odd::wide, Odd::control, Odd::longest_block,
                      Odd::past_block, Odd::plain}) {
    w.value(v);
  }
  w.end_array();
  EXPECT_EQ(out, "[\"p\",\"a\\\"b\",\"c\\\\d\",\"中文\",\"e\\nf\",\"0123456789abcdefghijkl\","
                 "\"0123456789abcdefghijklm\",\"p\"]");
  EXPECT_EQ(to_json(std::vector<Side>{Side::sell, Side::buy}), "[\"sell\",\"buy\"]");
}

TEST(JsonWriteTest, IntegersUnderKeysKeepTheirFullRangeAndKeysTheirEscapes) {
  std::string out;
  JsonWriter w(out);
  // The int64 minimum and the uint64 maximum both take 20 characters, the longest texts a 64-bit
  // integer can have. `uint8_t{255}` must come out as a number although its type is commonly a
  // character type.
  w.begin_object()
      .field("min", std::numeric_limits<int64_t>::min())
      .field("max", std::numeric_limits<int64_t>::max())
      .field("u64", std::numeric_limits<uint64_t>::max())
      .field("i32", int32_t{-2147483647 - 1})
      .field("u8", uint8_t{255})
      .field("zero", int64_t{0})
      .field("a\"b", int64_t{-1})
      .field("c\\", uint64_t{10});
  // The comma state must follow the nesting: none before the first value inside the array, and one
  // before "after" once the array is closed.
  w.key("list").begin_array().value(int64_t{-9}).value(uint64_t{0}).value(int16_t{-32768}).end_array();
  w.field("after", 7).end_object();
  EXPECT_EQ(out,
            "{\"min\":-9223372036854775808,\"max\":9223372036854775807,\"u64\":18446744073709551615,"
            "\"i32\":-2147483648,\"u8\":255,\"zero\":0,\"a\\\"b\":-1,\"c\\\\\":10,\"list\":[-9,0,-32768],"
            "\"after\":7}");
}

TEST(JsonWriteTest, ShortPlainStringsWriteAsTheEscapingWriterDoes) {
  // Length 32 is probed from both sides, with a plain text of 32 characters and one of 33. Two
  // more have 32 characters with the only one that needs an escape in last place, where a check
  // that stopped one short would miss it.
  const std::string plain32(32, 'x');
  const std::vector<std::string> texts = {"",
                                          "600519",
                                          "/",
                                          "\x7f",
                                          plain32,
                                          plain32 + "y",
                                          plain32.substr(1) + "\"",
                                          plain32.substr(1) + "\\",
                                          "a\x1f",
                                          "\xe4\xb8\xad",
                                          "\xff",
                                          "tab\t"};
  std::string out;
  std::string expected = "[";
  JsonWriter w(out);
  w.begin_array();
  for (const std::string& t : texts) {
    w.value(t);
    // `expected` starts with the bracket, so a size above 1 means an element came before. This
    // holds even after the empty string, which adds two quotes.
    if (expected.size() > 1) expected += ',';
    append_json_string(expected, t);
  }
  w.end_array();
  expected += ']';
  EXPECT_EQ(out, expected);
  // The loop compares the writer with `append_json_string` and would pass if both erred alike, so
  // these lines fix exact texts.
  EXPECT_EQ(to_json(std::string("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(to_json(std::string("x")), "\"x\"");
}

// A field whose value is absent or not finite keeps its key and gets null. Negative zero keeps its
// sign, and the largest double and 5e-324, the smallest positive one, are written with enough
// digits to read back as the same value.
TEST(JsonWriteTest, FloatsUnderKeysWriteNullWhenAbsentOrNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .field("a", 1.5)
      .field("b", std::optional<double>{})
      .field("c", std::optional<double>{-0.0})
      .field("d", std::nan(""))
      .field("e", std::optional<double>{-inf})
      .field("f", inf)
      .field("g", std::optional<double>{1.7976931348623157e308})
      .field("h\n", 0.25)
      .field(std::string_view("i"), std::optional<double>{5e-324})
      .end_object();
  EXPECT_EQ(out,
            "{\"a\":1.5,\"b\":null,\"c\":-0.0,\"d\":null,\"e\":null,\"f\":null,\"g\":1.7976931348623157e308,"
            "\"h\\n\":0.25,\"i\":5e-324}");
}

// The listed times are those where the text changes shape: years below 0000 or above 9999 take a
// sign, and the fraction has none, three, six or nine digits. Random times are then added to the
// same list.
TEST(JsonWriteTest, DatesAndDateTimesWriteTheirIsoTexts) {
  // The writer forms these texts itself (and reuses the last day's); they must equal the date types' own.
  std::vector<DateTime> times = {DateTime::min(), DateTime::max(), *DateTime::parse_iso("0000-01-01T00:00:00"),
                                 *DateTime::parse_iso("9999-12-31T23:59:59.999999999"),
                                 *DateTime::parse_iso("-0001-12-31T23:59:59"),
                                 *DateTime::parse_iso("+10000-01-01T00:00:00"),
                                 *DateTime::parse_iso("2024-02-29T12:34:56.5"),
                                 *DateTime::parse_iso("2024-02-29T12:34:56.000001"),
                                 *DateTime::parse_iso("2024-02-29T12:34:56.000000001"),
                                 *DateTime::parse_iso("2024-03-01T00:00:00.120")};
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng(29);
  std::uniform_int_distribution<int64_t> seconds(-62'200'000'000, 253'500'000'000);  // years -1 to 10002
  for (int i = 0; i < 20'000; ++i) {
    // Whole seconds, milliseconds, microseconds and nanoseconds in turn.
    static constexpr int64_t kUnit[] = {1'000'000'000, 1'000'000, 1'000, 1};
    const int64_t unit = kUnit[i % 4];
    // `unit` limits the precision: with 1'000'000 the random factor is below 1'000, so the result
    // is a whole number of milliseconds from 0 to 999'000'000 nanoseconds. Whole seconds need no
    // fraction and give 0.
    const int64_t nanos = unit == 1'000'000'000 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(1'000'000'000 / unit)) * unit;
    times.push_back(*DateTime::from_epoch_seconds(seconds(rng), nanos));
    // The same day again at another time: the reused day text.
    times.push_back(*DateTime::from_nanos_of_day(times.back().date(), static_cast<int64_t>(rng() % 86'400) * 1'000'000'000));
  }
  std::string out;
  std::string expected;
  JsonWriter w(out);
  w.begin_array();
  expected += '[';
  for (const DateTime& t : times) {
    // The same writer takes the date-time and then its date, so a day text kept from one form must
    // also suit the other.
    w.value(t).value(t.date());
    if (expected.size() > 1) expected += ',';
    expected += '"' + t.to_iso() + "\",\"" + t.date().to_string() + '"';
  }
  w.end_array();
  expected += ']';
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace strovant::base

namespace strovant::base {
namespace {

TEST(JsonReadDates, ARefusedDateNamesItsFaultAsTheUiShowsIt) {
  struct Case {
    std::string_view json;
    bool with_time;
    std::string_view message;
  };
  // The faults kept apart are a wrong character, such as a slash or a space where T belongs, a
  // value that is well formed but impossible, such as month 13 or hour 24, and text that ends too
  // early or goes on too long. A point with no digits after it counts as ending too early.
  const Case cases[] = {
      {R"("2025/03/14")", false, "input contains invalid characters"},
      {R"("2025-13-01")", false, "input is out of range"},
      {R"("2025-02-30")", false, "input is out of range"},
      {R"("2025-03")", false, "premature end of input"},
      {R"("2025-03-14x")", false, "trailing input"},
      {R"("")", false, "premature end of input"},
      {R"("2024-13-08T10:00:00")", true, "input is out of range"},
      {R"("2024-05-08 10:00:00")", true, "input contains invalid characters"},
      {R"("2024-05-08T24:00:00")", true, "input is out of range"},
      {R"("2024-05-08T10:00")", true, "premature end of input"},
      {R"("2024-05-08T10:00:00.")", true, "premature end of input"},
      {R"("2024-05-08T10:00:00Z")", true, "trailing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    // `error()` is taken without a check for success, so each row must hold a text that is
    // refused.
    const std::string message =
        c.with_time ? read_json_text<DateTime>(c.json).error().message : read_json_text<Date>(c.json).error().message;
    // Just the start is compared, so whatever may follow it in the message is left open.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
}

TEST(JsonWriteTest, EveryDayOfTheFourDigitYearsWritesItsOwnText) {
  // A date a few days after the last one in its month is formed from it, any other from its day count: walk
  // all the years forward by steps of 1 to 40 (month and year ends crossed every way), then days spread
  // over all of them in a scrambled order, and the first and last years backwards, each text against the
  // date's own.
  const int64_t first = Date::parse("0000-01-01")->days();
  // Both end days are included, hence the added 1. That makes 3'652'425 days, with index 0 for
  // 0000-01-01.
  const int64_t count = Date::parse("9999-12-31")->days() - first + 1;
  const auto day = [&](int64_t k) { return *Date::from_days(first + k); };
  // Each walk gets a new writer, so no date kept by the writer carries over from the walk before.
  // `next` supplies the dates and ends the walk by returning nothing.
  const auto check = [](const char* walk, auto&& next) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    bool comma = false;
    while (const std::optional<Date> d = next()) {
      // Clearing leaves just the newest element to compare and keeps the buffer short over a long
      // walk. The writer still knows that a comma is due, so from the second date on the text
      // begins with one.
      out.clear();
      w.value(*d);
      const std::string want = std::string(comma ? "," : "") + '"' + d->to_string() + '"';
      // The assertion returns from the lambda, so a mismatch ends this walk but the later ones
      // still run.
      ASSERT_EQ(out, want) << walk;
      comma = true;
    }
  };
  int64_t k = 0;
  int64_t step = 0;
  check("forward", [&]() -> std::optional<Date> {
    if (k >= count) return std::nullopt;
    const Date d = day(k);
    // The remainder is taken before 1 is added, so the steps are 2, 3 and so on up to 40, then 1,
    // and then they repeat. The first indexes are 0, 2, 5 and 9.
    k += ++step % 40 + 1;
    return d;
  });
  // The walks capture `k` by reference and share it, so it must go back to 0 after the forward
  // walk has left it past the end.
  k = 0;
  check("scrambled", [&]() -> std::optional<Date> {
    // Stops after an eighth of the days, 456'553 of them. The index wraps at `count`: 461 steps
    // give 3'650'659 and the next gives 6'153.
    if (k == count / 8) return std::nullopt;
    return day(k++ * 7'919 % count);  // 7919 is prime and does not divide the count: no day twice
  });
  // `end` is one past the first day to be written, because `k` is lowered before use. For 800 the
  // indexes run from 799 down to 0; for `count` they cover the last 800 days.
  for (const int64_t end : {int64_t{800}, count}) {
    k = end;
    check("backward", [&]() -> std::optional<Date> {
      return k == end - 800 ? std::nullopt : std::optional(day(--k));
    });
  }
}

// Besides daily and minute steps, the list has a fraction that appears within one second, a date
// that goes back from the 29th to the 27th, and a step into year 10000 and back, where the date
// text grows from 10 characters to 12 and shrinks again.
TEST(JsonWriteTest, DateTimesOfNeighbouringDaysKeepEachTimeOfDayText) {
  // Daily rows share a time of day and minute rows their date; either kept text must give way to a change.
  const std::vector<std::string> texts = {
      "2024-02-27T15:00:00",       "2024-02-28T15:00:00",    "2024-02-29T15:00:00", "2024-03-01T15:00:00",
      "2024-03-01T15:00:00.5",     "2024-03-01T15:00:00.5",  "2024-03-04T09:31:00", "2024-03-04T09:31:00.000001",
      "2024-03-04T09:32:00",       "2024-03-28T09:32:00",    "2024-03-29T00:00:00", "2024-03-27T23:59:59.999999999",
      "2024-12-31T15:00:00",       "2025-01-01T15:00:00",    "9999-12-31T15:00:00", "+10000-01-01T15:00:00",
      "9999-12-30T15:00:00.120"};
  std::string out;
  JsonWriter w(out);
  std::string expected = "[";
  w.begin_array();
  for (const std::string& text : texts) {
    const DateTime t = *DateTime::parse_iso(text);
    w.value(t);
    if (expected.size() > 1) expected += ',';
    // The expected text comes from `to_iso` and not from the input, since an input of ".5" is
    // written as ".500".
    expected += '"' + t.to_iso() + '"';
  }
  w.end_array();
  EXPECT_EQ(out, expected + ']');
}

}  // namespace
}  // namespace strovant::base
