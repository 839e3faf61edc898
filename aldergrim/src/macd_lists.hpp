// The MACD of a bar list kept in lists of pages (see PageList), for a reader that computes the series of a
// long list once and throws it away: its pages are those the last such reader had.
#pragma once

#include <span>

#include "aldergrim/bar.hpp"
#include "aldergrim/macd.hpp"
#include "aldergrim/page_list.hpp"

namespace aldergrim::detail {

// macd_of_closes(bars), bit for bit, as three lists; with `points`, also macd_points(bars, view()) in it.
// With `points` and `lists_wanted` false, the lists are made only when the points cannot stand in for
// them (`has_lists`): a reader that reads the points instead (see PowerReader) then writes a per-bar list
// instead of four.
class MacdLists {
 public:
  explicit MacdLists(std::span<const AnalysisBar> bars, MacdPoints* points = nullptr, bool lists_wanted = true);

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
  PageList<double> dif_;
  PageList<double> dea_;
  PageList<double> hist_;
  bool closes_finite_ = false;
  bool has_lists_ = false;
  std::size_t finite_from_ = 0;  // every value from here on is finite
};

}  // namespace aldergrim::detail
