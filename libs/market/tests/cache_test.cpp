/*
 * Fills a test database with bars, factors and trade dates, then checks what the cache reads back
 * for a given clock and set of live quotes. The clock decides which stored bars are final, and the
 * requested day decides which bars and factors count. KeptBars is held to one rule throughout:
 * after a refresh it equals a fresh load_bars on the same view. The remaining tests cover the
 * choice between live quotes and cached daily bars. Several tests add to the same database step by
 * step, so the order of their statements and cases matters.
 */
#include "market/cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bar_fixtures.hpp"
#include "market/session.hpp"

namespace strovant::market {
namespace {

using protocol::MarketClock;
using protocol::Period;
using protocol::Quote;
using protocol::RawBar;
using testing::bar_at;
using testing::daily_bar;
using testing::day;
using testing::dt;
using testing::factor;
using testing::sym;

const protocol::Symbol kStock = sym("600000.SH");

// Both exchanges are set to open whatever the time, so the time and the trade date are what a test
// controls.
MarketClock clock_at(std::string_view now, std::string_view trade_date) {
  return MarketClock{.beijing_time = dt(now),
                     .sh = protocol::ExchangeState::open,
                     .sz = protocol::ExchangeState::open,
                     .latest_trade_date = day(trade_date)};
}

// Turns bars into their timestamps as text, so a mismatch prints readable times rather than whole
// bars.
std::vector<std::string> labels_of(const std::vector<RawBar>& bars) {
  std::vector<std::string> out;
  for (const RawBar& b : bars) out.push_back(b.dt.display_seconds());
  return out;
}

// Prices are flat on purpose: the tests that use these rows look at which bars are chosen, not at
// their values.
std::vector<RawBar> minute_rows(Period period, std::string_view date, std::vector<std::string_view> times) {
  std::vector<RawBar> out;
  for (const auto t : times) {
    out.push_back(bar_at(kStock, period, std::string(date) + " " + std::string(t), 1000, 1000, 1000, 1000, 10));
  }
  return out;
}

// Holds what a view is made from. A view is built at each call, so a test changes the clock or the
// quotes and then calls view() again to have the change seen.
struct Fixture {
  testing::MarketDb db;
  MarketClock clock;
  LiveQuotes quotes;
  MarketCacheView view() { return MarketCacheView{db.conn(), clock, quotes}; }
};

// Two limits act together: a bar counts once the clock has passed its end, and the series then
// goes back from the newest such bar until the first gap. At 10:10 that leaves one bar, because
// yesterday's series stops at 11:30 and does not connect to today's 10:00.
TEST(LoadBarsTest, MinuteBoundsAndTheNewestGapFreeRun) {
  Fixture f;
  f.db.trade_dates({day("2024-05-06"), day("2024-05-07")});
  auto morning = minute_rows(Period::min30, "2024-05-06", {"10:00:00", "10:30:00", "11:00:00", "11:30:00"});
  // Yesterday afternoon is missing: today's bars start a run of their own.
  f.db.minute(morning);
  // The 11:00 bar is stored from the start but lies ahead of each clock used below, so it must not
  // show up in any result.
  f.db.minute(minute_rows(Period::min30, "2024-05-07", {"10:00:00", "10:30:00", "11:00:00"}));
  const Period only30[] = {Period::min30};
  struct Case {
    const char* now;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"2024-05-07 10:10:00", {"2024-05-07 10:00:00"}},
      {"2024-05-07 10:31:00", {"2024-05-07 10:00:00", "2024-05-07 10:30:00"}},
      // Before the first final bar of the day only yesterday's rows qualify.
      {"2024-05-07 09:50:00", {"2024-05-06 10:00:00", "2024-05-06 10:30:00", "2024-05-06 11:00:00", "2024-05-06 11:30:00"}},
  };
  for (const auto& c : cases) {
    f.clock = clock_at(c.now, "2024-05-07");
    const auto bars = load_bars(f.view(), kStock, only30, day("2024-05-07"));
    ASSERT_TRUE(bars) << c.now << ": " << load_bars_error_text(bars.error());
    EXPECT_EQ(labels_of(bars->of(Period::min30)), c.expected) << c.now;
    // Periods that were not asked for stay empty instead of being loaded along the way.
    for (const Period p : {Period::week, Period::day, Period::min5, Period::min1}) EXPECT_TRUE(bars->of(p).empty());
  }
  // Loading an earlier day at a later clock stops at that day's close.
  f.clock = clock_at("2024-05-07 10:31:00", "2024-05-07");
  const auto earlier = load_bars(f.view(), kStock, only30, day("2024-05-06"));
  ASSERT_TRUE(earlier);
  // Four rows are yesterday's whole stored morning. Today's 10:00 and 10:30 are final at this
  // clock but lie after the requested day.
  EXPECT_EQ(earlier->of(Period::min30).size(), 4u);
}

TEST(LoadBarsTest, OneMinuteCapAndAuctionBar) {
  Fixture f;
  std::vector<base::Date> days;
  // Collects nine weekdays from Monday 2024-05-06, skipping one weekend, so the series has to run
  // across a Friday and the following Monday without counting that as a gap.
  for (base::Date d = day("2024-05-06"); days.size() < 9; d = *d.succ()) {
    if (d.iso_weekday() <= 5) days.push_back(d);
  }
  f.db.trade_dates(days);
  std::vector<RawBar> rows;
  for (const auto d : days) {
    // The 09:30 bar is added by hand because session_labels yields the 240 regular minutes without
    // it, which makes 241 rows a day.
    rows.push_back(bar_at(kStock, Period::min1, d.to_string() + " 09:30:00", 1000, 1000, 1000, 1000, 10));
    for (const auto label : session_labels(Period::min1, d)) {
      rows.push_back(bar_at(kStock, Period::min1, label.display_seconds(), 1000, 1000, 1000, 1000, 10));
    }
  }
  ASSERT_EQ(rows.size(), 9u * 241u);
  f.db.minute(rows);
  // Five minutes after the last close, so the clock holds back no row and the cap alone limits the
  // result.
  f.clock = clock_at(days.back().to_string() + " 15:05:00", days.back().to_string());
  const Period only1[] = {Period::min1};
  const auto bars = load_bars(f.view(), kStock, only1, days.back());
  ASSERT_TRUE(bars) << load_bars_error_text(bars.error());
  const auto& series = bars->of(Period::min1);
  // The newest 1600 rows reach back into the third day at 10:57; six auction bars among them are dropped.
  ASSERT_EQ(series.size(), 1600u - 6u);
  // Six full days take 6 * 241 = 1446 of the 1600 rows, which leaves 154 for the third day: 120 in
  // the afternoon and 34 in the morning, from 10:57 to 11:30. The cap therefore counts rows before
  // the auction bars are dropped; counting afterwards would start the series earlier.
  EXPECT_EQ(series.front().dt.display_seconds(), days[2].to_string() + " 10:57:00");
  EXPECT_EQ(series.back().dt.display_seconds(), days.back().to_string() + " 15:00:00");
  for (const RawBar& b : series) ASSERT_FALSE(b.dt.hour() == 9 && b.dt.minute() == 30) << b.dt.display_seconds();
}

// Factors are read as of the requested day, so a later step does not change how an earlier day
// looks. The week labelled 2024-01-12 contains the step and has to be rebuilt from its days.
TEST(LoadBarsTest, FactorsAsOfTheDayAndWeeklyRebuild) {
  Fixture f;
  // Ex-date Wednesday 2024-01-10 with a step of 2.
  const std::vector<RawBar> days = {
      daily_bar(kStock, "2024-01-08", 1000, 1100, 1300, 990),
      daily_bar(kStock, "2024-01-09", 1100, 1200, 1210, 1090),
      daily_bar(kStock, "2024-01-10", 600, 610, 640, 590),
      daily_bar(kStock, "2024-01-12", 610, 620, 650, 560),
  };
  f.db.daily(days);
  // Weekly bars go in through the same helper as daily ones; the bar's period tells them apart.
  // Its raw prices match the four days above, which the rebuild requires.
  f.db.daily({bar_at(kStock, Period::week, "2024-01-12 15:00:00", 1000, 620, 1300, 560, 400, 4000)});
  f.db.factors({factor(kStock, "2024-01-08", 1.0), factor(kStock, "2024-01-10", 2.0)});
  f.clock = clock_at("2024-01-15 10:00:00", "2024-01-15");
  const Period wanted[] = {Period::day, Period::week};

  auto bars = load_bars(f.view(), kStock, wanted, day("2024-01-15"));
  ASSERT_TRUE(bars) << load_bars_error_text(bars.error());
  ASSERT_EQ(bars->of(Period::day).size(), 4u);
  // Monday's close of 1100 is scaled by 1.0 / 2.0 to 550. Friday's 620 is already on the newest
  // factor.
  EXPECT_EQ(bars->of(Period::day)[0].close_scaled, 550);
  EXPECT_EQ(bars->of(Period::day)[3].close_scaled, 620);
  ASSERT_EQ(bars->of(Period::week).size(), 1u);
  // Built from the adjusted days: Monday's open of 1000 halves to 500, and its high of 1300 halves
  // to 650, equal to Friday's.
  EXPECT_EQ(bars->of(Period::week)[0].open_scaled, 500);
  EXPECT_EQ(bars->of(Period::week)[0].high_scaled, 650);

  // As of Tuesday the step has not happened yet: Monday's bar is raw.
  f.clock = clock_at("2024-01-15 10:00:00", "2024-01-15");
  bars = load_bars(f.view(), kStock, wanted, day("2024-01-09"));
  ASSERT_TRUE(bars);
  // Bars after the requested day are left out even though the clock is well past them.
  ASSERT_EQ(bars->of(Period::day).size(), 2u);
  EXPECT_EQ(bars->of(Period::day)[0].close_scaled, 1100);

  // An adjustment failure ends the load.
  f.db.daily({daily_bar(kStock, "2024-01-05", 1, 1, 1, 1)});
  // The step on 2024-01-10 is now 5, so the price of 1 on 2024-01-05 becomes 0.2 and rounds to
  // zero. With the earlier step of 2 it would have become 0.5, rounded to 1 and passed.
  f.db.factors({factor(kStock, "2024-01-10", 5.0)});
  bars = load_bars(f.view(), kStock, wanted, day("2024-01-15"));
  ASSERT_FALSE(bars);
  EXPECT_EQ(load_bars_error_text(bars.error()),
            "invalid adjustment factors payload: unrepresentable price at 2024-01-05 15:00:00");
}

// Kept bars brought up to date after each kind of change are what a fresh load answers, and a refresh
// after writes to nothing of the symbol reads no row.
TEST(KeptBarsTest, EachRefreshAnswersAsAFreshLoad) {
  Fixture f;
  const protocol::Symbol other = sym("600036.SH");
  std::vector<base::Date> days;
  for (base::Date d = day("2024-05-06"); d <= day("2024-05-10"); d = *d.succ()) days.push_back(d);
  f.db.trade_dates(days);
  // Builds a full session of one symbol and period at a single price, with a range of 5 either
  // side. Different prices in the steps below make rows of different writes distinguishable.
  const auto session = [](const protocol::Symbol& s, Period p, base::Date d, int64_t price) {
    std::vector<RawBar> out;
    for (const auto label : session_labels(p, d)) {
      out.push_back(bar_at(s, p, label.display_seconds(), price, price, price + 5, price - 5, 10));
    }
    return out;
  };
  // Two neighbouring sessions on the days before the requested one give the minute series room to
  // grow at both ends.
  for (const base::Date d : {day("2024-05-08"), day("2024-05-09")}) {
    for (const Period p : {Period::min30, Period::min5, Period::min1})
      f.db.minute(session(kStock, p, d, 1000));
  }
  for (const base::Date d : days) {
    f.db.daily({daily_bar(kStock, d.to_string(), 1000, 1010, 1020, 990)});
  }
  f.db.daily({bar_at(kStock, Period::week, "2024-05-09 15:00:00", 1000, 1010, 1020, 990, 500, 5000)});
  f.db.factors({factor(kStock, "2024-05-06", 1.0)});
  f.clock = clock_at("2024-05-10 10:01:05", "2024-05-10");
  const std::vector<Period> all = {Period::week, Period::day, Period::min30, Period::min5, Period::min1};

  struct Case {
    const char* name;
    std::function<void()> step;
    // An empty value means that the count is not checked. The numbers given are exact, so they
    // also catch a refresh that answers correctly but reads more than it needs.
    std::optional<std::size_t> rows_read;  // when it is known to be small
  };
  // The steps build on one another and on the same KeptBars, so they can't be reordered freely.
  // The clock step, for instance, writes nothing and needs the 10:02 bar left by the step before
  // it.
  const std::vector<Case> cases = {
      {"the first refresh", [] {}, std::nullopt},
      {"nothing changed", [] {}, 0},
      {"an older 1m bar", [&] { f.db.minute(session(kStock, Period::min1, day("2024-05-07"), 990)); }, 240},
      {"another symbol's bars and factors",
       [&] {
         // Writes to another symbol may make the refresh look for changes but must not make it
         // read a row, hence the expected count of 0.
         f.db.minute(session(other, Period::min1, day("2024-05-09"), 500));
         f.db.factors({factor(other, "2024-05-06", 2.0)});
       },
       0},
      {"today's first 1m bars, one of them not final yet",
       [&] {
         // At 10:01:05 the 09:31 bar is final and the 10:02 bar is not, so one row is read. The
         // second becomes visible later through the clock alone, without a further write.
         f.db.minute({bar_at(kStock, Period::min1, "2024-05-10 09:31:00", 1001, 1001, 1001, 1001),
                      bar_at(kStock, Period::min1, "2024-05-10 10:02:00", 1002, 1002, 1002, 1002)});
       },
       1},
      {"the clock admits the later one", [&] { f.clock = clock_at("2024-05-10 10:03:05", "2024-05-10"); },
       std::nullopt},
      {"a factor of the symbol", [&] { f.db.factors({factor(kStock, "2024-05-08", 2.0)}); }, std::nullopt},
      {"a daily bar", [&] { f.db.daily({daily_bar(kStock, "2024-05-03", 900, 900, 900, 900)}); },
       std::nullopt},
      {"a calendar day", [&] { f.db.trade_dates({day("2024-05-03")}); }, std::nullopt},
      {"more 1m rows than a series reads",
       [&] {
         // With these four sessions there are seven of 240 one-minute rows, 1680 in all, plus the
         // two bars of today. That is more than the 1600 a series reads, so the oldest rows must
         // fall out of the kept series as they do in a fresh load.
         for (const base::Date d : {day("2024-05-03"), day("2024-05-06")}) {
           f.db.minute(session(kStock, Period::min1, d, 980));
         }
         f.db.trade_dates({day("2024-05-01"), day("2024-05-02")});
         for (const base::Date d : {day("2024-05-01"), day("2024-05-02")}) {
           f.db.minute(session(kStock, Period::min1, d, 970));
         }
       },
       std::nullopt},
      {"another connection's 5m bar",
       [&] {
         // Writes through a second connection to the same file, so the kept bars can't rely on
         // having seen the write pass through their own connection. A failed assertion in a step
         // leaves the lambda alone; the loop goes on.
         auto conn = store::open_market_db(f.db.file());
         ASSERT_TRUE(conn);
         ASSERT_TRUE(
             store::insert_minute_bars(*conn, session(kStock, Period::min5, day("2024-05-10"), 1003)));
       },
       std::nullopt},
      {"a row no note covers",
       [&] {
         // Goes to the table with plain SQL instead of the store's insert functions. A row
         // disappears from inside the kept 30m series, and the refresh still has to notice.
         ASSERT_TRUE(
             f.db.conn().execute("DELETE FROM minute_raw WHERE symbol = '600000.SH' AND period = '30m' "
                                 "AND dt = '2024-05-09T10:00:00'"));
       },
       std::nullopt},
  };
  // One object lives through the whole loop, since what is tested is the update of its earlier
  // state. The previous answer starts out empty, so the first refresh has to report a change.
  KeptBars kept;
  LevelBars before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    const auto changed = kept.refresh(f.view(), kStock, all, day("2024-05-10"));
    ASSERT_TRUE(changed) << load_bars_error_text(changed.error());
    const auto fresh = load_bars(f.view(), kStock, all, day("2024-05-10"));
    ASSERT_TRUE(fresh) << load_bars_error_text(fresh.error());
    EXPECT_EQ(kept.bars(), *fresh);
    // The returned flag must be exact in both directions: true for a real difference from the
    // previous answer, and false when something was written that leaves the answer as it was.
    EXPECT_EQ(*changed, *fresh != before);
    if (c.rows_read) {
      EXPECT_EQ(kept.rows_read(), *c.rows_read);
    }
    before = *fresh;
  }
  // Another date or fewer periods read everything again.
  const Period only30[] = {Period::min30};
  // The kept state belongs to one requested day and set of periods. After a different request the
  // periods no longer asked for must be gone too, which the comparison of the whole result below
  // ensures.
  ASSERT_TRUE(kept.refresh(f.view(), kStock, only30, day("2024-05-09")));
  EXPECT_EQ(kept.bars(), *load_bars(f.view(), kStock, only30, day("2024-05-09")));
}

// 1m sessions written before or after the kept ones, across a trading day without bars or next to them:
// each refresh is what a fresh load answers.
TEST(KeptBarsTest, SessionsWrittenBeforeOrAfterTheKeptOnesAnswerAsAFreshLoad) {
  // The expected flag is written out per case here, whereas the test above derives it from two
  // fresh loads.
  Fixture f;
  std::vector<base::Date> days;
  for (base::Date d = day("2024-05-06"); d <= day("2024-05-10"); d = *d.succ()) days.push_back(d);
  f.db.trade_dates(days);
  const auto session = [](Period p, const char* d, int64_t price) {
    std::vector<RawBar> out;
    for (const auto label : session_labels(p, day(d))) {
      out.push_back(bar_at(kStock, p, label.display_seconds(), price, price, price + 5, price - 5, 10));
    }
    return out;
  };
  f.db.minute(session(Period::min1, "2024-05-08", 1000));
  // The factor doubles on 2024-05-08, so sessions before that day join the series at half price:
  // 990 becomes 495. A refresh that adds older rows must adjust them as well.
  f.db.factors({factor(kStock, "2024-05-06", 1.0), factor(kStock, "2024-05-08", 2.0)});
  f.clock = clock_at("2024-05-10 15:01:05", "2024-05-10");
  const std::vector<Period> minute = {Period::min1};

  // The order is essential. Writing the 10th first leaves the 9th as a gap, so the series becomes
  // the 10th alone; writing the 9th then connects it back to the 8th. The 3rd and the 2nd change
  // nothing while the trading day of the 6th has no bars, and writing the 6th closes that gap.
  const struct {
    const char* name;
    const char* date;  // the 1m session written; none for the first refresh
    bool changes;
  } cases[] = {
      {"the first refresh", nullptr, true},
      {"a session after a trading day without bars", "2024-05-10", true},
      {"the session between them", "2024-05-09", true},
      {"the session before", "2024-05-07", true},
      {"a session before a trading day without bars", "2024-05-03", false},
      {"an older session still", "2024-05-02", false},
      {"the session the gap lacked", "2024-05-06", true},
  };
  KeptBars kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.date != nullptr) f.db.minute(session(Period::min1, c.date, 990));
    const auto changed = kept.refresh(f.view(), kStock, minute, day("2024-05-10"));
    ASSERT_TRUE(changed) << load_bars_error_text(changed.error());
    const auto fresh = load_bars(f.view(), kStock, minute, day("2024-05-10"));
    ASSERT_TRUE(fresh) << load_bars_error_text(fresh.error());
    // Compared even where no change is expected, so a session behind a gap can't slip into the
    // kept bars unreported.
    EXPECT_EQ(kept.bars(), *fresh);
    EXPECT_EQ(*changed, c.changes);
  }
}

// The answer is yes when the clock has passed the close, the bar of the trade date is stored and
// the symbol has factors. The last three cases each take away one of these conditions.
TEST(DailyHistoryCurrentTest, NeedsTheFinalDailyBarAndFactors) {
  struct Case {
    const char* name;
    bool with_bar, with_factor;
    const char* now;
    bool expected;
  };
  // In the first case the day's bar is already stored at 14:00, and the answer is still no: a row
  // in the table is not proof that the bar is final.
  const Case cases[] = {
      {"during the session", true, true, "2024-05-07 14:00:00", false},
      {"after the close", true, true, "2024-05-07 15:01:05", true},
      {"no factors", true, false, "2024-05-07 15:01:05", false},
      {"no bar of the day", false, true, "2024-05-07 15:01:05", false},
  };
  for (const auto& c : cases) {
    testing::MarketDb db;
    // An older bar is present in each case, so a check that merely looked for some daily bar would
    // wrongly pass the last one.
    db.daily({daily_bar(kStock, "2024-05-06", 1000, 1000, 1000, 1000)});
    if (c.with_bar) db.daily({daily_bar(kStock, "2024-05-07", 1000, 1000, 1000, 1000)});
    if (c.with_factor) db.factors({factor(kStock, "2024-05-06", 1.0)});
    // The factor dates from the day before the trade date, which shows that none is needed for the
    // day itself.
    EXPECT_EQ(daily_history_current(db.conn(), kStock, clock_at(c.now, "2024-05-07")), c.expected) << c.name;
  }
}

// A stored instrument is returned as it is. For an unknown symbol one is derived from the symbol,
// whose text also takes the place of the name; this is a normal result, not an error.
TEST(InstrumentOrDefaultTest, StoredOrDerived) {
  testing::MarketDb db;
  const protocol::Instrument stored = protocol::instrument_from_symbol(kStock, "浦发银行");
  ASSERT_TRUE(store::upsert_instruments(db.conn(), std::vector{stored}));
  struct Case {
    const char* symbol;
    protocol::Instrument expected;
  };
  const Case cases[] = {
      {"600000.SH", stored},
      {"510300.SH", {sym("510300.SH"), "510300.SH", protocol::InstrumentKind::etf, 1000}},
      {"000001.SH", {sym("000001.SH"), "000001.SH", protocol::InstrumentKind::index, 100}},
      {"300750.SZ", {sym("300750.SZ"), "300750.SZ", protocol::InstrumentKind::stock, 100}},
  };
  for (const auto& c : cases) {
    const auto instrument = instrument_or_default(db.conn(), sym(c.symbol));
    ASSERT_TRUE(instrument) << c.symbol;
    EXPECT_EQ(*instrument, c.expected) << c.symbol;
  }
}

TEST(QuoteFallbackTest, FromCachedDailyBars) {
  Fixture f;
  f.clock = clock_at("2024-05-08 10:00:00", "2024-05-08");
  // No quote and no bars is a successful lookup with an empty optional, so the outer result is
  // unwrapped before the test.
  EXPECT_FALSE(*quote_or_daily_fallback(f.view(), kStock));

  f.db.daily({daily_bar(kStock, "2024-05-06", 990, 1000, 1010, 980, 7, std::nullopt)});
  auto quote = quote_or_daily_fallback(f.view(), kStock);
  ASSERT_TRUE(quote && *quote);
  // With a single cached bar there is no earlier close to take, and 0 stands for the unknown
  // value. The missing amount becomes 0 in the same way, since a quote's amount is not optional
  // here.
  EXPECT_EQ((*quote)->previous_close_scaled, 0);
  EXPECT_EQ((*quote)->amount_cents, 0);

  f.db.daily({daily_bar(kStock, "2024-05-07", 1001, 1020, 1030, 995, 9, 900)});
  quote = quote_or_daily_fallback(f.view(), kStock);
  ASSERT_TRUE(quote && *quote);
  Quote expected;
  expected.instrument = protocol::instrument_from_symbol(kStock, "600000.SH");
  expected.exchange_at = dt("2024-05-07 15:00:00");
  expected.last_scaled = 1020;
  expected.open_scaled = 1001;
  expected.high_scaled = 1030;
  expected.low_scaled = 995;
  // Taken from the close of the bar before, 2024-05-06, while the other prices come from the
  // newest bar, whose label also becomes the quote's time.
  expected.previous_close_scaled = 1000;
  expected.volume_shares = 9;
  expected.amount_cents = 900;
  EXPECT_EQ(**quote, expected);
  // An earlier date reads the bars of that date.
  EXPECT_EQ((*quote_from_daily_bars(f.db.conn(), kStock, day("2024-05-06")))->last_scaled, 1000);

  Quote live = expected;
  // One changed price is enough to show that the live quote is returned whole and not merged with
  // the bars.
  live.last_scaled = 1111;
  f.quotes[kStock] = live;
  EXPECT_EQ(**quote_or_daily_fallback(f.view(), kStock), live);
}

// The result holds the last price, its change against the previous close in hundredths of a
// percent, and an optional amount. A quote counts when it has a price and is not later than the
// clock's trade date, and it has to be newer than the latest bar for its price to win.
TEST(LatestClosePairTest, QuoteOrBars) {
  Fixture f;
  f.clock = clock_at("2024-05-08 10:00:05", "2024-05-08");
  EXPECT_FALSE(*latest_close_pair(f.view(), kStock));
  f.db.daily({daily_bar(kStock, "2024-05-06", 3000, 3000, 3000, 3000, 1, 111),
              daily_bar(kStock, "2024-05-07", 1000, 1000, 1000, 1000, 1, std::nullopt)});

  struct Case {
    const char* name;
    const char* at;  // empty: no live quote
    int64_t last, previous, amount;
    LatestPrice expected;
  };
  // From 3000 to 1000 is a change of -66.67 percent, written as -6667 after rounding. The amount
  // is empty because the bar of 2024-05-07 has none, although the bar before it has 111.
  const LatestPrice bars_only{1000, -6667, std::nullopt};
  // When quote and bar carry the same time the bar's prices win, but the quote's 77 still fills
  // the missing amount; a quote from an earlier day does not fill it. A previous close of 0 is
  // replaced by the cached close of 1000, so 1050 gives 500.
  const Case cases[] = {
      {"bars only", "", 0, 0, 0, bars_only},
      {"quote of the trade date", "2024-05-08 10:00:00", 1050, 1000, 77, {1050, 500, 77}},
      {"quote after the clock's trade date", "2024-05-09 10:00:00", 1050, 1000, 77, bars_only},
      {"quote without a price", "2024-05-08 10:00:00", 0, 1000, 77, bars_only},
      {"quote older than the bars", "2024-05-06 14:00:00", 2900, 2800, 77, bars_only},
      {"bar not older than the quote", "2024-05-07 15:00:00", 990, 3000, 77, {1000, -6667, 77}},
      {"missing previous close from the bars", "2024-05-08 10:00:00", 1050, 0, 77, {1050, 500, 77}},
  };
  for (const auto& c : cases) {
    // Removes the previous case's quote, which would otherwise decide the cases that set none.
    f.quotes.clear();
    if (*c.at != '\0') {
      Quote q;
      q.instrument = protocol::instrument_from_symbol(kStock, "x");
      q.exchange_at = dt(c.at);
      q.last_scaled = c.last;
      q.previous_close_scaled = c.previous;
      q.amount_cents = c.amount;
      f.quotes[kStock] = q;
    }
    const auto price = latest_close_pair(f.view(), kStock);
    ASSERT_TRUE(price && *price) << c.name;
    EXPECT_EQ(**price, c.expected) << c.name;
  }
  // Without cached bars a counting quote stands alone.
  Quote alone;
  alone.instrument = protocol::instrument_from_symbol(sym("600004.SH"), "y");
  alone.exchange_at = dt("2024-05-08 10:00:00");
  alone.last_scaled = 1000;
  alone.previous_close_scaled = 3000;
  f.quotes = {{alone.instrument.symbol, alone}};
  // The change is worked out from the quote's own previous close. The amount is 0 rather than
  // empty, because it comes from the quote's field, which was left at its default.
  EXPECT_EQ(**latest_close_pair(f.view(), alone.instrument.symbol), (LatestPrice{1000, -6667, 0}));
}

}  // namespace
}  // namespace strovant::market
