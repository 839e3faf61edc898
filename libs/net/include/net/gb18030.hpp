// GB18030 text, the encoding of the quote vendor's text replies, to and from UTF-8, by glibc's iconv.
//
// Decoding is strict: a byte sequence that is not GB18030 (an invalid or truncated sequence anywhere)
// fails the whole text; nothing is replaced or skipped, and a byte-order mark is kept as U+FEFF.
//
// Thread-safe: every call uses a conversion state of its own thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace strovant::net {

// The UTF-8 form of GB18030 bytes, or none when they are not valid GB18030.
std::optional<std::string> decode_gb18030(std::string_view bytes);

// The GB18030 form of UTF-8 text, or none when the text is not valid UTF-8. Fake vendors in tests use it.
std::optional<std::string> encode_gb18030(std::string_view utf8);

}  // namespace strovant::net
