#include "utf8.hpp"

#include <cstdint>

namespace strovant::store::detail {

bool is_valid_utf8(std::string_view text, size_t* bad_at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto fail = [&] {
    if (bad_at) *bad_at = i;
    return false;
  };
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return fail();
    }
    if (n - i < len) return fail();
    if (s[i + 1] < lo || s[i + 1] > hi) return fail();
    for (size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return fail();
    }
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad_at = 0;
    if (is_valid_utf8(text, &bad_at)) {
      out += text;
      break;
    }
    out += text.substr(0, bad_at);
    out += "\xEF\xBF\xBD";
    // Skip the bad lead byte and any continuation bytes that hang from it.
    size_t skip = 1;
    while (bad_at + skip < text.size() && skip < 4 &&
           (static_cast<unsigned char>(text[bad_at + skip]) & 0xC0) == 0x80) {
      ++skip;
    }
    text.remove_prefix(bad_at + skip);
  }
  return out;
}

}  // namespace strovant::store::detail
