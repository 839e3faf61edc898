// Market records: the live quote with its order book, the cached bar, the exchange clock and the trading
// session phase. Plain values, filled by the market-data parsers and the bar cache, written to the UI
// by the payload writers. Field order is the order of their JSON keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/date_time.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"

namespace strovant::protocol {

struct BookLevel {
  int64_t price_scaled = 0;
  int64_t shares = 0;

  friend bool operator==(const BookLevel&, const BookLevel&) = default;
};

// One security's live quote. Prices are scaled by the instrument's price scale.
struct Quote {
  Instrument instrument;
  base::DateTime exchange_at;  // the exchange's time of the quote, Beijing time
  int64_t last_scaled = 0;
  int64_t open_scaled = 0;
  int64_t high_scaled = 0;
  int64_t low_scaled = 0;
  int64_t previous_close_scaled = 0;
  std::array<BookLevel, 5> bids{};  // best first
  std::array<BookLevel, 5> asks{};  // best first
  int64_t volume_shares = 0;
  int64_t amount_cents = 0;
  std::optional<int64_t> float_market_value_cents;
  std::optional<int64_t> total_market_value_cents;
  std::optional<int64_t> limit_up_scaled;
  std::optional<int64_t> limit_down_scaled;
  bool suspended = false;

  friend bool operator==(const Quote&, const Quote&) = default;
};

// One unadjusted K-line bar; `dt` is the bar's label, the end of its bucket (15:00:00 for daily and
// weekly bars). Note the price order: open, close, high, low.
struct RawBar {
  Symbol symbol;
  Period period = Period::day;
  base::DateTime dt;
  int64_t open_scaled = 0;
  int64_t close_scaled = 0;
  int64_t high_scaled = 0;
  int64_t low_scaled = 0;
  int64_t volume_shares = 0;
  std::optional<int64_t> amount_cents;  // absent on minute bars

  friend bool operator==(const RawBar&, const RawBar&) = default;
};

enum class ExchangeState : uint8_t { open, closed };
inline constexpr std::string_view kExchangeStateTexts[] = {"open", "closed"};
constexpr std::span<const std::string_view> wire_texts(ExchangeState) { return kExchangeStateTexts; }

// The exchange clock of the latest accepted quote poll.
struct MarketClock {
  base::DateTime beijing_time;  // whole seconds
  ExchangeState sh = ExchangeState::closed;
  ExchangeState sz = ExchangeState::closed;
  base::Date latest_trade_date;

  friend bool operator==(const MarketClock&, const MarketClock&) = default;
};

enum class SessionPhase : uint8_t { trading, lunch, closed };
inline constexpr std::string_view kSessionPhaseTexts[] = {"trading", "lunch", "closed"};
constexpr std::span<const std::string_view> wire_texts(SessionPhase) { return kSessionPhaseTexts; }

}  // namespace strovant::protocol
