/*
 * Checks how the agent tells the time and what it derives from it. The first tests drive a fake
 * clock whose wall and monotonic readings can be moved apart, and compare the anchored runtime
 * time, the 100 ns Beijing time and the drift flag with worked values. The database tests open a
 * fresh application and market database for each test, fill in trading days and fills, and then
 * ask whether a moment belongs to a trading day and how far a month's profit can be valued. The
 * calendar rows must be in place before those questions are asked, because unlisted days change
 * the answers.
 */
#include "agent/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/fills.hpp"
#include "store/market_cache.hpp"

namespace strovant::agent {
namespace {

using namespace std::chrono_literals;
using protocol::ExchangeState;

// The parse result is dereferenced unchecked, so the text must be a valid date; the same holds for
// the time helper below.
base::Date day(std::string_view text) { return *base::Date::parse(text); }
base::DateTime at(std::string_view text) { return *base::DateTime::parse_iso(text); }

TEST(RuntimeClock, RunsOnMonotonicTimeFromTheAnchor) {
  runtime::FakeClock clock(at("2024-03-05T09:58:12"));
  EXPECT_EQ(runtime_now(clock, std::nullopt), at("2024-03-05T09:58:12"));

  // Held as an optional because runtime_now takes the anchor that way; nullopt means the wall
  // clock is used as it stands.
  const std::optional<ClockAnchor> anchor = anchor_clock(clock, at("2024-03-05T10:00:00.000"));
  EXPECT_EQ(anchor->system_time, at("2024-03-05T09:58:12"));
  EXPECT_EQ(anchor->market_time, at("2024-03-05T10:00:00"));
  // The two monotonic readings are taken in this order, so the system time was read no later than
  // the moment the market time is tied to.
  EXPECT_LE(anchor->system_instant, anchor->anchored_at);
  EXPECT_EQ(runtime_now(clock, anchor), at("2024-03-05T10:00:00"));

  // Advancing moves both the wall and the monotonic clock, while a wall jump moves the wall alone.
  // The anchored time therefore gains 90 s, from 10:00:00 to 10:01:30, and ignores the three
  // hours.
  clock.advance(90s);
  clock.jump_wall(-3h);  // the system clock says whatever it likes
  EXPECT_EQ(runtime_now(clock, anchor), at("2024-03-05T10:01:30"));
  clock.advance(250ms);
  EXPECT_EQ(runtime_now(clock, anchor), at("2024-03-05T10:01:30.250"));
  // The day rolls over on monotonic time as well.
  clock.advance(14h);
  EXPECT_EQ(runtime_now(clock, anchor), at("2024-03-06T00:01:30.250"));
  EXPECT_EQ(runtime_now(clock, std::nullopt), clock.wall_now());

  // A monotonic clock reading earlier than the anchor counts as no time elapsed.
  ClockAnchor ahead = *anchor;
  // The elapsed time would be -10 s here. It is held at zero, so the answer is the anchor's
  // 10:00:00 and not 09:59:50.
  ahead.anchored_at = clock.mono_now() + 10s;
  EXPECT_EQ(runtime_now(clock, ahead), at("2024-03-05T10:00:00"));
}

TEST(RuntimeClock, BeijingTimeHasHundredNanosecondResolution) {
  runtime::FakeClock clock(at("2024-03-05T09:30:00.123456789"));
  // Digits below 100 ns are cut off, not rounded: .123456789 becomes .1234567. The system time
  // stored in an anchor is cut the same way.
  EXPECT_EQ(beijing_now(clock), at("2024-03-05T09:30:00.123456700"));
  EXPECT_EQ(anchor_clock(clock, at("2024-03-05T09:30:00")).system_time, at("2024-03-05T09:30:00.123456700"));
  // Rounding to 100 ns would give 2024-03-06T00:00:00 and change the date; cutting keeps
  // 23:59:59.9999999 on the same day.
  clock.set_wall(at("2024-03-05T23:59:59.999999999"));
  EXPECT_EQ(beijing_now(clock), at("2024-03-05T23:59:59.999999900")) << "never rounded into the next day";
}

// The real clock cannot be compared with a fixed value, so its reading is bracketed by two system
// clock readings. Converting back from Beijing time must land between them, whatever time zone the
// host is set to.
TEST(RuntimeClock, SystemClockIsReadAsBeijingTime) {
  runtime::RealClock clock;
  const auto before = std::chrono::system_clock::now();
  const base::DateTime now = beijing_now(clock);
  const auto after = std::chrono::system_clock::now();
  // Both sides are compared in whole seconds, because beijing_to_unix_seconds drops the fraction;
  // without this cut the lower bound could fail by a fraction of a second.
  const auto unix_seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(now.beijing_to_unix_seconds(), unix_seconds(before));
  EXPECT_LE(now.beijing_to_unix_seconds(), unix_seconds(after));
}

// The limit is exclusive and works in both directions. With a jump of 5 s + 99 ns the wall clock
// is read as exactly 5 s off, which is no drift; 5 s + 100 ns survives the cut and is one.
TEST(RuntimeClock, DriftIsMoreThanFiveSecondsBetweenWallAndMonotonicTime) {
  struct Case {
    runtime::Duration wall_jump;
    bool drifted;
  };
  const Case cases[] = {
      {0ns, false},        {6s, true},    {4s, false},          {5s, false},
      // The wall clock is read at 100 ns: its finest step past the limit is a drift, less is not seen.
      {5s + 100ns, true},  {5s + 99ns, false}, {-5s, false},     {-5s - 100ns, true},  {-1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wall_jump.count()) + " ns");
    runtime::FakeClock clock(at("2024-03-05T10:00:00"));
    // The market time is set 3 s ahead of the system time to show that this gap does not count: if
    // it did, the -5 s case would measure 8 s and be reported as drift.
    const ClockAnchor anchor = anchor_clock(clock, at("2024-03-05T10:00:03"));
    clock.advance(1s);
    clock.jump_wall(c.wall_jump);
    EXPECT_EQ(clock_drifted(clock, anchor), c.drifted);
  }
}

// A market cache and an application database in a fresh directory.
class DatabasesTest : public ::testing::Test {
 protected:
  // A failed assertion here ends SetUp and keeps the test body from running, so tests may
  // dereference both connections without checking them.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strovant-agent-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the pattern
    // holds the real directory name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = store::open_app_db(dir_ / "app.sqlite");
    ASSERT_TRUE(app) << app.error().message();
    app_.emplace(std::move(*app));
    auto market = store::open_market_db(dir_ / "market.sqlite");
    ASSERT_TRUE(market) << market.error().message();
    market_.emplace(std::move(*market));
  }
  // The connections are closed before their directory is removed. The error code overload keeps a
  // failed removal from throwing out of the teardown.
  void TearDown() override {
    app_.reset();
    market_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A failed assertion in this helper or the two below marks the test as failed but returns from
  // the helper alone; the calling test carries on.
  void trading_days(const std::vector<std::string_view>& dates) {
    std::vector<base::Date> days;
    for (auto d : dates) days.push_back(day(d));
    ASSERT_TRUE(store::insert_trade_dates(*market_, days));
  }
  void exec(store::Connection& conn, const std::string& sql) {
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
  void buy(std::string_view symbol, std::string_view date) {
    const store::FillRecord fill{0, *protocol::parse_symbol(symbol), day(date), protocol::Side::buy, 100, 1000,
                                 *base::DateTime::from_hms(day(date), 10, 0, 0)};
    auto id = store::insert_fill_row(*app_, fill);
    ASSERT_TRUE(id) << id.error().message();
  }

  std::filesystem::path dir_;
  // Both are optional because they stay empty until SetUp opens them, and so that TearDown can
  // close them early by a reset.
  std::optional<store::Connection> app_;
  std::optional<store::Connection> market_;
};

using TradeCalendarTodayTest = DatabasesTest;

TEST_F(TradeCalendarTodayTest, ShortcutsBeforeTheCalendar) {
  // The calendar lists 2024-03-04 only; the exchange clock shows the morning of 03-06 with trade date 03-05
  // (not in the calendar yet).
  trading_days({"2024-03-04"});
  // A default anchor is enough, since these cases depend on whether there is one and not on its
  // contents.
  const ClockAnchor anchor{};
  struct Case {
    const char* name;
    bool anchored;
    ExchangeState sh, sz;
    std::string_view at;
    bool trading;
  };
  const Case cases[] = {
      {"no anchor: the calendar decides", false, ExchangeState::open, ExchangeState::open,
       "2024-03-05T10:00:00", false},
      {"no anchor: listed day", false, ExchangeState::open, ExchangeState::open, "2024-03-04T10:00:00", true},
      {"the trade date", true, ExchangeState::closed, ExchangeState::closed, "2024-03-05T20:00:00", true},
      {"another date: the calendar decides", true, ExchangeState::open, ExchangeState::open,
       "2024-03-04T08:00:00", true},
      {"another unlisted date", true, ExchangeState::open, ExchangeState::open, "2024-03-07T08:00:00", false},
      {"new day's morning, an exchange open", true, ExchangeState::open, ExchangeState::closed,
       "2024-03-06T08:50:00", true},
      {"new day's morning, other exchange open", true, ExchangeState::closed, ExchangeState::open,
       "2024-03-06T09:29:59", true},
      {"new day at 09:30: the calendar decides", true, ExchangeState::open, ExchangeState::open,
       "2024-03-06T09:30:00", false},
      {"new day's morning, both closed", true, ExchangeState::closed, ExchangeState::closed,
       "2024-03-06T08:50:00", false},
  };
  // The trade date counts as a trading day even when unlisted and closed. On 03-06 one open
  // exchange is enough up to 09:29:59, but from 09:30:00 the calendar decides and does not list
  // the day. 03-07 is also later than the trade date, yet gets no such pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::MarketClock clock{at("2024-03-06T08:50:00"), c.sh, c.sz, day("2024-03-05")};
    auto trading = trade_calendar_today(c.anchored ? std::optional(anchor) : std::nullopt, clock, *market_,
                                        at(c.at));
    ASSERT_TRUE(trading) << trading.error().message();
    EXPECT_EQ(*trading, c.trading);
  }
}

TEST_F(TradeCalendarTodayTest, TheCalendarsErrorIsTheAnswerOnlyWhenItIsAsked) {
  // Without the table a lookup must fail, so a plain answer further down proves that the calendar
  // was not consulted.
  exec(*market_, "DROP TABLE trade_calendar");
  const protocol::MarketClock clock{at("2024-03-06T08:50:00"), ExchangeState::open, ExchangeState::open,
                                    day("2024-03-05")};
  const std::optional<ClockAnchor> anchor = ClockAnchor{};
  auto lookup = trade_calendar_today(anchor, clock, *market_, at("2024-03-07T10:00:00"));
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().kind(), store::StoreError::Kind::Sqlite);
  EXPECT_FALSE(trade_calendar_today(std::nullopt, clock, *market_, at("2024-03-05T10:00:00")));
  // The shortcuts never touch the calendar.
  EXPECT_EQ(trade_calendar_today(anchor, clock, *market_, at("2024-03-05T10:00:00")), true);
  // 03-06 at 09:00 passes because it is before 09:30 and an exchange is open.
  EXPECT_EQ(trade_calendar_today(anchor, clock, *market_, at("2024-03-06T09:00:00")), true);
}

class MonthPnlAsOfCloseTest : public DatabasesTest {
 protected:
  void SetUp() override {
    // The base must run first: trading_days writes through the market connection that it opens.
    DatabasesTest::SetUp();
    std::vector<std::string_view> days;
    for (auto d : {"2024-03-01", "2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07", "2024-03-11",
                   "2024-03-29", "2024-04-01", "2024-04-02"}) {
      days.push_back(d);  // 2024-03-08 is a weekday the calendar does not list
    }
    trading_days(days);
  }

  // Days without a value stay in the month's list, so its size says nothing about how far the
  // valuation got.
  static size_t valued_days(const protocol::PnlMonth& month) {
    size_t n = 0;
    for (const auto& d : month.days) n += d.pnl_cents.has_value();
    return n;
  }
};

TEST_F(MonthPnlAsOfCloseTest, ValuedThroughTheSettledDay) {
  struct Case {
    std::string_view trade_date;
    std::string_view exchange_time;
    uint32_t month;
    size_t valued_days;
  };
  const Case cases[] = {
      {"2024-03-05", "2024-03-05T15:01:04", 3, 2},  // as of 03-04
      {"2024-03-05", "2024-03-05T15:01:05", 3, 3},  // as of 03-05
      {"2024-03-05", "2024-03-06T08:00:00", 3, 3},
      // The first trading day of a month before its close is valued as of the previous month's last day.
      {"2024-04-01", "2024-04-01T14:00:00", 4, 0},
      {"2024-04-01", "2024-04-01T14:00:00", 3, 7},
      {"2024-04-01", "2024-04-01T15:01:05", 4, 1},
  };
  // The day counts as settled from 15:01:05 on its trade date. On 03-05 one second earlier leaves
  // 03-01 and 03-04 valued, and then 03-05 joins them. At 08:00 on 03-06 the count is still three,
  // so the date is compared as well as the time of day.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange_time));
    const protocol::MarketClock clock{at(c.exchange_time), ExchangeState::closed, ExchangeState::closed,
                                      day(c.trade_date)};
    auto m = month_pnl_as_of_close(clock, *app_, *market_, 2024, c.month);
    ASSERT_TRUE(m) << m.error().message();
    // A month with no valued days, such as April before its first close, is still complete.
    EXPECT_TRUE(m->complete);
    EXPECT_EQ(m->month.month, c.month);
    EXPECT_EQ(valued_days(m->month), c.valued_days);
  }
}

TEST_F(MonthPnlAsOfCloseTest, MissingMarkOrTradingDayFallsBackToTheBareCalendar) {
  const protocol::MarketClock clock{at("2024-03-11T15:30:00"), ExchangeState::closed, ExchangeState::closed,
                                    day("2024-03-11")};
  struct Case {
    const char* name;
    std::string_view fill_date;
  };
  const Case cases[] = {
      {"held without a close: MissingMark", "2024-03-04"},
      {"fill on an unlisted weekday: MissingTradingDay", "2024-03-08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill of the previous case would otherwise remain and could cause the failure by itself.
    exec(*app_, "DELETE FROM fills");
    buy("600000.SH", c.fill_date);
    auto m = month_pnl_as_of_close(clock, *app_, *market_, 2024, 3);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_FALSE(m->complete);
    EXPECT_EQ(valued_days(m->month), 0u);
    // The fallback still returns the days of the month, just without values.
    EXPECT_FALSE(m->month.days.empty());
  }
  // Any other error is the answer as it is.
  auto bad = month_pnl_as_of_close(clock, *app_, *market_, 2024, 13);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid month: 2024-13");
}

}  // namespace
}  // namespace strovant::agent
