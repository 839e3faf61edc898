/*
 * Turns a server-sent event stream that arrives in arbitrary pieces into complete events. The feed
 * method cuts the bytes into lines ended by CR, LF or CRLF, checks each one and hands it to
 * take_line, which gathers fields until a blank line completes an event. Unfinished lines and
 * events stay in the members between calls, so the pieces of one stream must go to one parser in
 * order. The first error is kept and returned again by later calls.
 */
#include "net/sse.hpp"

#include <charconv>
#include <utility>

namespace strovant::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // The second byte's range rules out bad forms early: E0 80 80 would be overlong, and ED A0
      // 80 would be the surrogate U+D800.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused here, which also keeps the reads below in bounds.
    if (n - i < len) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::uint64_t> parse_retry(std::string_view value) {
  if (value.empty()) return std::nullopt;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // A value too large for the counter is ignored like any other unusable value.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

}  // namespace

SseParser::SseParser(std::size_t max_buffered_bytes) : max_buffered_bytes_(max_buffered_bytes) {}

std::expected<void, SseError> SseParser::check_size() const {
  // Line and data count together, so neither an endless line nor an event of many small data lines
  // outgrows the limit.
  if (line_.size() + data_.size() > max_buffered_bytes_) {
    return std::unexpected(SseError{.kind = SseErrorKind::TooLong,
                                    .message = "event stream line or event exceeds the size limit"});
  }
  return {};
}

std::expected<std::vector<SseEvent>, SseError> SseParser::feed(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  std::vector<SseEvent> out;

  // The byte-order mark may itself arrive in pieces; until it is matched or ruled out, hold it back.
  while (!bom_done_ && !bytes.empty()) {
    // If EF BB has matched and 'a' follows, bom_checked_ is 2 and both bytes go into line_ ahead
    // of the 'a'.
    if (bytes.front() == kBom[bom_checked_]) {
      bytes.remove_prefix(1);
      if (++bom_checked_ == kBom.size()) bom_done_ = true;
      continue;
    }
    bom_done_ = true;
    line_.append(kBom.substr(0, bom_checked_));  // a partial match was ordinary content after all
  }

  // The caller gets events or an error, so events completed earlier in a failing call are not
  // delivered.
  auto fail = [&](SseError error) -> std::unexpected<SseError> {
    failed_ = error;
    return std::unexpected(std::move(error));
  };

  std::size_t i = 0;
  while (i < bytes.size()) {
    // An LF right after a CR belongs to the same line ending, even across calls. Counted
    // separately, it would be a blank line and end the event early.
    if (after_cr_) {
      after_cr_ = false;
      if (bytes[i] == '\n') {
        ++i;
        continue;
      }
    }
    const std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      // The encoding is not checked yet, because a character may be split between pieces.
      line_.append(bytes.substr(i));
      if (auto ok = check_size(); !ok) return fail(ok.error());
      break;
    }
    line_.append(bytes.substr(i, end - i));
    after_cr_ = bytes[end] == '\r';
    i = end + 1;
    // Every byte of a multi-byte sequence is above 0x7F, so a whole line is a whole number of them.
    if (!is_utf8(line_)) {
      return fail(SseError{.kind = SseErrorKind::InvalidUtf8, .message = "event stream is not valid UTF-8"});
    }
    if (auto ok = check_size(); !ok) return fail(ok.error());
    take_line(out);
    if (auto ok = check_size(); !ok) return fail(ok.error());
  }
  return out;
}

void SseParser::take_line(std::vector<SseEvent>& out) {
  const std::string line = std::exchange(line_, {});
  if (line.empty()) {
    if (data_.empty()) {
      event_type_.clear();
      return;
    }
    // Data lines "a" and "b" are held as "a\nb\n" and delivered as "a\nb". A lone empty data field
    // leaves "\n", so it still makes an event.
    if (data_.back() == '\n') data_.pop_back();
    // The id and retry values are copied, not moved, because they carry over to later events.
    SseEvent event{.event = event_type_.empty() ? std::string("message") : std::exchange(event_type_, {}),
                   .data = std::exchange(data_, {}),
                   .id = last_event_id_,
                   .retry = retry_};
    event_type_.clear();
    out.push_back(std::move(event));
    return;
  }
  if (line.front() == ':') return;

  const std::size_t colon = line.find(':');
  // Without a colon the whole line is the name and the value stays empty.
  const std::string_view name = std::string_view(line).substr(0, colon);
  std::string_view value;
  if (colon != std::string::npos) {
    value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }

  if (name == "event") {
    event_type_ = value;
  } else if (name == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_ = value;
  } else if (name == "retry") {
    if (auto ms = parse_retry(value)) retry_ = ms;
  }
}

}  // namespace strovant::net
