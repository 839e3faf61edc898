// Cached-bar histories that complete a known structure signal, for tests and benchmarks that run the
// monitoring path over the market cache. Header only: it draws its shape with the engine's series builders
// (link `aldergrim_testing`).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/symbol.hpp"
#include "testing/bar_series.hpp"
#include "testing/series_builder.hpp"

namespace strovant::testing {

// One daily bar per weekday up to `last`, whose last bar completes a daily second buy (centre core [12, 14],
// departure 14 -> 8, rebound 8 -> 11, pullback 11 -> 9; defence 9.00 at scale 100).
inline std::vector<protocol::RawBar> daily_second_buy(const protocol::Symbol& symbol, base::Date last) {
  std::vector<std::size_t> legs(9, 10);
  legs[0] = 150;
  const auto series = aldergrim::testing::zigzag({40, 20, 25, 10, 15, 12, 14, 8, 11, 9}, legs);
  std::vector<base::Date> days = weekdays_between(*base::Date::parse("2023-01-02"), last);
  days.erase(days.begin(), days.end() - static_cast<std::ptrdiff_t>(series.bars.size()));
  std::vector<protocol::RawBar> out;
  for (std::size_t i = 0; i < series.bars.size(); ++i) {
    const auto& b = series.bars[i];
    const int64_t close = std::llround(b.close * 100);
    out.push_back(make_bar(symbol, protocol::Period::day, base::DateTime::from_hms(days[i], 15, 0, 0).value(), close,
                           close, std::llround(b.high * 100), std::llround(b.low * 100)));
  }
  return out;
}

}  // namespace strovant::testing
