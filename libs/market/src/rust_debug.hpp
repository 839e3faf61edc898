// The text forms of the original's derived debug output that reach error details: a string in double
// quotes with quote, backslash and control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace strovant::market {

// "\"open\"", "\"a\\\"b\"": double quotes around the text; '"', '\\', \t, \r, \n, \0 escaped with a
// backslash, other control characters (C0, DEL and C1) as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace strovant::market
