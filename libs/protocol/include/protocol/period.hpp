// `Period`: the five bar periods, coarsest first. The enumerator value is the level index (0 to 4) that
// per-level arrays are indexed by, and the order in which levels are listed everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace strovant::protocol {

enum class Period : uint8_t { week, day, min30, min5, min1 };
inline constexpr std::string_view kPeriodTexts[] = {"1w", "1d", "30m", "5m", "1m"};
constexpr std::span<const std::string_view> wire_texts(Period) { return kPeriodTexts; }

inline constexpr std::array<Period, 5> kPeriods = {Period::week, Period::day, Period::min30, Period::min5,
                                                   Period::min1};

// "1w", "1d", "30m", "5m", "1m"
constexpr std::string_view period_text(Period p) { return kPeriodTexts[static_cast<size_t>(p)]; }
// The exact text (case matters: "1D" is no period), or none.
constexpr std::optional<Period> parse_period(std::string_view text) {
  for (Period p : kPeriods) {
    if (period_text(p) == text) return p;
  }
  return std::nullopt;
}
constexpr size_t level_index(Period p) { return static_cast<size_t>(p); }
constexpr bool is_minute_period(Period p) { return p >= Period::min30; }

}  // namespace strovant::protocol
