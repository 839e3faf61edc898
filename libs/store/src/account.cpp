/*
 * Values positions from the fills in the application database and the prices in the market cache,
 * once for a single day and once for each settled day of a month. Both paths group the fills by
 * symbol, build one `PositionLedger` per symbol from its fills, dividends and closes, and advance
 * it in date order. The database reads of a computation share one `ReadView`, which an early error
 * return drops. Market value and profit are summed in 128 bits and narrowed afterwards, where a
 * misfit becomes an overflow error. The day view tolerates a missing price and reports itself
 * incomplete; the month view fails on one.
 */
#include "store/account.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "store/codec.hpp"
#include "store/fills.hpp"
#include "store/market_cache.hpp"
#include "store/monitor_plans.hpp"

namespace strovant::store {

namespace {

using base::narrow_i64;

std::unexpected<StoreError> overflow() {
  return std::unexpected(StoreError::overflow());
}

// One consistent view of both files: a deferred transaction on the application database, then on the
// market cache; committed in the reverse order, rolled back when dropped.
class ReadView {
 public:
  // When the market cache cannot begin, the return destroys `app_tx`, so no half-open view is left
  // behind.
  static StoreResult<ReadView> begin(Connection& app, Connection& market) {
    auto app_tx = Transaction::begin(app, TransactionKind::Deferred);
    if (!app_tx) return std::unexpected(StoreError(std::move(app_tx.error())));
    auto market_tx = Transaction::begin(market, TransactionKind::Deferred);
    if (!market_tx) return std::unexpected(StoreError(std::move(market_tx.error())));
    return ReadView(std::move(*app_tx), std::move(*market_tx));
  }

  StoreResult<void> commit() {
    if (auto done = market_.commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
    if (auto done = app_.commit(); !done) return std::unexpected(StoreError(std::move(done.error())));
    return {};
  }

 private:
  ReadView(Transaction app, Transaction market) : app_(std::move(app)), market_(std::move(market)) {}
  // Destroyed in reverse order: the market transaction ends first.
  Transaction app_;
  Transaction market_;
};

// Of the quotes of `day`, the latest of each symbol (on an exact tie the first one stays).
std::map<protocol::Symbol, const protocol::Quote*> quotes_of_day(std::span<const protocol::Quote> quotes,
                                                                 base::Date day) {
  // The map points into the caller's `quotes`, so it must not outlive that span. A symbol quoted
  // at 10:00:00 and again at 10:00:03 ends with the second; quotes of other days never enter, so a
  // stale price cannot mark `day`.
  std::map<protocol::Symbol, const protocol::Quote*> out;
  for (const protocol::Quote& quote : quotes) {
    if (quote.exchange_at.date() != day) continue;
    auto [it, inserted] = out.try_emplace(quote.instrument.symbol, &quote);
    if (!inserted && quote.exchange_at > it->second->exchange_at) it->second = &quote;
  }
  return out;
}

// `part` / `whole` in basis points, a tie rounded away from zero: 1 / 3 gives 3333, 1 / 20000
// gives 1 and -1 / 20000 gives -1. The callers here make sure that `whole` is not zero.
StoreResult<int64_t> bps(i128 part, i128 whole) {
  const auto product = base::checked_mul(part, 10'000);
  if (!product) return overflow();
  const auto q = base::div_round_half_away(*product, whole);
  if (!q) return overflow();
  const auto narrowed = narrow_i64(*q);
  if (!narrowed) return overflow();
  return *narrowed;
}

// The last two daily closes on or before `day`, oldest first.
StoreResult<std::vector<DailyClose>> newest_two_closes(Connection& market, const protocol::Symbol& symbol,
                                                       base::Date day) {
  // The query sorts newest first so that LIMIT keeps the right end of the series; the reversal
  // then puts the pair back in ascending date order. With closes on the 1st, 2nd and 5th and `day`
  // the 5th, the result is the 2nd, then the 5th.
  auto closes = market.query_all(
      "SELECT period_start, close_scaled FROM daily_raw WHERE symbol = ?1 AND period = '1d' AND period_start <= "
      "?2 ORDER BY period_start DESC LIMIT 2",
      daily_close_from_row, symbol_to_sql(symbol), date_to_sql(day));
  if (!closes) return std::unexpected(StoreError(std::move(closes.error())));
  std::reverse(closes->begin(), closes->end());
  return std::move(*closes);
}

std::optional<base::Date> last_day_of_month(int32_t year, uint32_t month) {
  // The first day that forms a valid date is the last of the month: for February 2024, 31 and 30
  // are refused and 29 is returned. No date results when even the 28th is invalid.
  for (int d = 31; d >= 28; --d) {
    if (auto date = base::Date::from_ymd(year, month, d)) return date;
  }
  return std::nullopt;
}

}  // namespace

StoreResult<HoldingsValuation> holding_details(Connection& app, Connection& market, base::Date day,
                                               std::span<const protocol::Quote> quotes) {
  auto prev = previous_calendar_day(day);
  if (!prev) return std::unexpected(std::move(prev.error()));
  auto view = ReadView::begin(app, market);
  if (!view) return std::unexpected(std::move(view.error()));

  const auto live = quotes_of_day(quotes, day);
  auto fills = load_fills(app, std::nullopt, day);
  if (!fills) return std::unexpected(std::move(fills.error()));

  HoldingsValuation out;
  i128 market_value = 0, daily = 0, floating = 0, realized = 0;
  std::vector<int64_t> row_values;
  for (const auto& [symbol, own] : group_fills_by_symbol(std::move(*fills))) {
    // The two marks can use only the newest close on or before each of the two days.
    auto closes = newest_two_closes(market, symbol, day);
    if (!closes) return std::unexpected(std::move(closes.error()));
    auto rows = load_dividends(market, symbol, day);
    if (!rows) return std::unexpected(std::move(rows.error()));
    PositionLedger ledger(symbol, own, *rows, *closes);

    const auto quote = live.find(symbol);
    const protocol::Quote* q = quote == live.end() ? nullptr : quote->second;
    std::optional<int64_t> previous_live;
    // The quote's previous close serves as the mark of the day before, except when the last
    // dividend row goes ex on `day` itself. The ledger then gets no live price for that step.
    if (q && (rows->empty() || rows->back().ex_date != day)) previous_live = q->previous_close_scaled;
    std::optional<int64_t> day_live;
    if (q) day_live = q->last_scaled;

    // Two steps in this order: the first brings the position to the end of the previous day, the
    // second takes it through `day`. A missing mark in either only makes the valuation incomplete,
    // and the second step still runs so that shares and cost are brought up to `day`. Any other
    // error ends the whole computation.
    auto first = advance_position_to(ledger, *prev, previous_live);
    if (!first && first.error().kind() != StoreError::Kind::MissingMark)
      return std::unexpected(std::move(first.error()));
    auto second = advance_position_to(ledger, day, day_live);
    if (!second && second.error().kind() != StoreError::Kind::MissingMark)
      return std::unexpected(std::move(second.error()));
    if (!first || !second) out.valuation_complete = false;

    std::optional<int64_t> row_daily;
    // A day's profit needs a value at both ends, so one missing mark leaves the row without it and
    // out of the daily total.
    if (first && second) {
      row_daily = narrow_i64(second->day_pnl_cents);
      if (!row_daily) return overflow();
      daily += *row_daily;
      // The base is the value held at the end of the previous day plus the day's purchases:
      // 100,000 and 20,000 cents give 120,000.
      out.day_base_cents += first->market_value_cents + second->day_buy_amount_cents;
    }
    // Added before closed positions are skipped: a symbol sold out completely has no row but still
    // counts in the realized and daily totals.
    realized += ledger.realized_cents;
    if (ledger.shares <= 0) continue;

    const auto cost = narrow_i64(ledger.cost_cents);
    if (!cost) return overflow();
    const bool marked = second.has_value() && second->marked;
    // An unmarked position counts as 0 in the market value and is left out of the floating total;
    // otherwise its whole cost would appear as a loss.
    const int64_t value = marked ? second->market_value_cents : 0;
    market_value += value;
    const i128 row_floating = static_cast<i128>(value) - *cost;
    if (marked) floating += row_floating;

    HoldingDetailRow row{.symbol = symbol};
    auto plan = load_monitor_plan(app, symbol);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (*plan) {
      row.stop_price_scaled = (*plan)->stop_price_scaled;
      row.stop_basis = (*plan)->stop_basis;
      // The distance divides by the last price: a cached close of 0 gives no distance.
      if (marked && row.stop_price_scaled && second->mark_price_scaled > 0) {
        const int64_t last = second->mark_price_scaled;
        // Relative to the last price: last 1000 and stop 950 give 500 basis points. A stop above
        // the last price gives a negative distance.
        auto distance = bps(static_cast<i128>(last) - *row.stop_price_scaled, last);
        if (!distance) return std::unexpected(std::move(distance.error()));
        row.stop_distance_bps = *distance;
      }
    }
    row.total_shares = ledger.shares;
    // Shares bought on `day` are held but not available: 500 held with 200 bought that day leaves
    // 300.
    row.avail_shares = ledger.shares - ledger.bought_today;
    auto average = average_price_scaled(ledger.cost_cents, ledger.shares, symbol);
    if (!average) return std::unexpected(std::move(average.error()));
    row.average_buy_price_scaled = *average;
    row.daily_pnl_cents = row_daily;
    if (marked) {
      row.last_price_scaled = second->mark_price_scaled;
      row.floating_pnl_cents = narrow_i64(row_floating);
      if (!row.floating_pnl_cents) return overflow();
      // Without a positive cost there is no ratio, only the amount. A value of 110,000 on a cost
      // of 100,000 gives 1000 basis points.
      if (*cost > 0) {
        auto ratio = bps(row_floating, *cost);
        if (!ratio) return std::unexpected(std::move(ratio.error()));
        row.floating_pnl_bps = *ratio;
      }
    }
    out.rows.push_back(std::move(row));
    row_values.push_back(value);
  }

  // Weights need the final total, hence the second pass; `row_values[i]` belongs to `out.rows[i]`
  // because both grow together. An incomplete valuation gets no weights, since its total lacks
  // some positions. Values of 30,000 and 90,000 give 2500 and 7500; each weight is rounded alone,
  // so three equal rows sum to 9999.
  if (!out.rows.empty() && out.valuation_complete && market_value != 0) {
    for (size_t i = 0; i < out.rows.size(); ++i) {
      auto weight = bps(row_values[i], market_value);
      if (!weight) return std::unexpected(std::move(weight.error()));
      out.rows[i].weight_bps = *weight;
    }
  }
  if (auto done = view->commit(); !done) return std::unexpected(std::move(done.error()));

  const auto total_value = narrow_i64(market_value);
  const auto daily_total = narrow_i64(daily);
  const auto floating_total = narrow_i64(floating);
  const auto realized_total = narrow_i64(realized);
  if (!total_value || !daily_total || !floating_total || !realized_total) return overflow();
  out.holding_count = out.rows.size();
  out.total_market_value_cents = *total_value;
  out.daily_pnl_cents = *daily_total;
  out.floating_pnl_cents = *floating_total;
  out.realized_pnl_cents = *realized_total;
  return out;
}

StoreResult<PnlMonth> compute_daily_pnl_month(Connection& app, Connection& market, int32_t year, uint32_t month,
                                              std::optional<base::Date> settled_until) {
  const auto first = month <= 12 ? base::Date::from_ymd(year, month, 1) : std::nullopt;
  const auto last = first ? last_day_of_month(year, month) : std::nullopt;
  if (!first || !last) return invalid_input(fmt::format("invalid month: {}-{}", year, month));
  std::optional<base::Date> settled;
  // Days after `settled_until` stay in the calendar without a total; with no date given, no day is
  // settled.
  if (settled_until) settled = std::min(*last, *settled_until);

  auto view = ReadView::begin(app, market);
  if (!view) return std::unexpected(std::move(view.error()));
  auto trading = trading_days_between(market, *first, *last);
  if (!trading) return std::unexpected(std::move(trading.error()));

  PnlMonth out{.year = year, .month = month};
  // Indexes rather than pointers, because `out.days` may reallocate while the calendar is being
  // built.
  std::vector<size_t> settled_days;  // indexes into out.days
  for (base::Date d = *first; d <= *last; d = *d.succ()) {
    if (d.iso_weekday() <= 5) {
      const bool trades = std::binary_search(trading->begin(), trading->end(), d);
      // The index is taken before the push, so it names the entry the next statement appends.
      // `trading` must be ascending for the binary search.
      if (trades && settled && d <= *settled) settled_days.push_back(out.days.size());
      out.days.push_back(PnlDay{.date = d, .is_trading_day = trades});
    }
    // Leaves before the increment, so the successor of the month's last day is never needed, even
    // where the calendar ends.
    if (d == *last) break;
  }

  if (settled && *settled >= *first) {
    std::vector<i128> totals(settled_days.size(), 0);
    auto fills = load_fills(app, std::nullopt, *settled);
    if (!fills) return std::unexpected(std::move(fills.error()));
    auto before_month = previous_calendar_day(*first);
    if (!before_month) return std::unexpected(std::move(before_month.error()));
    for (const auto& [symbol, own] : group_fills_by_symbol(std::move(*fills))) {
      for (const FillRecord& fill : own) {
        if (fill.trade_date < *first) continue;
        // A fill inside the month must fall on a settled trading day, otherwise its profit would
        // belong to no listed day and silently vanish from the total. This runs before the empty
        // check below, so such a fill is reported even when no day is settled.
        const bool on_settled_day = std::any_of(settled_days.begin(), settled_days.end(),
                                                [&](size_t i) { return out.days[i].date == fill.trade_date; });
        if (!on_settled_day) return std::unexpected(StoreError(MissingTradingDay{symbol, fill.trade_date}));
      }
      if (settled_days.empty()) continue;
      auto closes = load_daily_closes(market, symbol, *settled);
      if (!closes) return std::unexpected(std::move(closes.error()));
      auto rows = load_dividends(market, symbol, *settled);
      if (!rows) return std::unexpected(std::move(rows.error()));
      PositionLedger ledger(symbol, own, *rows, *closes);
      // Brings the position to the day before the month, so that earlier results do not land on
      // the first settled day. No live prices are passed here or below: a month rests on cached
      // closes alone.
      if (auto baseline = advance_position_to(ledger, *before_month, std::nullopt); !baseline)
        return std::unexpected(std::move(baseline.error()));
      for (size_t k = 0; k < settled_days.size(); ++k) {
        PnlDay& d = out.days[settled_days[k]];
        auto mark = advance_position_to(ledger, d.date, std::nullopt);
        if (!mark) return std::unexpected(std::move(mark.error()));
        if (!mark->active) continue;
        const auto pnl = narrow_i64(mark->day_pnl_cents);
        if (!pnl) return overflow();
        totals[k] += *pnl;
        d.attributions.push_back(PnlAttribution{symbol, *pnl});
      }
    }
    i128 month_total = 0;
    for (size_t k = 0; k < settled_days.size(); ++k) {
      const auto total = narrow_i64(totals[k]);
      if (!total) return overflow();
      out.days[settled_days[k]].pnl_cents = *total;
      month_total += *total;
      // A day that ends at exactly zero is neither won nor lost and does not enter the win rate.
      if (*total > 0) ++out.winning_days;
      if (*total < 0) ++out.losing_days;
    }
    const auto narrowed = narrow_i64(month_total);
    if (!narrowed) return overflow();
    out.total_pnl_cents = *narrowed;
  }
  if (auto done = view->commit(); !done) return std::unexpected(std::move(done.error()));

  const uint32_t decided = out.winning_days + out.losing_days;
  if (decided > 0) {
    // Two winning days and one losing day give 6667. A month with no decided day keeps its rate
    // unset.
    out.win_rate_bps =
        *base::div_round_half_away(static_cast<i128>(out.winning_days) * 10'000, static_cast<i128>(decided));
  }
  return out;
}

}  // namespace strovant::store
