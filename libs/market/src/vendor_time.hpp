// The vendor's compact time stamps, read strictly: exactly the digits of the form, nothing around them,
// and a real calendar date and time of day.
#pragma once

#include <optional>
#include <string_view>

#include "base/date_time.hpp"

namespace strovant::market {

// "%Y%m%d": 20240506
std::optional<base::Date> parse_compact_date(std::string_view text);
// "%Y%m%d%H%M": 202405061030, second 0
std::optional<base::DateTime> parse_compact_minute(std::string_view text);
// "%Y%m%d%H%M%S": 20240506103005
std::optional<base::DateTime> parse_compact_date_time(std::string_view text);

}  // namespace strovant::market
