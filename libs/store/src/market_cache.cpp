#include "store/market_cache.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "store/codec.hpp"
#include "store/ledger.hpp"

namespace strovant::store {

namespace {

using protocol::Period;
using protocol::RawBar;
using protocol::Symbol;

constexpr std::string_view kDailyBars =
    "SELECT dt, open_scaled, close_scaled, high_scaled, low_scaled, volume_shares, amount_cents FROM "
    "daily_raw "
    "WHERE symbol = ?1 AND period = ?2 AND period_start BETWEEN ?3 AND ?4 AND substr(dt, 1, 10) BETWEEN ?5 "
    "AND ?4 "
    "ORDER BY period_start";
constexpr std::string_view kMinuteBars =
    "SELECT dt, open_scaled, close_scaled, high_scaled, low_scaled, volume_shares, amount_cents FROM "
    "minute_raw "
    "WHERE symbol = ?1 AND period = ?2 AND dt BETWEEN ?3 AND ?4 ORDER BY dt DESC LIMIT ?5";
// The same without a lower bound (?3 is bound and unused): the backward scan then stops at the symbol's
// first row instead of comparing every row with it.
constexpr std::string_view kMinuteBarsThrough =
    "SELECT dt, open_scaled, close_scaled, high_scaled, low_scaled, volume_shares, amount_cents FROM "
    "minute_raw "
    "WHERE symbol = ?1 AND period = ?2 AND dt <= ?4 ORDER BY dt DESC LIMIT ?5";
constexpr std::string_view kLastTwoDailyBars =
    "SELECT dt, open_scaled, close_scaled, high_scaled, low_scaled, volume_shares, amount_cents FROM "
    "daily_raw "
    "WHERE symbol = ?1 AND period = '1d' AND period_start <= ?2 ORDER BY period_start DESC LIMIT 2";
constexpr std::string_view kLatestDailyTime =
    "SELECT dt FROM daily_raw WHERE symbol = ?1 AND period = ?2 AND period_start <= substr(?3, 1, 10) "
    "AND dt <= ?3 ORDER BY period_start DESC LIMIT 1";
constexpr std::string_view kLatestMinuteTime =
    "SELECT dt FROM minute_raw WHERE symbol = ?1 AND period = ?2 AND dt <= ?3 ORDER BY dt DESC LIMIT 1";
constexpr std::string_view kPreviousTradingDay =
    "SELECT trade_date FROM trade_calendar WHERE trade_date < ?1 ORDER BY trade_date DESC LIMIT 1";
constexpr std::string_view kAdjFactors =
    "SELECT trade_date, adj_factor FROM adj_factors WHERE symbol = ?1 ORDER BY trade_date";
constexpr std::string_view kInstrument = "SELECT name, kind, price_scale FROM instruments WHERE symbol = ?1";
constexpr std::string_view kDailyCloses =
    "SELECT period_start, close_scaled FROM daily_raw\n"
    "         WHERE symbol = ?1 AND period = '1d' AND period_start <= ?2\n"
    "         ORDER BY period_start";
constexpr std::string_view kTradingDays =
    "SELECT trade_date FROM trade_calendar WHERE trade_date BETWEEN ?1 AND ?2 ORDER BY trade_date";
constexpr std::string_view kDividends =
    "SELECT ex_date, cash_yuan_per_ten, bonus_shares_per_ten, content FROM dividends\n"
    "         WHERE symbol = ?1 AND ex_date <= ?2 ORDER BY ex_date";

// The heads of the bar inserts; the rows' placeholders follow (see `MultiRowInsert`).
constexpr std::string_view kInsertDailyBars =
    "INSERT OR IGNORE INTO daily_raw (symbol, period, period_start, dt, open_scaled, close_scaled, "
    "high_scaled, low_scaled, volume_shares, amount_cents) VALUES";
constexpr int kDailyBarColumns = 10;
constexpr std::string_view kInsertMinuteBars =
    "INSERT OR IGNORE INTO minute_raw (symbol, period, dt, open_scaled, close_scaled, high_scaled, "
    "low_scaled, volume_shares, amount_cents) VALUES";
constexpr int kMinuteBarColumns = 9;
// The upserts leave a row that already holds the values untouched (the WHERE of each DO UPDATE): a write
// that brings nothing new then changes no row, and the cache stamp the monitor tick keeps its bars under
// stays put.
constexpr std::string_view kUpsertDividend =
    "INSERT INTO dividends (symbol, ex_date, cash_yuan_per_ten, bonus_shares_per_ten, content) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (symbol, ex_date) DO UPDATE SET "
    "cash_yuan_per_ten = excluded.cash_yuan_per_ten, bonus_shares_per_ten = excluded.bonus_shares_per_ten, "
    "content = excluded.content "
    "WHERE cash_yuan_per_ten IS NOT excluded.cash_yuan_per_ten "
    "OR bonus_shares_per_ten IS NOT excluded.bonus_shares_per_ten OR content IS NOT excluded.content";
constexpr std::string_view kUpsertAdjFactor =
    "INSERT INTO adj_factors (symbol, trade_date, adj_factor) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (symbol, trade_date) DO UPDATE SET adj_factor = excluded.adj_factor "
    "WHERE adj_factor IS NOT excluded.adj_factor";
constexpr std::string_view kDeleteAdjFactor = "DELETE FROM adj_factors WHERE symbol = ?1 AND trade_date = ?2";
constexpr std::string_view kUpsertInstrument =
    "INSERT INTO instruments (symbol, name, kind, price_scale) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (symbol) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
    "price_scale = excluded.price_scale "
    "WHERE name IS NOT excluded.name OR kind IS NOT excluded.kind OR price_scale IS NOT excluded.price_scale";
constexpr std::string_view kInsertTradeDate = "INSERT OR IGNORE INTO trade_calendar (trade_date) VALUES (?1)";
constexpr std::string_view kClearCache =
    "DELETE FROM trade_calendar; DELETE FROM instruments; DELETE FROM daily_raw; DELETE FROM dividends; "
    "DELETE FROM adj_factors; DELETE FROM minute_raw;";
constexpr std::string_view kClearSelection =
    "DELETE FROM selection_universe; DELETE FROM selection_features; DELETE FROM selection_meta;";

bool is_daily_period(Period period) {
  return period == Period::day || period == Period::week;
}

std::unexpected<StoreError> daily_period_expected(Period period) {
  return invalid_input(fmt::format("expected a daily or weekly period, got {}", period_to_sql(period)));
}

std::unexpected<StoreError> minute_period_expected(Period period) {
  return invalid_input(fmt::format("expected a minute period, got {}", period_to_sql(period)));
}

std::unexpected<StoreError> invalid_bar(const RawBar& bar) {
  return invalid_input(fmt::format("{}: invalid raw bar at {}", bar.symbol, bar.dt.display()));
}

template <typename T>
StoreResult<T> lift(SqliteResult<T>&& result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  return std::move(*result);
}

StoreResult<Statement> prepare(Connection& conn, std::string_view sql) {
  return lift(conn.prepare_cached(sql));
}

std::string text_or_empty(const std::optional<base::Date>& date) {
  return date ? date_to_sql(*date) : std::string();
}

// Rows go into the cache in statements of 64, 32, 16, 8, 4, 2 or 1 rows, each text compiled once per
// connection: a sync's bars cost a handful of statement runs instead of one per bar (and the minute
// table's CHECK list, a temporary table SQLite opens on every run of a statement, is opened once per run).
constexpr std::array<std::size_t, 7> kRowsPerInsert = {64, 32, 16, 8, 4, 2, 1};

// The texts "{head} (?1, ..., ?n), (?n+1, ...)" of one table's insert, one per entry of kRowsPerInsert.
struct MultiRowInsert {
  int columns;
  std::array<std::string, kRowsPerInsert.size()> sql;

  MultiRowInsert(std::string_view head, int columns_per_row) : columns(columns_per_row) {
    for (std::size_t k = 0; k < kRowsPerInsert.size(); ++k) {
      std::string& text = sql[k];
      text = head;
      int index = 0;
      for (std::size_t r = 0; r < kRowsPerInsert[k]; ++r) {
        text += r == 0 ? " (" : ", (";
        for (int c = 0; c < columns; ++c) text += fmt::format("{}?{}", c == 0 ? "" : ", ", ++index);
        text += ')';
      }
    }
  }
};

// Inserts `rows` in order, `bind_row(statement, first parameter, slot, row)` binding each, in the largest
// statements the rows left fill, and returns the number of rows the statements inserted. `slot` is the
// row's place in its statement (below kRowsPerInsert[0]): texts a row binds without a copy may live in
// storage of that slot, which no other row of the same run of the statement uses. The first failure ends
// the run (the caller's transaction then drops the rows written so far).
template <typename T, typename BindRow>
StoreResult<uint64_t> insert_rows(Connection& conn, const MultiRowInsert& insert, std::span<const T> rows,
                                  BindRow&& bind_row) {
  uint64_t inserted = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < kRowsPerInsert.size() && at < rows.size(); ++k) {
    const std::size_t n = kRowsPerInsert[k];
    if (rows.size() - at < n) continue;
    auto stmt = lift(conn.prepare_cached(insert.sql[k]));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    for (; rows.size() - at >= n; at += n) {
      for (std::size_t r = 0; r < n; ++r) {
        if (auto bound = bind_row(*stmt, static_cast<int>(r) * insert.columns + 1, r, rows[at + r]); !bound) {
          return std::unexpected(StoreError(std::move(bound.error())));
        }
      }
      auto changed = lift(stmt->run());
      if (!changed) return std::unexpected(std::move(changed.error()));
      inserted += static_cast<uint64_t>(*changed);
    }
  }
  return inserted;
}

// Binds `values` to the parameters from `first` on, in order.
template <typename... Values>
SqliteResult<void> bind_from(Statement& stmt, int first, const Values&... values) {
  SqliteResult<void> result;
  int index = first;
  ((result = result ? stmt.bind(index++, values) : result), ...);
  return result;
}

// The stored text of a date ("YYYY-MM-DD") or a date-time ("YYYY-MM-DDTHH:MM:SS"), as `date_to_sql`
// and `timestamp_to_sql` write them, made in a buffer of its own instead of a new string for every bar;
// years outside 0-9999 and fractions of a second take those functions themselves. The view lasts until
// the next call.
class SqlTimeText {
 public:
  std::string_view date(base::Date d) {
    if (!put_date(d)) return spill_ = date_to_sql(d);
    return {buffer_.data(), 10};
  }

  std::string_view timestamp(const base::DateTime& t) {
    if (t.nanos_of_second() != 0 || !put_date(t.date())) return spill_ = timestamp_to_sql(t);
    buffer_[10] = 'T';
    put_two(11, t.hour());
    buffer_[13] = ':';
    put_two(14, t.minute());
    buffer_[16] = ':';
    put_two(17, t.second());
    return {buffer_.data(), 19};
  }

 private:
  bool put_date(base::Date d) {
    const base::Date::YearMonthDay ymd = d.year_month_day();
    if (ymd.year < 0 || ymd.year > 9999) return false;
    put_two(0, static_cast<uint32_t>(ymd.year / 100));
    put_two(2, static_cast<uint32_t>(ymd.year % 100));
    buffer_[4] = '-';
    put_two(5, ymd.month);
    buffer_[7] = '-';
    put_two(8, ymd.day);
    return true;
  }

  void put_two(std::size_t at, uint32_t value) {
    buffer_[at] = static_cast<char>('0' + value / 10);
    buffer_[at + 1] = static_cast<char>('0' + value % 10);
  }

  std::array<char, 19> buffer_{};
  std::string spill_;
};

// The symbol's text, made once for a run of bars of one symbol. Every text it made stays where it is until
// it is destroyed, so rows may bind them without a copy.
class SymbolText {
 public:
  UnownedText of(const Symbol& symbol) {
    if (!symbol_ || *symbol_ != symbol) {
      symbol_ = symbol;
      texts_.push_back(symbol_to_sql(symbol));
    }
    return UnownedText{texts_.back()};
  }

 private:
  std::optional<Symbol> symbol_;
  std::deque<std::string> texts_;  // a deque keeps its elements in place as it grows
};

// One text buffer per row of the largest insert statement (see `insert_rows`).
using SlotTimes = std::array<SqlTimeText, kRowsPerInsert[0]>;

}  // namespace

bool is_valid_raw_bar(const RawBar& bar) {
  return bar.high_scaled >= std::max(bar.open_scaled, bar.close_scaled) && bar.low_scaled > 0 &&
         bar.low_scaled <= std::min(bar.open_scaled, bar.close_scaled) && bar.volume_shares >= 0 &&
         (!bar.amount_cents || *bar.amount_cents >= 0);
}

std::optional<base::Date> period_start_of(Period period, base::Date date) {
  if (period == Period::day) return date;
  if (period == Period::week) return date.add_days(1 - static_cast<int64_t>(date.iso_weekday()));
  return std::nullopt;
}

std::string date_or_max_text(std::optional<base::Date> date) {
  return date ? date_to_sql(*date) : std::string("9999-12-31");
}

// ---- row decoders ----

namespace {

// The date-time texts of a run of cached rows: minute rows share their day with their neighbours, so the
// day's text is parsed once and a whole-second time of the same day is read on its own. Every other text
// takes the full parse; the answers are the full parse's.
class RowTimes {
 public:
  std::optional<base::DateTime> parse(std::string_view text) {
    constexpr size_t kDayAndSeparator = 11;  // "YYYY-MM-DDT"
    if (day_ && text.size() == 19 && text.compare(0, kDayAndSeparator, day_text_, kDayAndSeparator) == 0 &&
        text[13] == ':' && text[16] == ':') {
      int64_t hms[3] = {};
      bool digits = true;
      for (size_t k = 0; k < 3; ++k) {
        const char hi = text[11 + 3 * k];
        const char lo = text[12 + 3 * k];
        digits = digits && hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9';
        hms[k] = (hi - '0') * 10 + (lo - '0');
      }
      if (digits) return base::DateTime::from_hms(*day_, hms[0], hms[1], hms[2], 0);
    }
    std::optional<base::DateTime> dt = base::DateTime::parse_iso(text);
    if (dt) {
      text.copy(day_text_, kDayAndSeparator);
      day_ = dt->date();
    }
    return dt;
  }

 private:
  std::optional<base::Date> day_;  // the day of the last text parsed in full, whose head is `day_text_`
  char day_text_[11] = {};
};

// A stored bar row as the cache writes it: a date-time text and integer columns, read straight off the
// statement. None for any other row, which the checked readers decode (or reject with their errors).
std::optional<RawBar> stored_bar_row(const Row& row, const Symbol& symbol, Period period, RowTimes& times) {
  sqlite3_stmt* stmt = row.handle();
  constexpr int kPrices = 5;
  constexpr int kColumns = 2 + kPrices;
  if (sqlite3_column_count(stmt) < kColumns) return std::nullopt;
  // The row's cells, each fetched once; their types and values are read off them.
  std::array<sqlite3_value*, kColumns> cells{};
  for (int i = 0; i < kColumns; ++i) cells[static_cast<size_t>(i)] = sqlite3_column_value(stmt, i);
  if (sqlite3_value_type(cells[0]) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cells[0]));
  if (text == nullptr) return std::nullopt;
  // A date-time that parses is plain ASCII, so it passes the text check of the checked reader.
  const std::optional<base::DateTime> dt =
      times.parse(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(cells[0]))));
  if (!dt) return std::nullopt;
  for (int i = 1; i <= kPrices; ++i) {
    if (sqlite3_value_type(cells[static_cast<size_t>(i)]) != SQLITE_INTEGER) return std::nullopt;
  }
  const int amount_type = sqlite3_value_type(cells[1 + kPrices]);
  if (amount_type != SQLITE_INTEGER && amount_type != SQLITE_NULL) return std::nullopt;
  std::optional<RawBar> bar(std::in_place);
  bar->symbol = symbol;
  bar->period = period;
  bar->dt = *dt;
  bar->open_scaled = sqlite3_value_int64(cells[1]);
  bar->close_scaled = sqlite3_value_int64(cells[2]);
  bar->high_scaled = sqlite3_value_int64(cells[3]);
  bar->low_scaled = sqlite3_value_int64(cells[4]);
  bar->volume_shares = sqlite3_value_int64(cells[5]);
  if (amount_type == SQLITE_INTEGER) bar->amount_cents = sqlite3_value_int64(cells[1 + kPrices]);
  return bar;
}

SqliteResult<RawBar> checked_bar_row(const Row& row, const Symbol& symbol, Period period, RowTimes& times) {
  if (std::optional<RawBar> stored = stored_bar_row(row, symbol, period, times)) return std::move(*stored);
  RawBar bar;
  bar.symbol = symbol;
  bar.period = period;
  auto dt = timestamp_from_sql(row, 0);
  if (!dt) return std::unexpected(std::move(dt.error()));
  bar.dt = *dt;
  int64_t* prices[] = {&bar.open_scaled, &bar.close_scaled, &bar.high_scaled, &bar.low_scaled,
                       &bar.volume_shares};
  for (int i = 0; i < 5; ++i) {
    auto value = row.integer(i + 1);
    if (!value) return std::unexpected(std::move(value.error()));
    *prices[i] = *value;
  }
  auto amount = row.optional_integer(6);
  if (!amount) return std::unexpected(std::move(amount.error()));
  bar.amount_cents = *amount;
  return bar;
}

// The rows of one statement in turn, sharing their parsed days.
class BarRows {
 public:
  BarRows(const Symbol& symbol, Period period) : symbol_(symbol), period_(period) {}
  SqliteResult<RawBar> operator()(const Row& row) { return checked_bar_row(row, symbol_, period_, times_); }

 private:
  const Symbol& symbol_;
  Period period_;
  RowTimes times_;
};

}  // namespace

SqliteResult<RawBar> raw_bar_from_row(const Row& row, const Symbol& symbol, Period period) {
  RowTimes times;
  return checked_bar_row(row, symbol, period, times);
}

SqliteResult<AdjFactor> adj_factor_from_row(const Row& row, const Symbol& symbol) {
  auto date = date_from_sql(row, 0);
  if (!date) return std::unexpected(std::move(date.error()));
  auto factor = row.real(1);
  if (!factor) return std::unexpected(std::move(factor.error()));
  return AdjFactor{symbol, *date, *factor};
}

SqliteResult<DailyClose> daily_close_from_row(const Row& row) {
  auto date = date_from_sql(row, 0);
  if (!date) return std::unexpected(std::move(date.error()));
  auto close = row.integer(1);
  if (!close) return std::unexpected(std::move(close.error()));
  return DailyClose{*date, *close};
}

SqliteResult<base::Date> trade_date_from_row(const Row& row) {
  return date_from_sql(row, 0);
}

SqliteResult<DividendRow> dividend_from_row(const Row& row, const Symbol& symbol) {
  DividendRow out;
  out.symbol = symbol;
  auto date = date_from_sql(row, 0);
  if (!date) return std::unexpected(std::move(date.error()));
  out.ex_date = *date;
  auto cash = row.text(1);
  if (!cash) return std::unexpected(std::move(cash.error()));
  out.cash_yuan_per_ten = std::move(*cash);
  auto bonus = row.real(2);
  if (!bonus) return std::unexpected(std::move(bonus.error()));
  out.bonus_shares_per_ten = *bonus;
  auto content = row.text(3);
  if (!content) return std::unexpected(std::move(content.error()));
  out.content = std::move(*content);
  return out;
}

// ---- reads ----

StoreResult<std::vector<RawBar>> load_daily_bars(Connection& conn, const Symbol& symbol, Period period,
                                                 std::optional<base::Date> start,
                                                 std::optional<base::Date> end) {
  if (!is_daily_period(period)) return daily_period_expected(period);
  std::string period_lower;
  if (start) {
    auto monday = period_start_of(period, *start);
    // The Monday before the first representable day does not exist; the week's start then bounds nothing.
    period_lower = monday ? date_to_sql(*monday) : std::string();
  }
  return lift(conn.query_all(
      kDailyBars, BarRows(symbol, period),
      symbol_to_sql(symbol), period_to_sql(period), period_lower, date_or_max_text(end),
      text_or_empty(start)));
}

StoreResult<std::vector<RawBar>> load_minute_bars(Connection& conn, const Symbol& symbol, Period period,
                                                  std::optional<base::DateTime> from,
                                                  std::optional<base::DateTime> to,
                                                  std::optional<uint64_t> max_count) {
  if (!protocol::is_minute_period(period)) return minute_period_expected(period);
  int64_t limit = -1;  // SQLite reads a negative LIMIT as none
  if (max_count) {
    if (*max_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(Overflow{});
    limit = static_cast<int64_t>(*max_count);
  }
  auto bars = lift(conn.query_all(
      from ? kMinuteBars : kMinuteBarsThrough, BarRows(symbol, period),
      symbol_to_sql(symbol), period_to_sql(period), from ? timestamp_to_sql(*from) : std::string(),
      to ? timestamp_to_sql(*to) : std::string("9999"), limit));
  if (bars) std::reverse(bars->begin(), bars->end());
  return bars;
}

StoreResult<std::vector<RawBar>> last_two_daily_bars(Connection& conn, const Symbol& symbol,
                                                     base::Date date) {
  return lift(conn.query_all(
      kLastTwoDailyBars, BarRows(symbol, Period::day),
      symbol_to_sql(symbol), date_to_sql(date)));
}

StoreResult<std::optional<base::DateTime>> latest_cached_bar_time(Connection& conn, const Symbol& symbol,
                                                                  Period period, const base::DateTime& at) {
  return lift(conn.query_optional(
      is_daily_period(period) ? kLatestDailyTime : kLatestMinuteTime,
      [](const Row& row) { return timestamp_from_sql(row, 0); }, symbol_to_sql(symbol), period_to_sql(period),
      timestamp_to_sql(at)));
}

StoreResult<std::optional<base::Date>> previous_trading_day(Connection& conn, base::Date date) {
  return lift(conn.query_optional(kPreviousTradingDay, trade_date_from_row, date_to_sql(date)));
}

StoreResult<std::vector<AdjFactor>> load_adj_factors(Connection& conn, const Symbol& symbol) {
  return lift(conn.query_all(
      kAdjFactors, [&](const Row& row) { return adj_factor_from_row(row, symbol); }, symbol_to_sql(symbol)));
}

StoreResult<std::optional<protocol::Instrument>> load_instrument(Connection& conn, const Symbol& symbol) {
  return lift(conn.query_optional(
      kInstrument,
      [&](const Row& row) -> SqliteResult<protocol::Instrument> {
        auto name = row.text(0);
        if (!name) return std::unexpected(std::move(name.error()));
        auto kind = enum_from_sql<protocol::InstrumentKind>(row, 1);
        if (!kind) return std::unexpected(std::move(kind.error()));
        auto scale = row.count(2);
        if (!scale) return std::unexpected(std::move(scale.error()));
        return protocol::Instrument{symbol, std::move(*name), *kind, *scale};
      },
      symbol_to_sql(symbol)));
}

StoreResult<std::vector<DailyClose>> load_daily_closes(Connection& conn, const Symbol& symbol,
                                                       base::Date through) {
  return lift(
      conn.query_all(kDailyCloses, daily_close_from_row, symbol_to_sql(symbol), date_to_sql(through)));
}

StoreResult<std::vector<base::Date>> trading_days_between(Connection& conn, std::optional<base::Date> from,
                                                          std::optional<base::Date> to) {
  return lift(conn.query_all(kTradingDays, trade_date_from_row, text_or_empty(from), date_or_max_text(to)));
}

StoreResult<std::vector<DividendRow>> load_dividends(Connection& conn, const Symbol& symbol,
                                                     std::optional<base::Date> through) {
  return lift(conn.query_all(
      kDividends, [&](const Row& row) { return dividend_from_row(row, symbol); }, symbol_to_sql(symbol),
      date_or_max_text(through)));
}

StoreResult<CacheStamp> cache_stamp(Connection& conn) {
  auto version = lift(conn.query_one("PRAGMA data_version", [](const Row& row) { return row.integer(0); }));
  if (!version) return std::unexpected(std::move(version.error()));
  return CacheStamp{.own_changes = sqlite3_total_changes64(conn.handle()), .data_version = *version};
}

// The notes of one connection's cache writes (see `cache_writes_mark`).
struct CacheWrites {
  // A noted write of one bar series: its serial and the span of labels it wrote.
  struct BarWrite {
    uint64_t serial;
    base::DateTime first;
    base::DateTime last;
  };
  // The latest writes of one series, oldest first; the notes of older ones are let go, and `let_go` is
  // the serial of the newest of those.
  struct Series {
    std::vector<BarWrite> writes;
    uint64_t let_go = 0;
  };
  static constexpr std::size_t kWritesPerSeries = 8;

  int64_t accounted = 0;  // the connection's count of changed rows that the notes account for
  uint64_t epoch = next_epoch();
  uint64_t serial = 0;
  std::map<std::pair<Symbol, Period>, Series> bars;
  std::map<Symbol, uint64_t> factors;  // the serial of each symbol's latest factor write
  uint64_t calendar = 0;               // the serial of the latest calendar write

  // Epochs are drawn from one count for the whole process, so the marks of two connections (a reader
  // that kept one connection's mark and meets a reopened one) never share one.
  static uint64_t next_epoch() {
    static std::atomic<uint64_t> drawn{0};
    return ++drawn;
  }

  // Moves the epoch when rows changed that no note accounts for.
  void settle(Connection& conn) {
    const int64_t changed = sqlite3_total_changes64(conn.handle());
    if (changed != accounted) {
      epoch = next_epoch();
      accounted = changed;
    }
  }
};

namespace {

CacheWrites& cache_writes_of(Connection& conn) {
  std::shared_ptr<CacheWrites>& notes = conn.cache_writes();
  if (!notes) {
    notes = std::make_shared<CacheWrites>();
    notes->accounted = sqlite3_total_changes64(conn.handle());
  }
  return *notes;
}

// Runs `body` in a write transaction and, when it changed any row, notes it with `note(notes, serial)`. Rows changed before it
// that no note covers move the epoch first.
template <typename Note, typename Body>
auto noted_write(Connection& conn, Note&& note, Body&& body) {
  CacheWrites& notes = cache_writes_of(conn);
  notes.settle(conn);
  auto result = write_transaction(conn, std::forward<Body>(body));
  const int64_t changed = sqlite3_total_changes64(conn.handle());
  if (changed != notes.accounted) {
    ++notes.serial;
    note(notes, notes.serial);
    notes.accounted = changed;
  }
  return result;
}

// Notes the series of `bars` with the span of labels each was given.
void note_bar_writes(CacheWrites& notes, uint64_t serial, std::span<const RawBar> bars) {
  std::map<std::pair<Symbol, Period>, std::pair<base::DateTime, base::DateTime>> spans;
  for (const RawBar& bar : bars) {
    auto [it, fresh] = spans.try_emplace({bar.symbol, bar.period}, bar.dt, bar.dt);
    if (!fresh) {
      it->second.first = std::min(it->second.first, bar.dt);
      it->second.second = std::max(it->second.second, bar.dt);
    }
  }
  for (const auto& [key, span] : spans) {
    CacheWrites::Series& series = notes.bars[key];
    if (series.writes.size() == CacheWrites::kWritesPerSeries) {
      series.let_go = series.writes.front().serial;
      series.writes.erase(series.writes.begin());
    }
    series.writes.push_back({serial, span.first, span.second});
  }
}

void note_nothing(CacheWrites&, uint64_t) {}

}  // namespace

StoreResult<CacheWritesMark> cache_writes_mark(Connection& conn) {
  auto version = lift(conn.query_one("PRAGMA data_version", [](const Row& row) { return row.integer(0); }));
  if (!version) return std::unexpected(std::move(version.error()));
  CacheWrites& notes = cache_writes_of(conn);
  notes.settle(conn);
  return CacheWritesMark{.data_version = *version, .epoch = notes.epoch, .serial = notes.serial};
}

bool cache_writes_known_since(const CacheWritesMark& now, const CacheWritesMark& since) {
  return now.data_version == since.data_version && now.epoch == since.epoch;
}

BarWritesSince bar_writes_since(Connection& conn, const Symbol& symbol, Period period,
                                const CacheWritesMark& since) {
  const CacheWrites& notes = cache_writes_of(conn);
  const auto it = notes.bars.find({symbol, period});
  if (it == notes.bars.end()) return {};
  if (it->second.let_go > since.serial) return {.complete = false, .span = std::nullopt};
  BarWritesSince out;
  for (const CacheWrites::BarWrite& write : it->second.writes) {
    if (write.serial <= since.serial) continue;
    if (!out.span) {
      out.span.emplace(write.first, write.last);
    } else {
      out.span->first = std::min(out.span->first, write.first);
      out.span->second = std::max(out.span->second, write.last);
    }
  }
  return out;
}

bool factor_writes_since(Connection& conn, const Symbol& symbol, const CacheWritesMark& since) {
  const CacheWrites& notes = cache_writes_of(conn);
  const auto it = notes.factors.find(symbol);
  return it != notes.factors.end() && it->second > since.serial;
}

bool calendar_writes_since(Connection& conn, const CacheWritesMark& since) {
  return cache_writes_of(conn).calendar > since.serial;
}

// ---- writes ----

namespace {

// The refusal of the first bar that cannot be stored, if any: its position and the error.
struct FirstRefusal {
  std::size_t at;
  std::optional<StoreError> error;
};

FirstRefusal first_refused_daily_bar(std::span<const RawBar> bars) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const RawBar& bar = bars[i];
    if (!is_valid_raw_bar(bar)) return {i, invalid_bar(bar).error()};
    if (!is_daily_period(bar.period)) return {i, daily_period_expected(bar.period).error()};
    if (!period_start_of(bar.period, bar.dt.date())) return {i, invalid_bar(bar).error()};
  }
  return {bars.size(), std::nullopt};
}

FirstRefusal first_refused_minute_bar(std::span<const RawBar> bars) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const RawBar& bar = bars[i];
    if (!protocol::is_minute_period(bar.period)) return {i, minute_period_expected(bar.period).error()};
    if (!is_valid_raw_bar(bar)) return {i, invalid_bar(bar).error()};
  }
  return {bars.size(), std::nullopt};
}

}  // namespace

// The bars before the first refused one are written first, so a failing write reports what it did
// when the bars went in one at a time; a refused bar still leaves nothing of the batch stored.
StoreResult<uint64_t> insert_daily_bars(Connection& conn, std::span<const RawBar> bars) {
  static const MultiRowInsert insert(kInsertDailyBars, kDailyBarColumns);
  const auto note = [&](CacheWrites& notes, uint64_t serial) { note_bar_writes(notes, serial, bars); };
  return noted_write(conn, note, [&](Connection& c) -> StoreResult<uint64_t> {
    const FirstRefusal refused = first_refused_daily_bar(bars);
    SymbolText symbol;
    SlotTimes period_starts;
    SlotTimes times;
    auto inserted = insert_rows(
        c, insert, bars.first(refused.at), [&](Statement& stmt, int first, std::size_t slot, const RawBar& bar) {
          return bind_from(stmt, first, symbol.of(bar.symbol), UnownedText{period_to_sql(bar.period)},
                           UnownedText{period_starts[slot].date(*period_start_of(bar.period, bar.dt.date()))},
                           UnownedText{times[slot].timestamp(bar.dt)}, bar.open_scaled, bar.close_scaled,
                           bar.high_scaled, bar.low_scaled, bar.volume_shares, bar.amount_cents);
        });
    if (inserted && refused.error) return std::unexpected(*refused.error);
    return inserted;
  });
}

StoreResult<uint64_t> insert_minute_bars(Connection& conn, std::span<const RawBar> bars) {
  static const MultiRowInsert insert(kInsertMinuteBars, kMinuteBarColumns);
  const auto note = [&](CacheWrites& notes, uint64_t serial) { note_bar_writes(notes, serial, bars); };
  return noted_write(conn, note, [&](Connection& c) -> StoreResult<uint64_t> {
    const FirstRefusal refused = first_refused_minute_bar(bars);
    SymbolText symbol;
    SlotTimes times;
    auto inserted = insert_rows(
        c, insert, bars.first(refused.at), [&](Statement& stmt, int first, std::size_t slot, const RawBar& bar) {
          return bind_from(stmt, first, symbol.of(bar.symbol), UnownedText{period_to_sql(bar.period)},
                           UnownedText{times[slot].timestamp(bar.dt)}, bar.open_scaled, bar.close_scaled,
                           bar.high_scaled, bar.low_scaled, bar.volume_shares, bar.amount_cents);
        });
    if (inserted && refused.error) return std::unexpected(*refused.error);
    return inserted;
  });
}

StoreResult<void> upsert_dividends(Connection& conn, std::span<const DividendRow> rows) {
  return noted_write(conn, note_nothing, [&](Connection& c) -> StoreResult<void> {
    auto upsert = prepare(c, kUpsertDividend);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    for (const DividendRow& row : rows) {
      if (auto terms = dividend_terms(row); !terms) return std::unexpected(std::move(terms.error()));
      auto done = lift(upsert->execute(symbol_to_sql(row.symbol), date_to_sql(row.ex_date),
                                       row.cash_yuan_per_ten, row.bonus_shares_per_ten, row.content));
      if (!done) return std::unexpected(std::move(done.error()));
    }
    return {};
  });
}

namespace {

StoreResult<void> checked_adj_factor(const AdjFactor& factor) {
  if (!std::isfinite(factor.adj_factor) || !(factor.adj_factor > 0)) {
    return invalid_input(
        fmt::format("{}: invalid adjustment factor on {}", factor.symbol, date_to_sql(factor.trade_date)));
  }
  return {};
}

StoreResult<void> upsert_adj_factors_in(Connection& c, std::span<const AdjFactor> factors) {
  auto upsert = prepare(c, kUpsertAdjFactor);
  if (!upsert) return std::unexpected(std::move(upsert.error()));
  for (const AdjFactor& factor : factors) {
    if (auto valid = checked_adj_factor(factor); !valid) return valid;
    auto done = lift(
        upsert->execute(symbol_to_sql(factor.symbol), date_to_sql(factor.trade_date), factor.adj_factor));
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

}  // namespace

StoreResult<void> upsert_adj_factors(Connection& conn, std::span<const AdjFactor> factors) {
  const auto note = [&](CacheWrites& notes, uint64_t serial) {
    for (const AdjFactor& factor : factors) notes.factors[factor.symbol] = serial;
  };
  return noted_write(conn, note, [&](Connection& c) { return upsert_adj_factors_in(c, factors); });
}

StoreResult<void> replace_adj_factors(Connection& conn, const protocol::Symbol& symbol,
                                      std::span<const AdjFactor> factors) {
  const auto note = [&](CacheWrites& notes, uint64_t serial) { notes.factors[symbol] = serial; };
  return noted_write(conn, note, [&](Connection& c) -> StoreResult<void> {
    for (const AdjFactor& factor : factors) {
      if (factor.symbol != symbol) {
        return invalid_input(
            fmt::format("{}: adjustment factor of another symbol {}", symbol, factor.symbol));
      }
    }
    for (const AdjFactor& factor : factors) {
      if (auto valid = checked_adj_factor(factor); !valid) return valid;
    }
    // The list the rows must end as: by date, the last factor of a date given twice winning.
    std::vector<AdjFactor> wanted(factors.begin(), factors.end());
    const auto by_date = [](const AdjFactor& a, const AdjFactor& b) { return a.trade_date < b.trade_date; };
    if (!std::is_sorted(wanted.begin(), wanted.end(), by_date)) {
      std::stable_sort(wanted.begin(), wanted.end(), by_date);
    }
    std::vector<AdjFactor> unique;
    unique.reserve(wanted.size());
    for (const AdjFactor& factor : wanted) {
      if (!unique.empty() && unique.back().trade_date == factor.trade_date) {
        unique.back() = factor;
      } else {
        unique.push_back(factor);
      }
    }
    // Only the rows that differ are written: a date the build no longer has is deleted, a new or changed
    // factor upserted, an equal one left as it is. A rebuild that brings nothing new changes no row.
    auto stored = load_adj_factors(c, symbol);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const std::string symbol_text = symbol_to_sql(symbol);
    auto write = [&](std::string_view sql, auto&&... values) -> StoreResult<void> {
      auto stmt = prepare(c, sql);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      auto done = lift(stmt->execute(symbol_text, std::forward<decltype(values)>(values)...));
      if (!done) return std::unexpected(std::move(done.error()));
      return {};
    };
    auto kept = stored->begin();
    for (const AdjFactor& factor : unique) {
      for (; kept != stored->end() && kept->trade_date < factor.trade_date; ++kept) {
        if (auto done = write(kDeleteAdjFactor, date_to_sql(kept->trade_date)); !done) return done;
      }
      if (kept != stored->end() && kept->trade_date == factor.trade_date) {
        const bool same = kept->adj_factor == factor.adj_factor;
        ++kept;
        if (same) continue;
      }
      if (auto done = write(kUpsertAdjFactor, date_to_sql(factor.trade_date), factor.adj_factor); !done) {
        return done;
      }
    }
    for (; kept != stored->end(); ++kept) {
      if (auto done = write(kDeleteAdjFactor, date_to_sql(kept->trade_date)); !done) return done;
    }
    return {};
  });
}

StoreResult<void> upsert_instruments(Connection& conn, std::span<const protocol::Instrument> instruments) {
  return noted_write(conn, note_nothing, [&](Connection& c) -> StoreResult<void> {
    auto upsert = prepare(c, kUpsertInstrument);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    for (const protocol::Instrument& instrument : instruments) {
      if (instrument.kind != protocol::instrument_kind_of(instrument.symbol) ||
          instrument.price_scale != protocol::price_scale_of(instrument.symbol)) {
        return invalid_input(fmt::format("inconsistent instrument metadata for {}", instrument.symbol));
      }
      auto done =
          lift(upsert->execute(symbol_to_sql(instrument.symbol), instrument.name,
                               enum_to_sql(instrument.kind), static_cast<int64_t>(instrument.price_scale)));
      if (!done) return std::unexpected(std::move(done.error()));
    }
    return {};
  });
}

StoreResult<uint64_t> insert_trade_dates(Connection& conn, std::span<const base::Date> dates) {
  std::vector<base::Date> ascending(dates.begin(), dates.end());
  std::sort(ascending.begin(), ascending.end());
  const auto note = [](CacheWrites& notes, uint64_t serial) { notes.calendar = serial; };
  return noted_write(conn, note, [&](Connection& c) -> StoreResult<uint64_t> {
    auto insert = prepare(c, kInsertTradeDate);
    if (!insert) return std::unexpected(std::move(insert.error()));
    uint64_t inserted = 0;
    for (base::Date date : ascending) {
      auto changed = lift(insert->execute(date_to_sql(date)));
      if (!changed) return std::unexpected(std::move(changed.error()));
      inserted += static_cast<uint64_t>(*changed);
    }
    return inserted;
  });
}

StoreResult<void> clear_market_tables(Connection& conn) {
  const auto note = [](CacheWrites& notes, uint64_t) {
    // Rows went that no span names: every reader reads afresh.
    notes.epoch = CacheWrites::next_epoch();
    notes.bars.clear();
    notes.factors.clear();
  };
  return noted_write(conn, note, [](Connection& c) -> StoreResult<void> {
    if (auto done = c.execute_batch(kClearCache); !done)
      return std::unexpected(StoreError(std::move(done.error())));
    if (auto done = c.execute_batch(kClearSelection); !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    return {};
  });
}

}  // namespace strovant::store
