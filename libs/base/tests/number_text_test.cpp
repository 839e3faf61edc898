/*
 * Checks how doubles, integers and 128-bit values turn into text and back, using fixed tables for
 * exact spelling and sweeps for breadth. The sweeps take the standard library's conversion as the
 * reference. For floats, digits_of reduces both the reference and the tested text to a DigitsOf,
 * so different layouts of one number compare equal while a wrong digit or magnitude does not.
 * Reading the text back with strtod then settles what the digits leave open, such as the sign. The
 * generators have constant seeds, so a failing draw comes up again on the next run.
 */
#include "base/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/int128.hpp"

namespace strovant::base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberTextTest, FloatsPrintInShortestFormWithoutExponent) {
  struct Case {
    double value;
    const char* display;     // {}
    const char* json;        // the JSON number form
    const char* exp_short;   // {:e}
  };
  // The plain form writes out every digit at any size, while the JSON form turns to an exponent
  // from 1e16 upwards and below 1e-5: 1.234e-5 stays "0.00001234" but 1.234e-6 does not. JSON also
  // marks a whole number with ".0", which the plain form leaves off.
  const Case cases[] = {
      {0.1, "0.1", "0.1", "1e-1"},
      {1.0, "1", "1.0", "1e0"},
      {-0.0, "-0", "-0.0", "-0e0"},
      {0.0, "0", "0.0", "0e0"},
      {1500.0, "1500", "1500.0", "1.5e3"},
      {1e21, "1000000000000000000000", "1e21", "1e21"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0", "1e15"},
      {1e-7, "0.0000001", "1e-7", "1e-7"},
      {1.234e-5, "0.00001234", "0.00001234", "1.234e-5"},
      {1.234e-6, "0.000001234", "1.234e-6", "1.234e-6"},
      {0.0001234, "0.0001234", "0.0001234", "1.234e-4"},
      {-12.5, "-12.5", "-12.5", "-1.25e1"},
      {1e22, "10000000000000000000000", "1e22", "1e22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f64_to_string(c.value), c.display) << c.display;
    EXPECT_EQ(f64_to_json(c.value), c.json) << c.display;
    EXPECT_EQ(f64_to_exp_shortest(c.value), c.exp_short) << c.display;
  }
  EXPECT_EQ(f64_to_string(std::nan("")), "NaN");
  EXPECT_EQ(f64_to_string(kInf), "inf");
  EXPECT_EQ(f64_to_string(-kInf), "-inf");
  // The largest double is about 1.8e308, which is 309 digits before the point, so this length
  // leaves no room for a point or a fraction.
  EXPECT_EQ(f64_to_string(std::numeric_limits<double>::max()).size(), 309u);
  // The 5 stands at the 324th decimal place, hence 323 zeros between the point and it.
  EXPECT_EQ(f64_to_string(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(f64_to_json(5e-324), "5e-324");
}

TEST(NumberTextTest, JsonFloatFormsAtTheirLayoutEdges) {
  // Where the fixed and exponent layouts meet, with the most and fewest digits a double has.
  struct Case {
    double value;
    const char* json;
  };
  // Some literals are finer than a double can hold, so the expected text is that of the nearest
  // double. Above 2^53 doubles lie 2 apart: 12345678901234567 falls halfway between ...566 and
  // ...568 and goes to ...568, whose significand is even.
  const Case cases[] = {
      {1234567890123456.8, "1234567890123456.8"},         // 17 digits, 16 before the point
      {9007199254740993.0, "9007199254740992.0"},         // 2^53 + 1 reads as 2^53
      {9999999999999998.0, "9999999999999998.0"},         // 16 digits, no fraction
      {12345678901234567.0, "1.2345678901234568e16"},      // past 16 before the point
      {0.12345678901234568, "0.12345678901234568"},        // 17 digits after "0."
      {0.000012345678901234567, "0.000012345678901234568"},  // four zeros after the point
      {0.0000012345678901234567, "1.2345678901234567e-6"},
      {-0.00001, "-0.00001"},
      {-0.000001, "-1e-6"},
      {1e-300, "1e-300"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},  // the smallest normal
      {4.9406564584124654e-324, "5e-324"},                     // the smallest subnormal
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e100, "-1e100"},
      {123.0, "123.0"},
      {-5.0, "-5.0"},
      {9.5, "9.5"},
      {1e16 - 2, "9999999999999998.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_to_json(c.value), c.json) << c.json;
}

// The shortest digits and decimal exponent a text carries: "-0.00125" → {"125", -3}, "1.5e7" → {"15", 7};
// the exponent is that of the first digit. A fraction that ends in a zero (other than the ".0" of a whole
// number without exponent) is not shortest and gives {"?", 0}.
struct DigitsOf {
  // Holds neither leading nor trailing zeros; zero itself is {"0", 0}.
  std::string digits;
  int exponent = 0;
  friend bool operator==(const DigitsOf&, const DigitsOf&) = default;
};
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
// The bit-pattern loop draws this many values; the price loop runs a quarter as often but checks
// three doubles a turn.
constexpr int kRandomPatterns = 4'000'000;
#else
constexpr int kRandomPatterns = 200'000;
#endif

// Joins the digits without the point, then counts from the point to the first non-zero digit. For
// "0.00125" the joined digits are "000125", the point is at 1 and the first non-zero digit at 3,
// so the exponent is 1 - 1 - 3 = -3.
DigitsOf digits_of(std::string_view text) {
  // The sign is lost here, so comparing DigitsOf alone cannot notice a wrong one.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  int exponent_part = 0;
  const bool exponent_form = text.find('e') != std::string_view::npos;
  if (exponent_form) {
    const size_t e = text.find('e');
    // atoi needs a terminated string, which a string_view does not promise, hence the copy. It
    // takes both "21" and the "+21" that to_chars writes.
    exponent_part = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  // "5.0" passes because its size is the point's index plus 2; "1.50" and "1.0e5" are turned away.
  if (const size_t dot = text.find('.'); dot != std::string_view::npos && text.back() == '0' &&
                                          (exponent_form || text.size() != dot + 2)) {
    return {"?", 0};
  }
  std::string all;
  // Without a point, the point is taken to stand after the last digit: "1500" gives point 4 and
  // exponent 3.
  int point = static_cast<int>(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      point = static_cast<int>(i);
    } else {
      all += text[i];
    }
  }
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return {"0", 0};
  // The zeros dropped at this end only hold places in a whole number, so "1500" and "1.5e3" both
  // give {"15", 3}.
  const size_t last = all.find_last_not_of('0');
  return {all.substr(first, last - first + 1), point - 1 - static_cast<int>(first) + exponent_part};
}

TEST(NumberTextTest, ShortestFloatTextsMatchTheStandardShortestDigits) {
  // Every JSON and plain float text carries exactly the digits of the standard library's shortest
  // round-trip form, and reads back to the same double: over every power of two, every exponent's
  // edges, and random bit patterns and short decimal prices (an optimised build checks millions; the
  // instrumented one fewer, to stay quick).
  std::vector<double> values;
  // Runs from the smallest subnormal to the largest power of two. At most powers of two the gap to
  // the next double below is half the gap above, which makes the shortest digits harder to choose.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  // Stops before 2047, the exponent of infinities and NaN; 0 covers the subnormals.
  for (int biased = 0; biased < 2047; ++biased) {
    const uint64_t exponent = static_cast<uint64_t>(biased) << 52;
    // The significands are the two just above a power of two, the last before the next one, and
    // the middle. OR joins the parts because the low 52 bits of the exponent word are zero.
    for (const uint64_t significand : {uint64_t{1}, uint64_t{2}, (uint64_t{1} << 52) - 1, uint64_t{1} << 51}) {
      values.push_back(std::bit_cast<double>(exponent | significand));
    }
  }
  std::mt19937_64 rng(20261227);
  // Returns false at the first mismatch so that the caller stops instead of reporting millions.
  // The plain form is checked only on request, since its text can run to hundreds of digits.
  const auto check = [](double v, bool plain_too) {
    // The longest shortest form, such as "-2.2250738585072014e-308", has 24 characters, so
    // to_chars cannot run out of room.
    char sci[64];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const DigitsOf expected = digits_of(std::string_view(sci, static_cast<size_t>(end - sci)));
    const std::string json = f64_to_json(v);
    if (digits_of(json) != expected || std::strtod(json.c_str(), nullptr) != v) {
      ADD_FAILURE() << "json " << json << " for " << std::string_view(sci, static_cast<size_t>(end - sci));
      return false;
    }
    if (!plain_too) return true;
    const std::string plain = f64_to_string(v);
    if (digits_of(plain) != expected || std::strtod(plain.c_str(), nullptr) != v) {
      ADD_FAILURE() << "plain " << plain << " for " << std::string_view(sci, static_cast<size_t>(end - sci));
      return false;
    }
    return true;
  };
  for (const double v : values) {
    if (!check(v, true) || !check(-v, true)) return;
  }
  for (int i = 0; i < kRandomPatterns; ++i) {
    const double v = std::bit_cast<double>(rng());
    // NaN would fail the read-back comparison even when printed correctly, as it never equals
    // itself.
    if (std::isfinite(v) && v != 0 && !check(v, false)) return;
  }
  // Prices and readings as payloads carry them: a few decimal digits at any scale, and their neighbours.
  std::uniform_int_distribution<int64_t> mantissa(1, 99'999'999);
  std::uniform_int_distribution<int> scale(-12, 12);
  for (int i = 0; i < kRandomPatterns / 4; ++i) {
    // Any rounding error in pow or the product is harmless, because the expected digits come from
    // v itself. The neighbours one step away usually need 16 or 17 digits where v needs few.
    const double v = static_cast<double>(mantissa(rng)) * std::pow(10.0, scale(rng));
    if (!check(v, false) || !check(std::nextafter(v, 0.0), false) || !check(std::nextafter(v, 1e300), false)) return;
  }
}

TEST(NumberTextTest, DecimalIntegerTextsMatchTheStandardForm) {
  // Every power of ten and its neighbours (where the digit count changes), both limits and random widths.
  std::vector<int64_t> signed_values = {0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min() + 1};
  std::vector<uint64_t> unsigned_values = {0, std::numeric_limits<uint64_t>::max(),
                                           std::numeric_limits<uint64_t>::max() - 1};
  uint64_t power = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    for (const uint64_t v : {power - 1, power, power + 1}) {
      unsigned_values.push_back(v);
      // 10^19 fits uint64_t but not int64_t, so it is kept from the signed list. Every value that
      // passes can also be negated.
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        signed_values.push_back(static_cast<int64_t>(v));
        signed_values.push_back(-static_cast<int64_t>(v));
      }
    }
    // 10^19 is the last power of ten that fits; one more multiplication would wrap around.
    if (digits < 20) power *= 10;
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100'000; ++i) {
    // Shifting by 0 to 63 bits makes short numbers as common as long ones, where unshifted draws
    // would nearly all have 19 or 20 digits.
    const uint64_t v = rng() >> (rng() % 64);
    unsigned_values.push_back(v);
    signed_values.push_back(static_cast<int64_t>(v));
  }
  const auto standard = [](auto v) {
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
  };
  for (const int64_t v : signed_values) {
    char text[24];
    // write_decimal returns the end of what it wrote, and the string is built from that range, so
    // no terminator is needed. The longest text has 20 characters.
    ASSERT_EQ(std::string(text, write_decimal(text, v)), standard(v));
  }
  for (const uint64_t v : unsigned_values) {
    char text[24];
    ASSERT_EQ(std::string(text, write_decimal(text, v)), standard(v));
  }
}

TEST(NumberTextTest, PrecisionFormsRoundTheExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;  // {:.N}
    const char* exp;    // {:.Ne}
  };
  // The count applies after the point of the form in use, so 0.125 with 2 decimals rounds to
  // "0.12" in fixed form but is exact as "1.25e-1". A negative value that rounds to zero keeps its
  // sign.
  const Case cases[] = {
      {0.0005, 2, "0.00", "5.00e-4"},
      {0.3, 12, "0.300000000000", "3.000000000000e-1"},
      {0.125, 2, "0.12", "1.25e-1"},     // exactly half: to even
      {0.375, 2, "0.38", "3.75e-1"},
      {2.5, 0, "2", "2e0"},
      {-0.001, 2, "-0.00", "-1.00e-3"},
      {123456.0, 1, "123456.0", "1.2e5"},
      {1e22, 1, "10000000000000000000000.0", "1.0e22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f64_to_fixed(c.value, c.decimals), c.fixed) << c.value;
    EXPECT_EQ(f64_to_exp(c.value, c.decimals), c.exp) << c.value;
  }
  EXPECT_EQ(f64_to_fixed(std::nan(""), 2), "NaN");
  EXPECT_EQ(f64_to_exp(-kInf, 2), "-inf");
}

TEST(NumberTextTest, IntegerTextsFailWithFixedMessages) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
    const char* error;
  };
  // Overflow wins over a bad character that comes later: "99999999999999999999x" is too large, not
  // invalid. A sign without digits is invalid, not empty.
  const Case cases[] = {
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), ""},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"1.0", std::nullopt, "invalid digit found in string"},
      {"１", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = parse_integer<int64_t>(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(int_parse_error_text(r.error()), c.error) << c.text;
    }
  }
  // For an unsigned type the minus sign itself is the invalid digit, so "too small" is not the
  // answer here.
  EXPECT_EQ(int_parse_error_text(parse_integer<uint64_t>("-1").error()), "invalid digit found in string");
  EXPECT_EQ(int_parse_error_text(parse_integer<uint32_t>("4294967296").error()),
            "number too large to fit in target type");
}

TEST(Int128Test, RoundsHalfAwayFromZeroAndNarrowsWithACheck) {
  struct Case {
    i128 n;
    i128 d;
    std::optional<i128> q;
  };
  // Halves move away from zero on either side: 1235/10 is 123.5 and gives 124, -5/10 gives -1. A
  // zero divisor and kI128Min / -1, whose quotient 2^127 does not fit, give no value. kI128Max / 2
  // also ends in a half, and adding half the divisor to it before dividing would overflow.
  const Case cases[] = {
      {5, 10, 1},   {-5, 10, -1}, {4, 10, 0},    {-4, 10, 0},  {15, 10, 2}, {2, 3, 1},   {1, 3, 0},
      {-2, 3, -1},  {7, 1, 7},    {-7, 1, -7},   {5, -10, -1}, {-5, -10, 1}, {1235, 10, 124},
      {0, 7, 0},    {1, 0, std::nullopt},       {kI128Min, -1, std::nullopt}, {kI128Max, 2, kI128Max / 2 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(div_round_half_away(c.n, c.d), c.q) << i128_to_string(c.n) << "/" << i128_to_string(c.d);
  }
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::max())), std::numeric_limits<int64_t>::max());
  // One step past each 64-bit limit must give no value rather than wrap.
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::max()) + 1), std::nullopt);
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::min()) - 1), std::nullopt);
  EXPECT_EQ(narrow_u64(-1), std::nullopt);
  EXPECT_EQ(checked_mul(kI128Max, 2), std::nullopt);
  EXPECT_EQ(checked_add(kI128Max, 1), std::nullopt);
  EXPECT_EQ(checked_sub(kI128Min, 1), std::nullopt);
  // The minimum has no positive counterpart in 128 bits, so its digits cannot be had by simply
  // negating it first.
  EXPECT_EQ(i128_to_string(kI128Min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(i128_to_string(0), "0");
}

}  // namespace
}  // namespace strovant::base
