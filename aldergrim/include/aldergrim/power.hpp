// The power of a move: the MACD histogram areas, the DIF and DEA at its end and the average volume over a
// span of bars, with a status that says whether the reading can be trusted.
//
// A span is every bar with from < dt <= to. A reading needs two facts about the whole bar list (whether its
// date-times strictly increase, where its first non-finite close lies); `BarListFacts` computes them once per
// list so that each reading over a sorted list costs a binary search plus the bars of its span.
//
// All of this is pure; a `PowerReader` only refers to the bars and the series it was given, which must
// outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/macd.hpp"

namespace aldergrim {

inline constexpr std::string_view kPowerReady = "ready";
inline constexpr std::string_view kPowerUnavailable = "unavailable";
inline constexpr std::string_view kReasonMissingCoverage = "missing_coverage";
inline constexpr std::string_view kReasonNonFinite = "non_finite";
inline constexpr std::string_view kReasonWarmup = "warmup";

// The bar index below which a span counts as still warming up (the warm-up of the 26-bar average).
inline constexpr std::size_t kPowerWarmupIndex = 145;

// Invariant: `status` and `reason` always refer to the static texts above; `reason` is present exactly
// when `status` is "unavailable"; the areas are present only when "ready".
struct StrokePower {
  std::optional<double> avg_volume;
  std::optional<double> positive_area;
  std::optional<double> negative_area;  // a magnitude: never negative
  std::optional<double> end_dif;
  std::optional<double> end_dea;
  std::string_view status = kPowerUnavailable;
  std::optional<std::string_view> reason;
  std::size_t finite_count = 0;
  std::size_t bar_count = 0;
};

// Whole-list facts a power reading depends on. Each is the first index at which something happens, so a
// list that only grows or loses its last bar can keep them up to date step by step (`append`, `pop`).
class BarListFacts {
 public:
  BarListFacts() = default;
  explicit BarListFacts(std::span<const AnalysisBar> bars);

  // `bars` is the list after the new bar was appended / before the last bar is removed.
  void append(std::span<const AnalysisBar> bars);
  void pop(std::span<const AnalysisBar> bars);

  bool increasing() const { return !first_unordered_; }
  // Whether a bar among the first `n` has a non-finite close.
  bool non_finite_close_before(std::size_t n) const {
    return first_non_finite_close_ && *first_non_finite_close_ < n;
  }

 private:
  std::optional<std::size_t> first_unordered_;  // first i > 0 with bars[i].dt <= bars[i-1].dt
  std::optional<std::size_t> first_non_finite_close_;
};

// Power readings over one bar list and its MACD series.
class PowerReader {
 public:
  PowerReader(std::span<const AnalysisBar> bars, const MacdSeries& macd);
  PowerReader(std::span<const AnalysisBar> bars, const MacdSeries& macd, const BarListFacts& facts);
  // Over lists kept elsewhere, which must outlive the reader.
  PowerReader(std::span<const AnalysisBar> bars, MacdView macd, const BarListFacts& facts);
  // Over the per-bar points of a series instead of its lists (`macd_points` of them, or as MacdLists fills
  // them), which must outlive the reader; `finite_from` is the lists' (see MacdView). The readings are
  // those over the lists, for a point holds a value exactly where the lists' is finite.
  PowerReader(std::span<const AnalysisBar> bars, std::span<const MacdPoint> points, std::size_t finite_from,
              const BarListFacts& facts);
  // The reader keeps a reference to the series: a temporary would dangle.
  PowerReader(std::span<const AnalysisBar>, MacdSeries&&) = delete;
  PowerReader(std::span<const AnalysisBar>, MacdSeries&&, const BarListFacts&) = delete;

  StrokePower read(DateTime from, DateTime to) const;
  // The same reading, for spans read one after another (each from where the last one ended): `near` is a
  // bar position to look for `from` outward from (any value will do; a wrong one costs a full search),
  // and is left where this span's end lies.
  StrokePower read(DateTime from, DateTime to, std::size_t& near) const;
  // The following reading of the span after bar `from_at` through bar `to_at` (from_at < to_at < the bar
  // count) whose histogram sums and volume were summed elsewhere, each in bar order as a reading sums them:
  // read(bars[from_at].dt, bars[to_at].dt, near) with near at from_at, for a reader whose spans may follow
  // one another and whose values are known finite from from_at + 1 on. `end_dif` and `end_dea` are bar
  // to_at's DIF and DEA, as the reader's lists or points hold them. Leaves `near` at to_at.
  StrokePower read_summed(std::size_t from_at, std::size_t to_at, double positive, double negative,
                          double volume, double end_dif, double end_dea, std::size_t& near) const;

 private:
  std::span<const AnalysisBar> bars_;
  MacdView macd_;                      // on points, only its finite_from is read
  std::span<const MacdPoint> points_;  // read instead of the lists when `on_points_`
  bool on_points_ = false;
  BarListFacts facts_;
  bool follows_;  // the list increases and every value list is as long as it: spans may follow one another
};

// One reading; builds the list facts on each call, so repeated readings should share a `PowerReader`.
StrokePower stroke_power(std::span<const AnalysisBar> bars, const MacdSeries& macd, DateTime from,
                         DateTime to);

}  // namespace aldergrim
