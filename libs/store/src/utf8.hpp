// UTF-8 well-formedness, as the text columns and file names require it.
#pragma once

#include <string>
#include <string_view>

namespace strovant::store::detail {

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// The position of the first bad byte is stored in `*bad_at` when it is not null.
bool is_valid_utf8(std::string_view text, size_t* bad_at = nullptr);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace strovant::store::detail
