#include "market/cache.hpp"

#include <algorithm>

#include "base/int128.hpp"
#include "market/session.hpp"
#include "store/market_cache.hpp"

namespace strovant::market {
namespace {

using base::Date;
using base::DateTime;
using protocol::Period;
using protocol::RawBar;

DateTime end_of_day(Date date) { return *DateTime::from_nanos_of_day(date, kLastSecondOfDay * DateTime::kNanosPerSecond); }

// The newest label a series of `period` may show at `clock`: its newest final label, or the end of the
// day before the trade date (before the trade date's week for 1w); never later than the clock itself.
DateTime final_bound(const protocol::MarketClock& clock, Period period) {
  DateTime bound;
  if (const auto label = latest_final_label(clock, period)) {
    bound = *label;
  } else {
    const Date first = period == Period::week ? week_start(clock.latest_trade_date) : clock.latest_trade_date;
    bound = end_of_day(*first.pred());
  }
  return std::min(bound, clock.beijing_time);
}

std::expected<std::vector<RawBar>, LoadBarsError> minute_series(store::Connection& market,
                                                                const protocol::Symbol& symbol, Period period,
                                                                DateTime bound) {
  auto rows = store::load_minute_bars(market, symbol, period, std::nullopt, bound, kMinuteRowLimit);
  if (!rows) return std::unexpected(rows.error());
  if (period == Period::min1) {
    // The opening auction's bar is not a session bar of its own.
    std::erase_if(*rows, [](const RawBar& bar) { return bar.dt.hour() == 9 && bar.dt.minute() == 30; });
  }
  if (rows->empty()) return std::move(*rows);
  const auto days = store::trading_days_between(market, rows->front().dt.date(), bound.date());
  if (!days) return std::unexpected(days.error());
  // Analysis needs a continuous series: keep only the newest run without missing bars.
  for (size_t i = rows->size() - 1; i >= 1; --i) {
    if (minute_gap_between(period, (*rows)[i - 1].dt, (*rows)[i].dt, *days)) {
      rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return std::move(*rows);
}

std::optional<int64_t> change_bps(int64_t last, std::optional<int64_t> previous) {
  if (last < 1 || !previous || *previous < 1) return std::nullopt;
  const base::i128 numerator = (static_cast<base::i128>(last) - *previous) * 10'000;
  const auto quotient = base::div_round_half_away(numerator, *previous);
  if (!quotient) return std::nullopt;
  return base::narrow_i64(*quotient);
}

// The close of the newest row dated before `date`, rows newest first.
std::optional<int64_t> close_before(std::span<const RawBar> rows, Date date) {
  for (const RawBar& row : rows) {
    if (row.dt.date() < date) return row.close_scaled;
  }
  return std::nullopt;
}

}  // namespace

std::string load_bars_error_text(const LoadBarsError& error) {
  if (const auto* store_error = std::get_if<store::StoreError>(&error)) return store_error->message();
  return std::get<MarketError>(error).display();
}

DateTime load_bars_bound(const protocol::MarketClock& clock, Date as_of, Period period) {
  protocol::MarketClock at = clock;
  at.latest_trade_date = as_of;
  return final_bound(at, period);
}

std::expected<LevelBars, LoadBarsError> load_bars(const MarketCacheView& view, const protocol::Symbol& symbol,
                                                  std::span<const Period> periods, Date as_of) {
  auto factors = store::load_adj_factors(view.market, symbol);
  if (!factors) return std::unexpected(factors.error());
  // An earlier day is shown with the adjustment of that day.
  std::erase_if(*factors, [&](const store::AdjFactor& f) { return f.trade_date > as_of; });

  LevelBars out;
  for (const Period period : {Period::week, Period::day, Period::min30, Period::min5, Period::min1}) {
    if (std::find(periods.begin(), periods.end(), period) == periods.end()) continue;
    const DateTime bound = load_bars_bound(view.clock, as_of, period);
    std::expected<std::vector<RawBar>, MarketError> adjusted;
    if (protocol::is_minute_period(period)) {
      auto rows = minute_series(view.market, symbol, period, bound);
      if (!rows) return std::unexpected(std::move(rows.error()));
      adjusted = adjust_bars(*rows, *factors);
    } else {
      auto days = store::load_daily_bars(view.market, symbol, Period::day, std::nullopt, bound.date());
      if (!days) return std::unexpected(days.error());
      if (period == Period::day) {
        adjusted = adjust_bars(*days, *factors);
      } else {
        auto weeks = store::load_daily_bars(view.market, symbol, Period::week, std::nullopt, bound.date());
        if (!weeks) return std::unexpected(weeks.error());
        adjusted = adjust_weekly_bars(*weeks, *days, *factors);
      }
    }
    if (!adjusted) return std::unexpected(std::move(adjusted.error()));
    out.of(period) = std::move(*adjusted);
  }
  return out;
}

bool daily_history_current(store::Connection& market, const protocol::Symbol& symbol,
                           const protocol::MarketClock& clock) {
  const auto factors = store::load_adj_factors(market, symbol);
  if (!factors || factors->empty()) return false;
  const DateTime bound =
      latest_final_label(clock, Period::day).value_or(end_of_day(*clock.latest_trade_date.pred()));
  const auto latest = store::latest_cached_bar_time(market, symbol, Period::day, bound);
  return latest && *latest && **latest >= bound;
}

store::StoreResult<protocol::Instrument> instrument_or_default(store::Connection& market,
                                                              const protocol::Symbol& symbol) {
  auto stored = store::load_instrument(market, symbol);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  return protocol::instrument_from_symbol(symbol, protocol::symbol_to_string(symbol));
}

store::StoreResult<std::optional<protocol::Quote>> quote_from_daily_bars(store::Connection& market,
                                                                        const protocol::Symbol& symbol,
                                                                        Date date) {
  const auto rows = store::last_two_daily_bars(market, symbol, date);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  auto instrument = instrument_or_default(market, symbol);
  if (!instrument) return std::unexpected(instrument.error());
  const RawBar& newest = rows->front();
  protocol::Quote quote;
  quote.instrument = std::move(*instrument);
  quote.exchange_at = newest.dt;
  quote.last_scaled = newest.close_scaled;
  quote.open_scaled = newest.open_scaled;
  quote.high_scaled = newest.high_scaled;
  quote.low_scaled = newest.low_scaled;
  quote.previous_close_scaled = rows->size() > 1 ? (*rows)[1].close_scaled : 0;
  quote.volume_shares = newest.volume_shares;
  quote.amount_cents = newest.amount_cents.value_or(0);
  return quote;
}

store::StoreResult<std::optional<protocol::Quote>> quote_or_daily_fallback(const MarketCacheView& view,
                                                                          const protocol::Symbol& symbol) {
  if (const auto live = view.quotes.find(symbol); live != view.quotes.end()) return live->second;
  return quote_from_daily_bars(view.market, symbol, view.clock.latest_trade_date);
}

store::StoreResult<std::optional<LatestPrice>> latest_close_pair(const MarketCacheView& view,
                                                                const protocol::Symbol& symbol) {
  const Date trade_date = view.clock.latest_trade_date;
  const auto rows = store::last_two_daily_bars(view.market, symbol, trade_date);
  if (!rows) return std::unexpected(rows.error());

  const protocol::Quote* quote = nullptr;
  if (const auto live = view.quotes.find(symbol); live != view.quotes.end()) {
    // A quote of a later day than the clock's is left out: lists show the clock's day.
    if (live->second.last_scaled >= 1 && live->second.exchange_at.date() <= trade_date) quote = &live->second;
  }
  const RawBar* newest = rows->empty() ? nullptr : &rows->front();

  if (quote != nullptr && (newest == nullptr || quote->exchange_at.date() >= newest->dt.date())) {
    const Date quote_date = quote->exchange_at.date();
    LatestPrice price;
    std::optional<int64_t> previous = quote->previous_close_scaled;
    if (newest == nullptr || quote_date > newest->dt.date() || quote->exchange_at > newest->dt) {
      price.last_scaled = quote->last_scaled;
      price.amount_cents = quote->amount_cents;
    } else {
      price.last_scaled = newest->close_scaled;
      price.amount_cents = newest->amount_cents ? newest->amount_cents : std::optional<int64_t>(quote->amount_cents);
    }
    if (*previous < 1) {
      if (const auto before = close_before(*rows, quote_date)) previous = before;
    }
    price.change_bps = change_bps(price.last_scaled, previous);
    return price;
  }

  if (newest == nullptr) return std::nullopt;
  LatestPrice price{.last_scaled = newest->close_scaled, .amount_cents = newest->amount_cents};
  price.change_bps = change_bps(price.last_scaled, close_before(*rows, newest->dt.date()));
  return price;
}

}  // namespace strovant::market
