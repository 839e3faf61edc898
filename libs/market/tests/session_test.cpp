/*
 * Pins down the trading-day rules to the second: minute labels, when a bar becomes final, when to
 * poll next, how missing bars are judged, and how a quote becomes the bar still forming. Most
 * tests walk a table of cases written as strings, which small helpers turn into clocks and
 * optional times. A settling delay ties the tests together: 5 seconds after a label, or 65 after
 * the label that closes a half-session. It decides finality, the end of a session and the moment a
 * forming bar disappears, so a change to it shows up in several tests at once.
 */
#include "market/session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vendor_fixtures.hpp"

namespace strovant::market {
namespace {

using protocol::ExchangeState;
using protocol::MarketClock;
using protocol::Period;
using testing::day;
using testing::dt;

// 2024-05-06 is a Monday; 2024-05-10 a Friday.
MarketClock clock_at(std::string_view now, std::string_view trade_date,
                     ExchangeState state = ExchangeState::open) {
  // Both exchanges get the same state, so a case describes one state for the whole market. The
  // trade date is passed apart from the time because many cases need them to differ, such as a
  // Saturday clock that still carries Friday's trade date.
  return MarketClock{.beijing_time = dt(now), .sh = state, .sz = state, .latest_trade_date = day(trade_date)};
}

// Lets a table of C strings say "no value": an empty text becomes nullopt before it can reach dt.
// The result then compares directly with the optionals returned by the functions under test.
std::optional<base::DateTime> opt_dt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return dt(text);
}

TEST(SessionTest, LabelsOfEveryMinutePeriod) {
  // A label marks the end of its bar, so the first 30-minute label is 10:00 and not 09:30. The
  // lunch break adds none: 11:30 is followed by 13:30, because the first afternoon bar starts at
  // 13:00.
  const auto labels30 = session_labels(Period::min30, day("2024-05-06"));
  std::vector<std::string> texts;
  for (const auto& l : labels30) texts.push_back(l.time_hm());
  EXPECT_EQ(texts, (std::vector<std::string>{"10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30", "15:00"}));
  const auto labels5 = session_labels(Period::min5, day("2024-05-06"));
  // Four hours of trading are 240 minutes, hence 240 / 5 = 48 labels. A wrong size ends the test
  // here, which keeps the fixed indexes below in range.
  ASSERT_EQ(labels5.size(), 48u);
  EXPECT_EQ(labels5.front(), dt("2024-05-06 09:35:00"));
  // The morning holds 120 / 5 = 24 labels, so index 23 is its last one and index 24 is the first
  // of the afternoon.
  EXPECT_EQ(labels5[23], dt("2024-05-06 11:30:00"));
  EXPECT_EQ(labels5[24], dt("2024-05-06 13:05:00"));
  const auto labels1 = session_labels(Period::min1, day("2024-05-06"));
  // The list starts at 09:31 and leaves out 09:30, which gives 240 entries. count_session_labels
  // does accept a 09:30 label and therefore reaches 241 for a full day.
  ASSERT_EQ(labels1.size(), 240u);
  EXPECT_EQ(labels1.front(), dt("2024-05-06 09:31:00"));
  EXPECT_EQ(labels1.back(), dt("2024-05-06 15:00:00"));
  EXPECT_EQ(minute_period_minutes(Period::min30), 30u);
}

TEST(SessionTest, BarFinalAt) {
  struct Case {
    const char* label;
    const char* final_at;
  };
  // A bar is final 5 seconds after its label, except that 11:30 and 15:00 get a further minute, 65
  // seconds in total. The row from 11:30:30 to 11:31:35 shows that the extra minute goes by hour
  // and minute, whatever the seconds are. The row at 23:59:58 shows the sum carrying into the next
  // date.
  const Case cases[] = {
      {"2024-05-06 10:00:00", "2024-05-06 10:00:05"}, {"2024-05-06 11:30:00", "2024-05-06 11:31:05"},
      {"2024-05-06 15:00:00", "2024-05-06 15:01:05"}, {"2024-05-06 11:30:30", "2024-05-06 11:31:35"},
      {"2024-05-06 23:59:58", "2024-05-07 00:00:03"}, {"2024-05-06 13:01:00", "2024-05-06 13:01:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_final_at(dt(c.label)), dt(c.final_at)) << c.label;
}

TEST(SessionTest, LatestFinalLabel) {
  struct Case {
    const char* now;
    const char* trade_date;
    Period period;
    const char* label;  // "" for none
  };
  // Boundaries are tested one second apart. At 11:31:04 the 11:30 bar has had 64 of its 65
  // seconds, so the answer falls back to 11:00. Before the day's first label is final the answer
  // is none, not the previous day's last label. A week is labelled with the latest trade date at
  // 15:00, but it is not final before Friday 15:01:05.
  const Case cases[] = {
      {"2024-05-06 10:00:04", "2024-05-06", Period::min30, ""},
      {"2024-05-06 10:00:05", "2024-05-06", Period::min30, "2024-05-06 10:00:00"},
      {"2024-05-06 11:31:04", "2024-05-06", Period::min30, "2024-05-06 11:00:00"},
      {"2024-05-06 11:31:05", "2024-05-06", Period::min30, "2024-05-06 11:30:00"},
      {"2024-05-06 13:30:04", "2024-05-06", Period::min30, "2024-05-06 11:30:00"},
      {"2024-05-06 13:30:05", "2024-05-06", Period::min30, "2024-05-06 13:30:00"},
      {"2024-05-06 20:00:00", "2024-05-06", Period::min30, "2024-05-06 15:00:00"},
      {"2024-05-07 08:00:00", "2024-05-06", Period::min30, "2024-05-06 15:00:00"},  // never a later date
      {"2024-05-06 09:31:04", "2024-05-06", Period::min1, ""},
      {"2024-05-06 09:31:05", "2024-05-06", Period::min1, "2024-05-06 09:31:00"},
      {"2024-05-06 15:01:04", "2024-05-06", Period::min5, "2024-05-06 14:55:00"},
      {"2024-05-06 15:01:04", "2024-05-06", Period::day, ""},
      {"2024-05-06 15:01:05", "2024-05-06", Period::day, "2024-05-06 15:00:00"},
      {"2024-05-07 09:00:00", "2024-05-06", Period::day, "2024-05-06 15:00:00"},
      {"2024-05-08 20:00:00", "2024-05-08", Period::week, ""},                 // Wednesday
      {"2024-05-10 15:01:04", "2024-05-10", Period::week, ""},
      {"2024-05-10 15:01:05", "2024-05-10", Period::week, "2024-05-10 15:00:00"},
      {"2024-05-11 10:00:00", "2024-05-10", Period::week, "2024-05-10 15:00:00"},  // Saturday after
      // Friday a holiday: Thursday's label waits for Friday's close.
      {"2024-05-09 20:00:00", "2024-05-09", Period::week, ""},
      {"2024-05-10 15:01:05", "2024-05-09", Period::week, "2024-05-09 15:00:00"},
  };
  for (const auto& c : cases) {
    // The clock keeps its default open state even in the evening and at the weekend, so the
    // expected labels rest on time and trade date, not on the exchange state.
    EXPECT_EQ(latest_final_label(clock_at(c.now, c.trade_date), c.period), opt_dt(c.label))
        << c.now << " " << protocol::period_text(c.period);
  }
  // This flag has to switch at the same second as the Period::day rows above, or the two functions
  // would disagree about whether the day's bar is final.
  EXPECT_FALSE(is_daily_bar_final(clock_at("2024-05-06 15:01:04", "2024-05-06")));
  EXPECT_TRUE(is_daily_bar_final(clock_at("2024-05-06 15:01:05", "2024-05-06")));
}

TEST(SessionTest, CurrentSessionEndAndWeekStart) {
  struct Case {
    const char* t;
    const char* end;
  };
  // Sessions run from 09:15:00 to 11:31:05 and from 13:00:00 to 15:01:05, both ends included. The
  // end is the moment the closing bar becomes final, not the close of trading. The row with half a
  // second shows that fractions count: 11:31:05.5 is already outside.
  const Case cases[] = {
      {"2024-05-06 09:14:59", ""},
      {"2024-05-06 09:15:00", "2024-05-06 11:31:05"},
      {"2024-05-06 11:31:05", "2024-05-06 11:31:05"},
      {"2024-05-06 11:31:05.5", ""},
      {"2024-05-06 11:31:06", ""},
      {"2024-05-06 12:59:59", ""},
      {"2024-05-06 13:00:00", "2024-05-06 15:01:05"},
      {"2024-05-06 15:01:05", "2024-05-06 15:01:05"},
      {"2024-05-06 15:01:06", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(current_session_end(dt(c.t)), opt_dt(c.end)) << c.t;

  // Monday, Wednesday, Saturday and Sunday lead back to the same Monday, so a weekend belongs to
  // the week that precedes it.
  for (const char* d : {"2024-05-06", "2024-05-08", "2024-05-11", "2024-05-12"}) {
    EXPECT_EQ(week_start(day(d)), day("2024-05-06")) << d;
  }
  EXPECT_EQ(week_start(day("2024-05-13")), day("2024-05-13"));
  EXPECT_EQ(week_start(day("2024-01-03")), day("2024-01-01"));
}

TEST(SessionTest, NextMarketPollOnTheThreeKindsOfDay) {
  struct Case {
    // Kept apart from the time of asking, because the last clock received may be older. Whether it
    // is of the same date as that time separates a confirmed day from a stale one.
    const char* clock_now;   // the clock's Beijing time
    const char* trade_date;  // the clock's trade date
    // Matters when the clock is of today but the trade date is not. From 09:15 an open state keeps
    // the 5-second polling going, while a closed one waits for 09:30 on a weekday or for the next
    // day at the weekend.
    ExchangeState state;
    const char* now;
    const char* next;
  };
  constexpr auto open = ExchangeState::open;
  constexpr auto closed = ExchangeState::closed;
  // In a session, polls fall on multiples of 5 seconds and strictly after the given time: 10:00:03
  // gives 10:00:05, and 10:00:05 gives 10:00:10. Outside, the next poll comes 5 seconds before a
  // session, at 09:14:55 or 12:59:55. With today's trade date, a closed state at noon still leads
  // to 12:59:55. A weekday without its own trade date is given up at 09:30, and the answer becomes
  // 09:14:55 of the next calendar day, even when that is a Saturday.
  const Case cases[] = {
      // A trading day the clock confirms (Friday 2024-05-10).
      {"2024-05-10 08:00:00", "2024-05-10", open, "2024-05-10 08:00:00", "2024-05-10 09:14:55"},
      {"2024-05-10 09:14:55", "2024-05-10", open, "2024-05-10 09:14:55", "2024-05-10 09:15:00"},
      {"2024-05-10 09:15:00", "2024-05-10", open, "2024-05-10 09:15:00", "2024-05-10 09:15:05"},
      {"2024-05-10 10:00:03", "2024-05-10", open, "2024-05-10 10:00:03", "2024-05-10 10:00:05"},
      {"2024-05-10 10:00:05", "2024-05-10", open, "2024-05-10 10:00:05", "2024-05-10 10:00:10"},
      {"2024-05-10 11:31:03", "2024-05-10", open, "2024-05-10 11:31:03.250", "2024-05-10 11:31:05"},
      {"2024-05-10 11:31:05", "2024-05-10", open, "2024-05-10 11:31:05", "2024-05-10 12:59:55"},
      {"2024-05-10 11:31:05", "2024-05-10", closed, "2024-05-10 12:00:00", "2024-05-10 12:59:55"},
      {"2024-05-10 12:59:55", "2024-05-10", open, "2024-05-10 12:59:55", "2024-05-10 13:00:00"},
      {"2024-05-10 15:01:04", "2024-05-10", open, "2024-05-10 15:01:04", "2024-05-10 15:01:05"},
      {"2024-05-10 15:01:05", "2024-05-10", open, "2024-05-10 15:01:05", "2024-05-11 09:14:55"},
      {"2024-05-10 15:01:05", "2024-05-10", open, "2024-05-10 23:59:58", "2024-05-11 09:14:55"},
      // A weekday whose clock is still of yesterday.
      {"2024-05-09 15:30:00", "2024-05-09", closed, "2024-05-10 09:15:00", "2024-05-10 09:30:00"},
      {"2024-05-09 15:30:00", "2024-05-09", closed, "2024-05-10 09:20:00", "2024-05-10 09:30:00"},
      {"2024-05-09 15:30:00", "2024-05-09", closed, "2024-05-10 09:30:00", "2024-05-11 09:14:55"},
      {"2024-05-09 15:30:00", "2024-05-09", closed, "2024-05-10 09:00:00", "2024-05-10 09:14:55"},
      // A weekend day with Friday's clock.
      {"2024-05-10 15:30:00", "2024-05-10", closed, "2024-05-11 08:00:00", "2024-05-11 09:14:55"},
      {"2024-05-10 15:30:00", "2024-05-10", closed, "2024-05-11 09:14:55", "2024-05-12 09:14:55"},
      // Today's clock without today's trade date (a holiday).
      {"2024-05-01 09:19:58", "2024-04-30", open, "2024-05-01 09:20:00", "2024-05-01 09:20:05"},
      {"2024-05-01 09:19:58", "2024-04-30", closed, "2024-05-01 09:20:00", "2024-05-01 09:30:00"},
      {"2024-05-01 09:29:58", "2024-04-30", open, "2024-05-01 09:30:00", "2024-05-02 09:14:55"},
      {"2024-05-01 09:10:00", "2024-04-30", closed, "2024-05-01 09:14:55", "2024-05-01 09:15:00"},
      // A weekend day by the exchange's own clock.
      {"2024-05-11 09:15:00", "2024-05-10", open, "2024-05-11 09:15:00", "2024-05-11 09:15:05"},
      {"2024-05-11 09:15:00", "2024-05-10", closed, "2024-05-11 09:15:00", "2024-05-12 09:14:55"},
  };
  for (const auto& c : cases) {
    const MarketClock clock = clock_at(c.clock_now, c.trade_date, c.state);
    EXPECT_EQ(next_market_poll_at(clock, dt(c.now)), dt(c.next)) << c.now << " with clock " << c.clock_now;
  }
}

TEST(SessionTest, CountingLabels) {
  struct Case {
    Period period;
    // The range leaves out its start and includes its end, and labels count only on the given
    // date. From 10:00 to 15:00 the 30-minute count is thus 7 of the day's 8 labels. A reversed
    // range, or one that misses the date, gives 0.
    const char* from;
    const char* to;
    const char* date;
    uint32_t count;
  };
  const Case cases[] = {
      {Period::min1, "2024-05-06 09:25:00", "2024-05-06 09:31:00", "2024-05-06", 2},  // 09:30 and 09:31
      {Period::min5, "2024-05-06 09:25:00", "2024-05-06 09:31:00", "2024-05-06", 0},
      {Period::min30, "2024-05-06 10:00:00", "2024-05-06 15:00:00", "2024-05-06", 7},
      {Period::min30, "2024-05-05 15:00:00", "2024-05-07 10:00:00", "2024-05-06", 8},
      {Period::min1, "2024-05-05 15:00:00", "2024-05-07 10:00:00", "2024-05-06", 241},
      {Period::min5, "2024-05-06 11:30:00", "2024-05-06 13:05:00", "2024-05-06", 1},
      {Period::min30, "2024-05-06 15:00:00", "2024-05-06 10:00:00", "2024-05-06", 0},
      {Period::min30, "2024-05-06 09:00:00", "2024-05-06 23:00:00", "2024-05-07", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_session_labels(c.period, dt(c.from), dt(c.to), day(c.date)), c.count)
        << protocol::period_text(c.period) << " " << c.from << " " << c.to;
  }
  // The expected figure is two above the labels in the range: 10:00 and 10:30 of the second day
  // make 2, and 2 + 2 = 4. It has slack built in and must not be read as an exact count.
  EXPECT_EQ(count_minute_bars_between(Period::min30, dt("2024-05-06 15:00:00"), dt("2024-05-07 10:30:00")), 4u);
  // With both ends on one day, that day is counted once: the six labels from 10:05 to 10:30 plus
  // two give 8.
  EXPECT_EQ(count_minute_bars_between(Period::min5, dt("2024-05-06 10:00:00"), dt("2024-05-06 10:30:00")), 8u);
  // Days between the two ends are not counted.
  EXPECT_EQ(count_minute_bars_between(Period::min30, dt("2024-05-06 15:00:00"), dt("2024-05-08 10:00:00")), 3u);
}

TEST(SessionTest, MinuteGapBetween) {
  struct Case {
    Period period;
    const char* prev;
    const char* next;
    // The known trading days, in ascending order. When it is empty, each weekday between the two
    // bars is presumed to be a trading day.
    std::vector<const char*> trade_days;
    bool gap;
  };
  // One bar may be absent on each side of a break. From 11:29 to 13:02 the labels 11:30 and 13:01
  // are absent and there is no gap, but from 11:28 two morning labels are absent and there is one.
  // The allowance is in bars, not minutes, so 11:00 to 14:00 passes for 30 minutes. Labels absent
  // between 10:00 and 10:05 are not reported, as no break lies between them.
  const Case cases[] = {
      {Period::min1, "2024-05-06 11:30:00", "2024-05-06 13:01:00", {}, false},
      {Period::min1, "2024-05-06 11:29:00", "2024-05-06 13:02:00", {}, false},
      {Period::min1, "2024-05-06 11:28:00", "2024-05-06 13:01:00", {}, true},
      {Period::min1, "2024-05-06 11:29:00", "2024-05-06 13:03:00", {}, true},
      {Period::min1, "2024-05-06 10:00:00", "2024-05-06 10:05:00", {}, false},  // inside a half-session
      {Period::min30, "2024-05-06 11:00:00", "2024-05-06 14:00:00", {}, false},
      {Period::min30, "2024-05-06 10:30:00", "2024-05-06 13:30:00", {}, true},
      {Period::min30, "2024-05-06 11:30:00", "2024-05-06 14:30:00", {}, true},
      {Period::min1, "2024-05-06 15:00:00", "2024-05-07 09:31:00", {"2024-05-06", "2024-05-07"}, false},
      {Period::min1, "2024-05-06 11:30:00", "2024-05-07 13:01:00", {"2024-05-06", "2024-05-07"}, true},
      {Period::min1, "2024-05-06 15:00:00", "2024-05-07 13:01:00", {"2024-05-06", "2024-05-07"}, true},
      {Period::min1, "2024-05-06 15:00:00", "2024-05-08 09:31:00", {"2024-05-06", "2024-05-07", "2024-05-08"}, true},
      // A holiday between two listed days is no gap.
      {Period::min1, "2024-04-30 15:00:00", "2024-05-06 09:31:00", {"2024-04-30", "2024-05-06"}, false},
      // Without a calendar only weekends are known to be closed.
      {Period::min1, "2024-05-10 15:00:00", "2024-05-13 09:31:00", {}, false},
      {Period::min1, "2024-05-10 11:30:00", "2024-05-13 09:31:00", {}, true},
      {Period::min1, "2024-05-09 15:00:00", "2024-05-13 09:31:00", {}, true},
      {Period::min5, "2024-04-30 15:00:00", "2024-05-06 09:35:00", {"2024-04-30"}, true},
  };
  // In the last row the calendar holds 30 April but not 6 May. Such a list does not excuse the
  // weekdays in between, so the result is a gap, unlike the earlier row that lists both days.
  for (const auto& c : cases) {
    std::vector<base::Date> days;
    for (const char* d : c.trade_days) days.push_back(day(d));
    EXPECT_EQ(minute_gap_between(c.period, dt(c.prev), dt(c.next), days), c.gap) << c.prev << " → " << c.next;
  }
}

TEST(SessionTest, FormingBarFromQuote) {
  // One quote serves the whole test. Its four prices differ from each other, so a bar field filled
  // from the wrong source would show up.
  protocol::Quote quote;
  quote.instrument = protocol::instrument_from_symbol(testing::sym("600000.SH"), "浦发银行");
  quote.last_scaled = 1050;
  quote.open_scaled = 1030;
  quote.high_scaled = 1040;  // the day's high lags the last price
  quote.low_scaled = 1010;
  quote.volume_shares = 5000;
  quote.amount_cents = 520'000;

  struct Case {
    Period period;
    const char* stamp;  // the quote's exchange time
    const char* now;    // the clock's time, trade date 2024-05-06
    const char* label;  // "" for none
  };
  // A minute bar takes the label that ends the bucket of the quote's stamp: 09:30:00 belongs to
  // 10:00, and 13:00:00 to 13:30. A stamp shortly after a close, such as 11:30:20, still counts
  // towards 11:30 until that bar is final at 11:31:05. The daily bar likewise ends at 15:01:05,
  // and a week gives no forming bar.
  const Case cases[] = {
      {Period::min30, "2024-05-06 09:29:59", "2024-05-06 09:29:59", ""},
      {Period::min30, "2024-05-06 09:30:00", "2024-05-06 09:30:01", "2024-05-06 10:00:00"},
      {Period::min30, "2024-05-06 11:29:59", "2024-05-06 11:30:00", "2024-05-06 11:30:00"},
      {Period::min30, "2024-05-06 11:30:20", "2024-05-06 11:30:21", "2024-05-06 11:30:00"},
      {Period::min30, "2024-05-06 11:30:20", "2024-05-06 11:31:05", ""},  // already final
      {Period::min30, "2024-05-06 12:00:00", "2024-05-06 12:00:00", ""},  // lunch
      {Period::min30, "2024-05-06 13:00:00", "2024-05-06 13:00:01", "2024-05-06 13:30:00"},
      {Period::min1, "2024-05-06 14:59:59", "2024-05-06 15:00:00", "2024-05-06 15:00:00"},
      {Period::min1, "2024-05-06 15:00:02", "2024-05-06 15:00:03", "2024-05-06 15:00:00"},
      {Period::min1, "2024-05-06 15:00:02", "2024-05-06 15:02:00", ""},   // session over
      {Period::min5, "2024-05-06 10:00:01", "2024-05-06 10:00:00", ""},   // stamped after now
      {Period::min5, "2024-05-03 14:00:00", "2024-05-06 10:00:00", ""},   // yesterday's quote
      {Period::day, "2024-05-06 14:00:00", "2024-05-06 14:00:00", "2024-05-06 15:00:00"},
      {Period::day, "2024-05-06 15:00:00", "2024-05-06 15:01:05", ""},
      {Period::week, "2024-05-06 14:00:00", "2024-05-06 14:00:00", ""},
  };
  for (const auto& c : cases) {
    quote.exchange_at = dt(c.stamp);
    auto bar = forming_bar_from_quote(c.period, clock_at(c.now, "2024-05-06"), quote, nullptr);
    // Presence is checked first and ends the test on a mismatch, so the label comparison below
    // runs just for cases that expect a bar.
    ASSERT_EQ(bar.has_value(), *c.label != '\0') << c.stamp << " at " << c.now;
    if (bar) {
      EXPECT_EQ(bar->dt, dt(c.label)) << c.stamp;
    }
  }

  // The stamp 10:11:58 lies between 10:10 and 10:15, so the 5-minute label is 10:15. An
  // accumulated bar must carry that same label to be merged.
  const MarketClock clock = clock_at("2024-05-06 10:12:00", "2024-05-06");
  quote.exchange_at = dt("2024-05-06 10:11:58");
  // A fresh bucket: one price, no volume.
  auto fresh = forming_bar_from_quote(Period::min5, clock, quote, nullptr);
  ASSERT_TRUE(fresh);
  // Open, high, low and close are all the last price, 1050. The quote's own open of 1030 and
  // volume of 5000 describe the whole day and must not slip into a minute bar.
  EXPECT_EQ(*fresh, (protocol::RawBar{.symbol = quote.instrument.symbol, .period = Period::min5,
                                      .dt = dt("2024-05-06 10:15:00"), .open_scaled = 1050, .close_scaled = 1050,
                                      .high_scaled = 1050, .low_scaled = 1050, .volume_shares = 0}));
  // The accumulated bar of the same bucket carries open, volume and amount.
  protocol::RawBar acc{.symbol = quote.instrument.symbol, .period = Period::min5, .dt = dt("2024-05-06 10:15:00"),
                       .open_scaled = 1045, .close_scaled = 1047, .high_scaled = 1048, .low_scaled = 1044,
                       .volume_shares = 700, .amount_cents = 73'000};
  // The last price replaces the close, 1047 to 1050, and lifts the high from 1048 to 1050. The low
  // stays at 1044 because 1050 is not below it.
  auto merged = forming_bar_from_quote(Period::min5, clock, quote, &acc);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (protocol::RawBar{.symbol = acc.symbol, .period = Period::min5, .dt = acc.dt, .open_scaled = 1045,
                                       .close_scaled = 1050, .high_scaled = 1050, .low_scaled = 1044,
                                       .volume_shares = 700, .amount_cents = 73'000}));
  // One of another bucket, period or symbol is ignored.
  protocol::RawBar other_bucket = acc, other_period = acc, other_symbol = acc;
  // Each copy differs from the matching bar in a single field, so each of the three checks is
  // tested alone. If one were dropped, the open would be 1045 instead of 1050.
  other_bucket.dt = dt("2024-05-06 10:10:00");
  other_period.period = Period::min1;
  other_symbol.symbol = testing::sym("600001.SH");
  for (const auto* other : {&other_bucket, &other_period, &other_symbol}) {
    EXPECT_EQ(forming_bar_from_quote(Period::min5, clock, quote, other), fresh);
  }
  // The daily bar spans open, the day's range and the last price.
  auto daily = forming_bar_from_quote(Period::day, clock, quote, &acc);
  // The accumulated bar passed in is a 5-minute one and must not feed the daily bar: the open
  // stays 1030, not 1045. The high is the larger of the day's 1040 and the last price 1050.
  ASSERT_TRUE(daily);
  EXPECT_EQ(*daily, (protocol::RawBar{.symbol = acc.symbol, .period = Period::day, .dt = dt("2024-05-06 15:00:00"),
                                      .open_scaled = 1030, .close_scaled = 1050, .high_scaled = 1050,
                                      .low_scaled = 1010, .volume_shares = 5000, .amount_cents = 520'000}));
  // No forming bar for a suspended quote, a zero price, or a daily bar without an open.
  for (int variant = 0; variant < 3; ++variant) {
    // The unchanged quote has just produced a daily bar, so each refusal below can come only from
    // the one field altered in its copy.
    protocol::Quote q = quote;
    if (variant == 0) q.suspended = true;
    if (variant == 1) q.last_scaled = 0;
    if (variant == 2) q.open_scaled = 0;
    EXPECT_FALSE(forming_bar_from_quote(Period::day, clock, q, nullptr)) << variant;
  }
}

}  // namespace
}  // namespace strovant::market
