/*
 * Checks the text of the fact card, from whole cards down to single lines. Three fixtures, a held
 * stock, a watched fund and a quiet index, build quotes, cached bars and plans, and their full
 * cards are compared byte by byte with stored golden files. Further tests cover the small text
 * helpers and the rule for the closing no-turn line. The last group fills engine records by hand
 * and calls the card's line writers directly. Those writers append to the string they are given,
 * so a test that reuses one has to clear it first.
 */
#include "chan/fact_card.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>

#include "chan/structure_cards.hpp"
#include "fact_card_fixture.hpp"

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using namespace testing;

// The golden card `name`; with STROVANT_UPDATE_GOLDEN set the card is written instead (then read it line by
// line against the card's rules before committing it).
void expect_golden(const std::string& name, const std::string& card) {
  const std::string path = std::string(STROVANT_CHAN_GOLDEN_DIR) + "/" + name;
  // The variable counts as set even when its value is empty. The branch returns without comparing,
  // so a run in this mode says nothing about the card being right.
  if (std::getenv("STROVANT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << card;
    return;
  }
  // Binary mode on both the write and the read keeps line endings as they are, so the comparison
  // is by exact bytes on every platform.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  const std::string expected = want.str();
  if (card == expected) return;
  // Name the first line that differs rather than printing two whole cards.
  std::size_t line = 1;
  // Stops at the first byte that differs, or at the end of the shorter text when one is the
  // beginning of the other. Counting newlines on the way gives the line number, starting from 1.
  std::size_t i = 0;
  while (i < card.size() && i < expected.size() && card[i] == expected[i]) {
    if (card[i] == '\n') ++line;
    ++i;
  }
  // Returns the whole line around a position. The backward search starts one byte before it, so a
  // difference that falls on a newline still reports the line this newline ends. In "ab\ncd"
  // position 2 gives "ab" and position 4 gives "cd"; a position at the end of a text that ends in
  // a newline gives an empty line.
  const auto line_at = [](const std::string& text, std::size_t pos) {
    const std::size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t from = start == std::string::npos || pos == 0 ? 0 : start + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  ADD_FAILURE() << "golden file " << path << " differs at line " << line << "\n  want: " << line_at(expected, i)
                << "\n  got:  " << line_at(card, i);
}

void put(market::LevelBars& bars, Period period, std::vector<protocol::RawBar> records) {
  bars.of(period) = std::move(records);
}

// Fills only the identity and the time of a quote. Prices, book and volumes stay at their defaults
// until the fixture sets them.
protocol::Quote quote_of(const protocol::Symbol& symbol, std::string name, protocol::InstrumentKind kind,
                         base::DateTime at) {
  protocol::Quote q;
  q.instrument = protocol::Instrument{symbol, std::move(name), kind, protocol::price_scale_of(symbol)};
  q.exchange_at = at;
  return q;
}

// A held bank stock on 2025-01-02 09:31, one minute into the first session of the year: all five levels
// cached (the weekly bars end on 2024-12-27, the daily bars on 2024-12-31, the minute bars run to 09:31
// with the opening-call bar at 09:30), a monitor plan on 1d and a thesis.
struct HeldStock {
  // The symbols stand before the quotes because default member initializers run in declaration
  // order, and the quotes are built from the symbols.
  protocol::Symbol symbol = sym(Exchange::SH, "600000");
  protocol::Symbol index = sym(Exchange::SH, "000001");
  market::LevelBars bars;
  market::LevelBars benchmark_bars;
  protocol::Quote quote = quote_of(symbol, "浦发\t银行", protocol::InstrumentKind::stock, dt(2025, 1, 2, 9, 31, 5));
  protocol::Quote benchmark_quote = quote_of(index, "上证指数", protocol::InstrumentKind::index, dt(2025, 1, 2, 9, 31, 5));
  BenchmarkContext benchmark;
  protocol::HoldingDetailRow holding;
  protocol::MonitorPlan plan;
  store::PositionThesis thesis;
  std::vector<NestSignal> signals;

  HeldStock() {
    // Eight 30m legs become 200 legs on 1m, five for one at each of two steps. At 8 bars a leg
    // that is more than the 1440 labels of six days, so the front of the series is cut off. The
    // 1440 minute bars then make 288 bars on 5m and 48 on 30m.
    const MinuteLevels minutes = nested_minutes({11.0, 13.0, 11.8, 14.0, 12.6, 15.0, 13.4, 15.6, 14.2},
                                                weekdays_until(day(2024, 12, 31), 6));
    put(bars, Period::min30, raw_bars(symbol, Period::min30, minutes.m30, 100));
    put(bars, Period::min5, raw_bars(symbol, Period::min5, minutes.m5, 100));
    // The two bars of 2 January are added after the coarser levels were built, so 5m and 30m still
    // end on 31 December. They go at the end to keep the labels rising.
    std::vector<protocol::RawBar> m1 = raw_bars(symbol, Period::min1, minutes.m1, 100);
    m1.push_back(raw_bar(symbol, Period::min1, dt(2025, 1, 2, 9, 30), 1452, 1448, 1450, 52000));
    m1.push_back(raw_bar(symbol, Period::min1, dt(2025, 1, 2, 9, 31), 1458, 1449, 1455, 31000));
    put(bars, Period::min1, std::move(m1));
    put(bars, Period::day,
        raw_bars(symbol, Period::day,
                 zigzag_at({9.0, 12.0, 10.0, 13.0, 11.0, 12.5, 11.5, 14.0, 12.8, 14.6, 13.6}, 6, 0.05,
                           daily_labels(day(2024, 12, 31), 60)),
                 100));
    // Labels are matched from the end, so the last bar falls on 27 December even if the series has
    // fewer bars than the 40 labels.
    put(bars, Period::week,
        raw_bars(symbol, Period::week,
                 zigzag_at({6.0, 10.0, 8.0, 12.0, 9.0, 11.0, 10.0, 14.5}, 5, 0.1, weekly_labels(day(2024, 12, 27), 40)),
                 100));

    put(benchmark_bars, Period::day,
        raw_bars(index, Period::day,
                 zigzag_at({3000, 3300, 3100, 3400, 3250, 3500}, 6, 5, daily_labels(day(2024, 12, 31), 40)), 100));
    put(benchmark_bars, Period::min30,
        raw_bars(index, Period::min30,
                 zigzag_at({3300, 3420, 3360, 3480, 3440}, 5, 2,
                           [] {
                             std::vector<base::DateTime> labels;
                             const auto days = weekdays_until(day(2024, 12, 31), 4);
                             // Each 30m bar is labelled with its last minute, hence the offset of
                             // 29: index 29 is 10:00, index 119 is 11:30 and index 149 is 13:30.
                             // Four days give 32 labels.
                             for (std::size_t i = 0; i < days.size() * 240; i += 30) {
                               labels.push_back(trading_minute(days, i + 29));
                             }
                             return labels;
                           }()),
                 100));
    benchmark_quote.last_scaled = 347512;
    benchmark_quote.previous_close_scaled = 346300;
    // The context is computed from the quote and bars as they are now, so both have to be filled
    // first. Here the index stands at 3475.12 against 3463.00, a rise of about 0.35%.
    benchmark = benchmark_context(symbol, &benchmark_quote, benchmark_bars);

    // The quote agrees with the two minute bars of the day: the high 14.58 and the low 14.48 are
    // their extremes, 14.55 is the last close, and 52000 plus 31000 shares make the volume of
    // 83000.
    quote.last_scaled = 1455;
    quote.open_scaled = 1450;
    quote.high_scaled = 1458;
    quote.low_scaled = 1448;
    quote.previous_close_scaled = bars.of(Period::day).back().close_scaled;
    // Bids step down from 14.55 to 14.51 and asks step up from 14.56 to 14.60, with larger sizes
    // further out.
    for (std::size_t i = 0; i < 5; ++i) {
      quote.bids[i] = {1455 - static_cast<int64_t>(i), 1200 * static_cast<int64_t>(i + 1)};
      quote.asks[i] = {1456 + static_cast<int64_t>(i), 900 * static_cast<int64_t>(i + 1)};
    }
    // The fifth ask keeps its price but loses its size, which is the case format_book_level
    // renders as a dash.
    quote.asks[4] = {1460, 0};
    quote.volume_shares = 83000;
    quote.amount_cents = 120615000;
    quote.float_market_value_cents = 42700000000000;
    quote.limit_up_scaled = 1600;
    quote.limit_down_scaled = 1310;

    // The ratios follow from the prices: 14.55 over an average of 12.34 is a gain of 17.91%, or
    // 1791 basis points, and a stop at 13.50 lies 7.22% under the last price, hence -722.
    holding.symbol = symbol;
    holding.total_shares = 2000;
    holding.avail_shares = 1500;
    holding.average_buy_price_scaled = 1234;
    holding.last_price_scaled = 1455;
    holding.weight_bps = 1523;
    holding.stop_price_scaled = 1350;
    holding.stop_basis = protocol::StopBasis::manual;
    holding.stop_distance_bps = -722;
    holding.daily_pnl_cents = -4300;
    holding.floating_pnl_cents = 44200;
    holding.floating_pnl_bps = 1791;

    plan.symbol = symbol;
    plan.period = Period::day;
    plan.stop_basis = protocol::StopBasis::centre_zg;
    plan.target_price_scaled = 1620;

    thesis.symbol = symbol;
    thesis.entry_period = Period::min30;
    thesis.purpose = protocol::Purpose::swing_t;
    // These texts exercise the cleanup: normalize_card_text keeps only the first line of the
    // reason and makes its brackets full-width, trims the target condition and turns its braces
    // full-width too. The third text is only white space and becomes empty.
    thesis.entry_reason = "30m 三买 [回试不破]\r\n第二行不进卡";
    thesis.target_condition = "  突破 {前高}  ";
    thesis.invalid_condition = " \u3000 ";

    // Signals b and c share the time 14:30, so ordering by time alone would leave them tied.
    signals.push_back({1320, "a", dt(2024, 12, 31, 14, 5), protocol::SignalKind::b3, Period::min30});
    signals.push_back({1480, "b", dt(2024, 12, 31, 14, 30), protocol::SignalKind::s2, Period::min5});
    signals.push_back({1290, "c", dt(2024, 12, 31, 14, 30), protocol::SignalKind::b1, Period::day});
  }

  // The input points at members of this object, so it is built anew for each call and not stored.
  // The returned string is independent, which is why a temporary fixture is enough in the test.
  std::string card() const {
    const FactCardInput input{.quote = quote,
                              .bars = bars,
                              .benchmark = benchmark,
                              .holding = &holding,
                              .monitor_plan = &plan,
                              .thesis = &thesis};
    return build_fact_card(input, benchmark_bars, signals);
  }
};

TEST(FactCardTest, HeldStockCard) { expect_golden("held_stock.md", HeldStock().card()); }

// An exchange-traded fund that is watched, not held (a holding row of 0 shares), on a suspended Friday
// afternoon: no 30m bars, so 1w and 1d run as one chain and 5m and 1m as another; this week's weekly bar
// is cached already; the benchmark context handed in belongs to another index; the monitor plan has
// neither stop nor target.
struct WatchedEtf {
  protocol::Symbol symbol = sym(Exchange::SH, "510300");
  market::LevelBars bars;
  market::LevelBars benchmark_bars;
  protocol::Quote quote = quote_of(symbol, "沪深300ETF", protocol::InstrumentKind::etf, dt(2025, 3, 7, 14, 56, 0));
  BenchmarkContext benchmark{sym(Exchange::SZ, "399001"), "深证成指", 120, "1d 向上笔"};
  protocol::HoldingDetailRow holding;
  protocol::MonitorPlan plan;
  protocol::EntryWatchPlan watch;

  WatchedEtf() {
    // The scale is 1000 here, so the half range of 0.001 is one price step. Four days give 960
    // minute labels, fewer than the 1200 bars of 200 legs, so the front is cut. The 30m bars are
    // computed but not cached.
    const MinuteLevels minutes =
        nested_minutes({3.60, 3.90, 3.72, 3.98, 3.80, 3.95, 3.85, 3.99, 3.82}, weekdays_until(day(2025, 3, 7), 4), 6, 0.001);
    put(bars, Period::min5, raw_bars(symbol, Period::min5, minutes.m5, 1000));
    put(bars, Period::min1, raw_bars(symbol, Period::min1, minutes.m1, 1000));
    // The daily bar of 7 March and the minute bars up to 15:00 are already present, four minutes
    // past the time of the quote.
    put(bars, Period::day,
        raw_bars(symbol, Period::day,
                 zigzag_at({3.20, 3.70, 3.40, 3.90, 3.55, 3.80}, 6, 0.01, daily_labels(day(2025, 3, 7), 40)), 1000));
    put(bars, Period::week,
        raw_bars(symbol, Period::week,
                 zigzag_at({3.00, 3.60, 3.30, 3.95, 3.70}, 5, 0.02, weekly_labels(day(2025, 3, 7), 30)), 1000));

    quote.suspended = true;
    quote.last_scaled = 3812;
    quote.open_scaled = 3830;
    quote.high_scaled = 3851;
    quote.low_scaled = 3790;
    // A previous close of 0 leaves nothing to divide by, so no percentage change can be worked out
    // from this quote.
    quote.previous_close_scaled = 0;
    quote.bids[0] = {3812, 50000};
    quote.asks[0] = {3813, 42000};
    quote.volume_shares = 9100000;
    quote.amount_cents = 3470000000;

    holding.symbol = symbol;
    holding.total_shares = 0;

    plan.symbol = symbol;
    plan.period = Period::day;

    watch.draft.symbol = symbol;
    watch.draft.primary_period = Period::day;
    watch.draft.primary_signal = protocol::PrimarySignal::b3;
    watch.draft.nest_period = Period::min5;
    // The last price of 3.812 lies between the invalidation at 3.700 and the trigger at 3.950. The
    // texts below carry backticks, braces and a line break, which normalize_card_text turns into
    // full-width signs or cuts off.
    watch.draft.trigger_price_scaled = 3950;
    watch.draft.invalidation_price_scaled = 3700;
    watch.draft.entry_reason = "日线 `三买` 回踩";
    watch.draft.target_condition = "";
    watch.draft.invalidation_reason = "跌破{3.700}\n再看";
    watch.status = protocol::EntryWatchStatus::opportunity_hit;
  }

  std::string card() const {
    const FactCardInput input{.quote = quote,
                              .bars = bars,
                              .benchmark = benchmark,
                              .holding = &holding,
                              .monitor_plan = &plan,
                              .entry_watch = &watch};
    return build_fact_card(input, benchmark_bars, {});
  }
};

TEST(FactCardTest, WatchedEtfCard) { expect_golden("watched_etf.md", WatchedEtf().card()); }

// An index with a few rising minute bars only: the [30m, 5m, 1m] detection runs but finds nothing.
struct QuietIndex {
  protocol::Symbol symbol = sym(Exchange::SH, "000300");
  market::LevelBars bars;
  protocol::Quote quote = quote_of(symbol, "沪深300", protocol::InstrumentKind::index, dt(2025, 3, 7, 10, 0, 30));
  BenchmarkContext benchmark{sym(Exchange::SH, "000001"), "上证指数", -8, "30m 中枢震荡"};

  QuietIndex() {
    const auto days = weekdays_until(day(2025, 3, 7), 1);
    // Each bar carries the label of its last minute, so one 30m bar, six 5m bars and thirty 1m
    // bars all end at 10:00, half a minute before the quote. Prices climb two points a minute and
    // both the highs and the lows keep rising, so no turn can form.
    const auto rising = [&](std::size_t count, std::size_t minutes_per_bar) {
      std::vector<aldergrim::AnalysisBar> out;
      for (std::size_t i = 0; i < count; ++i) {
        const double base = 3900 + 2.0 * static_cast<double>(i * minutes_per_bar);
        out.push_back({.high = base + 1, .low = base - 1, .close = base, .volume = 10000,
                       .dt = trading_minute(days, (i + 1) * minutes_per_bar - 1)});
      }
      return out;
    };
    put(bars, Period::min30, raw_bars(symbol, Period::min30, rising(1, 30), 100));
    put(bars, Period::min5, raw_bars(symbol, Period::min5, rising(6, 5), 100));
    put(bars, Period::min1, raw_bars(symbol, Period::min1, rising(30, 1), 100));
    quote.last_scaled = 396100;
    quote.open_scaled = 390000;
    quote.high_scaled = 396300;
    quote.low_scaled = 389800;
    quote.previous_close_scaled = 389500;
    quote.volume_shares = 912000000;
    quote.amount_cents = 1023400000000;
    quote.total_market_value_cents = 5120000000000000;
  }

  // Takes the bars as an argument so that a test can add or remove a level while the quote and the
  // benchmark stay the same.
  std::string card(const market::LevelBars& with_bars) const {
    const FactCardInput input{.quote = quote, .bars = with_bars, .benchmark = benchmark};
    return build_fact_card(input, market::LevelBars{}, {});
  }
  std::string card() const { return card(bars); }
};

TEST(FactCardTest, QuietIndexCard) { expect_golden("quiet_index.md", QuietIndex().card()); }

// Matches a whole line only, at the start of the card or between two newlines. A longer line that
// merely contains the text does not count, and neither does a last line without its newline.
bool has_line(const std::string& card, std::string_view line) {
  return card.starts_with(std::string(line) + "\n") || card.find("\n" + std::string(line) + "\n") != std::string::npos;
}

// "当前无三级转折" stands only when nothing at all was written before the three-level block: no stage
// observation, no chain reference, no record of the block itself. A daily third buy is enough to drop it.
TEST(FactCardTest, NoTurnLineOnlyWhenNothingWasWritten) {
  const QuietIndex quiet;
  const std::string plain = quiet.card();
  EXPECT_TRUE(has_line(plain, "当前无三级转折"));
  EXPECT_FALSE(has_line(plain, "三级信号缺已收线K"));

  market::LevelBars with_stage = quiet.bars;
  // A centre of four members, left upwards by its last member and retested from above zg.
  put(with_stage, Period::day,
      raw_bars(quiet.symbol, Period::day,
               zigzag_at({10, 14, 11, 13, 12, 13.5, 12.2, 16, 14.5}, 5, 0.05, daily_labels(day(2025, 3, 6), 60), 6),
               100));
  // The retest at 14.5 stays above 13, the lowest of the rally highs 14, 13 and 13.5 before the
  // departure to 16, which makes it a daily third buy. Only the beginning of the line is checked,
  // since its numbers are not the point here.
  const std::string staged = quiet.card(with_stage);
  EXPECT_NE(staged.find("\n1d 阶段三买 · "), std::string::npos) << staged;
  EXPECT_FALSE(has_line(staged, "当前无三级转折")) << staged;

  // Without the 1m level the block is replaced by its one line, stages or not.
  market::LevelBars no_minute = with_stage;
  // The daily bars stay in the copy, so the stage is still there. This shows that the line for
  // missing bars takes precedence over the no-turn line and does not depend on the stages.
  no_minute.of(Period::min1).clear();
  const std::string missing = quiet.card(no_minute);
  EXPECT_TRUE(has_line(missing, "三级信号缺已收线K"));
  EXPECT_FALSE(has_line(missing, "当前无三级转折"));
}

}  // namespace
}  // namespace strovant::chan

namespace strovant::chan {
namespace {

using protocol::Exchange;
using protocol::Period;
using namespace testing;

TEST(FactCardTextTest, NormalizeCardText) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The text is cut at the first line feed before white space is tidied, otherwise the second line
  // would run into the first. Other separators, such as the vertical tab or U+2028, do not end a
  // line and become a plain space. U+200B and U+FEFF are not white space and stay. ASCII brackets,
  // backticks and braces become their full-width forms.
  const Case cases[] = {
      {"", ""},
      {"  平安\t银行  ", "平安 银行"},
      {"第一行\r\n第二行", "第一行"},
      {"only\r", "only"},  // a carriage return is white space as well
      {"a\r\r\nb", "a"},
      {"x\ty\vz\fw", "x y z w"},
      {"\n第二行", ""},
      {"甲\u3000乙\u00a0丙\u2028丁\u0085戊\u205f己", "甲 乙 丙 丁 戊 己"},
      {"零宽\u200b不算\ufeff空白", "零宽\u200b不算\ufeff空白"},
      {"[a] `b` {c}", "［a］ ｀b｀ ｛c｝"},
      {" \u3000 ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_card_text(c.in), c.want) << c.in;
}

TEST(FactCardTextTest, NumberTexts) {
  EXPECT_EQ(format_bps_percent(523), "5.23%");
  // The sign has to be handled apart from the whole part, because -5 divided by 100 is 0 and would
  // lose it.
  EXPECT_EQ(format_bps_percent(-5), "-0.05%");
  EXPECT_EQ(format_bps_percent(0), "0.00%");
  EXPECT_EQ(format_bps_percent(std::nullopt), "—");
  // The smallest 64-bit value has no positive counterpart in its own type, so a formatter that
  // simply negates the number would overflow here.
  EXPECT_EQ(format_bps_percent(std::numeric_limits<int64_t>::min()), "-92233720368547758.08%");
  EXPECT_EQ(format_book_level({1234, 500}, 100), "12.34×500");
  EXPECT_EQ(format_book_level({3812, 1}, 1000), "3.812×1");
  // A level without a price or without a size is no offer, so either zero gives a dash.
  EXPECT_EQ(format_book_level({0, 500}, 100), "—");
  EXPECT_EQ(format_book_level({1234, 0}, 100), "—");
}

TEST(FactCardTextTest, IsoWeeks) {
  struct Case {
    base::Date date;
    IsoWeek want;
  };
  // A week belongs to the year that holds its Thursday. Monday 30 December 2024 therefore opens
  // week 1 of 2025, and Friday 1 January 2027 still falls in week 53 of 2026, so the week's year
  // must be compared as well as its number.
  const Case cases[] = {
      {day(2024, 12, 29), {2024, 52}}, {day(2024, 12, 30), {2025, 1}}, {day(2025, 1, 5), {2025, 1}},
      {day(2021, 1, 3), {2020, 53}},   {day(2026, 12, 31), {2026, 53}}, {day(2027, 1, 1), {2026, 53}},
      {day(2025, 6, 30), {2025, 27}},
  };
  for (const Case& c : cases) {
    const IsoWeek got = iso_week(c.date);
    EXPECT_EQ(got.year, c.want.year) << c.date.to_string();
    EXPECT_EQ(got.week, c.want.week) << c.date.to_string();
  }
}

// An absent part is a dash and a present id gets a plus sign, so an empty id reads as "+" and
// cannot be confused with none. The id is written as it is, colons included, and a fraction of a
// second appears only when there is one.
TEST(FactCardTextTest, EventCursor) {
  EXPECT_EQ(format_event_cursor(std::nullopt, std::nullopt), "5m/-/-");
  EXPECT_EQ(format_event_cursor(dt(2025, 1, 2, 9, 35), std::nullopt), "5m/2025-01-02T09:35:00/-");
  EXPECT_EQ(format_event_cursor(dt(2025, 1, 2, 9, 35), "42:nest:1b:30m:x"), "5m/2025-01-02T09:35:00/+42:nest:1b:30m:x");
  EXPECT_EQ(format_event_cursor(*dt(2025, 1, 2, 9, 35).add_nanos(250000000), ""), "5m/2025-01-02T09:35:00.250/+");
  EXPECT_EQ(format_event_cursor(std::nullopt, "7"), "5m/-/+7");
}

TEST(FactCardTextTest, QuoteLines) {
  const protocol::Symbol stock = sym(Exchange::SZ, "000001");
  protocol::Quote q;
  q.instrument = protocol::Instrument{stock, "平安银行", protocol::InstrumentKind::stock, 100};
  q.exchange_at = dt(2025, 3, 7, 10, 5, 30);
  q.last_scaled = 1234;
  q.bids[0] = {1233, 800};
  q.asks[0] = {1234, 0};
  const auto row = [&](int64_t total, int64_t avail, int64_t average) {
    protocol::HoldingDetailRow h;
    h.symbol = stock;
    h.total_shares = total;
    h.avail_shares = avail;
    h.average_buy_price_scaled = average;
    return h;
  };
  // The rows differ in one respect each where it matters: unlocked has the same 1000 shares as
  // held but only 600 of them available.
  const protocol::HoldingDetailRow held = row(1000, 1000, 1100);
  const protocol::HoldingDetailRow more = row(1500, 1000, 1150);
  const protocol::HoldingDetailRow unlocked = row(1000, 600, 1100);
  const protocol::HoldingDetailRow zero = row(0, 0, 0);
  protocol::HoldingDetailRow other = held;
  other.symbol = sym(Exchange::SZ, "000002");

  const std::string line = "03-07 10:05 现价12.34 · 买一12.33×800 卖一—";
  struct Case {
    const protocol::HoldingDetailRow* previous;
    const protocol::HoldingDetailRow* current;
    std::string want;
  };
  // A change in the available shares alone is enough for the second line, which then reads
  // 1000→1000. A missing current row and a row of 0 shares both read as sold out, and equal rows
  // add nothing.
  const Case cases[] = {
      {nullptr, nullptr, line},
      {&held, &held, line},
      {&held, &more, line + "\n持仓1000→1500股 · 可卖1000股 · 均价11.50"},
      {&unlocked, &held, line + "\n持仓1000→1000股 · 可卖1000股 · 均价11.00"},
      {&held, nullptr, line + "\n持仓清零"},
      {&held, &zero, line + "\n持仓清零"},
      {nullptr, &held, line + "\n持仓0→1000股 · 可卖1000股 · 均价11.00"},
      {&other, &other, line},
  };
  for (const Case& c : cases) EXPECT_EQ(fact_card_quote_lines(q, c.previous, c.current), c.want);
  // The suffix is one newline and four characters of three UTF-8 bytes each, so 13 bytes.
  EXPECT_EQ(std::string_view("\n持仓清零").size(), 13u);

  // An index has no book and no position on the card: even with rows that differ, just the time
  // and the level are written, and a level of 0 becomes a dash.
  protocol::Quote index = q;
  index.instrument = protocol::Instrument{sym(Exchange::SH, "000300"), "沪深300", protocol::InstrumentKind::index, 100};
  index.last_scaled = 396112;
  EXPECT_EQ(fact_card_quote_lines(index, &held, &more), "03-07 10:05 点位3961.12");
  index.last_scaled = 0;
  EXPECT_EQ(fact_card_quote_lines(index, nullptr, nullptr), "03-07 10:05 点位—");
}

}  // namespace
}  // namespace strovant::chan

#include "fact_card_parts.hpp"
#include "fact_fixture.hpp"

namespace strovant::chan {
namespace {

using namespace testing;

// The engine's lower-level readings as the card's nest lines: a middle check without a centre counts the
// leaving stroke, one that stopped before the leaving move waits for it, a child divergence always has
// its centre, both moves and a new extreme.
TEST(FactCardNestRecordTest, EngineReadingsAsNestLines) {
  const aldergrim::LevelAnalysis analysis = daily_analysis(4);
  LevelFactContext ctx = context_for(analysis);

  // A check with all its parts. The fixture's day 0 prints as 01-02, so day 3 is 01-05, day 9 is
  // 01-11 and the confirmation on day 10 is 01-12. The leaving_is_last flag gives the mark after
  // the leaving date.
  aldergrim::LowerCheck full;
  full.ratio = 0.5;
  full.entering_power = 2.0;
  full.entering_start = daily_time(0);
  full.entering_end = daily_time(3);
  full.leaving_power = 1.0;
  full.leaving_start = daily_time(6);
  full.leaving_end = daily_time(9);
  full.leaving_is_last = true;
  full.core_low = 11;
  full.core_high = 12;
  full.outer_low = 10;
  full.outer_high = 13;
  full.members = 3;
  full.centre_start = daily_time(3);
  full.confirmed_at = daily_time(10);
  full.extreme_beyond = 1;

  // The leaving times are still set in this copy, yet the line reads as waiting: it is the state
  // of leaving_power that decides, not the times.
  aldergrim::LowerCheck waiting = full;
  waiting.leaving_power = aldergrim::NotExamined{};
  waiting.ratio.reset();
  waiting.confirmed_at.reset();
  waiting.extreme_beyond = 0;

  // No centre fields are filled, so the line falls back to the counted stroke. A power that could
  // not be read is printed as a dash, unlike one that was not examined.
  aldergrim::LowerCheck counted;
  counted.leaving_power = aldergrim::ReadingUnavailable{};
  counted.leaving_start = daily_time(9);
  counted.leaving_end = daily_time(12);
  counted.extreme_beyond = 2;

  // This type is given no confirmation time and no new-extreme flag, yet its line says yes to the
  // new extreme and leaves the confirmation pending.
  aldergrim::Divergence divergence;
  divergence.entering_power = 2.0;
  divergence.entering_start = daily_time(0);
  divergence.entering_end = daily_time(3);
  divergence.leaving_power = 0.8;
  divergence.leaving_start = daily_time(6);
  divergence.leaving_end = daily_time(9);
  divergence.core_low = 11;
  divergence.core_high = 12;
  divergence.outer_low = 10;
  divergence.outer_high = 13;
  divergence.members = 3;
  divergence.centre_start = daily_time(3);
  divergence.ratio = 0.4;

  struct Case {
    SegmentSummary record;
    std::string want;
  };
  const Case cases[] = {
      {card::middle_nest_record(full),
       "T 01-05 起3笔 核心11.00/12.00 外围10.00/13.00 · 入止01-05 面2 · 离止01-11(行) 面1 · 离入面积比0.5 · 新极值 是 · "
       "分型确认01-12\n"},
      {card::middle_nest_record(waiting),
       "T 01-05 起3笔 核心11.00/12.00 外围10.00/13.00 · 入止01-05 面2 · 待离开 · 分型待确认\n"},
      {card::middle_nest_record(counted), "T 无中枢 · 计入笔止01-14 面— · 分型待确认\n"},
      {card::child_nest_record(divergence),
       "T 01-05 起3笔 核心11.00/12.00 外围10.00/13.00 · 入止01-05 面2 · 离止01-11 面0.8 · 离入面积比0.4 · 新极值 是 · "
       "分型待确认\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    segment_pair_line(out, ctx, "T", c.record);
    EXPECT_EQ(out, c.want);
  }
  // 0 and 1 map to a state, while 2 gives none, so no line about the child's centre should follow
  // from it.
  EXPECT_EQ(card::child_centre_state(0), ChildCentreState::none);
  EXPECT_EQ(card::child_centre_state(1), ChildCentreState::unfinished);
  EXPECT_EQ(card::child_centre_state(2), std::nullopt);
}

// A sell's parent departure: the rally line only when the parent moved again after its leaving stroke,
// its ratio only when that move could be measured.
TEST(FactCardNestRecordTest, SellDepartureSegments) {
  aldergrim::SellSignal sell;
  EXPECT_FALSE(card::departure_segments(sell).segment);
  sell.setup = aldergrim::SellSetup{};
  sell.setup->power.leaving_high = 14;
  sell.setup->power.new_extreme = 1;
  sell.setup->power.leaving_power = 3.0;
  sell.setup->power.leaving_vs_entering = 1.5;
  // The lambda captures the signal by reference and starts a fresh string, so each call shows the
  // changes made just before it.
  const auto lines = [&] {
    std::string out;
    departure_segment_lines(out, card::departure_segments(sell), protocol::Period::day, day(2025, 6, 1), 100);
    return out;
  };
  EXPECT_EQ(lines(), "1d向上离开段 70-01-01→70-01-01 高14.00 · 创新高 · 面3 · 离入面积比1.5\n");
  // An unreadable comparison still counts as a later move: the second line appears, with a dash
  // for its ratio. Before this assignment the line was missing altogether.
  sell.setup->later_vs_leaving = aldergrim::ReadingUnavailable{};
  EXPECT_EQ(lines(), "1d向上离开段 70-01-01→70-01-01 高14.00 · 创新高 · 面3 · 离入面积比1.5\n"
                     "1d上涨段对离开段 · 未创新高 · 面积比—\n");
  sell.setup->later_vs_leaving = 0.8;
  sell.setup->later_higher = true;
  EXPECT_EQ(lines(), "1d向上离开段 70-01-01→70-01-01 高14.00 · 创新高 · 面3 · 离入面积比1.5\n"
                     "1d上涨段对离开段 · 创新高 · 面积比0.8\n");
}

}  // namespace
}  // namespace strovant::chan

namespace strovant::chan {
namespace {

using namespace testing;

// The two chain writers the 30m-5m-1m block and the 1w/1d references share, on hand-made records.
struct ChainWriterCard {
  // Keeps alive the objects that the card input refers to. The last price of 12.00 is the one the
  // distances are measured from.
  protocol::Quote quote;
  market::LevelBars bars;
  BenchmarkContext benchmark;
  aldergrim::LevelAnalysis daily = daily_analysis(4);
  aldergrim::LevelAnalysis minutes = daily_analysis(4);

  ChainWriterCard() {
    quote.instrument = protocol::Instrument{sym(protocol::Exchange::SH, "600000"), "浦发银行",
                                            protocol::InstrumentKind::stock, 100};
    quote.exchange_at = dt(2025, 1, 14, 10, 0);
    quote.last_scaled = 1200;
  }
};

TEST(FactCardChainWriterTest, FirstBuyReferenceWithItsNestLines) {
  ChainWriterCard f;
  const FactCardInput input{.quote = f.quote, .bars = f.bars, .benchmark = f.benchmark};
  card::CardState state(input);
  LevelFactContext top = context_for(f.daily, protocol::Period::day, day(2025, 1, 14));
  LevelFactContext child = context_for(f.minutes, protocol::Period::min30, day(2025, 1, 14));

  aldergrim::FirstBuySignal s;
  s.state = 3;
  s.descending_centres = 3;
  s.zd = 11;
  s.zg = 12;
  s.dd = 10;
  s.gg = 13;
  s.members = 3;
  s.centre_start = daily_time(3);
  s.leaving_start = daily_time(6);
  s.leaving_end = daily_time(9);  // stroke 2 of the daily fixture
  s.leaving_is_last = true;
  s.parent_low_price = 10.5;
  s.leaving_power = 1.25;
  // So small a ratio would round to zero with two decimals, which is why the expected text shows
  // it as 4.00e-4.
  s.power_ratio = 0.0004;
  s.low = {10.49, *dt(2025, 1, 14, 9, 45).add_seconds(0)};
  s.child_centre = 1;
  std::string out;
  card::write_first_buy(out, state, top, &child, nullptr, s, "一买背驰参考", protocol::Period::min5);
  // The distance is the rise from the low to the last price, taken on the low: 12.00 less 10.49 is
  // 1.51, and 1.51 over 10.49 is 14.39%. The low fell on the card's own day, so it prints with the
  // time and no date. No nest lines follow, since no middle reading is set.
  EXPECT_EQ(out,
            "1d 一买背驰参考分型已确认 · 趋势背驰(3中枢) · 中枢01-05 起3笔 核心11.00/12.00 外围10.00/13.00 · 离止01-11(行)"
            "低10.50 面1.25 面积比4.00e-4 · 最低10.49@09:45 距现价14.39%\n");
  // Writing the reference also records the daily stroke it used in the context, a side effect that
  // later writers can see.
  EXPECT_TRUE(top.referenced_strokes.contains(2));

  // One centre or none reads 盘整背驰(1中枢); a middle reading and the child's state follow as nest lines.
  s.descending_centres = 0;
  s.leaving_is_last = false;
  s.middle = aldergrim::LowerCheck{};
  s.middle->leaving_power = 0.5;
  s.middle->leaving_start = daily_time(0);
  s.middle->leaving_end = daily_time(3);
  LevelFactContext grandchild = context_for(f.minutes, protocol::Period::min5, day(2025, 1, 14));
  // The writer appends, so the first result has to go before the second call. The grandchild
  // context passed now allows the line about the 5m centre.
  out.clear();
  card::write_first_buy(out, state, top, &child, &grandchild, s, "下跌背驰参考", protocol::Period::min1);
  EXPECT_EQ(out,
            "1d 下跌背驰参考分型已确认 · 盘整背驰(1中枢) · 中枢01-05 起3笔 核心11.00/12.00 外围10.00/13.00 · 离止01-11"
            "低10.50 面1.25 面积比4.00e-4 · 最低10.49@09:45 距现价14.39%\n"
            "30m 在1d下离内 无中枢 · 计入笔止01-05 15:00 面0.5 · 分型待确认\n"
            "5m 在30m计入笔内有中枢，未完成\n");
}

TEST(FactCardChainWriterTest, SellTurnWithLabelDepartureAndNestLine) {
  ChainWriterCard f;
  const FactCardInput input{.quote = f.quote, .bars = f.bars, .benchmark = f.benchmark};
  card::CardState state(input);
  LevelFactContext turn = context_for(f.daily, protocol::Period::min30, day(2025, 1, 14));
  LevelFactContext child = context_for(f.minutes, protocol::Period::min5, day(2025, 1, 14));

  aldergrim::SellSignal s;
  s.up_start = daily_time(6);
  s.up_end = daily_time(9);
  s.up_end_price = 13;
  s.up_power = 0.5;
  s.lower_high = true;
  s.sell_state = 4;
  s.middle_top_divergence = true;
  s.child = aldergrim::Divergence{};
  s.child->entering_power = 1;
  s.child->leaving_power = 0.5;
  s.child->ratio = 0.5;

  // Admitted (trend completed at depth 4); at a beyond-zd point 3S wins over the lower high.
  const BeyondZdPoint at_top{daily_time(9), 13.2};
  // The point stands at the end of the rise, day 9, and that turns the label from 2S into 3S. Its
  // price of 13.2 is not the rise's 13, so equal prices are not required.
  EXPECT_EQ(card::sell_label(s, {}), protocol::SignalKind::s2);
  EXPECT_EQ(card::sell_label(s, std::span(&at_top, 1)), protocol::SignalKind::s3);
  // At state 2 there is no label, although the divergence and the lower high are both still set.
  s.sell_state = 2;
  EXPECT_EQ(card::sell_label(s, {}), std::nullopt);
  s.sell_state = 3;
  s.middle_top_divergence = false;
  EXPECT_EQ(card::sell_label(s, {}), std::nullopt);  // no usable ratio: only a completed trend counts
  // Put back to the admitted state, because the written turn below uses the same signal.
  s.sell_state = 4;
  s.middle_top_divergence = true;

  s.setup = aldergrim::SellSetup{};
  s.setup->power.leaving_start = daily_time(0);
  s.setup->power.leaving_end = daily_time(3);
  s.setup->power.leaving_high = 12;
  s.setup->power.new_extreme = 1;
  s.setup->power.leaving_power = 2;
  s.setup->later_vs_leaving = 0.8;
  s.setup->later_higher = true;
  std::string out;
  card::write_sell_turn(out, state, turn, protocol::Period::day, protocol::Period::min5, &child, s,
                        card::sell_label(s, std::span(&at_top, 1)));
  // The entering ratio was not set and prints as a dash. The child's times were left at their
  // defaults and come out as 70-01-01, with the year because it is not the card's year, while
  // dates of 2025 show only month and day.
  EXPECT_EQ(out,
            "30m 卖侧转折 三卖 · 已触发(5m走势完成顶分型确认) · 止01-11 15:00高13.00@01-11 15:00 面0.5 · "
            "30m 背驰: 否 · 30m 高点降低: 是 · 1d上涨内30m走势完成: 是\n"
            "1d向上离开段 01-02→01-05 高12.00 · 创新高 · 面2 · 离入面积比—\n"
            "1d上涨段对离开段 · 创新高 · 面积比0.8\n"
            "5m 在30m上涨内 70-01-01 00:00 起0笔 核心0.00/0.00 外围0.00/0.00 · 入70-01-01 00:00→70-01-01 00:00 面1 · "
            "离70-01-01 00:00→70-01-01 00:00 面0.5 · 离入面积比0.5 · 新极值 是 · 分型待确认\n");
}

// The lines of the three-level block that only engine records of a live market reach: the third buy's
// nest lines, the 5m support at the retest's price, a 5m sell-side turn's nest line inside the 30m rise.
TEST(FactCardMinuteBlockTest, NestAndSupportLinesOfHandMadeRecords) {
  const QuietIndex quiet;
  const FactCardInput input{.quote = quiet.quote, .bars = quiet.bars, .benchmark = quiet.benchmark};
  aldergrim::ThirdBuySignal third;
  third.state = 1;
  third.leaving_high = 3990;
  third.leaving_start = dt(2025, 3, 7, 9, 35);
  third.leaving_end = dt(2025, 3, 7, 9, 50);
  third.low = {3950, dt(2025, 3, 7, 9, 55)};
  third.zg = 3940;
  third.child_centre = 1;
  third.middle = aldergrim::LowerCheck{};
  third.middle->leaving_power = 0.5;
  third.middle->leaving_start = dt(2025, 3, 7, 9, 50);
  third.middle->leaving_end = dt(2025, 3, 7, 9, 55);
  aldergrim::SellSignal sell;
  sell.up_start = dt(2025, 3, 7, 9, 35);
  sell.up_end = dt(2025, 3, 7, 9, 50);
  sell.up_end_price = 3990;
  sell.child = aldergrim::Divergence{};
  sell.child->entering_power = 1;
  sell.child->leaving_power = 0.5;
  sell.child->ratio = 0.5;
  struct Case {
    const char* name;
    bool third_buy;
    double support;
    std::vector<std::string> lines;  // in this order, each whole
  };
  // The last price is 3961.00, and here the distance is taken on that price: 3949.50 lies 0.29%
  // under it and 3950.00 lies 0.28% under it. When the support equals the retest low, the line
  // refers to that price instead of repeating it, but only if there is a third buy to refer to.
  const std::vector<Case> cases = {
      {"support at the retest low", true, 3950,
       {"5m 在30m回试内 无中枢 · 计入笔09:50→09:55 面0.5 · 分型待确认", "1m 在5m计入笔内有中枢，未完成",
        "5m 支撑同回试价@09:50"}},
      {"support elsewhere", true, 3949.5,
       {"5m 在30m回试内 无中枢 · 计入笔09:50→09:55 面0.5 · 分型待确认", "5m 支撑3949.50@09:50 距现价-0.29%"}},
      {"support at that price without the third buy", false, 3950, {"5m 支撑3950.00@09:50 距现价-0.28%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card::CardState state(input);
    aldergrim::SignalSet set;
    if (c.third_buy) set.third_buy = third;
    set.sell = sell;
    set.middle_last_low = aldergrim::ExtremePoint{c.support, dt(2025, 3, 7, 9, 50)};
    // Replaces the signals that the state holds, so it has to happen before the section is
    // written.
    state.minute_signals = set;
    std::string out;
    card::write_signals_section(state, out, {});
    std::size_t from = 0;
    for (const std::string& line : c.lines) {
      const std::size_t at = out.find("\n" + line + "\n", from);
      ASSERT_NE(at, std::string::npos) << line << "\n" << out;
      // Moves one byte past the match and not past the whole line, so the newline that ends one
      // line can also open the next. Starting from here also enforces the order of the lines.
      from = at + 1;
    }
    EXPECT_NE(out.find("\n1m 在5m上涨内 "), std::string::npos) << out;
    // The retest text must be there exactly when a third buy is, so the last case also proves its
    // absence.
    EXPECT_EQ(out.find("回试内") != std::string::npos, c.third_buy) << out;
  }
}

// The child-level text when the parent's analysis has no child reading, and when the child cannot place
// the parent's last stroke, one case per reason.
TEST(FactCardChildTextTest, MissingMaterialAndUnplacedCoverage) {
  const QuietIndex quiet;
  const FactCardInput input{.quote = quiet.quote, .bars = quiet.bars, .benchmark = quiet.benchmark};
  {
    card::CardState state(input);
    // Entry 2 is the 30m level, whose child is 5m. It must exist before it is changed.
    ASSERT_TRUE(state.analyses[2]);
    state.analyses[2]->status = "ready";
    state.analyses[2]->child.value = aldergrim::ChildView::MissingMaterial{};
    EXPECT_EQ(card::child_level_texts(state)[2], "次级别材料不足");
    // When the parent itself lacks bars, the text about its child is left empty, even though the
    // child's value is unchanged.
    state.analyses[2]->status = "missing_material";
    EXPECT_EQ(card::child_level_texts(state)[2], "");
  }
  struct Case {
    const char* reason;
    const char* label;
  };
  const Case cases[] = {
      {"child_ends_before", "子K提前结束"},       {"last_end_no_child_bar", "末笔终点缺子K"},
      {"last_start_no_child_bar", "末笔起点缺子K"}, {"unfinished_extreme_no_child_bar", "候选极值缺子K"},
      {"not_ready", "覆盖未就绪"},
  };
  for (const Case& c : cases) {
    // A new state for every reason, since the loop body overwrites the child reading inside it.
    card::CardState state(input);
    ASSERT_TRUE(state.analyses[2]);
    aldergrim::ChildReading reading;
    reading.placement = aldergrim::ChildPlacementMissing{c.reason};
    state.analyses[2]->child.value = reading;
    EXPECT_EQ(card::child_level_texts(state)[2], std::string("次级别 5m 分区不可定位（") + c.label + "）") << c.reason;
  }
}

}  // namespace
}  // namespace strovant::chan
