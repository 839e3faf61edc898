// The MACD of closing prices: exponential averages, the DIF/DEA/histogram series with its warm-up, the
// per-bar points and the runs of one histogram sign.
//
// Every value is reproduced bit for bit from the recurrences below (same operands, same order), so the
// readings built on it (ratios strictly below 1, areas exactly 0) agree with every other reader of the
// same closes. `MacdStream` computes the same series one close at a time.
//
// All functions are pure; a `MacdStream` is a plain value used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/page_list.hpp"

namespace aldergrim {

// The periods every caller in this system uses.
inline constexpr std::size_t kMacdFast = 12;
inline constexpr std::size_t kMacdSlow = 26;
inline constexpr std::size_t kMacdSignal = 9;

// Invariant: the three lists are as long as the close series; NaN marks a value that is not available
// (warm-up, missing or non-finite input).
struct MacdSeries {
  std::vector<double> dif;
  std::vector<double> dea;
  std::vector<double> hist;
};

// The three lists of a MACD series, viewed (of a `MacdSeries` or of lists kept elsewhere).
struct MacdView {
  std::span<const double> dif;
  std::span<const double> dea;
  std::span<const double> hist;
  // When known, an index from which every DIF, DEA and histogram value to the end is finite (a reader
  // may then skip testing them); otherwise past every index.
  std::size_t finite_from = static_cast<std::size_t>(-1);

  MacdView() = default;
  MacdView(std::span<const double> dif_values, std::span<const double> dea_values,
           std::span<const double> hist_values)
      : dif(dif_values), dea(dea_values), hist(hist_values) {}
  // A series is read through its view.
  MacdView(const MacdSeries& series) : dif(series.dif), dea(series.dea), hist(series.hist) {}
};

// A value that is there only when finite, held in one double: a NaN, which no value there can be, marks
// none. Read as an optional (an optional converts to it and it to an optional), so a per-bar list of them
// takes half the room of optionals.
class FiniteValue {
 public:
  constexpr FiniteValue() = default;
  constexpr FiniteValue(std::nullopt_t) {}
  // `v` is finite.
  constexpr FiniteValue(double v) : v_(v) {}
  constexpr FiniteValue(std::optional<double> v) : v_(v ? *v : kNone) {}

  constexpr bool has_value() const { return v_ == v_; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr double operator*() const { return v_; }
  double value() const {
    if (!has_value()) throw std::bad_optional_access();
    return v_;
  }
  constexpr double value_or(double other) const { return has_value() ? v_ : other; }
  constexpr operator std::optional<double>() const {
    return has_value() ? std::optional<double>(v_) : std::nullopt;
  }

  friend constexpr bool operator==(FiniteValue a, FiniteValue b) {
    return a.has_value() ? b.has_value() && a.v_ == b.v_ : !b.has_value();
  }
  friend constexpr bool operator==(FiniteValue a, double b) { return a.has_value() && a.v_ == b; }
  friend constexpr bool operator==(FiniteValue a, std::nullopt_t) { return !a.has_value(); }
  // Set beside an optional as two optionals are: both empty, or both holding the same value.
  friend constexpr bool operator==(FiniteValue a, const std::optional<double>& b) { return a == FiniteValue(b); }

 private:
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  double v_ = kNone;
};

// One bar's MACD; each value present only when finite.
struct MacdPoint {
  FiniteValue dif;
  FiniteValue dea;
  FiniteValue hist;
  DateTime dt;
};

// A run of histogram values of one sign.
struct HistogramRun {
  std::size_t count = 0;
  double extreme = 0;  // the value of largest magnitude; the first one on a tie
  DateTime start_at;
  DateTime end_at;
  DateTime extreme_at;
  int8_t sign = 0;  // 1 or -1
};

// Runs of one histogram sign in point order, a list of one per few bars kept in pages (see PageVector).
using HistogramRunList = PageVector<HistogramRun>;

// The per-bar points of a bar list and their histogram runs. The points are a per-bar list as long as the
// bars, kept in pages as the raw bars are (see PageList).
struct MacdPoints {
  PageList<MacdPoint> points;
  HistogramRunList runs;
};

// Exponential moving average over `n` values: NaN up to index n - 1, the plain mean of the first `n` values
// there, then prev * (1 - alpha) + value * alpha with alpha = 2 / (n + 1). All NaN when there are fewer
// than `n` values or `n` is 0.
std::vector<double> ema_series(std::span<const double> values, std::size_t n);

// The first index at which the MACD is published for a slow period (145 for 26): where the slow average's
// seed has lost its weight below 0.0001.
std::size_t macd_warmup_index(std::size_t slow);

// DIF = fast average - slow average (both seeded at index slow - 1), DEA = `signal`-average of DIF from its
// first finite value, histogram = DIF - DEA; published from the warm-up index on. All NaN when there are
// fewer closes than `slow`, a period is 0, or `fast` exceeds `slow`.
MacdSeries macd_series(std::span<const double> closes, std::size_t fast, std::size_t slow,
                       std::size_t signal);

// `macd_series` (12, 26, 9) of the closes of a bar list, or of every bar of an analyzer.
MacdSeries macd_of_closes(std::span<const AnalysisBar> bars);
MacdSeries macd_of_closes(const Analyzer& analyzer);

// One point per bar (a value absent where the series has none or it is not finite), and their runs.
MacdPoints macd_points(std::span<const AnalysisBar> bars, MacdView macd);
MacdPoints macd_points(const Analyzer& analyzer, const MacdSeries& macd);

// Runs of one histogram sign in point order. A point without a histogram ends the current run; a zero
// extends the current run of either sign but never starts one.
HistogramRunList macd_histogram_runs(std::span<const MacdPoint> points);

// The same series as `macd_series`, grown one close at a time: after any sequence of `push` and `pop`,
// `series()` equals `macd_series` of the closes currently held, bit for bit. Each step costs O(1)
// (amortised), so a bar-by-bar replay stays linear.
class MacdStream {
 public:
  explicit MacdStream(std::size_t fast = kMacdFast, std::size_t slow = kMacdSlow,
                      std::size_t signal = kMacdSignal);

  void push(double close);
  // Drops the last close; nothing when there is none.
  void pop();
  void reserve(std::size_t n);

  std::size_t size() const { return steps_.size(); }
  const MacdSeries& series() const { return series_; }

 private:
  std::size_t fast_;
  std::size_t slow_;
  std::size_t signal_;
  bool usable_;
  std::size_t warmup_;
  double fast_alpha_;
  double slow_alpha_;
  double signal_alpha_;
  // What one close leaves for the next step and for a pop, side by side: a replay pushes a close at every
  // bar, and one list grows where five did.
  struct Step {
    double close;
    double fast_ema;
    double slow_ema;
    double raw_dif;
    double raw_dea;
  };
  std::vector<Step> steps_;
  std::optional<std::size_t> first_dif_;  // index of the first finite raw DIF
  MacdSeries series_;
};

}  // namespace aldergrim
