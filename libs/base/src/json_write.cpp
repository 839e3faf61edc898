#include "base/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/number_text.hpp"

namespace strovant::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes a JSON string carries unchanged without looking further: printable ASCII except '"' and '\\'.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Two decimal digits of 0..99 at `at`.
void two_digits(char* at, uint32_t v) { std::memcpy(at, number_detail::kDigitPairs + static_cast<size_t>(v) * 2, 2); }

// `digits` decimal digits of `v`, zero-padded, at `at`.
void padded_digits(char* at, int64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

struct CivilDay {
  uint32_t year;
  uint32_t month;
  uint32_t day;
};

// The calendar date of a plain day count (days since 1970-01-01, years 0..9999) by the Euclidean affine
// forms of the Gregorian calendar: a few multiplications and shifts in 32 bits, no table, no branch on
// the era. Every plain day is shifted by whole 400-year cycles so that all counts are positive.
CivilDay civil_of_plain_day(int64_t days) {
  constexpr uint32_t kCycles = 82;
  constexpr int64_t kShift = 719'468 + 146'097 * int64_t{kCycles};  // 0000-03-01 moved kCycles cycles on
  const auto n = static_cast<uint32_t>(days + kShift);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146'097;
  const uint32_t of_century = n1 % 146'097 / 4;
  const uint64_t p2 = uint64_t{2'939'745} * (4 * of_century + 3);
  const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2'939'745 / 4;  // from March 1st
  const uint32_t n3 = 2'141 * day_of_year + 197'913;
  const uint32_t month = n3 >> 16;  // 3..14
  const uint32_t day = (n3 & 0xFFFF) / 2'141 + 1;
  const uint32_t january_on = day_of_year >= 306 ? 1 : 0;
  return {100 * century + year_of_century - 400 * kCycles + january_on, january_on ? month - 12 : month, day};
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;   // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;   // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* data = text.data();
  const size_t size = text.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < size) {
    while (i < size && kPlain[static_cast<unsigned char>(data[i])]) ++i;
    if (i == size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence(text, i);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out.append(data + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is not UTF-8
        }
    }
    ++i;
    run = i;
  }
  out.append(data + run, size - run);
  out += '"';
}

void append_json_key(std::string& out, std::string_view key) {
  // Keys are short identifiers: quoted and written in one piece, unless one needs escaping.
  const size_t n = key.size();
  bool plain = true;
  for (size_t i = 0; plain && i < n; ++i) plain = kPlain[static_cast<unsigned char>(key[i])];
  if (!plain) {
    append_json_string(out, key);
    out += ':';
    return;
  }
  const size_t size = out.size();
  // The length offered to the writer may be the grown capacity, more than was asked for.
  out.resize_and_overwrite(size + n + 3, [&](char* text, size_t) {
    text[size] = '"';
    std::memcpy(text + size + 1, key.data(), n);
    text[size + n + 1] = '"';
    text[size + n + 2] = ':';
    return size + n + 3;
  });
}

JsonWriter& JsonWriter::string(std::string_view s) {
  // A short text of plain bytes (a code, a name) goes out in one step; any other through the escapes.
  constexpr size_t kShort = 32;
  bool plain = s.size() <= kShort;
  for (size_t i = 0; plain && i < s.size(); ++i) plain = kPlain[static_cast<unsigned char>(s[i])];
  if (!plain) {
    separate();
    append_json_string(out_, s);
    need_comma_ = true;
    return *this;
  }
  return value_at_most(s.size() + 2, [s](char* at) {
    *at++ = '"';
    std::memcpy(at, s.data(), s.size());
    at += s.size();
    *at++ = '"';
    return at;
  });
}

JsonWriter& JsonWriter::integer(int64_t v) {
  return value_at_most(20, [v](char* at) { return write_decimal(at, v); });
}

JsonWriter& JsonWriter::unsigned_integer(uint64_t v) {
  return value_at_most(20, [v](char* at) { return write_decimal(at, v); });
}

void JsonWriter::date_text(Date d, char* at) {
  const int64_t days = d.days();
  if (days != date_days_) {
    // Until a first date is kept date_days_ lies far below the plain days, so no step qualifies.
    const int64_t step = days - date_days_;
    if (step > 0 && step <= 28 - static_cast<int64_t>(date_day_)) {
      date_day_ += static_cast<uint32_t>(step);  // the same month: every month has a 28th
    } else {
      const CivilDay c = civil_of_plain_day(days);
      two_digits(date_, c.year / 100);
      two_digits(date_ + 2, c.year % 100);
      date_[4] = '-';
      two_digits(date_ + 5, c.month);
      date_[7] = '-';
      date_day_ = c.day;
    }
    two_digits(date_ + 8, date_day_);
    date_days_ = days;
  }
  std::memcpy(at, date_, sizeof date_);
}

void JsonWriter::form_time_text(int64_t nanos_of_day) {
  // One division by a second, then 32-bit arithmetic on the seconds of the day.
  const auto nanos = static_cast<uint64_t>(nanos_of_day);
  const uint64_t seconds64 = nanos / DateTime::kNanosPerSecond;
  const auto seconds = static_cast<uint32_t>(seconds64);
  const uint32_t minutes = seconds / 60;
  time_[0] = 'T';
  two_digits(time_ + 1, minutes / 60);
  time_[3] = ':';
  two_digits(time_ + 4, minutes % 60);
  time_[6] = ':';
  two_digits(time_ + 7, seconds % 60);
  char* end = time_ + 9;
  // A fraction of 3, 6 or 9 digits, the fewest that hold it; none for a whole second.
  if (const auto n = static_cast<int64_t>(nanos - seconds64 * DateTime::kNanosPerSecond); n != 0) {
    *end++ = '.';
    const int digits = n % 1'000'000 == 0 ? 3 : n % 1'000 == 0 ? 6 : 9;
    padded_digits(end, digits == 3 ? n / 1'000'000 : digits == 6 ? n / 1'000 : n, digits);
    end += digits;
  }
  *end++ = '"';
  time_length_ = static_cast<uint8_t>(end - time_);
  time_nanos_ = nanos_of_day;
}

char* JsonWriter::write_date_time(char* at, const DateTime& t) {
  *at = '"';
  date_text(t.date(), at + 1);
  if (t.nanos_of_day() != time_nanos_) form_time_text(t.nanos_of_day());
  // Copied as one block; the text's own length is what the caller keeps.
  std::memcpy(at + 11, time_, sizeof time_);
  return at + 11 + time_length_;
}

JsonWriter& JsonWriter::date(Date d) {
  if (!plain_date(d)) return string(d.to_string());
  return value_at_most(12, [this, d](char* at) {
    *at = '"';
    date_text(d, at + 1);
    at[11] = '"';
    return at + 12;
  });
}

JsonWriter& JsonWriter::date_time(const DateTime& t) {
  // "YYYY-MM-DDTHH:MM:SS" and a fraction of 3, 6 or 9 digits (none for a whole second), quoted.
  if (!plain_date(t.date())) return string(t.to_iso());
  return value_at_most(kDateTimeRoom, [this, &t](char* at) { return write_date_time(at, t); });
}

JsonWriter& JsonWriter::number(double v) {
  if (!std::isfinite(v)) return null();
  return value_at_most(kF64JsonMax, [v](char* at) { return write_f64_json(at, v); });
}

}  // namespace strovant::base
