/*
 * Pins the text forms, limits and arithmetic of dates and date-times with literal cases. Values
 * are built from text, parts or counts and then taken back by another route, so that both
 * directions must agree. The tests share no state and can run in any order.
 */
#include "base/date_time.hpp"

#include <gtest/gtest.h>

namespace strovant::base {
namespace {

TEST(DateTest, ParsesOnlyRealCalendarDates) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A year divisible by 100 is a leap year only if 400 divides it too, so 29 February is refused
  // for 1900 and accepted for 2000. Unpadded months, a trailing space, a plus sign on a four-digit
  // year and full-width digits are refused as well.
  const Case cases[] = {
      {"2024-02-29", true}, {"2023-02-29", false}, {"2024-02-30", false}, {"2024-13-01", false},
      {"2024-1-01", false}, {"2024-01-01 ", false}, {"+2024-01-01", false}, {"２０２４-01-01", false},
      {"1900-02-29", false}, {"2000-02-29", true}, {"0000-01-01", true}, {"", false},
  };
  for (const auto& c : cases) {
    auto d = Date::parse(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    if (d) {
      EXPECT_EQ(d->to_string(), c.text);
    }
  }
}

TEST(DateTest, RoundTripsDayCountsAcrossTheRange) {
  // Day 0 is 1970-01-01. The list includes 0000-03-01 (-719'468), 2024-01-01 (19'723) and
  // 9999-12-31 (2'932'896), and its outer values need years with a sign.
  for (int64_t days : {-96'000'000LL, -719'468LL, -1LL, 0LL, 1LL, 19'723LL, 2'932'896LL, 90'000'000LL}) {
    auto d = Date::from_days(days);
    ASSERT_TRUE(d) << days;
    auto back = Date::from_ymd(d->year(), d->month(), d->day());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->days(), days);
  }
  EXPECT_EQ(Date::min().to_string(), "-262143-01-01");
  EXPECT_EQ(Date::max().to_string(), "+262142-12-31");
  EXPECT_FALSE(Date::min().pred());
  EXPECT_FALSE(Date::max().succ());
  EXPECT_EQ(Date::from_ymd(10000, 1, 1)->to_string(), "+10000-01-01");
  EXPECT_EQ(Date::from_ymd(-1, 1, 1)->to_string(), "-0001-01-01");
}

TEST(DateTest, WeekdaysAreIso) {
  EXPECT_EQ(Date::parse("1970-01-01")->iso_weekday(), 4u);
  EXPECT_EQ(Date::parse("2024-01-01")->iso_weekday(), 1u);
  EXPECT_EQ(Date::parse("2024-01-07")->iso_weekday(), 7u);
  // A day before 1970 has a negative count, so the weekday needs a remainder that wraps upwards:
  // one day before Thursday (4) is Wednesday (3).
  EXPECT_EQ(Date::from_days(-1)->iso_weekday(), 3u);
}

TEST(DateTimeTest, FractionIsWrittenWithTheFewestOfThreeSixOrNineDigits) {
  struct Case {
    int64_t nanos;
    const char* iso;
  };
  const Case cases[] = {
      {0, "2024-01-02T15:00:00"},
      {500'000'000, "2024-01-02T15:00:00.500"},
      {1'000, "2024-01-02T15:00:00.000001"},
      {123'456'000, "2024-01-02T15:00:00.123456"},
      {1, "2024-01-02T15:00:00.000000001"},
  };
  const Date d = *Date::parse("2024-01-02");
  for (const auto& c : cases) {
    auto t = DateTime::from_hms(d, 15, 0, 0, c.nanos);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->to_iso(), c.iso);
    auto back = DateTime::parse_iso(c.iso);
    ASSERT_TRUE(back) << c.iso;
    EXPECT_EQ(*back, *t);
  }
  EXPECT_EQ(DateTime::from_hms(d, 9, 31, 5, 7)->display(), "2024-01-02 09:31:05.000000007");
  EXPECT_EQ(DateTime::from_hms(d, 9, 31, 5, 7)->to_iso_seconds(), "2024-01-02T09:31:05");
}

TEST(DateTimeTest, ParsingIsStrict) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-01-02T15:00:00", true},        {"2024-01-02T15:00:00.5", true},
      {"2024-01-02T15:00:00.123456789", true}, {"2024-01-02T15:00:00.1234567891", false},
      {"2024-01-02 15:00:00", false},       {"2024-01-02T15:00:00.", false},
      {"2024-01-02T24:00:00", false},       {"2024-01-02T15:60:00", false},
      {"2024-01-02T15:00", false},          {"2024-01-02T15:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::parse_iso(c.text).has_value(), c.ok) << c.text;
  EXPECT_TRUE(DateTime::parse_display("2024-01-02 15:00:00"));
  // The same fraction is accepted by `parse_iso`; here the last argument, false, goes with a
  // refusal.
  EXPECT_FALSE(DateTime::parse("2024-01-02 15:00:00.5", ' ', false));
}

TEST(DateTimeTest, OrdersChronologicallyAndDoesArithmetic) {
  auto a = *DateTime::parse_iso("2024-01-02T23:59:59.999999999");
  auto b = *DateTime::parse_iso("2024-01-03T00:00:00");
  EXPECT_LT(a, b);
  EXPECT_EQ(*a.add_nanos(1), b);
  EXPECT_EQ(b.nanos_since(a), 1);
  EXPECT_EQ(b.seconds_since(a), 0);
  // Whole seconds are rounded down and not towards zero: a difference of 1 nanosecond gives 0 one
  // way and -1 the other.
  EXPECT_EQ(a.seconds_since(b), -1);
  EXPECT_EQ(b.add_seconds(-86'400)->to_iso(), "2024-01-02T00:00:00");
  EXPECT_FALSE(DateTime::max().add_nanos(1));
  EXPECT_FALSE(DateTime::min().add_seconds(-1));
}

TEST(DateTimeTest, BeijingTimeIsUtcPlusEightHours) {
  auto t = DateTime::beijing_from_unix(1'704'153'600);  // 2024-01-02T00:00:00Z
  ASSERT_TRUE(t);
  EXPECT_EQ(t->to_iso(), "2024-01-02T08:00:00");
  EXPECT_EQ(t->beijing_to_unix_seconds(), 1'704'153'600);
  // Adding 28'800 seconds to -28'801 leaves -1, the last second of 1969.
  EXPECT_EQ(DateTime::beijing_from_unix(-28'801)->to_iso(), "1969-12-31T23:59:59");
}

}  // namespace
}  // namespace strovant::base
