/*
 * Turns update state into text for its readers. parse_rfc3339 splits a timestamp into local time
 * and offset in seconds, without converting to UTC, and pub_date_text prints such a pair back in
 * its own fixed layout. json_write gives each update step as an object whose "kind" tells the
 * reader which other fields to expect.
 */
#include "updater/update_status.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace strovant::updater {

namespace {

std::optional<int> two_digits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return std::nullopt;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  // The date and time take at least "YYYY-MM-DDTHH:MM:SS"; what follows the time is the offset.
  constexpr std::size_t kDateTimeLength = 19;
  // The shortest valid text is 19 characters of date and time plus a one-character "Z", so index
  // 10 below is in range.
  if (text.size() < kDateTimeLength + 1) return std::nullopt;
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;

  int32_t offset = 0;
  std::string_view local;
  const char last = text.back();
  if (last == 'Z' || last == 'z') {
    local = text.substr(0, text.size() - 1);
  } else {
    if (text.size() < kDateTimeLength + 6) return std::nullopt;
    // A numeric offset is the last six characters: "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and
    // "-05:30" gives -19800. Any fraction of a second stays in the local part.
    const std::size_t at = text.size() - 6;
    const char sign = text[at];
    if ((sign != '+' && sign != '-') || text[at + 3] != ':') return std::nullopt;
    const auto hours = two_digits(text, at + 1);
    const auto minutes = two_digits(text, at + 4);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = (*hours * 3600 + *minutes * 60) * (sign == '-' ? -1 : 1);
    local = text.substr(0, at);
  }
  auto date_time = base::DateTime::parse(local, separator, true);
  if (!date_time) return std::nullopt;
  return OffsetDateTime{*date_time, offset};
}

std::string pub_date_text(const OffsetDateTime& date) {
  const base::DateTime& t = date.local;
  // Nine padded digits keep the leading zeros: 50000000 ns becomes "050000000" and then "05". One
  // digit is kept, so a whole second prints ".0".
  std::string fraction = fmt::format("{:09}", t.nanos_of_second());
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed apart from the digits, since dividing a negative offset would put a minus
  // in each part. -19800 prints as "-05:30:00".
  const int32_t magnitude = std::abs(date.offset_seconds);
  return fmt::format("{} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", t.date().to_string(), t.hour(), t.minute(),
                     t.second(), fraction, date.offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                     magnitude / 60 % 60, magnitude % 60);
}

void json_write(base::JsonWriter& w, const UpdateStep& step) {
  w.begin_object();
  switch (step.kind) {
    case UpdateStep::Kind::idle:
      w.field("kind", "idle");
      break;
    case UpdateStep::Kind::downloading:
      // Only this step and the failed one carry more than their kind.
      w.field("kind", "downloading").field("downloaded", step.downloaded).field("total", step.total);
      break;
    case UpdateStep::Kind::verifying:
      w.field("kind", "verifying");
      break;
    case UpdateStep::Kind::installing:
      w.field("kind", "installing");
      break;
    case UpdateStep::Kind::restarting:
      w.field("kind", "restarting");
      break;
    case UpdateStep::Kind::failed:
      w.field("kind", "failed").field("message", step.message);
      break;
  }
  w.end_object();
}

}  // namespace strovant::updater
