// The market cache (`market.sqlite`): what the market-data vendor delivered, kept so that charts, the
// structure engine, the ledger's marks and the selection scan work from local data.
//
// Cached bars are inserted and never overwritten: a bar whose key is already stored is ignored, so callers
// may send overlapping pages freely. Instruments, dividends and adjustment factors are replaced by key. Every
// write takes a whole batch in one "BEGIN IMMEDIATE" transaction and stores it completely or not at all;
// reads run without a transaction of their own and have no side effects.
//
// Keys are compared as text, which is chronological because of the fixed-width column forms (see
// store/codec.hpp). `period_start` is a bar's own date for "1d" and the Monday of its week for "1w", so a
// week occupies one row whatever the time of the bar that first filled it.
//
// Every operation takes the market-cache connection and runs on the caller's thread; no row is cached
// between calls (the writes leave notes of what they changed on the connection, see `cache_writes_mark`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "protocol/market.hpp"
#include "protocol/period.hpp"
#include "protocol/symbol.hpp"
#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace strovant::store {

// One ex-right event of a security as the `dividends` table holds it.
struct DividendRow {
  protocol::Symbol symbol;
  base::Date ex_date;
  std::string cash_yuan_per_ten;  // cash per ten shares in yuan, the decimal text as received
  double bonus_shares_per_ten = 0;
  std::string content;  // the vendor's description of the event

  friend bool operator==(const DividendRow&, const DividendRow&) = default;
};

// One forward-adjustment factor, in force from `trade_date`.
struct AdjFactor {
  protocol::Symbol symbol;
  base::Date trade_date;
  double adj_factor = 1;

  friend bool operator==(const AdjFactor&, const AdjFactor&) = default;
};

// The close of one daily bar, dated by the bar's `period_start`.
struct DailyClose {
  base::Date trade_date;
  int64_t close_scaled = 0;

  friend bool operator==(const DailyClose&, const DailyClose&) = default;
};

// ---- bar validity and keys ----

// A bar the writers accept: high >= max(open, close), 0 < low <= min(open, close), volume >= 0 and an
// amount that is absent or >= 0.
bool is_valid_raw_bar(const protocol::RawBar& bar);
// The first day of the bar period that holds `date`: the date for "1d", its week's Monday for "1w".
std::optional<base::Date> period_start_of(protocol::Period period, base::Date date);

// ---- reads ----

// "1d" or "1w" bars by ascending `period_start`; without a start or end the series is open on that side. A
// weekly read admits the week holding `start` only when its bar is dated on or after `start`.
StoreResult<std::vector<protocol::RawBar>> load_daily_bars(Connection& conn, const protocol::Symbol& symbol,
                                                           protocol::Period period,
                                                           std::optional<base::Date> start,
                                                           std::optional<base::Date> end);
// The newest minute bars of the range (both bounds inclusive), at most `max_count` of them, oldest first.
StoreResult<std::vector<protocol::RawBar>> load_minute_bars(Connection& conn, const protocol::Symbol& symbol,
                                                            protocol::Period period,
                                                            std::optional<base::DateTime> from,
                                                            std::optional<base::DateTime> to,
                                                            std::optional<uint64_t> max_count);
// Up to two "1d" bars with `period_start` on or before `date`, newest first.
StoreResult<std::vector<protocol::RawBar>> last_two_daily_bars(Connection& conn,
                                                               const protocol::Symbol& symbol,
                                                               base::Date date);
// The label of the newest cached bar of the period at or before `at`.
StoreResult<std::optional<base::DateTime>> latest_cached_bar_time(Connection& conn,
                                                                  const protocol::Symbol& symbol,
                                                                  protocol::Period period,
                                                                  const base::DateTime& at);
// The latest calendar day strictly before `date`.
StoreResult<std::optional<base::Date>> previous_trading_day(Connection& conn, base::Date date);
StoreResult<std::vector<AdjFactor>> load_adj_factors(Connection& conn, const protocol::Symbol& symbol);
// The stored metadata, exactly as stored; none when the symbol was never stored.
StoreResult<std::optional<protocol::Instrument>> load_instrument(Connection& conn,
                                                                 const protocol::Symbol& symbol);
// Every "1d" close with `period_start` on or before `through`, oldest first.
StoreResult<std::vector<DailyClose>> load_daily_closes(Connection& conn, const protocol::Symbol& symbol,
                                                       base::Date through);
// Calendar days between the bounds, both included; an absent bound leaves that side open.
StoreResult<std::vector<base::Date>> trading_days_between(Connection& conn, std::optional<base::Date> from,
                                                          std::optional<base::Date> to);
// The symbol's ex-right rows with `ex_date` on or before `through` (all of them without it), oldest first.
StoreResult<std::vector<DividendRow>> load_dividends(Connection& conn, const protocol::Symbol& symbol,
                                                     std::optional<base::Date> through);
// The date as "%Y-%m-%d", or "9999-12-31" for an open upper bound.
std::string date_or_max_text(std::optional<base::Date> date);

// What tells one connection whether the cache may have changed since an earlier read: the rows its own
// statements have inserted, updated or deleted so far (every write of this module, committed or rolled
// back), and SQLite's data version, which moves whenever another connection, of this process or another,
// commits. Equal stamps of one connection mean no row of any table changed in between. (A schema change
// alone does not move it: the cache's tables are made once, when the connection opens.)
struct CacheStamp {
  int64_t own_changes = 0;
  int64_t data_version = 0;
  friend bool operator==(const CacheStamp&, const CacheStamp&) = default;
};
StoreResult<CacheStamp> cache_stamp(Connection& conn);

// Finer than the stamp, for a reader that keeps many series (the monitor tick's bars): the writes of this
// module note, on their connection, which series they may have changed (a bar series by symbol, period and
// the span of labels written, a symbol's factors, the calendar). A reader takes a mark and later asks what
// was written since it. The notes hold only while every row changed on the connection went through a noted
// write: a change of any other statement (another module's write, a migration), a clear of the tables, or
// another connection's commit answers "anything may have changed", by moving the mark's `epoch` or
// `data_version`. A note may name a series whose rows the write did not change in the end (a rolled-back
// batch, a page with old and new bars), never the other way round; a write that changes no row leaves
// no note.
struct CacheWritesMark {
  int64_t data_version = 0;  // SQLite's, moved by other connections' commits
  uint64_t epoch = 0;        // moved by a change on this connection that no note covers; another
                             // connection's marks have other epochs
  uint64_t serial = 0;       // moved by every noted write
  friend bool operator==(const CacheWritesMark&, const CacheWritesMark&) = default;
};
StoreResult<CacheWritesMark> cache_writes_mark(Connection& conn);

// Whether the notes since `since` tell what was written: the current mark has its `data_version` and
// `epoch`. The answers below hold only then.
bool cache_writes_known_since(const CacheWritesMark& now, const CacheWritesMark& since);

// The labels written to one bar series since a mark: `complete` false when the notes since then were let
// go (a series written more often than they keep), and then nothing is known; otherwise `first`..`last`
// span every label written, none when nothing was.
struct BarWritesSince {
  bool complete = true;
  std::optional<std::pair<base::DateTime, base::DateTime>> span;  // first, last
};
BarWritesSince bar_writes_since(Connection& conn, const protocol::Symbol& symbol, protocol::Period period,
                                const CacheWritesMark& since);
// Whether the symbol's factors or the calendar were written since a mark.
bool factor_writes_since(Connection& conn, const protocol::Symbol& symbol, const CacheWritesMark& since);
bool calendar_writes_since(Connection& conn, const CacheWritesMark& since);

// ---- writes ----

// Stores every new bar of the batch and returns how many rows were inserted (ignored duplicates count 0).
StoreResult<uint64_t> insert_daily_bars(Connection& conn, std::span<const protocol::RawBar> bars);
StoreResult<uint64_t> insert_minute_bars(Connection& conn, std::span<const protocol::RawBar> bars);
// The upserts and the replace below change only rows whose stored values differ: a write that brings
// nothing new changes no row, so the cache stamp stays put (a history sync that finds the vendor's bars
// as stored keeps the monitor tick's kept bars current).
//
// Inserts or replaces each row; every row's dividend terms must read first.
StoreResult<void> upsert_dividends(Connection& conn, std::span<const DividendRow> rows);
// Inserts or replaces each factor; a factor must be finite and above 0.
StoreResult<void> upsert_adj_factors(Connection& conn, std::span<const AdjFactor> factors);
// The symbol's whole factor list replaced in one transaction: afterwards its rows are exactly `factors`
// (the later of two factors of one date), so a date that drops out of a new build keeps no stale factor.
// Only the differing rows are written. Every factor must be the symbol's.
StoreResult<void> replace_adj_factors(Connection& conn, const protocol::Symbol& symbol,
                                      std::span<const AdjFactor> factors);
// Inserts or replaces each instrument; its kind and price scale must be the ones its symbol implies.
StoreResult<void> upsert_instruments(Connection& conn, std::span<const protocol::Instrument> instruments);
// Adds trading days (ascending, duplicates ignored); returns how many were new.
StoreResult<uint64_t> insert_trade_dates(Connection& conn, std::span<const base::Date> dates);
// Empties the six cache tables and the three selection-index tables; the tables stay.
StoreResult<void> clear_market_tables(Connection& conn);

// ---- row decoders ----

// A row of dt, open_scaled, close_scaled, high_scaled, low_scaled, volume_shares, amount_cents, as a bar of
// `symbol` and `period`.
SqliteResult<protocol::RawBar> raw_bar_from_row(const Row& row, const protocol::Symbol& symbol,
                                                protocol::Period period);
// trade_date, adj_factor
SqliteResult<AdjFactor> adj_factor_from_row(const Row& row, const protocol::Symbol& symbol);
// period_start, close_scaled
SqliteResult<DailyClose> daily_close_from_row(const Row& row);
// trade_date
SqliteResult<base::Date> trade_date_from_row(const Row& row);
// ex_date, cash_yuan_per_ten, bonus_shares_per_ten, content
SqliteResult<DividendRow> dividend_from_row(const Row& row, const protocol::Symbol& symbol);

}  // namespace strovant::store
