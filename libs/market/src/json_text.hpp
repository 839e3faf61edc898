// What the vendor parsers need of JSON, on the shared strict reader (base/json_value.hpp): errors as
// `MarketError::Json`, member lookup as a map filled in document order sees it (the last member of a
// name wins), numbers in the text forms stored rows keep, and the compact text of a value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"
#include "market/error.hpp"

namespace strovant::market {

std::expected<base::JsonDocument, MarketError> parse_vendor_json(std::string_view text);

// The last member named `key` of an object; none for a missing member or a value that is no object.
std::optional<base::JsonValue> json_member(base::JsonValue object, std::string_view key);

// A number's text as stored rows keep it: integers in decimal, other numbers in the shortest form
// that reads back to the same double ("10.5", "1000.0", "1e16").
std::string json_number_text(base::JsonValue number);

// Compact JSON of a value: strings escaped as JSON requires (other characters kept as UTF-8), object
// members sorted by name with the last of a repeated name, numbers as `json_number_text`.
std::string compact_json(base::JsonValue value);

// The text of the JSON string literal `"` + body + `"`, escapes decoded; `MarketError::Json` when that
// is not exactly one valid JSON string.
std::expected<std::string, MarketError> decode_json_string_body(std::string_view body);

}  // namespace strovant::market
