/*
 * Reads fixed-width digit stamps into dates and times. The public functions differ in how many
 * time fields they ask parse_fields for; it checks length, then digits, then the calendar, and a
 * failure at any step gives nullopt.
 */
#include "vendor_time.hpp"

#include "base/text.hpp"

namespace strovant::market {
namespace {

// The caller must keep pos + width inside the text, as there is no bounds check here.
std::optional<int> digits(std::string_view text, size_t pos, size_t width) {
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (!base::is_ascii_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Date from the first eight digits, then `fields` two-digit time fields (hour, minute, second).
std::optional<base::DateTime> parse_fields(std::string_view text, size_t fields) {
  // The exact length, 12 for two fields, keeps the digit reads below in bounds.
  if (text.size() != 8 + 2 * fields) return std::nullopt;
  auto y = digits(text, 0, 4);
  auto m = digits(text, 4, 2);
  auto d = digits(text, 6, 2);
  if (!y || !m || !d) return std::nullopt;
  auto date = base::Date::from_ymd(*y, *m, *d);
  if (!date) return std::nullopt;
  // Fields not asked for stay zero.
  int hms[3] = {0, 0, 0};
  for (size_t i = 0; i < fields; ++i) {
    auto v = digits(text, 8 + 2 * i, 2);
    if (!v) return std::nullopt;
    hms[i] = *v;
  }
  return base::DateTime::from_hms(*date, hms[0], hms[1], hms[2]);
}

}  // namespace

std::optional<base::Date> parse_compact_date(std::string_view text) {
  auto dt = parse_fields(text, 0);
  if (!dt) return std::nullopt;
  return dt->date();
}

std::optional<base::DateTime> parse_compact_minute(std::string_view text) { return parse_fields(text, 2); }

std::optional<base::DateTime> parse_compact_date_time(std::string_view text) { return parse_fields(text, 3); }

}  // namespace strovant::market
