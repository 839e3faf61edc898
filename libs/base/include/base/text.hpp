// Text helpers shared by every reader of outside text.
//
// White space here is the Unicode White_Space set: U+0009-000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the
// ideographic space that Chinese input methods type). Locale functions (`isspace`, `isdigit`) are never
// used: their answer depends on the process locale, and they know nothing of UTF-8.
//
// The functions take and return views into the caller's text; they allocate nothing and are safe to call
// from any thread. Invalid UTF-8 is never an error: bytes that are not a white-space sequence stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace strovant::base {

// True for a code point of the White_Space set above.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// The pieces of `text` between runs of white space, in order; no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// A text in the debug form of error details and logs, as in `InvalidSymbol("60000")`: double quotes
// around it; '"', '\\', \t, \r, \n and \0 escaped with a backslash; other control characters (C0, DEL and
// the C1 controls U+0080-U+009F) as \u{hex}. Logs and error details only.
std::string debug_quoted(std::string_view text);

// '0'-'9' only: full-width and other digits are not digits here.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace strovant::base
