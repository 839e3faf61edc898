// Calendar dates and date-times of the proleptic Gregorian calendar, with no time zone attached.
//
// `Date` is a day count from 1970-01-01; `DateTime` is a `Date` plus nanoseconds of the day. Both order
// chronologically and cover years -262143 through 262142 (the range stored rows and IPC arguments may
// hold), so `Date::min()` is a real, printable date. Beijing time is UTC + 28800 s, fixed: the
// conversions below take that offset explicitly and never consult a time-zone database.
//
// Text forms, exactly as stored rows, the UI and the gateway expect them:
//   Date:      "%Y-%m-%d"                       2024-01-02
//   to_iso():  "%Y-%m-%dT%H:%M:%S%.f"           2024-01-02T15:00:00, 2024-01-02T09:31:00.500
//   display(): "%Y-%m-%d %H:%M:%S%.f"           2024-01-02 15:00:00
// "%.f" writes no fraction for a whole second, else 3, 6 or 9 digits, the fewest that hold it exactly.
// Years outside 0..9999 carry a sign and at least four digits ("+10000", "-0001").
//
// Values are plain data: copy freely, share between threads freely.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strovant::base {

class Date {
 public:
  static constexpr int32_t kMinYear = -262143;
  static constexpr int32_t kMaxYear = 262142;

  constexpr Date() = default;  // 1970-01-01

  // A valid calendar date, or none (month 1-12, day within the month, year within range).
  static std::optional<Date> from_ymd(int64_t year, int64_t month, int64_t day);
  // Days since 1970-01-01; none outside the supported range.
  static std::optional<Date> from_days(int64_t days);
  static Date min();  // -262143-01-01
  static Date max();  // +262142-12-31

  // Parses exactly "YYYY-MM-DD" (four-digit year, two-digit month and day, nothing else).
  static std::optional<Date> parse(std::string_view text);

  int64_t days() const { return days_; }
  int32_t year() const;
  uint32_t month() const;  // 1-12
  uint32_t day() const;    // 1-31
  // The three at once, for a writer that needs them all.
  struct YearMonthDay {
    int32_t year;
    uint32_t month;
    uint32_t day;
  };
  YearMonthDay year_month_day() const;
  // ISO weekday: 1 Monday … 7 Sunday.
  uint32_t iso_weekday() const;

  // Neighbouring days; none past the ends of the range.
  std::optional<Date> succ() const;
  std::optional<Date> pred() const;
  // Adds a day count; none when the result leaves the range.
  std::optional<Date> add_days(int64_t n) const;

  std::string to_string() const;  // "%Y-%m-%d"

  friend constexpr auto operator<=>(Date, Date) = default;

 private:
  explicit constexpr Date(int64_t days) : days_(days) {}
  int64_t days_ = 0;
};

class DateTime {
 public:
  static constexpr int64_t kNanosPerSecond = 1'000'000'000;
  static constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

  constexpr DateTime() = default;  // 1970-01-01T00:00:00
  // Midnight of a date.
  explicit DateTime(Date date) : date_(date) {}
  // A date and a time of day; none for an hour, minute, second or nanosecond out of range.
  static std::optional<DateTime> from_hms(Date date, int64_t hour, int64_t minute, int64_t second,
                                          int64_t nanos = 0);
  // A date plus nanoseconds of the day in [0, 86400e9).
  static std::optional<DateTime> from_nanos_of_day(Date date, int64_t nanos);
  static DateTime min();  // Date::min() at midnight
  static DateTime max();  // Date::max() at the last nanosecond

  // Seconds (and nanoseconds) since 1970-01-01T00:00:00 of this same clock; none out of range.
  static std::optional<DateTime> from_epoch_seconds(int64_t seconds, int64_t nanos = 0);
  int64_t epoch_seconds() const;  // floor: the nanoseconds of the second are dropped

  // Beijing wall time of a Unix instant: UTC + 28800 s.
  static std::optional<DateTime> beijing_from_unix(int64_t unix_seconds, int64_t nanos = 0);
  int64_t beijing_to_unix_seconds() const { return epoch_seconds() - 28'800; }

  // "%Y-%m-%dT%H:%M:%S%.f": the fraction optional, 1 to 9 digits; the whole text must be consumed.
  static std::optional<DateTime> parse_iso(std::string_view text);
  // "%Y-%m-%d %H:%M:%S%.f" (a space between date and time).
  static std::optional<DateTime> parse_display(std::string_view text);
  // Date, `separator`, "%H:%M:%S", then an optional fraction when `allow_fraction`.
  static std::optional<DateTime> parse(std::string_view text, char separator, bool allow_fraction);

  Date date() const { return date_; }
  int64_t nanos_of_day() const { return nanos_; }
  int64_t seconds_of_day() const { return nanos_ / kNanosPerSecond; }
  int64_t nanos_of_second() const { return nanos_ % kNanosPerSecond; }
  uint32_t hour() const { return static_cast<uint32_t>(nanos_ / (3600 * kNanosPerSecond)); }
  uint32_t minute() const { return static_cast<uint32_t>(nanos_ / (60 * kNanosPerSecond) % 60); }
  uint32_t second() const { return static_cast<uint32_t>(nanos_ / kNanosPerSecond % 60); }

  // Shifts by a signed duration; none when the result leaves the range.
  std::optional<DateTime> add_seconds(int64_t seconds) const;
  std::optional<DateTime> add_nanos(int64_t nanos) const;
  // this - other in whole nanoseconds (saturating at the int64 range, which spans ±292 years).
  int64_t nanos_since(DateTime other) const;
  // this - other in seconds, floor.
  int64_t seconds_since(DateTime other) const;

  std::string to_iso() const;                 // "%Y-%m-%dT%H:%M:%S%.f"
  std::string display() const;                // "%Y-%m-%d %H:%M:%S%.f"
  std::string to_iso_seconds() const;         // "%Y-%m-%dT%H:%M:%S" (fraction dropped, not rounded)
  std::string display_seconds() const;        // "%Y-%m-%d %H:%M:%S"
  std::string time_hms() const;               // "%H:%M:%S"
  std::string time_hm() const;                // "%H:%M"

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  DateTime(Date date, int64_t nanos) : date_(date), nanos_(nanos) {}
  Date date_;
  int64_t nanos_ = 0;
};

// The "%.f" fraction: "" for 0, else "." and 3, 6 or 9 digits.
std::string format_fraction(int64_t nanos_of_second);

}  // namespace strovant::base
