/*
 * Calendar and clock arithmetic on a day count from 1970-01-01 plus the nanoseconds since
 * midnight. Fields, day counts, epoch seconds and texts enter through factories that answer none
 * when a value is out of range, and the code here checks ranges before it calls the constructors
 * directly. Later steps lean on that: differences of two day counts cannot overflow, and one day
 * of carry is enough. Year, month and day are worked out from the day count when asked for, and
 * the text forms are built from them.
 */
#include "base/date_time.hpp"

#include <fmt/format.h>

#include <limits>

namespace strovant::base {
namespace {

// Days from civil and back (proleptic Gregorian), after H. Hinnant's public-domain algorithms.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so that the leap day falls at its end and month lengths follow
  // one formula. January and February therefore belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves the origin from 0000-03-01 to 1970-01-01.
  // For 2024-03-01: era 5, yoe 24, doy 0, doe 8760 + 6 - 0 = 8766, so 730485 + 8766 - 719468 =
  // 19783.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t y;
  int64_t m;
  int64_t d;
};

constexpr Civil civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so a negative count is shifted first to round down; doe then
  // stays in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 19783 gives doe 8766, and (8766 - 6 + 0 -
  // 0) / 365 = 24, the year 2024 of era 5.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; from_ymd tests the month before it calls
// this.
constexpr int64_t days_in_month(int64_t y, int64_t m) {
  constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

constexpr int64_t kMinDays = days_from_civil(Date::kMinYear, 1, 1);
constexpr int64_t kMaxDays = days_from_civil(Date::kMaxYear, 12, 31);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int64_t> fixed_digits(std::string_view s, size_t pos, size_t width) {
  // A sign or a blank is refused like a letter. Callers ask for at most nine digits, so the sum
  // cannot overflow.
  if (pos + width > s.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Years outside 0 to 9999 carry a sign and at least four digits: 12345 gives "+12345" and -5 gives
// "-0005". Date::parse reads the unsigned four-digit form alone.
std::string year_text(int32_t y) {
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  return fmt::format("{:+05}", y);
}

std::optional<DateTime> parse_impl(std::string_view s, char sep, bool allow_fraction) {
  // Nineteen characters is the length up to the seconds; the fixed positions read below rely on
  // this test.
  if (s.size() < 19) return std::nullopt;
  auto date = Date::parse(s.substr(0, 10));
  if (!date || s[10] != sep || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto h = fixed_digits(s, 11, 2);
  auto mi = fixed_digits(s, 14, 2);
  auto se = fixed_digits(s, 17, 2);
  if (!h || !mi || !se) return std::nullopt;
  int64_t nanos = 0;
  if (s.size() > 19) {
    if (!allow_fraction || s[19] != '.') return std::nullopt;
    const size_t digits = s.size() - 20;
    if (digits < 1 || digits > 9) return std::nullopt;
    auto f = fixed_digits(s, 20, digits);
    if (!f) return std::nullopt;
    nanos = *f;
    // Scales the digits to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  return DateTime::from_hms(*date, *h, *mi, *se, nanos);
}

}  // namespace

std::optional<Date> Date::from_ymd(int64_t year, int64_t month, int64_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return std::nullopt;
  }
  return Date(days_from_civil(year, month, day));
}

std::optional<Date> Date::from_days(int64_t days) {
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  return Date(days);
}

Date Date::min() { return Date(kMinDays); }
Date Date::max() { return Date(kMaxDays); }

std::optional<Date> Date::parse(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = fixed_digits(s, 0, 4);
  auto m = fixed_digits(s, 5, 2);
  auto d = fixed_digits(s, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  return from_ymd(*y, *m, *d);
}

int32_t Date::year() const { return static_cast<int32_t>(civil_from_days(days_).y); }
uint32_t Date::month() const { return static_cast<uint32_t>(civil_from_days(days_).m); }
uint32_t Date::day() const { return static_cast<uint32_t>(civil_from_days(days_).d); }
// One conversion yields the three parts; year(), month() and day() each repeat it.
Date::YearMonthDay Date::year_month_day() const {
  const Civil c = civil_from_days(days_);
  return {static_cast<int32_t>(c.y), static_cast<uint32_t>(c.m), static_cast<uint32_t>(c.d)};
}

uint32_t Date::iso_weekday() const {
  // 1970-01-01 was a Thursday (4).
  int64_t w = (days_ % 7 + 7 + 3) % 7;  // 0 Monday
  // The added 7 keeps the remainder positive for days before 1970: day -1 gives (-1 + 7 + 3) % 7 =
  // 2, so 3, a Wednesday.
  return static_cast<uint32_t>(w + 1);
}

std::optional<Date> Date::succ() const { return add_days(1); }
std::optional<Date> Date::pred() const { return add_days(-1); }

std::optional<Date> Date::add_days(int64_t n) const {
  // Compares n with the room left on either side instead of adding first, so a huge n cannot
  // overflow.
  if (n > kMaxDays - days_ || n < kMinDays - days_) return std::nullopt;
  return Date(days_ + n);
}

std::string Date::to_string() const {
  const Civil c = civil_from_days(days_);
  return fmt::format("{}-{:02}-{:02}", year_text(static_cast<int32_t>(c.y)), c.m, c.d);
}

std::optional<DateTime> DateTime::from_hms(Date date, int64_t hour, int64_t minute, int64_t second,
                                           int64_t nanos) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || nanos < 0 ||
      nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  return DateTime(date, ((hour * 60 + minute) * 60 + second) * kNanosPerSecond + nanos);
}

std::optional<DateTime> DateTime::from_nanos_of_day(Date date, int64_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerDay) return std::nullopt;
  return DateTime(date, nanos);
}

DateTime DateTime::min() { return DateTime(Date::min(), 0); }
DateTime DateTime::max() { return DateTime(Date::max(), kNanosPerDay - 1); }

// The nanoseconds count forward from the given second, before 1970 too.
std::optional<DateTime> DateTime::from_epoch_seconds(int64_t seconds, int64_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerSecond) return std::nullopt;
  int64_t days = seconds / 86'400;
  int64_t rem = seconds % 86'400;
  // Borrows a day so the time of day is not negative: -1 second becomes day -1 with 86399 seconds,
  // 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86'400;
    days -= 1;
  }
  auto date = Date::from_days(days);
  if (!date) return std::nullopt;
  return DateTime(*date, rem * kNanosPerSecond + nanos);
}

int64_t DateTime::epoch_seconds() const { return date_.days() * 86'400 + seconds_of_day(); }

// Shifts by eight hours to the Beijing wall clock. The result holds no zone, so its
// epoch_seconds() is 28800 more than the Unix time passed in.
std::optional<DateTime> DateTime::beijing_from_unix(int64_t unix_seconds, int64_t nanos) {
  if (unix_seconds > std::numeric_limits<int64_t>::max() - 28'800) return std::nullopt;
  return from_epoch_seconds(unix_seconds + 28'800, nanos);
}

std::optional<DateTime> DateTime::parse_iso(std::string_view text) { return parse_impl(text, 'T', true); }
std::optional<DateTime> DateTime::parse_display(std::string_view text) {
  return parse_impl(text, ' ', true);
}
std::optional<DateTime> DateTime::parse(std::string_view text, char separator, bool allow_fraction) {
  return parse_impl(text, separator, allow_fraction);
}

std::optional<DateTime> DateTime::add_seconds(int64_t seconds) const {
  // The whole range spans about 1.65e13 seconds, far inside int64.
  constexpr int64_t kLimit = 20'000'000'000'000;
  // A step beyond the limit would leave the range from whatever start, and refusing it here keeps
  // the sum below from overflowing.
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return from_epoch_seconds(epoch_seconds() + seconds, nanos_of_second());
}

std::optional<DateTime> DateTime::add_nanos(int64_t nanos) const {
  int64_t days = nanos / kNanosPerDay;
  // The remainder is less than a day either way and nanos_ lies within one day, so a single borrow
  // or carry settles it. Adding -1 at midnight gives the last nanosecond of the day before.
  int64_t rem = nanos % kNanosPerDay + nanos_;
  if (rem < 0) {
    rem += kNanosPerDay;
    days -= 1;
  } else if (rem >= kNanosPerDay) {
    rem -= kNanosPerDay;
    days += 1;
  }
  auto date = date_.add_days(days);
  if (!date) return std::nullopt;
  return DateTime(*date, rem);
}

int64_t DateTime::nanos_since(DateTime other) const {
  // An int64 holds only about 292 years of nanoseconds, so the difference is taken in 128 bits and
  // clamped to the int64 limits.
  const __int128 diff = static_cast<__int128>(date_.days() - other.date_.days()) * kNanosPerDay +
                        (nanos_ - other.nanos_);
  if (diff > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (diff < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(diff);
}

int64_t DateTime::seconds_since(DateTime other) const {
  const int64_t secs = (date_.days() - other.date_.days()) * 86'400 + (seconds_of_day() - other.seconds_of_day());
  // Floor when the nanoseconds borrow.
  return nanos_of_second() < other.nanos_of_second() ? secs - 1 : secs;
}

// Expects 0 to 999999999 and writes the shortest of none, three, six or nine digits that loses
// nothing: 500000000 gives ".500" and 1500000 gives ".001500".
std::string format_fraction(int64_t n) {
  if (n == 0) return {};
  if (n % 1'000'000 == 0) return fmt::format(".{:03}", n / 1'000'000);
  if (n % 1'000 == 0) return fmt::format(".{:06}", n / 1'000);
  return fmt::format(".{:09}", n);
}

std::string DateTime::time_hms() const { return fmt::format("{:02}:{:02}:{:02}", hour(), minute(), second()); }
std::string DateTime::time_hm() const { return fmt::format("{:02}:{:02}", hour(), minute()); }
std::string DateTime::to_iso_seconds() const { return date_.to_string() + "T" + time_hms(); }
std::string DateTime::display_seconds() const { return date_.to_string() + " " + time_hms(); }
std::string DateTime::to_iso() const { return to_iso_seconds() + format_fraction(nanos_of_second()); }
std::string DateTime::display() const { return display_seconds() + format_fraction(nanos_of_second()); }

}  // namespace strovant::base
