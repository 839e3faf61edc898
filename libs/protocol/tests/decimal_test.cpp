/*
 * Checks the conversion between decimal text and integers scaled by a power of ten, in both
 * directions. Parsing is tried on rounding, the ends of the int64_t range, malformed text and bad
 * scales, and a refusal must carry the trimmed input. Formatting is checked against fixed texts,
 * which are then parsed back where the scale has decimals.
 */
#include "protocol/decimal.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace strovant::protocol {
namespace {

// Gives the text expected inside a refusal, since the error holds the input without its
// surrounding white space.
std::string_view base_trimmed(std::string_view s) { return base::trim(s); }

TEST(DecimalTest, ParsesScaledDecimalsRoundingHalfAwayFromZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string_view text;
    uint64_t scale;
    std::optional<int64_t> value;
  };
  // Rounding looks at the whole dropped tail once: at scale 100, "12.345" gives 1235, but
  // "12.3449" gives 1234 and is not first rounded to 12.345. Scale 1 is accepted, while 0, 50 and
  // 1001 are refused because they are not powers of ten. The lower limit reaches one unit further
  // from zero than the upper, hence .08 fits only when negative.
  const Case cases[] = {
      {"12.34", 100, 1234},
      {"+12.34", 100, 1234},
      {"12.340", 100, 1234},
      {" \t12.34\xE3\x80\x80", 100, 1234},
      {"0012.3", 100, 1230},
      {"12.", 100, 1200},
      {"12", 100, 1200},
      {"12.345", 100, 1235},
      {"12.344", 100, 1234},
      {"12.3449", 100, 1234},
      {"-12.345", 100, -1235},
      {"-0.001", 100, 0},
      {"0.0049", 100, 0},
      {"0.005", 100, 1},
      {"9.995", 100, 1000},
      {"1.2345", 1000, 1235},
      {"7", 1, 7},
      {"7.5", 1, 8},
      {"-7.5", 1, -8},
      {"1", 10'000'000'000'000'000'000u, std::nullopt},  // 10^19 is a valid scale, 1 × 10^19 does not fit
      {"0.5", 10'000'000'000'000'000'000u, 5'000'000'000'000'000'000},
      {"92233720368547758.07", 100, kMax},
      {"92233720368547758.08", 100, std::nullopt},
      {"-92233720368547758.08", 100, kMin},
      {"-92233720368547758.09", 100, std::nullopt},
      {"0000000000000000000000000000000000000000000000000001", 100, 100},
      {"170141183460469231731687303715884105728", 1, std::nullopt},  // past the 128-bit range
      {"", 100, std::nullopt},
      {"-", 100, std::nullopt},
      {"+", 100, std::nullopt},
      {".5", 100, std::nullopt},
      {"-.5", 100, std::nullopt},
      {"1.2.3", 100, std::nullopt},
      {"1e2", 100, std::nullopt},
      {"1,000", 100, std::nullopt},
      {"12a", 100, std::nullopt},
      {"+-1", 100, std::nullopt},
      {"１２.３４", 100, std::nullopt},
      {"12.34", 0, std::nullopt},
      {"12.34", 50, std::nullopt},
      {"12.34", 1001, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_scaled_decimal(c.text, c.scale);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << " @" << c.scale;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text << " @" << c.scale;
      EXPECT_EQ(r.error(), ProtocolError::invalid_decimal(base_trimmed(c.text))) << c.text;
    }
  }
}

TEST(DecimalTest, RefusalCarriesTheTrimmedText) {
  auto r = parse_scaled_decimal("  abc\xE3\x80\x80", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(protocol_error_display(r.error()), "invalid decimal price or amount: abc");
}

TEST(DecimalTest, FormatsScaledPrices) {
  struct Case {
    int64_t value;
    uint64_t scale;
    const char* text;
  };
  // The fraction is padded to the scale's width, so 5 at 1000 is "0.005", and the sign survives a
  // zero whole part, as in "-0.05". The int64_t minimum matters because its magnitude does not fit
  // in int64_t.
  const Case cases[] = {
      {-1234, 100, "-12.34"},
      {5, 1000, "0.005"},
      {-5, 100, "-0.05"},
      {0, 100, "0.00"},
      {1234, 1000, "1.234"},
      {123456, 100, "1234.56"},
      {std::numeric_limits<int64_t>::min(), 100, "-92233720368547758.08"},
      {std::numeric_limits<int64_t>::max(), 100, "92233720368547758.07"},
      {7, 1, "7.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_scaled_price(c.value, c.scale), c.text) << c.value;
    if (c.scale > 1) {
      EXPECT_EQ(parse_scaled_decimal(c.text, c.scale), c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace strovant::protocol
