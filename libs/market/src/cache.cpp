#include "market/cache.hpp"

#include <algorithm>
#include <iterator>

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

// The rows a minute series is made of: the newest cached ones at or before `bound`, oldest first.
std::expected<std::vector<RawBar>, LoadBarsError> minute_rows(store::Connection& market,
                                                              const protocol::Symbol& symbol, Period period,
                                                              DateTime bound) {
  auto rows = store::load_minute_bars(market, symbol, period, std::nullopt, bound, kMinuteRowLimit);
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

// The series `rows` (as `minute_rows` reads them) make.
std::expected<std::vector<RawBar>, LoadBarsError> minute_series(store::Connection& market,
                                                                std::vector<RawBar> rows, Period period,
                                                                DateTime bound) {
  if (period == Period::min1) {
    // The opening auction's bar is not a session bar of its own.
    std::erase_if(rows, [](const RawBar& bar) { return bar.dt.hour() == 9 && bar.dt.minute() == 30; });
  }
  if (rows.empty()) return rows;
  const auto days = store::trading_days_between(market, rows.front().dt.date(), bound.date());
  if (!days) return std::unexpected(days.error());
  // Analysis needs a continuous series: keep only the newest run without missing bars.
  for (size_t i = rows.size() - 1; i >= 1; --i) {
    if (minute_gap_between(period, rows[i - 1].dt, rows[i].dt, *days)) {
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return rows;
}

// The factors of the symbol in force as of `as_of`: an earlier day is shown with the adjustment of that day.
std::expected<std::vector<store::AdjFactor>, LoadBarsError> factors_as_of(store::Connection& market,
                                                                          const protocol::Symbol& symbol,
                                                                          Date as_of) {
  auto factors = store::load_adj_factors(market, symbol);
  if (!factors) return std::unexpected(factors.error());
  std::erase_if(*factors, [&](const store::AdjFactor& f) { return f.trade_date > as_of; });
  return std::move(*factors);
}

// The adjusted daily or weekly series at or before `bound`.
std::expected<std::vector<RawBar>, LoadBarsError> daily_level(store::Connection& market,
                                                              const protocol::Symbol& symbol, Period period,
                                                              DateTime bound,
                                                              std::span<const store::AdjFactor> factors,
                                                              std::size_t& rows_read) {
  auto days = store::load_daily_bars(market, symbol, Period::day, std::nullopt, bound.date());
  if (!days) return std::unexpected(days.error());
  rows_read += days->size();
  std::expected<std::vector<RawBar>, MarketError> adjusted;
  if (period == Period::day) {
    adjusted = adjust_bars(*days, factors);
  } else {
    auto weeks = store::load_daily_bars(market, symbol, Period::week, std::nullopt, bound.date());
    if (!weeks) return std::unexpected(weeks.error());
    rows_read += weeks->size();
    adjusted = adjust_weekly_bars(*weeks, *days, factors);
  }
  if (!adjusted) return std::unexpected(std::move(adjusted.error()));
  return std::move(*adjusted);
}

// The adjusted minute series of `rows`.
std::expected<std::vector<RawBar>, LoadBarsError> minute_level(store::Connection& market, std::vector<RawBar> rows,
                                                               Period period, DateTime bound,
                                                               std::span<const store::AdjFactor> factors) {
  auto series = minute_series(market, std::move(rows), period, bound);
  if (!series) return std::unexpected(std::move(series.error()));
  auto adjusted = adjust_bars(*series, factors);
  if (!adjusted) return std::unexpected(std::move(adjusted.error()));
  return std::move(*adjusted);
}

// `minute_level` of `rows` when they are the rows `kept` (a non-empty level) was made of with `added` rows
// before them (`at_front`) or after them, the factors, the calendar and the bound as they were; none when
// that cannot be told from the kept level. A gap between two rows is judged from their dates alone and the
// trading days from the earlier one on, so the kept rows' own gaps stand, and only the rows added and their
// neighbour are scanned and adjusted: the series runs from the newest gap, and each bar is adjusted alone.
std::optional<std::expected<std::vector<RawBar>, LoadBarsError>> grown_minute_level(
    store::Connection& market, std::span<const RawBar> rows, std::size_t added, bool at_front,
    const std::vector<RawBar>& kept, Period period, DateTime bound, std::span<const store::AdjFactor> factors) {
  const auto in_series = [period](const RawBar& bar) {
    return period != Period::min1 || !(bar.dt.hour() == 9 && bar.dt.minute() == 30);
  };
  const std::span<const RawBar> old = at_front ? rows.subspan(added) : rows.first(rows.size() - added);
  const std::span<const RawBar> fresh = at_front ? rows.first(added) : rows.subspan(rows.size() - added);
  std::vector<RawBar> scanned;  // the rows added with their neighbour among the kept rows' series rows
  if (at_front) {
    const auto first = std::find_if(old.begin(), old.end(), in_series);
    if (first == old.end()) return std::nullopt;
    // The kept series starts after a gap among the kept rows: that gap is still the newest.
    if (first->dt != kept.front().dt) return std::expected<std::vector<RawBar>, LoadBarsError>(kept);
    scanned.assign(fresh.begin(), fresh.end());
    scanned.push_back(*first);
  } else {
    const auto last = std::find_if(old.rbegin(), old.rend(), in_series);
    if (last == old.rend() || last->dt != kept.back().dt) return std::nullopt;
    scanned.push_back(*last);
    scanned.insert(scanned.end(), fresh.begin(), fresh.end());
  }
  auto series = minute_series(market, std::move(scanned), period, bound);
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<RawBar>& run = *series;
  // The neighbour closes the run at the front and opens it at the back unless a gap follows it.
  const bool joined = at_front || (!run.empty() && run.front().dt == kept.back().dt);
  if (at_front) {
    run.pop_back();
  } else if (joined) {
    run.erase(run.begin());
  }
  auto adjusted = adjust_bars(run, factors);
  if (!adjusted) return std::unexpected(std::move(adjusted.error()));
  if (!joined) return std::move(*adjusted);
  std::vector<RawBar> out;
  out.reserve(kept.size() + adjusted->size());
  if (at_front) {
    out = std::move(*adjusted);
    out.insert(out.end(), kept.begin(), kept.end());
  } else {
    out = kept;
    out.insert(out.end(), std::make_move_iterator(adjusted->begin()), std::make_move_iterator(adjusted->end()));
  }
  return out;
}

// The rows of two ascending lists of one series, ascending, a label in both taken from `newer`.
std::vector<RawBar> merge_rows(std::vector<RawBar> older, std::vector<RawBar> newer) {
  if (older.empty()) return newer;
  if (newer.empty()) return older;
  std::vector<RawBar> out;
  out.reserve(older.size() + newer.size());
  auto a = older.begin();
  auto b = newer.begin();
  while (a != older.end() || b != newer.end()) {
    if (b == newer.end() || (a != older.end() && a->dt < b->dt)) {
      out.push_back(std::move(*a++));
    } else {
      if (a != older.end() && a->dt == b->dt) ++a;
      out.push_back(std::move(*b++));
    }
  }
  return out;
}

// The periods of load_bars in the order it reads them.
constexpr std::array<Period, 5> kLoadOrder = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};

uint8_t period_bits(std::span<const Period> periods) {
  uint8_t bits = 0;
  for (const Period p : periods) bits = static_cast<uint8_t>(bits | (1u << protocol::level_index(p)));
  return bits;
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
  auto factors = factors_as_of(view.market, symbol, as_of);
  if (!factors) return std::unexpected(std::move(factors.error()));

  LevelBars out;
  std::size_t rows_read = 0;
  for (const Period period : kLoadOrder) {
    if (std::find(periods.begin(), periods.end(), period) == periods.end()) continue;
    const DateTime bound = load_bars_bound(view.clock, as_of, period);
    std::expected<std::vector<RawBar>, LoadBarsError> level;
    if (protocol::is_minute_period(period)) {
      auto rows = minute_rows(view.market, symbol, period, bound);
      if (!rows) return std::unexpected(std::move(rows.error()));
      level = minute_level(view.market, std::move(*rows), period, bound, *factors);
    } else {
      level = daily_level(view.market, symbol, period, bound, *factors, rows_read);
    }
    if (!level) return std::unexpected(std::move(level.error()));
    out.of(period) = std::move(*level);
  }
  return out;
}

std::expected<bool, LoadBarsError> KeptBars::refresh(const MarketCacheView& view, const protocol::Symbol& symbol,
                                                     std::span<const Period> periods, Date as_of) {
  auto answer = refresh_in(view, symbol, periods, as_of);
  // A failed read leaves nothing half brought up to date: the next call reads everything.
  if (!answer) *this = KeptBars{};
  return answer;
}

std::expected<bool, LoadBarsError> KeptBars::refresh_in(const MarketCacheView& view, const protocol::Symbol& symbol,
                                                        std::span<const Period> periods, Date as_of) {
  store::Connection& market = view.market;
  rows_read_ = 0;
  const uint8_t wanted = period_bits(periods);
  auto now = store::cache_writes_mark(market);
  // Without a kept mark nothing is known of the writes since it; without one now, the next call cannot know.
  const bool whole = !now || !mark_ || !store::cache_writes_known_since(*now, *mark_) || as_of != as_of_ ||
                     wanted != periods_;
  const bool factors_moved = whole || store::factor_writes_since(market, symbol, *mark_);
  const bool calendar_moved = whole || store::calendar_writes_since(market, *mark_);
  const auto written = [&](Period period) {
    if (whole) return store::BarWritesSince{.complete = false, .span = std::nullopt};
    return store::bar_writes_since(market, symbol, period, *mark_);
  };
  std::optional<std::vector<store::AdjFactor>> factors;  // read once, when a level is made again
  const auto factors_now = [&]() -> std::expected<std::span<const store::AdjFactor>, LoadBarsError> {
    if (!factors) {
      auto read = factors_as_of(market, symbol, as_of);
      if (!read) return std::unexpected(std::move(read.error()));
      factors = std::move(*read);
    }
    return std::span<const store::AdjFactor>(*factors);
  };
  if (whole && wanted != 0) {
    // A whole read takes the factors first, as `load_bars` does.
    if (auto first = factors_now(); !first) return std::unexpected(std::move(first.error()));
  }

  bool changed = false;
  for (const Period period : kLoadOrder) {
    const std::size_t i = protocol::level_index(period);
    std::vector<RawBar>& shown = bars_.levels[i];
    if ((wanted & (1u << i)) == 0) {
      changed = changed || !shown.empty();
      shown.clear();
      rows_[i].clear();
      continue;
    }
    const DateTime bound = load_bars_bound(view.clock, as_of, period);
    const bool bound_moved = whole || bound != bounds_[i];
    bool remake = factors_moved;
    std::expected<std::vector<RawBar>, LoadBarsError> level;
    if (protocol::is_minute_period(period)) {
      remake = remake || calendar_moved || bound_moved;  // the bound's date ends the calendar read
      // Rows added before or after the kept rows alone: the level is made from the kept one.
      const bool rows_alone = !remake;
      std::size_t added = 0;
      bool at_front = false;
      const store::BarWritesSince writes = written(period);
      if (!writes.complete || bound < bounds_[i]) {  // a whole read finds no writes known
        auto rows = minute_rows(market, symbol, period, bound);
        if (!rows) return std::unexpected(std::move(rows.error()));
        rows_read_ += rows->size();
        rows_[i] = std::move(*rows);
        remake = true;
      } else {
        // The kept rows are the newest at or before the kept bound, so the rows now are the newest of those
        // and of the rows in the spans written since and newly admitted by the clock.
        std::vector<RawBar> fresh;
        const auto read_span = [&](DateTime from, DateTime to) -> std::expected<void, LoadBarsError> {
          auto rows = store::load_minute_bars(market, symbol, period, from, to, std::nullopt);
          if (!rows) return std::unexpected(rows.error());
          rows_read_ += rows->size();
          fresh = merge_rows(std::move(fresh), std::move(*rows));
          return {};
        };
        if (writes.span && writes.span->first <= bound) {
          if (auto read = read_span(writes.span->first, std::min(writes.span->second, bound)); !read) {
            return std::unexpected(std::move(read.error()));
          }
        }
        if (bound > bounds_[i]) {
          if (auto read = read_span(bounds_[i], bound); !read) return std::unexpected(std::move(read.error()));
        }
        if (!fresh.empty()) {
          std::vector<RawBar> rows = merge_rows(rows_[i], std::move(fresh));
          if (rows.size() > kMinuteRowLimit) {
            rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(kMinuteRowLimit));
          }
          if (rows != rows_[i]) {
            const std::vector<RawBar>& kept = rows_[i];
            if (rows_alone && rows.size() > kept.size()) {
              const std::size_t extra = rows.size() - kept.size();
              if (std::equal(kept.begin(), kept.end(), rows.begin() + static_cast<std::ptrdiff_t>(extra))) {
                added = extra;
                at_front = true;
              } else if (std::equal(kept.begin(), kept.end(), rows.begin())) {
                added = extra;
              }
            }
            rows_[i] = std::move(rows);
            remake = true;
          }
        }
      }
      if (remake) {
        auto adjustment = factors_now();
        if (!adjustment) return std::unexpected(std::move(adjustment.error()));
        std::optional<std::expected<std::vector<RawBar>, LoadBarsError>> grown;
        if (added > 0 && !shown.empty()) {
          grown = grown_minute_level(market, rows_[i], added, at_front, shown, period, bound, *adjustment);
        }
        level = grown ? std::move(*grown) : minute_level(market, rows_[i], period, bound, *adjustment);
      }
    } else {
      // A daily level is read whole again when its own or (for weeks) the daily bars were written.
      const auto moved = [](const store::BarWritesSince& writes) { return !writes.complete || writes.span; };
      remake = remake || bound_moved || moved(written(Period::day)) ||
               (period == Period::week && moved(written(Period::week)));
      if (remake) {
        auto adjustment = factors_now();
        if (!adjustment) return std::unexpected(std::move(adjustment.error()));
        level = daily_level(market, symbol, period, bound, *adjustment, rows_read_);
      }
    }
    bounds_[i] = bound;
    if (!remake) continue;
    if (!level) return std::unexpected(std::move(level.error()));
    if (*level != shown) {
      shown = std::move(*level);
      changed = true;
    }
  }
  mark_ = now ? std::optional(*now) : std::nullopt;
  as_of_ = as_of;
  periods_ = wanted;
  return changed;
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
