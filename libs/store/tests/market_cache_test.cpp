/*
 * Checks the market cache: bars, instruments, adjustment factors, dividends and trade dates are
 * written through the store functions and compared with what the loaders or plain SQL read back.
 * The fixture opens a database file in a temporary directory, so a second connection can work on
 * the same data as the first. Writes are all or nothing, and dump turns the cache into sorted text
 * so that a failed write can be held against the state before it. Bars keep the first row of a
 * key, while metadata is replaced by key. Later tests follow the change stamp and the write notes,
 * which tell a reader whether its earlier results still hold.
 */
#include "store/market_cache.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/codec.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "store_testing.hpp"

namespace strovant::store {
namespace {

using protocol::Instrument;
using protocol::InstrumentKind;
using protocol::Period;
using protocol::RawBar;
using protocol::Symbol;
using testing::exec;
using testing::TempDir;
using testing::texts;

// This and the two helpers below dereference the parse result unchecked, so they take well-formed
// literals only.
Symbol sym(std::string_view text) {
  return *protocol::parse_symbol(text);
}
base::Date day(std::string_view text) {
  return *base::Date::parse(text);
}
base::DateTime at(std::string_view text) {
  return *base::DateTime::parse_iso(text);
}

// The prices come in the order open, close, high, low, not the usual open, high, low, close.
// Mixing them up can produce a bar that the writers refuse.
RawBar bar(Period period, std::string_view dt, int64_t open, int64_t close, int64_t high, int64_t low,
           int64_t volume = 1000, std::optional<int64_t> amount = 12345,
           std::string_view symbol = "600000.SH") {
  return RawBar{sym(symbol), period, at(dt), open, close, high, low, volume, amount};
}

// Every row of every table of the cache, as text: what "exactly as before" is checked against.
std::vector<std::string> dump(Connection& conn) {
  std::vector<std::string> out;
  std::vector<std::string_view> tables(market_table_names().begin(), market_table_names().end());
  tables.insert(tables.end(), selection_table_names().begin(), selection_table_names().end());
  for (std::string_view table : tables) {
    // The columns are asked of the database, so a column added to the schema is compared without a
    // change here.
    const auto columns = texts(conn, "SELECT name FROM pragma_table_info('" + std::string(table) + "')");
    std::string select = "SELECT '" + std::string(table) + "'";
    // quote() keeps NULL, numbers and text apart, so a NULL cannot pass for an empty text or for
    // the word NULL.
    for (const auto& column : columns) select += " || '|' || quote(" + column + ")";
    for (auto& row : texts(conn, select + " FROM " + std::string(table) + " ORDER BY 1")) out.push_back(row);
  }
  // The lists are compared element by element, so the order must not depend on the order of the
  // tables. An empty cache gives an empty list, which several tests rely on.
  std::sort(out.begin(), out.end());
  return out;
}

class MarketCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file, not a database in memory, because some tests open the same cache through a second
    // connection.
    auto opened = open_market_db(dir_ / "market.sqlite");
    ASSERT_TRUE(opened) << opened.error().message();
    conn_.emplace(std::move(*opened));
  }
  Connection& conn() { return *conn_; }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its directory goes away.
  TempDir dir_;
  std::optional<Connection> conn_;
};

// A bar's key is its symbol, period and period start. A bar whose key exists is skipped without an
// error, and the returned count covers only the rows that were really added.
TEST_F(MarketCacheTest, BarsAreInsertedOnceAndNeverOverwritten) {
  const std::vector<RawBar> first = {
      bar(Period::day, "2024-01-02T15:00:00", 1000, 1010, 1020, 990),
      bar(Period::day, "2024-01-03T15:00:00", 1010, 1005, 1015, 1000, 2000, std::nullopt),
      bar(Period::week, "2024-01-03T15:00:00", 1000, 1005, 1020, 990),  // a Wednesday: keyed by Monday 01-01
  };
  auto inserted = insert_daily_bars(conn(), first);
  ASSERT_TRUE(inserted) << inserted.error().message();
  EXPECT_EQ(*inserted, 3u);

  std::vector<RawBar> again = first;
  // The key stays the same while the close differs, so an overwrite would show in the loads below.
  again[0].close_scaled = 999;
  again.push_back(bar(Period::week, "2024-01-05T15:00:00", 1, 1, 1, 1));  // same week: its key exists
  inserted = insert_daily_bars(conn(), again);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(*inserted, 0u);

  // Equal to the first batch, with close 1005 as well as close 1010 intact, and in ascending date
  // order.
  EXPECT_EQ(*load_daily_bars(conn(), sym("600000.SH"), Period::day, std::nullopt, std::nullopt),
            std::vector<RawBar>(first.begin(), first.begin() + 2));
  EXPECT_EQ(*load_daily_bars(conn(), sym("600000.SH"), Period::week, std::nullopt, std::nullopt),
            std::vector<RawBar>{first[2]});
  // The bar keeps its own date of Wednesday 01-03, while the key holds the Monday of that week.
  EXPECT_EQ(texts(conn(), "SELECT period_start FROM daily_raw WHERE period = '1w'"),
            std::vector<std::string>{"2024-01-01"});
  // A missing amount is stored as NULL and not as 0, so the two remain distinguishable on reading.
  EXPECT_EQ(texts(conn(), "SELECT quote(amount_cents) FROM daily_raw WHERE period_start = '2024-01-03'"),
            std::vector<std::string>{"NULL"});

  std::vector<RawBar> minutes;
  // Gives the ten minutes from 09:31 to 09:40.
  for (int i = 1; i <= 10; ++i) {
    minutes.push_back(bar(Period::min1, fmt::format("2024-01-02T09:{:02}:00", 30 + i), 1000, 1000, 1000, 1000,
                          100, std::nullopt));
  }
  EXPECT_EQ(*insert_minute_bars(conn(), minutes), 10u);
  EXPECT_EQ(*insert_minute_bars(conn(), minutes), 0u);
}

// Bar times and period starts are stored as the codec writes them, for every kind of time: plain,
// midnight, fractions of a second, and years of fewer or more than four digits.
TEST_F(MarketCacheTest, StoredBarTimesAreTheCodecsTexts) {
  // A week apart, so that no two share a daily or weekly key.
  const std::vector<base::DateTime> times = {
      *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 2), 15, 0, 0),
      *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 9), 0, 0, 0),
      *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 16), 9, 31, 5, 500'000'000),
      *base::DateTime::from_hms(*base::Date::from_ymd(2024, 1, 23), 23, 59, 59, 1),
      *base::DateTime::from_hms(*base::Date::from_ymd(999, 12, 31), 10, 30, 0),
      *base::DateTime::from_hms(*base::Date::from_ymd(12345, 6, 7), 10, 30, 0),
      *base::DateTime::from_hms(*base::Date::from_ymd(-5, 3, 1), 10, 30, 0),
      *base::DateTime::from_hms(*base::Date::from_ymd(1, 1, 1), 10, 30, 0),
  };
  for (const Period period : {Period::day, Period::week, Period::min1}) {
    // The checks below read whole tables without filtering by period, so the rows of the previous
    // period have to go first.
    exec(conn(), "DELETE FROM daily_raw; DELETE FROM minute_raw");
    std::vector<RawBar> bars;
    std::vector<std::string> want;
    for (const base::DateTime& t : times) {
      bars.push_back(RawBar{sym("600000.SH"), period, t, 1000, 1000, 1000, 1000, 100, 1});
      // A minute row is identified by its time alone, whereas a daily or weekly row also stores
      // the start of its period, which is checked along with the time.
      if (period == Period::min1) {
        want.push_back(timestamp_to_sql(t));
      } else {
        want.push_back(date_to_sql(*period_start_of(period, t.date())) + " " + timestamp_to_sql(t));
      }
    }
    auto inserted = period == Period::min1 ? insert_minute_bars(conn(), bars) : insert_daily_bars(conn(), bars);
    ASSERT_TRUE(inserted) << inserted.error().message();
    // The query sorts the texts as bytes, and with years such as 999, 12345 and -5 that is not the
    // order in time. Sorting the expected texts the same way makes the lists comparable.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(texts(conn(), period == Period::min1 ? "SELECT dt FROM minute_raw ORDER BY 1"
                                                   : "SELECT period_start || ' ' || dt FROM daily_raw ORDER BY 1"),
              want)
        << period_to_sql(period);
  }
}

// A batch longer than one statement's rows, two symbols in it, and repeated keys both inside one
// statement's rows and across statements: every bar is stored once, the first of a key kept.
TEST_F(MarketCacheTest, LongBatchesStoreEachKeyOnceTheFirstBarKept) {
  for (const bool minute : {false, true}) {
    std::vector<RawBar> batch;
    std::vector<RawBar> want_a, want_b;
    // The first 100 bars belong to 600000.SH and the last 41 to 000001.SZ. The count n starts
    // again at 0 for the second symbol, so both symbols share dates and times and differ only in
    // the symbol part of the key.
    for (int i = 0; i < 141; ++i) {
      const bool second_symbol = i >= 100;
      const int n = second_symbol ? i - 100 : i;
      // The hour carries over after 60 bars: n = 75 gives 9 + 1 and 15, which is 10:15.
      const std::string dt = minute ? fmt::format("2024-01-02T{:02}:{:02}:00", 9 + n / 60, n % 60)
                                    : day("2023-01-01").add_days(n)->to_string() + "T15:00:00";
      // The open and close grow with i up to 1140, which makes each bar recognisable and stays
      // between the low of 500 and the high of 2000.
      RawBar b = bar(minute ? Period::min1 : Period::day, dt, 1000 + i, 1000 + i, 2000, 500, 1000 + i, 12345,
                     second_symbol ? "000001.SZ" : "600000.SH");
      batch.push_back(b);
      (second_symbol ? want_b : want_a).push_back(b);
      if (i == 3 || i == 90) {
        // The changed close of 1999 is still below the high, so the bar is valid and is dropped
        // for its key alone.
        b.close_scaled = 1999;  // the same key again: in the same statement (3) and in a later one (90)
        batch.push_back(b);
        // Repeats an earlier bar unchanged: bar 1 behind bar 3, and bar 2 behind bar 90. These
        // repeats are apart from their originals, unlike the changed copies, which follow theirs
        // directly.
        batch.push_back(batch[static_cast<std::size_t>(i == 3 ? 1 : 2)]);
      }
    }
    auto inserted = minute ? insert_minute_bars(conn(), batch) : insert_daily_bars(conn(), batch);
    ASSERT_TRUE(inserted) << inserted.error().message();
    // The batch holds 145 bars, 141 distinct ones and four repeats.
    EXPECT_EQ(*inserted, 141u) << minute;
    auto load = [&](std::string_view symbol) {
      return minute ? *load_minute_bars(conn(), sym(symbol), Period::min1, std::nullopt, std::nullopt,
                                        std::nullopt)
                    : *load_daily_bars(conn(), sym(symbol), Period::day, std::nullopt, std::nullopt);
    };
    // The expected lists took each bar before its close was changed, so equality means that the
    // first bar of a key won.
    EXPECT_EQ(load("600000.SH"), want_a) << minute;
    EXPECT_EQ(load("000001.SZ"), want_b) << minute;
  }
}

// Validity and period family, checked per bar in batch order; the batch fails whole.
TEST_F(MarketCacheTest, InvalidBarsFailTheWholeBatch) {
  struct Case {
    RawBar bad;
    bool minute_writer;
    const char* message;
  };
  // The first five cases each break one rule: a low of 0, an open above the high, a close below
  // the low, a negative volume and a negative amount. The message writes the time with a space,
  // and half a second as .500. The last three put a period into the wrong writer, two of them with
  // an invalid price as well, to show which check speaks first.
  const Case cases[] = {
      {bar(Period::day, "2024-01-02T15:00:00", 1000, 1000, 1000, 0), false,
       "600000.SH: invalid raw bar at 2024-01-02 15:00:00"},
      {bar(Period::day, "2024-01-02T15:00:00", 1030, 1000, 1020, 990), false,  // open above high
       "600000.SH: invalid raw bar at 2024-01-02 15:00:00"},
      {bar(Period::day, "2024-01-02T15:00:00", 1000, 995, 1020, 996), false,  // low above close
       "600000.SH: invalid raw bar at 2024-01-02 15:00:00"},
      {bar(Period::day, "2024-01-02T15:00:00", 1000, 1000, 1000, 1000, -1), false,
       "600000.SH: invalid raw bar at 2024-01-02 15:00:00"},
      {bar(Period::min5, "2024-01-02T09:35:00.5", 1000, 1000, 1000, 1000, 1, -1), true,
       "600000.SH: invalid raw bar at 2024-01-02 09:35:00.500"},
      // The daily writer tests the bar first, the minute writer the period.
      {bar(Period::min5, "2024-01-02T09:35:00", 1000, 1000, 1000, 0), false,
       "600000.SH: invalid raw bar at 2024-01-02 09:35:00"},
      {bar(Period::min5, "2024-01-02T09:35:00", 1000, 1000, 1000, 1000), false,
       "expected a daily or weekly period, got 5m"},
      {bar(Period::day, "2024-01-02T15:00:00", 1000, 1000, 1000, 0), true,
       "expected a minute period, got 1d"},
  };
  for (const auto& c : cases) {
    // The neighbouring bars need a period that the writer accepts, or they would fail before the
    // bad bar is reached.
    const Period period = c.minute_writer ? Period::min1 : Period::day;
    // The bad bar stands third, after two valid ones, so a writer that kept what it had stored so
    // far would leave rows for the dump to find.
    std::vector<RawBar> batch = {
        bar(period, "2024-01-04T09:31:00", 1000, 1010, 1020, 990),
        bar(period, "2024-01-05T09:31:00", 1000, 1000, 1000, 1000, 0,
            std::nullopt),  // flat, no amount: valid
        c.bad,
        bar(period, "2024-01-08T09:31:00", 1000, 1010, 1020, 990),
    };
    auto stored = c.minute_writer ? insert_minute_bars(conn(), batch) : insert_daily_bars(conn(), batch);
    ASSERT_FALSE(stored) << c.message;
    EXPECT_EQ(stored.error().message(), c.message);
    EXPECT_EQ(dump(conn()), std::vector<std::string>{}) << c.message;
  }
  // Without the bad bar the same batch stores.
  EXPECT_EQ(*insert_daily_bars(conn(), std::vector<RawBar>{bar(Period::day, "2024-01-05T15:00:00", 7, 7, 7, 7,
                                                               0, std::nullopt)}),
            1u);
}

// Instruments, factors and dividends follow one pattern: each row is checked, one bad row refuses
// the batch, and a valid row replaces the one with its key.
TEST_F(MarketCacheTest, MetadataWritesCheckEveryRowAndReplaceByKey) {
  ASSERT_TRUE(upsert_instruments(
      conn(), std::vector<Instrument>{{sym("510300.SH"), "300ETF", InstrumentKind::etf, 1000},
                                      {sym("000300.SH"), "沪深300", InstrumentKind::index, 100},
                                      {sym("600000.SH"), "浦发银行", InstrumentKind::stock, 100}}));
  struct Refusal {
    Instrument instrument;
    const char* message;
  };
  // The kind and the number each have to fit the symbol. For 510300.SH that is etf with 1000, so
  // stock with 1000 fails just as etf with 100 does.
  const Refusal refusals[] = {
      {{sym("510300.SH"), "x", InstrumentKind::stock, 1000},
       "inconsistent instrument metadata for 510300.SH"},
      {{sym("510300.SH"), "x", InstrumentKind::etf, 100}, "inconsistent instrument metadata for 510300.SH"},
      {{sym("000300.SH"), "x", InstrumentKind::stock, 100}, "inconsistent instrument metadata for 000300.SH"},
      {{sym("600000.SH"), "x", InstrumentKind::stock, 1000},
       "inconsistent instrument metadata for 600000.SH"},
  };
  for (const auto& r : refusals) {
    // A valid instrument comes first, so that the load after the loop can show that it was not
    // kept either.
    auto done = upsert_instruments(
        conn(),
        std::vector<Instrument>{{sym("159915.SZ"), "创业板ETF", InstrumentKind::etf, 1000}, r.instrument});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), r.message);
  }
  EXPECT_FALSE(*load_instrument(conn(), sym("159915.SZ")));
  ASSERT_TRUE(upsert_instruments(
      conn(), std::vector<Instrument>{{sym("510300.SH"), "沪深300ETF", InstrumentKind::etf, 1000}}));
  // The name is the new one, so the upsert replaced the row, where a bar would have kept its first
  // version.
  EXPECT_EQ(*load_instrument(conn(), sym("510300.SH")),
            (Instrument{sym("510300.SH"), "沪深300ETF", InstrumentKind::etf, 1000}));
  // A row written by someone else is read as it is, never re-derived from the code.
  exec(conn(), "INSERT INTO instruments VALUES ('000001.SZ', '平安银行', 'index', 7)");
  EXPECT_EQ(*load_instrument(conn(), sym("000001.SZ")),
            (Instrument{sym("000001.SZ"), "平安银行", InstrumentKind::index, 7}));

  // A factor has to be finite and above zero. NaN needs care in such a check, since each ordered
  // comparison with it is false.
  const double bad_factors[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()};
  for (double bad : bad_factors) {
    auto done =
        upsert_adj_factors(conn(), std::vector<AdjFactor>{{sym("600000.SH"), day("2024-01-02"), 1.5},
                                                          {sym("600000.SH"), day("2024-03-01"), bad}});
    ASSERT_FALSE(done) << bad;
    EXPECT_EQ(done.error().message(), "600000.SH: invalid adjustment factor on 2024-03-01");
  }
  // The valid factor of 01-02 led each refused batch and must not have been stored.
  EXPECT_EQ(*load_adj_factors(conn(), sym("600000.SH")), std::vector<AdjFactor>{});
  // The smallest positive double: there is no lower limit above zero, and the value has to survive
  // storage without being rounded to 0.
  const double tiny = std::numeric_limits<double>::denorm_min();
  ASSERT_TRUE(
      upsert_adj_factors(conn(), std::vector<AdjFactor>{{sym("600000.SH"), day("2024-03-01"), 2.0},
                                                        {sym("600000.SH"), day("2024-01-02"), tiny}}));
  ASSERT_TRUE(
      upsert_adj_factors(conn(), std::vector<AdjFactor>{{sym("600000.SH"), day("2024-03-01"), 1.25}}));
  // The factors come back by date although they were given in reverse, and 1.25 has replaced 2.0.
  EXPECT_EQ(*load_adj_factors(conn(), sym("600000.SH")),
            (std::vector<AdjFactor>{{sym("600000.SH"), day("2024-01-02"), tiny},
                                    {sym("600000.SH"), day("2024-03-01"), 1.25}}));

  // The cash rate is text and is stored as text, so "3.50" and "4.000" keep their trailing zeros.
  const DividendRow dividend{sym("600000.SH"), day("2024-06-03"), "3.50", 0.3, "10派3.5元送3股"};
  ASSERT_TRUE(upsert_dividends(conn(), std::vector<DividendRow>{dividend}));
  DividendRow changed = dividend;
  changed.cash_yuan_per_ten = "4.000";
  changed.content = "10派4元";
  ASSERT_TRUE(upsert_dividends(conn(), std::vector<DividendRow>{changed}));
  // One row, not two: symbol and date form the key. Without an end date the load has no upper
  // limit.
  EXPECT_EQ(*load_dividends(conn(), sym("600000.SH"), std::nullopt), std::vector<DividendRow>{changed});

  // Terms that would not read when the ledger applies them are refused before anything is stored.
  struct BadTerms {
    const char* cash;
    double bonus;
    const char* message;
  };
  // The bonus must be a number not below zero, and the cash text must parse as a decimal that is
  // not negative. Each failure has its own message, which here does not name the symbol.
  const BadTerms bad_terms[] = {
      {"1", std::nan(""), "invalid bonus shares: NaN"},
      {"1", -0.5, "invalid bonus shares: -0.5"},
      {"abc", 0, "invalid decimal price or amount: abc"},
      {"-1", 0, "invalid dividend rate: -1"},
  };
  for (const auto& b : bad_terms) {
    // The first row is valid, so an empty load afterwards proves that the whole batch was refused.
    auto done = upsert_dividends(
        conn(), std::vector<DividendRow>{{sym("600036.SH"), day("2024-06-03"), "1", 0, "ok"},
                                         {sym("600036.SH"), day("2024-07-03"), b.cash, b.bonus, "bad"}});
    ASSERT_FALSE(done) << b.message;
    EXPECT_EQ(done.error().message(), b.message);
    EXPECT_EQ(*load_dividends(conn(), sym("600036.SH"), std::nullopt), std::vector<DividendRow>{});
  }
}

// A replacement makes the stored list of one symbol equal to the given one. An upsert would leave
// 06-03 behind, a date that the new list does not contain.
TEST_F(MarketCacheTest, ReplacingFactorsDropsDatesTheNewBuildNoLongerHas) {
  const Symbol s = sym("600000.SH");
  const Symbol other = sym("000001.SZ");
  ASSERT_TRUE(upsert_adj_factors(conn(), std::vector<AdjFactor>{{s, day("2024-03-01"), 0.9},
                                                                {s, day("2024-06-03"), 1.0},
                                                                {other, day("2024-03-01"), 0.5}}));
  ASSERT_TRUE(replace_adj_factors(conn(), s, std::vector<AdjFactor>{{s, day("2024-03-01"), 0.8},
                                                                    {s, day("2024-07-18"), 1.0}}));
  EXPECT_EQ(*load_adj_factors(conn(), s),
            (std::vector<AdjFactor>{{s, day("2024-03-01"), 0.8}, {s, day("2024-07-18"), 1.0}}));
  // The replacement is limited to its own symbol, even for a date that both symbols have.
  EXPECT_EQ(*load_adj_factors(conn(), other), (std::vector<AdjFactor>{{other, day("2024-03-01"), 0.5}}));

  // A list out of date order, one date given twice: the later of the two is the one stored.
  ASSERT_TRUE(replace_adj_factors(conn(), s, std::vector<AdjFactor>{{s, day("2024-07-18"), 1.0},
                                                                    {s, day("2024-03-01"), 0.6},
                                                                    {s, day("2024-05-06"), 0.9},
                                                                    {s, day("2024-03-01"), 0.8}}));
  EXPECT_EQ(*load_adj_factors(conn(), s), (std::vector<AdjFactor>{{s, day("2024-03-01"), 0.8},
                                                                   {s, day("2024-05-06"), 0.9},
                                                                   {s, day("2024-07-18"), 1.0}}));
  // Puts back the two-row list, without 05-06, that the refusals below are compared with.
  ASSERT_TRUE(replace_adj_factors(conn(), s, std::vector<AdjFactor>{{s, day("2024-03-01"), 0.8},
                                                                    {s, day("2024-07-18"), 1.0}}));

  // A refused factor leaves the old list whole: the delete rolls back with the insert.
  for (const auto& bad : {AdjFactor{s, day("2024-08-01"), 0.0}, AdjFactor{other, day("2024-08-01"), 1.0}}) {
    // One bad row has a factor of 0 and the other belongs to a different symbol than the one being
    // replaced. The valid row before it carries 0.7, so a partial write would show up in place of
    // 0.8.
    ASSERT_FALSE(replace_adj_factors(conn(), s, std::vector<AdjFactor>{{s, day("2024-03-01"), 0.7}, bad}));
    EXPECT_EQ(*load_adj_factors(conn(), s),
              (std::vector<AdjFactor>{{s, day("2024-03-01"), 0.8}, {s, day("2024-07-18"), 1.0}}));
  }
}

TEST_F(MarketCacheTest, BarReadsSelectTheirRange) {
  std::vector<RawBar> daily;
  for (std::string_view d : {"2024-01-02", "2024-01-03", "2024-01-05", "2024-01-08"}) {
    daily.push_back(bar(Period::day, std::string(d) + "T15:00:00", 1000, 1000, 1000, 1000));
  }
  // Both bars are dated on a Friday, 01-05 and 01-12, and their weeks start on Monday 01-01 and
  // 01-08.
  const std::vector<RawBar> weekly = {bar(Period::week, "2024-01-05T15:00:00", 1, 1, 1, 1),
                                      bar(Period::week, "2024-01-12T15:00:00", 2, 2, 2, 2)};
  ASSERT_TRUE(insert_daily_bars(conn(), daily));
  ASSERT_TRUE(insert_daily_bars(conn(), weekly));
  std::vector<RawBar> minutes;
  // The times run from 09:35 for i = 1 to 10:20 for i = 10, where 80 minutes carry one hour. The
  // price equals i, so a wrong selection is easy to recognise.
  for (int i = 1; i <= 10; ++i) {
    minutes.push_back(bar(Period::min5,
                          fmt::format("2024-01-02T{:02}:{:02}:00", 9 + (30 + 5 * i) / 60, (30 + 5 * i) % 60),
                          i, i, i, i));
  }
  ASSERT_TRUE(insert_minute_bars(conn(), minutes));
  const Symbol s = sym("600000.SH");

  // A Saturday start: the week's Monday bounds period_start, the Saturday itself the bar date, so the week
  // whose bar is dated Friday 01-05 stays out.
  EXPECT_EQ(*load_daily_bars(conn(), s, Period::week, day("2024-01-06"), std::nullopt),
            std::vector<RawBar>{weekly[1]});
  // The second week starts on 01-08, within the range, but its bar is dated 01-12 and stays out,
  // so the end of the range applies to the date of the bar.
  EXPECT_EQ(*load_daily_bars(conn(), s, Period::week, day("2024-01-05"), day("2024-01-11")),
            std::vector<RawBar>{weekly[0]});
  // Both ends of the range are included.
  EXPECT_EQ(*load_daily_bars(conn(), s, Period::day, day("2024-01-03"), day("2024-01-05")),
            (std::vector<RawBar>{daily[1], daily[2]}));
  // A minute period is an error here and not an empty result, just as a daily period is for the
  // minute loader further down.
  EXPECT_EQ(load_daily_bars(conn(), s, Period::min5, std::nullopt, std::nullopt).error().message(),
            "expected a daily or weekly period, got 5m");

  // A limit keeps the latest bars and still returns them in ascending order.
  auto last_three = load_minute_bars(conn(), s, Period::min5, std::nullopt, std::nullopt, 3);
  EXPECT_EQ(*last_three, (std::vector<RawBar>{minutes[7], minutes[8], minutes[9]}));
  EXPECT_EQ(load_minute_bars(conn(), s, Period::min5, std::nullopt, std::nullopt, std::nullopt)->size(), 10u);
  // The range alone selects minutes[2] to minutes[5], and the limit then keeps the last two of
  // those four. The upper end is included, since minutes[5] is among them.
  EXPECT_EQ(*load_minute_bars(conn(), s, Period::min5, minutes[2].dt, minutes[5].dt, 2),
            (std::vector<RawBar>{minutes[4], minutes[5]}));
  // The value 2 to the 63rd is one more than a signed 64-bit integer holds, which is SQLite's
  // integer type, so the limit is refused and not wrapped to a negative number.
  EXPECT_EQ(
      load_minute_bars(conn(), s, Period::min5, std::nullopt, std::nullopt, uint64_t{1} << 63).error().kind(),
      StoreError::Kind::Overflow);
  EXPECT_EQ(load_minute_bars(conn(), s, Period::day, std::nullopt, std::nullopt, 1).error().message(),
            "expected a minute period, got 1d");

  // The newest bar comes first, the reverse of the range loaders. From Sunday 01-07 these are the
  // bars of 01-05 and 01-03.
  EXPECT_EQ(*last_two_daily_bars(conn(), s, day("2024-01-07")), (std::vector<RawBar>{daily[2], daily[1]}));
  // The bar of 01-05 is stamped 15:00, so one minute earlier the latest one is still that of
  // 01-03. At exactly 15:00 it counts.
  EXPECT_EQ(*latest_cached_bar_time(conn(), s, Period::day, at("2024-01-05T14:59:00")), daily[1].dt);
  EXPECT_EQ(*latest_cached_bar_time(conn(), s, Period::day, at("2024-01-05T15:00:00")), daily[2].dt);
  // The bars before 09:52 are those of 09:35, 09:40, 09:45 and 09:50, and the last of them is
  // minutes[3].
  EXPECT_EQ(*latest_cached_bar_time(conn(), s, Period::min5, at("2024-01-02T09:52:00")), minutes[3].dt);
  // No 1m bars are stored, and the 5m bars do not stand in for them. The result is empty, not an
  // error.
  EXPECT_EQ(*latest_cached_bar_time(conn(), s, Period::min1, at("2024-01-02T09:52:00")), std::nullopt);
}

TEST_F(MarketCacheTest, CalendarClosesAndDividendReads) {
  // Given out of order on purpose, since the reads below have to return dates in ascending order.
  const std::vector<base::Date> days = {day("2024-01-05"), day("2024-01-02"), day("2024-01-03")};
  EXPECT_EQ(*insert_trade_dates(conn(), days), 3u);
  // The count covers new dates only: 01-03 is already there and is skipped.
  EXPECT_EQ(*insert_trade_dates(conn(), std::vector<base::Date>{day("2024-01-03"), day("2024-01-08")}), 1u);
  // The day asked about is itself a trading day and is not returned, so the search goes strictly
  // before it. Nothing precedes 01-02, which gives an empty result.
  EXPECT_EQ(*previous_trading_day(conn(), day("2024-01-05")), day("2024-01-03"));
  EXPECT_EQ(*previous_trading_day(conn(), day("2024-01-02")), std::nullopt);
  EXPECT_EQ(
      *trading_days_between(conn(), std::nullopt, std::nullopt),
      (std::vector<base::Date>{day("2024-01-02"), day("2024-01-03"), day("2024-01-05"), day("2024-01-08")}));
  EXPECT_EQ(*trading_days_between(conn(), day("2024-01-03"), day("2024-01-03")),
            std::vector<base::Date>{day("2024-01-03")});
  // 01-04 is missing from the calendar, so a range of just that day is empty. A range whose end
  // lies before its start is empty too, and neither is an error.
  EXPECT_EQ(*trading_days_between(conn(), day("2024-01-04"), day("2024-01-04")), std::vector<base::Date>{});
  EXPECT_EQ(*trading_days_between(conn(), day("2024-01-08"), day("2024-01-02")), std::vector<base::Date>{});

  // The weekly bar closes at 99, so it would stand out if the closes were read without regard to
  // the period.
  ASSERT_TRUE(
      insert_daily_bars(conn(), std::vector<RawBar>{bar(Period::day, "2024-01-02T15:00:00", 1, 10, 10, 1),
                                                    bar(Period::day, "2024-01-03T15:00:00", 1, 11, 11, 1),
                                                    bar(Period::week, "2024-01-03T15:00:00", 1, 99, 99, 1)}));
  // The end date is included: 01-03 gives both closes, and 01-02 gives the first alone.
  EXPECT_EQ(*load_daily_closes(conn(), sym("600000.SH"), day("2024-01-03")),
            (std::vector<DailyClose>{{day("2024-01-02"), 10}, {day("2024-01-03"), 11}}));
  EXPECT_EQ(*load_daily_closes(conn(), sym("600000.SH"), day("2024-01-02")),
            (std::vector<DailyClose>{{day("2024-01-02"), 10}}));

  const std::vector<DividendRow> rows = {{sym("600000.SH"), day("2023-07-01"), "2", 0, "10派2元"},
                                         {sym("600000.SH"), day("2024-07-01"), "1.5", 1, "10派1.5元送1股"},
                                         {sym("600036.SH"), day("2024-07-01"), "3", 0, "10派3元"}};
  ASSERT_TRUE(upsert_dividends(conn(), rows));
  // The end date counts here as well. One day earlier, at 06-30, the dividend of 07-01 drops out,
  // and the row of 600036.SH appears in neither load.
  EXPECT_EQ(*load_dividends(conn(), sym("600000.SH"), day("2024-07-01")),
            (std::vector<DividendRow>{rows[0], rows[1]}));
  EXPECT_EQ(*load_dividends(conn(), sym("600000.SH"), day("2024-06-30")), std::vector<DividendRow>{rows[0]});
  // As text this sorts at or after each date with a four-digit year, so an absent end date can use
  // the same comparison as a given one.
  EXPECT_EQ(date_or_max_text(std::nullopt), "9999-12-31");

  ASSERT_TRUE(clear_market_tables(conn()));
  EXPECT_EQ(dump(conn()), std::vector<std::string>{});
  // Clearing a cache that is already empty succeeds.
  ASSERT_TRUE(clear_market_tables(conn()));
}

// The row decoders are fed with literals from plain SELECTs, so they meet types and shapes that
// the cache's own writers would not store. An error has to tell which column was at fault.
TEST(MarketRowTest, DecodersNameTheFailingColumn) {
  // No schema is needed, because the queries name no table.
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn);
  const Symbol s = sym("600000.SH");
  // The symbol and the period are no columns of the row. The caller supplies them, as a loader
  // does that has already selected by both.
  auto decode_bar = [&](const std::string& select) {
    return conn->query_one(select, [&](const Row& row) { return raw_bar_from_row(row, s, Period::min1); });
  };
  // Fixes the column order: time, open, close, high, low, volume, amount. Only the last one may be
  // NULL.
  auto ok = decode_bar("SELECT '2024-01-02T09:31:00', 1, 2, 3, 4, 5, NULL");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (RawBar{s, Period::min1, at("2024-01-02T09:31:00"), 1, 2, 3, 4, 5, std::nullopt}));
  // The column name in the message is the literal itself, because SQLite names an unaliased
  // expression after its text.
  EXPECT_EQ(decode_bar("SELECT '2024-01-02T09:31:00', 1, 2, 3, 4, NULL, 6").error().message(),
            "Invalid column type Null at index: 5, name: NULL");
  // A number written as text is refused and not converted.
  EXPECT_EQ(decode_bar("SELECT '2024-01-02T09:31:00', 1, '2', 3, 4, 5, 6").error().column(), 2);
  // A time with a space where the T belongs fails to convert, even though the column has the right
  // type.
  EXPECT_EQ(decode_bar("SELECT '2024-01-02 09:31:00', 1, 2, 3, 4, 5, 6").error().kind(),
            SqliteError::Kind::Conversion);
  // Rows off the common shape read through the checked readers, with their own errors.
  EXPECT_EQ(*decode_bar("SELECT '2024-01-02T09:31:00.5', -1, 2, 3, 4, 5, 6"),
            (RawBar{s, Period::min1, *at("2024-01-02T09:31:00").add_nanos(500'000'000), -1, 2, 3, 4, 5, 6}));
  // A missing seventh column is an error and does not count as an absent amount. A real is refused
  // where an integer is wanted, even if its fraction is zero, and text with invalid UTF-8 is
  // reported with the position of the bad byte.
  const std::pair<const char*, const char*> rejected[] = {
      {"SELECT '2024-01-02T09:31:00', 1, 2, 3, 4, 5",
       "Invalid column index: 6"},
      {"SELECT '2024-01-02T09:31:00', 1, 2, 3, 4, 5, 'x'",
       "Invalid column type Text at index: 6, name: 'x'"},
      {"SELECT '2024-01-02T09:31:00', 1, 2, 3, 4, 5.0, 6",
       "Invalid column type Real at index: 5, name: 5.0"},
      {"SELECT 20240102, 1, 2, 3, 4, 5, 6", "Invalid column type Integer at index: 0, name: 20240102"},
      {"SELECT CAST(x'323032342d30312d30325439e93a33313a3030' AS TEXT), 1, 2, 3, 4, 5, 6",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence at byte 12"},
  };
  for (const auto& [select, message] : rejected) {
    auto bar = decode_bar(select);
    ASSERT_FALSE(bar) << select;
    EXPECT_EQ(bar.error().message(), message) << select;
  }

  auto factor =
      conn->query_one("SELECT '2024-01-02', 1", [&](const Row& row) { return adj_factor_from_row(row, s); });
  ASSERT_TRUE(factor);
  EXPECT_EQ(factor->adj_factor, 1.0);  // an integer widens to a real
  // Enum texts have to match exactly: a capital letter is enough to refuse the value.
  auto instrument_kind =
      conn->query_one("SELECT 'Stock'", [](const Row& row) { return enum_from_sql<InstrumentKind>(row, 0); });
  EXPECT_FALSE(instrument_kind);
}

// Cached rows of one read share the parse of their day: every run of texts must read as each text parsed
// alone, and a text that does not parse must fail the read as it does alone, whatever day the row before had.
TEST_F(MarketCacheTest, MinuteRowsOfOneDayReadAsTheirTextsParsedAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // ascending, as stored
    bool reads = true;
  };
  const std::vector<Case> cases = {
      {"a day of whole minutes, then the next day and a leap day",
       {"2024-01-02T09:31:00", "2024-01-02T09:32:00", "2024-01-02T15:00:00", "2024-01-03T09:31:00",
        "2024-01-03T09:32:00", "2024-02-29T13:01:00", "2024-02-29T13:02:00"}},
      {"fractions among whole seconds of the same day",
       {"2024-01-02T09:31:00", "2024-01-02T09:31:00.250", "2024-01-02T09:31:01", "2024-01-02T09:31:01.000000001"}},
      {"an hour out of range after a row of the same day", {"2024-01-02T09:31:00", "2024-01-02T24:00:00"}, false},
      {"a minute out of range after a row of the same day", {"2024-01-02T09:31:00", "2024-01-02T09:60:00"}, false},
      {"a letter in the time after a row of the same day", {"2024-01-02T09:31:00", "2024-01-02T09:3a:00"}, false},
      {"a space for the separator after a row of the same day", {"2024-01-02 09:31:00", "2024-01-02T09:31:00"},
       false},
      {"a day that does not exist", {"2024-01-02T09:31:00", "2024-02-30T09:31:00"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a symbol of its own, 600100.SH, then 600101.SH and so on, so rows left by an
    // earlier case do not enter its load.
    const Symbol s = sym(fmt::format("{}.SH", 600100 + n++));
    std::vector<RawBar> expected;
    for (const std::string& text : c.texts) {
      // Inserted by plain SQL, because insert_minute_bars takes parsed times and could not store a
      // text such as "2024-01-02T24:00:00".
      ASSERT_TRUE(conn().execute("INSERT INTO minute_raw VALUES (?1, '1m', ?2, 1, 2, 3, 1, 5, NULL)",
                                 symbol_to_sql(s), text));
      // The expected bars come from parsing each text separately. Texts that do not parse are left
      // out, which does no harm since the list is compared only in cases that should load.
      if (auto dt = base::DateTime::parse_iso(text)) {
        expected.push_back(RawBar{s, Period::min1, *dt, 1, 2, 3, 1, 5, std::nullopt});
      }
    }
    auto loaded = load_minute_bars(conn(), s, Period::min1, std::nullopt, std::nullopt, std::nullopt);
    // A single bad row fails the whole load; it is not skipped.
    ASSERT_EQ(loaded.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(*loaded, expected);
    }
  }
}

// The stamp moves with every row a write on the connection changes and with every commit of another
// connection, and stays put over reads, writes that change no row, and another connection's reads.
TEST_F(MarketCacheTest, TheCacheStampMovesWithEveryChangedRowOfEitherConnection) {
  // A second connection to the same file, used to tell its commits from the first connection's own
  // writes.
  auto other = open_market_db(dir_ / "market.sqlite");
  ASSERT_TRUE(other) << other.error().message();
  const std::vector<RawBar> bars = {bar(Period::day, "2024-01-02T15:00:00", 1000, 1010, 1020, 990)};
  const Symbol s = sym("600000.SH");
  const std::vector<AdjFactor> factors = {AdjFactor{s, day("2024-01-02"), 1.0}, AdjFactor{s, day("2024-01-03"), 1.0}};
  // Differs from the list above in one value only, 0.5 for 1.0 on 01-02, so a single changed row
  // has to be enough to move the stamp.
  const std::vector<AdjFactor> changed = {AdjFactor{s, day("2024-01-02"), 0.5}, AdjFactor{s, day("2024-01-03"), 1.0}};
  const std::vector<DividendRow> dividends = {DividendRow{s, day("2024-01-03"), "1", 0, "10派1元"}};
  // The cash and the text are the same as before, and only the bonus goes from 0 to 2.
  const std::vector<DividendRow> other_terms = {DividendRow{s, day("2024-01-03"), "1", 2, "10派1元"}};
  const std::vector<protocol::Instrument> named = {protocol::instrument_from_symbol(s, "浦发银行")};
  const std::vector<protocol::Instrument> renamed = {protocol::instrument_from_symbol(s, "浦发")};
  struct Case {
    const char* name;
    std::function<void()> step;
    bool moves;
  };
  // The steps build on one another and cannot be reordered: "the same" refers to what the steps
  // before have stored. Replacing factors by equal ones must not move the stamp, so a replacement
  // that deleted and reinserted each row would fail here. Dropping a date keeps 01-02 at 0.5 and
  // removes 01-03.
  const std::vector<Case> cases = {
      {"a bar read", [&] { ASSERT_TRUE(load_daily_bars(conn(), sym("600000.SH"), Period::day, {}, {})); }, false},
      {"a new bar", [&] { ASSERT_EQ(*insert_daily_bars(conn(), bars), 1u); }, true},
      {"the same bar again", [&] { ASSERT_EQ(*insert_daily_bars(conn(), bars), 0u); }, false},
      {"factors stored", [&] { ASSERT_TRUE(replace_adj_factors(conn(), s, factors)); }, true},
      {"factors replaced by the same", [&] { ASSERT_TRUE(replace_adj_factors(conn(), s, factors)); }, false},
      {"the same factors upserted", [&] { ASSERT_TRUE(upsert_adj_factors(conn(), factors)); }, false},
      {"one factor changed", [&] { ASSERT_TRUE(replace_adj_factors(conn(), s, changed)); }, true},
      {"one date dropped", [&] { ASSERT_TRUE(replace_adj_factors(conn(), s, std::span(changed).first(1))); }, true},
      {"a dividend stored", [&] { ASSERT_TRUE(upsert_dividends(conn(), dividends)); }, true},
      {"the same dividend again", [&] { ASSERT_TRUE(upsert_dividends(conn(), dividends)); }, false},
      {"the dividend's terms changed", [&] { ASSERT_TRUE(upsert_dividends(conn(), other_terms)); }, true},
      {"an instrument stored", [&] { ASSERT_TRUE(upsert_instruments(conn(), named)); }, true},
      {"the same instrument again", [&] { ASSERT_TRUE(upsert_instruments(conn(), named)); }, false},
      {"the instrument renamed", [&] { ASSERT_TRUE(upsert_instruments(conn(), renamed)); }, true},
      {"another connection's read", [&] { ASSERT_TRUE(load_adj_factors(*other, s)); }, false},
      {"another connection's new bar",
       [&] {
         const std::vector<RawBar> minute = {bar(Period::min5, "2024-01-02T09:35:00", 1, 1, 1, 1)};
         ASSERT_EQ(*insert_minute_bars(*other, minute), 1u);
       },
       true},
      {"another connection's cleared cache", [&] { ASSERT_TRUE(clear_market_tables(*other)); }, true},
  };
  auto before = cache_stamp(conn());
  ASSERT_TRUE(before) << before.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    auto after = cache_stamp(conn());
    ASSERT_TRUE(after) << after.error().message();
    // Stamps are only compared for equality, so a step may move them by whatever amount it likes.
    EXPECT_EQ(*after != *before, c.moves);
    // Each step is measured from the stamp just before it, so an earlier movement cannot hide a
    // step that fails to move it.
    before = after;
  }
}

// Each write notes what it may have changed, by series; a change that no note covers and another
// connection's commit leave nothing known since the mark before them.
TEST_F(MarketCacheTest, TheWriteNotesNameTheSeriesEachWriteChanged) {
  // Shares the file but keeps its own notes, so the first connection can learn of its commits
  // without learning what they changed.
  auto other = open_market_db(dir_ / "market.sqlite");
  ASSERT_TRUE(other) << other.error().message();
  const Symbol s = sym("600000.SH");
  const Symbol t = sym("600036.SH");
  // Builds a batch of one bar without an amount; the defaults are the series that is watched
  // below, 1m bars of 600000.SH.
  const auto minute = [](std::string_view dt, Period period = Period::min1,
                         std::string_view symbol = "600000.SH") {
    return std::vector<RawBar>{bar(period, dt, 5, 5, 5, 5, 1000, std::nullopt, symbol)};
  };
  // The later bar comes first, so the span has to be built from the smallest and the largest time
  // and not from the first and the last bar.
  std::vector<RawBar> two = minute("2024-01-02T09:35:00");
  two.push_back(minute("2024-01-02T09:31:00").front());
  using Span = std::optional<std::pair<base::DateTime, base::DateTime>>;
  // When known is false the remaining fields are not checked, because the notes then give no
  // answer for that stretch.
  struct Case {
    const char* name;
    std::function<void()> step;
    bool known;
    Span span;  // of the 1m bars of `s`
    bool factors = false;
    bool calendar = false;
  };
  // The cases share one database, so a repeated write adds nothing and must leave no span or
  // factor note. A 5m bar, a daily bar and another symbol's bar are known writes, but they do not
  // touch the watched series. The bar after the uncovered one is known again, since its mark was
  // taken after the gap.
  const std::vector<Case> cases = {
      {"two 1m bars", [&] { ASSERT_EQ(*insert_minute_bars(conn(), two), 2u); }, true,
       std::pair(at("2024-01-02T09:31:00"), at("2024-01-02T09:35:00"))},
      {"the same bars again", [&] { ASSERT_EQ(*insert_minute_bars(conn(), two), 0u); }, true, std::nullopt},
      {"a 5m bar",
       [&] { ASSERT_TRUE(insert_minute_bars(conn(), minute("2024-01-02T09:35:00", Period::min5))); }, true,
       std::nullopt},
      {"another symbol's 1m bar",
       [&] {
         ASSERT_TRUE(insert_minute_bars(conn(), minute("2024-01-02T09:36:00", Period::min1, "600036.SH")));
       },
       true, std::nullopt},
      {"a daily bar",
       [&] {
         ASSERT_TRUE(insert_daily_bars(
             conn(), std::vector<RawBar>{bar(Period::day, "2024-01-02T15:00:00", 5, 5, 5, 5)}));
       },
       true, std::nullopt},
      {"factors replaced",
       [&] {
         ASSERT_TRUE(
             replace_adj_factors(conn(), s, std::vector<AdjFactor>{AdjFactor{s, day("2024-01-02"), 1.0}}));
       },
       true, std::nullopt, true},
      {"the same factors upserted",
       [&] {
         // The same value as the one just stored changes no row, so no factor write is noted.
         ASSERT_TRUE(
             upsert_adj_factors(conn(), std::vector<AdjFactor>{AdjFactor{s, day("2024-01-02"), 1.0}}));
       },
       true, std::nullopt},
      {"another symbol's factors",
       [&] {
         ASSERT_TRUE(
             upsert_adj_factors(conn(), std::vector<AdjFactor>{AdjFactor{t, day("2024-01-02"), 2.0}}));
       },
       true, std::nullopt},
      {"a trade date",
       [&] { ASSERT_TRUE(insert_trade_dates(conn(), std::vector<base::Date>{day("2024-01-02")})); }, true,
       std::nullopt, false, true},
      {"an instrument",
       [&] {
         ASSERT_TRUE(upsert_instruments(
             conn(), std::vector<protocol::Instrument>{protocol::instrument_from_symbol(s, "浦发银行")}));
       },
       true, std::nullopt},
      {"a bar no note covers",
       [&] {
         // Plain SQL goes past the store functions, so the row changes without a note. The notes
         // must then admit that they are incomplete, or a reader would trust old bars.
         exec(conn(),
              "INSERT INTO minute_raw (symbol, period, dt, open_scaled, close_scaled, high_scaled, "
              "low_scaled, volume_shares) VALUES ('600000.SH', '1m', '2024-01-02T09:40:00', 5, 5, 5, 5, 1)");
       },
       false, std::nullopt},
      {"a 1m bar after it", [&] { ASSERT_TRUE(insert_minute_bars(conn(), minute("2024-01-02T09:41:00"))); },
       true, std::pair(at("2024-01-02T09:41:00"), at("2024-01-02T09:41:00"))},
      {"another connection's bar",
       [&] { ASSERT_TRUE(insert_minute_bars(*other, minute("2024-01-02T09:42:00"))); }, false, std::nullopt},
      {"the cache cleared", [&] { ASSERT_TRUE(clear_market_tables(conn())); }, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mark for each case limits the questions below to this one step.
    const CacheWritesMark before = *cache_writes_mark(conn());
    c.step();
    const CacheWritesMark now = *cache_writes_mark(conn());
    // This comes before the other questions: an empty span means "nothing changed" only if the
    // notes cover the whole stretch between the two marks.
    ASSERT_EQ(cache_writes_known_since(now, before), c.known);
    if (!c.known) continue;
    const BarWritesSince written = bar_writes_since(conn(), s, Period::min1, before);
    // Whether the notes still reach back to the mark is a separate answer from the span, and
    // without it an empty span proves nothing.
    EXPECT_TRUE(written.complete);
    EXPECT_EQ(written.span, c.span);
    EXPECT_EQ(factor_writes_since(conn(), s, before), c.factors);
    EXPECT_EQ(calendar_writes_since(conn(), before), c.calendar);
    // Asking from the newest mark has to give nothing, or a reader that is up to date would reload
    // for no reason.
    EXPECT_FALSE(bar_writes_since(conn(), s, Period::min1, now).span) << "nothing since the latest mark";
  }
  // Marks are only comparable within one connection, although both connections here work on the
  // same file.
  EXPECT_FALSE(cache_writes_known_since(*cache_writes_mark(*other), *cache_writes_mark(conn())))
      << "one connection's notes say nothing of another's";
}

// The notes keep the latest writes of a series: a mark older than those they let go learns nothing.
TEST_F(MarketCacheTest, AMarkOlderThanTheKeptNotesOfASeriesLearnsNothing) {
  // Taken before the first write, so an answer from here would need the notes of all twelve.
  const CacheWritesMark first = *cache_writes_mark(conn());
  std::vector<CacheWritesMark> marks;
  // Each insert is a write of its own and leaves its own note, for the minutes 10:00 to 10:11.
  for (int i = 0; i < 12; ++i) {
    const std::string dt = fmt::format("2024-01-02T10:{:02}:00", i);
    ASSERT_TRUE(insert_minute_bars(
        conn(), std::vector<RawBar>{bar(Period::min1, dt, 5, 5, 5, 5, 1000, std::nullopt)}));
    marks.push_back(*cache_writes_mark(conn()));
  }
  // Some of the twelve notes have been let go, and a span built from the rest would be too short.
  // The answer is therefore marked as incomplete.
  EXPECT_FALSE(bar_writes_since(conn(), sym("600000.SH"), Period::min1, first).complete);
  // This mark was taken after the bar of 10:05, so six writes follow it, 10:06 to 10:11. Their
  // notes must still be kept, and the span has to cover just them.
  const BarWritesSince recent = bar_writes_since(conn(), sym("600000.SH"), Period::min1, marks[5]);
  ASSERT_TRUE(recent.complete);
  EXPECT_EQ(recent.span, std::pair(at("2024-01-02T10:06:00"), at("2024-01-02T10:11:00")));
}

// Fault injection: a failure in the middle of a write, after earlier rows of the batch were written, or a
// database locked by another writer. Every write must leave the cache exactly as it was.
TEST_F(MarketCacheTest, FailedWritesLeaveTheCacheExactlyAsBefore) {
  ASSERT_TRUE(
      insert_daily_bars(conn(), std::vector<RawBar>{bar(Period::day, "2024-01-02T15:00:00", 5, 5, 5, 5)}));
  ASSERT_TRUE(
      insert_minute_bars(conn(), std::vector<RawBar>{bar(Period::min1, "2024-01-02T09:31:00", 5, 5, 5, 5)}));
  ASSERT_TRUE(insert_trade_dates(conn(), std::vector<base::Date>{day("2024-01-02")}));
  ASSERT_TRUE(upsert_instruments(
      conn(), std::vector<Instrument>{{sym("600000.SH"), "浦发银行", InstrumentKind::stock, 100}}));
  ASSERT_TRUE(upsert_adj_factors(conn(), std::vector<AdjFactor>{{sym("600000.SH"), day("2024-01-02"), 1.0}}));
  ASSERT_TRUE(
      upsert_dividends(conn(), std::vector<DividendRow>{{sym("600000.SH"), day("2024-01-02"), "1", 0, "x"}}));
  // With this row each of the kinds of data written below has something stored, so lost rows would
  // show as well as added ones. The row is also needed for the clear to fail, since its trigger
  // fires on a deleted row.
  exec(conn(), "INSERT INTO selection_meta (key, value) VALUES ('indexed_count', '1')");
  const auto before = dump(conn());

  // Temporary triggers live only on this connection: they fail a statement as a full disk would.
  exec(conn(),
       "CREATE TEMP TRIGGER fail_daily BEFORE INSERT ON daily_raw WHEN NEW.volume_shares = 666 "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_minute BEFORE INSERT ON minute_raw WHEN NEW.volume_shares = 666 "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_calendar BEFORE INSERT ON trade_calendar WHEN NEW.trade_date = '2024-02-01' "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_instrument BEFORE UPDATE ON instruments "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_factor BEFORE UPDATE ON adj_factors "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_dividend BEFORE UPDATE ON dividends "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
       "CREATE TEMP TRIGGER fail_clear BEFORE DELETE ON selection_meta "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  // In each pair of rows the first is valid and new, and the second trips a trigger. For bars that
  // is the volume of 666, so the failure comes once a row has already been written.
  const std::vector<RawBar> daily = {bar(Period::day, "2024-01-03T15:00:00", 5, 5, 5, 5),
                                     bar(Period::day, "2024-01-04T15:00:00", 5, 5, 5, 5, 666)};
  const std::vector<RawBar> minute = {bar(Period::min1, "2024-01-02T09:32:00", 5, 5, 5, 5),
                                      bar(Period::min1, "2024-01-02T09:33:00", 5, 5, 5, 5, 666)};
  // The second row names a stored instrument and turns into an update, which is what its trigger
  // waits for. The factors and dividends below do the same with the stored date 01-02.
  const std::vector<Instrument> instruments = {{sym("600036.SH"), "招商银行", InstrumentKind::stock, 100},
                                               {sym("600000.SH"), "改名", InstrumentKind::stock, 100}};
  const std::vector<AdjFactor> factors = {{sym("600000.SH"), day("2024-03-01"), 2.0},
                                          {sym("600000.SH"), day("2024-01-02"), 3.0}};
  const std::vector<DividendRow> dividends = {{sym("600000.SH"), day("2024-06-01"), "2", 0, "y"},
                                              {sym("600000.SH"), day("2024-01-02"), "3", 0, "z"}};
  // The calendar trigger fires on 02-01, after 01-03 has been inserted.
  const std::vector<base::Date> dates = {day("2024-01-03"), day("2024-02-01")};

  struct Write {
    const char* name;
    std::function<StoreResult<void>(Connection&)> run;
  };
  // The bar and calendar writers return a count and the other writers return nothing. Dropping the
  // count lets them all share one signature while the error is kept.
  auto discard = [](auto r) -> StoreResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Write writes[] = {
      {"insert_daily_bars", [&](Connection& c) { return discard(insert_daily_bars(c, daily)); }},
      {"insert_minute_bars", [&](Connection& c) { return discard(insert_minute_bars(c, minute)); }},
      {"upsert_instruments", [&](Connection& c) { return upsert_instruments(c, instruments); }},
      {"upsert_adj_factors", [&](Connection& c) { return upsert_adj_factors(c, factors); }},
      {"upsert_dividends", [&](Connection& c) { return upsert_dividends(c, dividends); }},
      {"insert_trade_dates", [&](Connection& c) { return discard(insert_trade_dates(c, dates)); }},
      {"clear_market_tables", [&](Connection& c) { return clear_market_tables(c); }},
  };
  for (const auto& w : writes) {
    auto done = w.run(conn());
    ASSERT_FALSE(done) << w.name;
    // The database's own message reaches the caller unchanged, which also proves that the trigger,
    // and not some earlier check, stopped the write.
    EXPECT_EQ(done.error().message(), "injected failure") << w.name;
    // A transaction left open would keep its locks and draw the next write into it, so a failed
    // write has to close its own.
    EXPECT_FALSE(conn().in_transaction()) << w.name;
    EXPECT_EQ(dump(conn()), before) << w.name;
  }

  // Another process holds the write lock: the write fails before doing anything.
  auto other = Connection::open((dir_ / "market.sqlite").string());
  ASSERT_TRUE(other);
  // An immediate transaction takes the write lock at once, without waiting for its first write.
  auto held = Transaction::begin(*other, TransactionKind::Immediate);
  ASSERT_TRUE(held);
  // Waits at most 10 milliseconds for the lock, so that the seven writes fail quickly.
  ASSERT_TRUE(conn().set_busy_timeout(10));
  for (const auto& w : writes) {
    auto done = w.run(conn());
    ASSERT_FALSE(done) << w.name;
    // The triggers are still in place, yet the lock is what gets reported, so no write came as far
    // as the row that trips one.
    EXPECT_EQ(done.error().message(), "database is locked") << w.name;
  }
  held->rollback();
  // The other connection changed nothing before it rolled back, so any difference would come from
  // the refused writes.
  EXPECT_EQ(dump(conn()), before);
}

}  // namespace
}  // namespace strovant::store
