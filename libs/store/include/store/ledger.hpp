// The fill ledger: the running position of one symbol, derived from its fills and its ex-right rows.
//
// No position is ever stored. Shares, cost, T+1 availability and realised profit are replayed on demand from
// two inputs: the `fills` rows of the application database (`FillRecord`) and the `dividends` rows of the
// market cache (`DividendRow`). A `PositionLedger` carries one symbol through such a replay; four steps move
// it: `apply_fill`, `apply_dividend` (with the term reader `dividend_terms`), and the day step
// `advance_position_to`, which applies everything dated up to a day and marks the position to market.
//
// All arithmetic is exact: money in cents, prices as scaled integers (x100, x1000 for exchange-traded
// funds), share counts as int64. Products and quotients are formed in 128 bits and rounded half away from
// zero (`div_round_half_away`); any figure that must fit 64 bits and does not is `StoreError::Overflow`,
// never a wrap.
//
// Event order within one replay: events are taken by date; on a date, its dividend row comes before its
// fills (a dividend acts on the shares held at the previous close), and the fills follow in ledger order
// (`trade_date`, `created_at`, `id`). `bought_today` is reset whenever the date moves, so a buy blocks only
// sells of its own trade date (T+1).
//
// Pure computation on plain values; safe from any thread. A ledger borrows its input lists: they must outlive
// it. After a failed step a ledger may be half changed and must be thrown away.
#pragma once

#include <cstdint>
#include <type_traits>
#include <optional>
#include <span>
#include <string_view>

#include "base/date_time.hpp"
#include "base/int128.hpp"
#include "base/json_record.hpp"
#include "protocol/enums.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/market_cache.hpp"

namespace strovant::store {

using base::i128;
// The ledger's one rounding rule (base/int128.hpp): n / d rounded half away from zero, none for d = 0.
using base::div_round_half_away;

using protocol::Side;

// One row of `fills`. `id` is 0 for a fill not stored yet.
struct FillRecord {
  int64_t id = 0;
  protocol::Symbol symbol;
  base::Date trade_date;
  Side side = Side::buy;
  int64_t shares = 0;
  int64_t price_scaled = 0;
  base::DateTime created_at;

  friend bool operator==(const FillRecord&, const FillRecord&) = default;
};
// The UI's form of a fill, as the fill commands read it and answer it.
constexpr auto json_fields(std::type_identity<FillRecord>) {
  using R = FillRecord;
  return base::json_record<R>("FillRecord", base::field("id", &R::id), base::field("symbol", &R::symbol),
                              base::field("trade_date", &R::trade_date), base::field("side", &R::side),
                              base::field("shares", &R::shares), base::field("price_scaled", &R::price_scaled),
                              base::field("created_at", &R::created_at));
}

// An exact decimal number units / divisor; the divisor is a power of ten and never below 10.
struct DecimalRatio {
  int64_t units = 0;  // never negative
  uint64_t divisor = 10;

  friend bool operator==(const DecimalRatio&, const DecimalRatio&) = default;
};

// The cash and bonus terms of an ex-right row, both per ten shares.
struct DividendTerms {
  DecimalRatio cash;   // yuan per ten shares
  DecimalRatio bonus;  // bonus shares per ten shares

  friend bool operator==(const DividendTerms&, const DividendTerms&) = default;
};

// The result of one fill on a ledger.
struct FillEffect {
  std::optional<int64_t> realized_cents;  // a sell's realised profit; absent for a buy
  int64_t amount_cents = 0;               // the fill's turnover, never negative

  friend bool operator==(const FillEffect&, const FillEffect&) = default;
};

// The running figures of one symbol's position.
struct Position {
  std::optional<int64_t> opening_fill_id;  // the buy that opened the position from zero shares
  i128 realized_cents = 0;                 // sell results plus cash dividends, over the whole replay
  i128 cost_cents = 0;                     // cost of the shares now held
  int64_t shares = 0;
  int64_t bought_today = 0;  // shares bought on `current_day`: not sellable that day
  std::optional<base::Date> current_day;

  friend bool operator==(const Position&, const Position&) = default;
};

// One symbol during a replay: its position plus the inputs still to apply.
//
// Invariants: `pending_fills` is in ledger order and `pending_dividends` ascending by `ex_date`, both tails
// of the caller's lists; `closes` is ascending by date; 0 <= bought_today <= shares; `current_day` only moves
// forward.
struct PositionLedger : Position {
  PositionLedger(const protocol::Symbol& symbol, std::span<const FillRecord> fills,
                 std::span<const DividendRow> dividends, std::span<const DailyClose> closes = {})
      : symbol(symbol), pending_fills(fills), pending_dividends(dividends), all_dividends(dividends),
        closes(closes) {}

  protocol::Symbol symbol;
  std::span<const FillRecord> pending_fills;
  std::span<const DividendRow> pending_dividends;
  std::span<const DividendRow> all_dividends;
  std::span<const DailyClose> closes;
  int64_t last_value_cents = 0;  // market value of the previous mark
  std::optional<base::Date> last_fill_date;
};

// The outcome of one day step.
struct DayMark {
  bool marked = false;            // a price was found and used
  int64_t mark_price_scaled = 0;  // meaningful only when `marked`
  i128 day_pnl_cents = 0;         // cash flow + market value - previous market value
  i128 day_buy_amount_cents = 0;  // the amounts of the buys dated on the target day
  int64_t market_value_cents = 0;
  bool active = false;  // shares were held when the step began, or a fill was applied during it
};

// 10 for an exchange-traded fund (price scale 1000), 1 otherwise: cents = price_scaled * shares / divisor.
int64_t amount_divisor(const protocol::Symbol& symbol);

// A fill the ledger accepts: a stock or ETF with a positive price and positive shares; a buy of at least
// 100 shares in steps of 100 (on the STAR board at least 200 in steps of 1). Refusals are InvalidInput.
StoreResult<void> validate_fill(const FillRecord& fill);

// A dividend rate text as an exact ratio: "3" -> (30, 10), "3.50" -> (35, 10), "0.123" -> (123, 1000).
StoreResult<DecimalRatio> parse_decimal_ratio(std::string_view text);

// The calendar day before `date`; InvalidInput "no date before {}" for the earliest date.
StoreResult<base::Date> previous_calendar_day(base::Date date);

StoreResult<FillEffect> apply_fill(PositionLedger& ledger, const FillRecord& fill);
StoreResult<DividendTerms> dividend_terms(const DividendRow& row);
// Applies an ex-right row on its ex-date and returns the cash paid in cents (added to `realized_cents`).
StoreResult<int64_t> apply_dividend(PositionLedger& ledger, const DividendRow& row);
// cost * amount_divisor / shares: the average buy price at the symbol's price scale. `shares` > 0.
StoreResult<int64_t> average_price_scaled(i128 cost_cents, int64_t shares, const protocol::Symbol& symbol);

// Applies every pending event dated on or before `day`, moves the ledger to `day` and marks it: the day's own
// close, else a positive live price, else the last earlier close as long as no fill or ex-right event came
// after it (otherwise MissingMark). Days must not decrease from call to call.
StoreResult<DayMark> advance_position_to(PositionLedger& ledger, base::Date day,
                                         std::optional<int64_t> live_price);

// Applies the pending events dated on or before `day` and moves the ledger to `day`, without marking.
// `on_dividend(cash_cents)` is called after each ex-right row is applied, `on_fill(fill, effect)` after each
// fill.
template <typename OnDividend, typename OnFill>
StoreResult<void> apply_events_through(PositionLedger& ledger, base::Date day, OnDividend&& on_dividend,
                                       OnFill&& on_fill);

// The position of one symbol on `date` from its fills (ledger order) and its ex-right rows (by ex-date):
// every event dated on or before `date` is applied, and `bought_today` counts only shares bought on `date`.
StoreResult<Position> replay_position(std::span<const FillRecord> fills, std::span<const DividendRow> dividends,
                                      base::Date date);

// ---- implementation of the template above ----

namespace detail {
// Moves the ledger to `date`, resetting `bought_today` when the date changes.
void enter_day(PositionLedger& ledger, base::Date date);
}  // namespace detail

template <typename OnDividend, typename OnFill>
StoreResult<void> apply_events_through(PositionLedger& ledger, base::Date day, OnDividend&& on_dividend,
                                       OnFill&& on_fill) {
  while (!ledger.pending_fills.empty() || !ledger.pending_dividends.empty()) {
    std::optional<base::Date> next;
    if (!ledger.pending_fills.empty()) next = ledger.pending_fills.front().trade_date;
    if (!ledger.pending_dividends.empty()) {
      const base::Date ex = ledger.pending_dividends.front().ex_date;
      if (!next || ex < *next) next = ex;
    }
    if (*next > day) break;
    detail::enter_day(ledger, *next);
    if (!ledger.pending_dividends.empty() && ledger.pending_dividends.front().ex_date == *next) {
      auto cash = apply_dividend(ledger, ledger.pending_dividends.front());
      if (!cash) return std::unexpected(std::move(cash.error()));
      ledger.pending_dividends = ledger.pending_dividends.subspan(1);
      on_dividend(*cash);
    }
    while (!ledger.pending_fills.empty() && ledger.pending_fills.front().trade_date == *next) {
      const FillRecord& fill = ledger.pending_fills.front();
      auto effect = apply_fill(ledger, fill);
      if (!effect) return std::unexpected(std::move(effect.error()));
      ledger.last_fill_date = fill.trade_date;
      ledger.pending_fills = ledger.pending_fills.subspan(1);
      on_fill(fill, *effect);
    }
  }
  detail::enter_day(ledger, day);
  return {};
}

}  // namespace strovant::store
