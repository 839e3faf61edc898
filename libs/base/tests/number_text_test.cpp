#include "base/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
  EXPECT_EQ(f64_to_string(std::numeric_limits<double>::max()).size(), 309u);
  EXPECT_EQ(f64_to_string(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(f64_to_json(5e-324), "5e-324");
}

TEST(NumberTextTest, PrecisionFormsRoundTheExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;  // {:.N}
    const char* exp;    // {:.Ne}
  };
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
  const Case cases[] = {
      {5, 10, 1},   {-5, 10, -1}, {4, 10, 0},    {-4, 10, 0},  {15, 10, 2}, {2, 3, 1},   {1, 3, 0},
      {-2, 3, -1},  {7, 1, 7},    {-7, 1, -7},   {5, -10, -1}, {-5, -10, 1}, {1235, 10, 124},
      {0, 7, 0},    {1, 0, std::nullopt},       {kI128Min, -1, std::nullopt}, {kI128Max, 2, kI128Max / 2 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(div_round_half_away(c.n, c.d), c.q) << i128_to_string(c.n) << "/" << i128_to_string(c.d);
  }
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::max())), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::max()) + 1), std::nullopt);
  EXPECT_EQ(narrow_i64(static_cast<i128>(std::numeric_limits<int64_t>::min()) - 1), std::nullopt);
  EXPECT_EQ(narrow_u64(-1), std::nullopt);
  EXPECT_EQ(checked_mul(kI128Max, 2), std::nullopt);
  EXPECT_EQ(checked_add(kI128Max, 1), std::nullopt);
  EXPECT_EQ(checked_sub(kI128Min, 1), std::nullopt);
  EXPECT_EQ(i128_to_string(kI128Min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(i128_to_string(0), "0");
}

}  // namespace
}  // namespace strovant::base
