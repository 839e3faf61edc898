/*
 * Trims, splits and quotes UTF-8 text byte by byte, without decoding it into code points. The two
 * trims and the split rest on one matcher that knows the byte sequences of white space, and they
 * return views into the caller's text, which must outlive them. `debug_quoted` stands apart from
 * these and builds a new string.
 */
#include "base/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace strovant::base {
namespace {

// Length of the white-space sequence that starts at `s[i]`, or 0.
size_t white_space_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const size_t left = s.size() - i;
  const uint8_t b0 = b(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && left >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  // The tests below read bytes 1 and 2, so a sequence cut off by the end of the view counts as no
  // white space.
  if (left < 3) return 0;
  if (b0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
  if (b0 == 0xE2 && b(1) == 0x80) {
    const uint8_t b2 = b(2);
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  if (b0 == 0xE2) return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;
  if (b0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = white_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // A white-space sequence is 1 byte (ASCII) or starts with a lead byte 2 or 3 bytes back.
    size_t n = 0;
    for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
      // `== len` rejects a match that stops short of `end`. For "a" followed by E3 80 80, lengths
      // 1 and 2 fail on continuation bytes and length 3 matches.
      if (end >= len && white_space_at(text.substr(0, end), end - len) == len) {
        n = len;
        break;
      }
    }
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = white_space_at(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    // Leading or repeated white space leaves `i == start`, so no empty piece is stored: " a  b"
    // gives "a" and "b".
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080-U+009F, the C1 controls, in their two-byte UTF-8 form.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace strovant::base
