// The read side of the market cache for everything that analyses or shows a security: forward-adjusted
// bar series of up to five periods as of a trade date, whether the daily history is current, metadata
// with a default derived from the code, a quote made from cached daily bars when there is no live one,
// and the latest price with its change for list rows.
//
// The runtime's state is passed in as a `MarketCacheView` (the market connection, the latest exchange
// clock and the live quotes); the caller holds the state lock for the whole call. Nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/date_time.hpp"
#include "market/bars.hpp"
#include "market/error.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/market_cache.hpp"
#include "store/sqlite.hpp"

namespace strovant::market {

// What the cache reads see of the runtime's state.
struct MarketCacheView {
  store::Connection& market;
  const protocol::MarketClock& clock;  // the latest accepted exchange clock
  const LiveQuotes& quotes;
};

// Forward-adjusted bars per level, oldest first; a period that was not asked for stays empty.
struct LevelBars {
  std::array<std::vector<protocol::RawBar>, 5> levels;  // by level index: 1w, 1d, 30m, 5m, 1m

  std::vector<protocol::RawBar>& of(protocol::Period p) { return levels[protocol::level_index(p)]; }
  const std::vector<protocol::RawBar>& of(protocol::Period p) const { return levels[protocol::level_index(p)]; }
  friend bool operator==(const LevelBars&, const LevelBars&) = default;
};

// The failure of `load_bars`: a store read or an adjustment.
using LoadBarsError = std::variant<store::StoreError, MarketError>;
std::string load_bars_error_text(const LoadBarsError& error);

// At most this many cached rows are read per minute period.
inline constexpr uint64_t kMinuteRowLimit = 1600;

// The series of each named period as of `as_of`: only final bars (judged by the view's clock time with
// `as_of` as the trade date), factors dated after `as_of` left out; minute series cut to their newest run
// without a gap (and 1m without its 09:30 auction bar).
std::expected<LevelBars, LoadBarsError> load_bars(const MarketCacheView& view, const protocol::Symbol& symbol,
                                                  std::span<const protocol::Period> periods, base::Date as_of);

// One `load_bars` answer with the rows it was made of, for a caller that asks for the same series of a
// symbol again and again (the forced monitor tick) and mostly finds them unchanged. Each refresh reads only
// what may have changed since the last one, by the notes the market connection's own writes leave (see
// `store::cache_writes_mark`): a minute series the rows in the spans written to it and the rows the clock
// newly admits, a daily or weekly series all of it when its bars were written, every level made again
// from its rows when the symbol's factors or (minute series) the calendar were written or its bound moved.
// Everything is read again after another connection's commit, a change on the connection that no note
// covers, or with another date or other periods. So `bars()` is always what `load_bars` would answer.
class KeptBars {
 public:
  // Brings `bars()` to `load_bars(view, symbol, periods, as_of)` and answers whether it changed. A failed
  // read keeps nothing (and is answered).
  std::expected<bool, LoadBarsError> refresh(const MarketCacheView& view, const protocol::Symbol& symbol,
                                             std::span<const protocol::Period> periods, base::Date as_of);
  const LevelBars& bars() const { return bars_; }
  // The bar rows the latest refresh read from the cache: what it cost.
  std::size_t rows_read() const { return rows_read_; }

 private:
  std::expected<bool, LoadBarsError> refresh_in(const MarketCacheView& view, const protocol::Symbol& symbol,
                                                std::span<const protocol::Period> periods, base::Date as_of);

  std::optional<store::CacheWritesMark> mark_;  // none: nothing kept is known current
  base::Date as_of_;
  uint8_t periods_ = 0;  // a bit per level index
  std::array<base::DateTime, 5> bounds_{};
  // By level index, the minute levels' rows as read (the newest at or before the bound, unadjusted).
  std::array<std::vector<protocol::RawBar>, 5> rows_;
  LevelBars bars_;
  std::size_t rows_read_ = 0;
};

// The newest bar label `load_bars` admits for `period` as of `as_of` at `clock`: with the cache's rows, all
// that its series of the period depend on, for a caller that keeps what it loaded.
base::DateTime load_bars_bound(const protocol::MarketClock& clock, base::Date as_of, protocol::Period period);

// Whether the daily cache holds the newest final daily bar of `clock` and the security has factors. A
// failed read answers false.
bool daily_history_current(store::Connection& market, const protocol::Symbol& symbol,
                           const protocol::MarketClock& clock);

// The stored metadata, or one derived from the symbol: named by its text form, kind and price scale from
// the code.
store::StoreResult<protocol::Instrument> instrument_or_default(store::Connection& market,
                                                              const protocol::Symbol& symbol);

// A quote from the two newest cached daily bars on or before `date`: no order book, no market values or
// limits, the older bar's close as the previous close (0 with a single bar). None without cached bars.
store::StoreResult<std::optional<protocol::Quote>> quote_from_daily_bars(store::Connection& market,
                                                                        const protocol::Symbol& symbol,
                                                                        base::Date date);
// The live quote when there is one, else one from cached bars at the clock's trade date.
store::StoreResult<std::optional<protocol::Quote>> quote_or_daily_fallback(const MarketCacheView& view,
                                                                          const protocol::Symbol& symbol);

// The latest price of a list row.
struct LatestPrice {
  int64_t last_scaled = 0;
  std::optional<int64_t> change_bps;  // against the previous close, rounded half away from zero
  std::optional<int64_t> amount_cents;
  friend bool operator==(const LatestPrice&, const LatestPrice&) = default;
};

// The newer of the live quote (when it has a price and is not dated after the clock's trade date) and the
// newest cached daily bar, with the change against the previous close. None without either.
store::StoreResult<std::optional<LatestPrice>> latest_close_pair(const MarketCacheView& view,
                                                                const protocol::Symbol& symbol);

}  // namespace strovant::market
