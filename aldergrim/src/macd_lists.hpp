// The MACD of a bar list kept in lists of pages (see PageList), for a reader that computes the series of a
// long list once and throws it away: its pages are those the last such reader had.
#pragma once

#include <span>

#include "aldergrim/bar.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/page_list.hpp"
#include "aldergrim/stroke.hpp"

namespace aldergrim::detail {

// What a power reading sums over the bars after one stop through the next (see SpanStops): the histogram
// values of either sign and the volumes, each in bar order, as PowerReader sums a span's; with the DIF and
// DEA of the stop's bar, which the reading ends on (kept here, beside the sums the reading reads, so that it
// does not go back to the stop's point in the long per-bar list).
struct SpanSums {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  double positive;
  double negative;
  double volume;
  std::size_t at;  // the stop's bar; kNone where the stop was not met
  double dif;      // the stop's bar's point's DIF and DEA, where the stop was met
  double dea;
};

// The stops of the strokes' spans: the first stroke's start, then each stroke's end, met where a bar has
// exactly that date-time. The MACD pass hands over, for stop j, the sums of the bars since the stop before
// (or since its first published bar) into `sums[j]` (strokes.size() + 1 of them): stop j's sums are a
// span's exactly when stop j - 1 was met too. A stop before the first published bar, or one no bar meets
// in time order after the one before, is left unmet with every stop after it.
struct SpanStops {
  std::span<const AnalyzerStroke> strokes;
  SpanSums* sums = nullptr;
};

// macd_of_closes(bars), bit for bit, as three lists; with `points`, also macd_points(bars, view()) in it.
// With `points` and `lists_wanted` false, the lists are made only when the points cannot stand in for
// them (`has_lists`): a reader that reads the points instead (see PowerReader) then writes a per-bar list
// instead of four.
class MacdLists {
 public:
  explicit MacdLists(std::span<const AnalysisBar> bars, MacdPoints* points = nullptr, bool lists_wanted = true);
  // The same with the points and without lists where the points can stand in for them, also summing the
  // spans between `stops` as the pass goes; the sums are made only when has_lists() is false.
  MacdLists(std::span<const AnalysisBar> bars, MacdPoints& points, SpanStops stops);

  MacdView view() const {
    MacdView v(dif_.view(), dea_.view(), hist_.view());
    v.finite_from = finite_from_;
    return v;
  }
  // True only when every close of the bars is finite (false says nothing).
  bool closes_finite() const { return closes_finite_; }
  // Whether view() holds the lists (else it is empty and only its finite_from stands).
  bool has_lists() const { return has_lists_; }

 private:
  void build(std::span<const AnalysisBar> bars, MacdPoints* points, bool lists_wanted, SpanStops stops);

  PageList<double> dif_;
  PageList<double> dea_;
  PageList<double> hist_;
  bool closes_finite_ = false;
  bool has_lists_ = false;
  std::size_t finite_from_ = 0;  // every value from here on is finite
};

}  // namespace aldergrim::detail
