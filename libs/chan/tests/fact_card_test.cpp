#include "chan/fact_card.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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
  if (std::getenv("STROVANT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << card;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(card, want.str()) << "golden file " << path;
}

void put(market::LevelBars& bars, Period period, std::vector<protocol::RawBar> records) {
  bars.of(period) = std::move(records);
}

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
    const MinuteLevels minutes = nested_minutes({11.0, 13.0, 11.8, 14.0, 12.6, 15.0, 13.4, 15.6, 14.2},
                                                weekdays_until(day(2024, 12, 31), 6));
    put(bars, Period::min30, raw_bars(symbol, Period::min30, minutes.m30, 100));
    put(bars, Period::min5, raw_bars(symbol, Period::min5, minutes.m5, 100));
    std::vector<protocol::RawBar> m1 = raw_bars(symbol, Period::min1, minutes.m1, 100);
    m1.push_back(raw_bar(symbol, Period::min1, dt(2025, 1, 2, 9, 30), 1452, 1448, 1450, 52000));
    m1.push_back(raw_bar(symbol, Period::min1, dt(2025, 1, 2, 9, 31), 1458, 1449, 1455, 31000));
    put(bars, Period::min1, std::move(m1));
    put(bars, Period::day,
        raw_bars(symbol, Period::day,
                 zigzag_at({9.0, 12.0, 10.0, 13.0, 11.0, 12.5, 11.5, 14.0, 12.8, 14.6, 13.6}, 6, 0.05,
                           daily_labels(day(2024, 12, 31), 60)),
                 100));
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
                             for (std::size_t i = 0; i < days.size() * 240; i += 30) {
                               labels.push_back(trading_minute(days, i + 29));
                             }
                             return labels;
                           }()),
                 100));
    benchmark_quote.last_scaled = 347512;
    benchmark_quote.previous_close_scaled = 346300;
    benchmark = benchmark_context(symbol, &benchmark_quote, benchmark_bars);

    quote.last_scaled = 1455;
    quote.open_scaled = 1450;
    quote.high_scaled = 1458;
    quote.low_scaled = 1448;
    quote.previous_close_scaled = bars.of(Period::day).back().close_scaled;
    for (std::size_t i = 0; i < 5; ++i) {
      quote.bids[i] = {1455 - static_cast<int64_t>(i), 1200 * static_cast<int64_t>(i + 1)};
      quote.asks[i] = {1456 + static_cast<int64_t>(i), 900 * static_cast<int64_t>(i + 1)};
    }
    quote.asks[4] = {1460, 0};
    quote.volume_shares = 83000;
    quote.amount_cents = 120615000;
    quote.float_market_value_cents = 42700000000000;
    quote.limit_up_scaled = 1600;
    quote.limit_down_scaled = 1310;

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
    thesis.entry_reason = "30m 三买 [回试不破]\r\n第二行不进卡";
    thesis.target_condition = "  突破 {前高}  ";
    thesis.invalid_condition = " \u3000 ";

    signals.push_back({1320, "a", dt(2024, 12, 31, 14, 5), protocol::SignalKind::b3, Period::min30});
    signals.push_back({1480, "b", dt(2024, 12, 31, 14, 30), protocol::SignalKind::s2, Period::min5});
    signals.push_back({1290, "c", dt(2024, 12, 31, 14, 30), protocol::SignalKind::b1, Period::day});
  }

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
    const MinuteLevels minutes =
        nested_minutes({3.60, 3.90, 3.72, 3.98, 3.80, 3.95, 3.85, 3.99, 3.82}, weekdays_until(day(2025, 3, 7), 4), 6, 0.001);
    put(bars, Period::min5, raw_bars(symbol, Period::min5, minutes.m5, 1000));
    put(bars, Period::min1, raw_bars(symbol, Period::min1, minutes.m1, 1000));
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

  std::string card(const market::LevelBars& with_bars) const {
    const FactCardInput input{.quote = quote, .bars = with_bars, .benchmark = benchmark};
    return build_fact_card(input, market::LevelBars{}, {});
  }
  std::string card() const { return card(bars); }
};

TEST(FactCardTest, QuietIndexCard) { expect_golden("quiet_index.md", QuietIndex().card()); }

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
  const std::string staged = quiet.card(with_stage);
  EXPECT_NE(staged.find("\n1d 阶段三买 · "), std::string::npos) << staged;
  EXPECT_FALSE(has_line(staged, "当前无三级转折")) << staged;

  // Without the 1m level the block is replaced by its one line, stages or not.
  market::LevelBars no_minute = with_stage;
  no_minute.of(Period::min1).clear();
  const std::string missing = quiet.card(no_minute);
  EXPECT_TRUE(has_line(missing, "三级信号缺已收线K"));
  EXPECT_FALSE(has_line(missing, "当前无三级转折"));
}

}  // namespace
}  // namespace strovant::chan
