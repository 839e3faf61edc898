// Small builders shared by the structure-facts tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/symbol.hpp"

namespace strovant::chan::testing {

// The lookup result is dereferenced unchecked, so pass a code that is valid for the exchange.
inline protocol::Symbol sym(protocol::Exchange exchange, std::string_view code) {
  return *protocol::new_symbol(exchange, code);
}

// With no time given the result is 15:00:00 on that date, which is the label the day and week bars
// carry in the tests. An impossible date or time has no check here.
inline base::DateTime dt(int y, int mo, int d, int h = 15, int mi = 0, int s = 0) {
  return *base::DateTime::from_hms(*base::Date::from_ymd(y, mo, d), h, mi, s);
}

inline base::Date day(int y, int mo, int d) { return *base::Date::from_ymd(y, mo, d); }

// Prices are integers already multiplied by the symbol's price scale. The open is set to the
// close.
inline protocol::RawBar raw_bar(const protocol::Symbol& symbol, protocol::Period period, base::DateTime at,
                                int64_t high, int64_t low, int64_t close, int64_t volume = 100) {
  protocol::RawBar bar;
  bar.symbol = symbol;
  bar.period = period;
  bar.dt = at;
  bar.open_scaled = close;
  bar.high_scaled = high;
  bar.low_scaled = low;
  bar.close_scaled = close;
  bar.volume_shares = volume;
  return bar;
}

}  // namespace strovant::chan::testing
