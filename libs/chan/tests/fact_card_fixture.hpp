// Bar series with known structure for the fact-card tests, laid on the exchange's clock: weekly bars on
// Fridays at 15:00, daily bars on weekdays at 15:00, and minute bars on the trading minutes 09:31-11:30
// and 13:01-15:00. The minute levels nest: the 1m series is a zigzag whose legs make the 5m legs, whose
// legs make the 30m legs (each leg of one level is five legs of the level below), and the 5m and 30m bars
// aggregate the 1m bars as the vendor's do.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "aldergrim/bar.hpp"
#include "chan_test_support.hpp"
#include "market/cache.hpp"
#include "protocol/market.hpp"
#include "testing/multi_level.hpp"
#include "testing/series_builder.hpp"

namespace strovant::chan::testing {

// Each leg a → b becomes five: a, a+.5d, a+.3d, a+.8d, a+.6d, b (d = b - a).
inline std::vector<double> nest_turns(const std::vector<double>& turns) {
  std::vector<double> out{turns.front()};
  for (std::size_t i = 1; i < turns.size(); ++i) {
    const double a = turns[i - 1];
    const double d = turns[i] - a;
    for (const double f : {0.5, 0.3, 0.8, 0.6}) out.push_back(a + f * d);
    out.push_back(turns[i]);
  }
  return out;
}

// The next weekday after `d`.
inline base::Date next_weekday(base::Date d) {
  do {
    d = *d.succ();
  } while (d.iso_weekday() > 5);
  return d;
}

// `count` weekdays ending at `last`, oldest first.
inline std::vector<base::Date> weekdays_until(base::Date last, std::size_t count) {
  std::vector<base::Date> days;
  base::Date d = last;
  while (days.size() < count) {
    if (d.iso_weekday() <= 5) days.insert(days.begin(), d);
    d = *d.pred();
  }
  return days;
}

// The i-th trading minute from the first of `days`.
inline base::DateTime trading_minute(const std::vector<base::Date>& days, std::size_t i) {
  const base::Date day = days[i / 240];
  const std::size_t m = i % 240;
  const int64_t minutes = m < 120 ? 9 * 60 + 31 + static_cast<int64_t>(m) : 13 * 60 + 1 + static_cast<int64_t>(m - 120);
  return *base::DateTime::from_hms(day, minutes / 60, minutes % 60, 0);
}

inline int64_t to_scaled(double price, uint64_t scale) { return std::llround(price * static_cast<double>(scale)); }

// Engine bars as cached records; the open is the previous close (the first bar's own close) brought into
// the bar's range.
inline std::vector<protocol::RawBar> raw_bars(const protocol::Symbol& symbol, protocol::Period period,
                                              const std::vector<aldergrim::AnalysisBar>& bars, uint64_t scale) {
  std::vector<protocol::RawBar> out;
  double previous_close = bars.empty() ? 0 : bars.front().close;
  for (const aldergrim::AnalysisBar& b : bars) {
    protocol::RawBar r;
    r.symbol = symbol;
    r.period = period;
    r.dt = b.dt;
    r.close_scaled = to_scaled(b.close, scale);
    r.high_scaled = to_scaled(b.high, scale);
    r.low_scaled = to_scaled(b.low, scale);
    r.open_scaled = std::clamp(to_scaled(previous_close, scale), r.low_scaled, r.high_scaled);
    r.volume_shares = static_cast<int64_t>(b.volume);
    out.push_back(r);
    previous_close = b.close;
  }
  return out;
}

// A zigzag whose bars carry the given labels (the series' own clock replaced).
inline std::vector<aldergrim::AnalysisBar> zigzag_at(const std::vector<double>& turns, std::size_t bars_per_leg,
                                                     double half_range, const std::vector<base::DateTime>& labels,
                                                     std::size_t tail = 1) {
  aldergrim::testing::SeriesOptions options;
  options.half_range = half_range;
  options.tail = tail;
  std::vector<aldergrim::AnalysisBar> bars = aldergrim::testing::zigzag(turns, bars_per_leg, options).bars;
  const std::size_t n = std::min(bars.size(), labels.size());
  bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) bars[i].dt = labels[labels.size() - n + i];
  return bars;
}

// Weekly labels: `count` Fridays at 15:00 ending at `last_friday`.
inline std::vector<base::DateTime> weekly_labels(base::Date last_friday, std::size_t count) {
  std::vector<base::DateTime> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.begin(), *base::DateTime::from_hms(*last_friday.add_days(-7 * static_cast<int64_t>(i)), 15, 0, 0));
  }
  return out;
}

inline std::vector<base::DateTime> daily_labels(base::Date last_day, std::size_t count) {
  std::vector<base::DateTime> out;
  for (const base::Date d : weekdays_until(last_day, count)) out.push_back(*base::DateTime::from_hms(d, 15, 0, 0));
  return out;
}

// The nested minute levels over `days` trading days: 1m, 5m and 30m bars, finest first.
struct MinuteLevels {
  std::vector<aldergrim::AnalysisBar> m1;
  std::vector<aldergrim::AnalysisBar> m5;
  std::vector<aldergrim::AnalysisBar> m30;
};

inline MinuteLevels nested_minutes(const std::vector<double>& m30_turns, const std::vector<base::Date>& days,
                                  std::size_t bars_per_leg = 8, double half_range = 0.01) {
  const std::vector<double> m1_turns = nest_turns(nest_turns(m30_turns));
  std::vector<base::DateTime> labels;
  for (std::size_t i = 0; i < days.size() * 240; ++i) labels.push_back(trading_minute(days, i));
  MinuteLevels out;
  out.m1 = zigzag_at(m1_turns, bars_per_leg, half_range, labels);
  out.m5 = aldergrim::testing::aggregate_bars(out.m1, 5);
  out.m30 = aldergrim::testing::aggregate_bars(out.m5, 6);
  return out;
}

}  // namespace strovant::chan::testing
