// The Analyzer's stroke edits that change its lists: adding and removing strokes, with their journal
// entries. Kept apart from analyzer.cpp so that the compiler's inlining budget for the push's hot helpers
// there is not spent on them.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "aldergrim/analyzer.hpp"
#include "base/invariant.hpp"

namespace aldergrim {

// The newest merged bar a stroke names, plus one.
MergedId Analyzer::named_through(const AnalyzerStroke& stroke) const {
  MergedId through = 0;
  for (const MergedId id : stroke.merged) through = std::max(through, id + 1);
  for (const Fractal& f : stroke.fractals) through = std::max({through, f.left + 1, f.middle + 1, f.right + 1});
  return through;
}

void Analyzer::add_stroke(const AnalyzerStroke& stroke) {
  ++stroke_generation_;
  if (store_.bars_in_order() && !stroke.merged.empty() && !stroke.fractals.empty()) {
    // In time order a window lists its merged bars in the order the store made them, and a stroke's
    // fractals follow its window: the newest bar it names is its last merged bar or its last fractal's
    // right bar.
    const MergedId through = std::max(stroke.merged.back(), stroke.fractals.back().right) + 1;
#ifndef NDEBUG
    STROVANT_INVARIANT(through == named_through(stroke), "a stroke's newest bar ends its lists");
#endif
    unshared_from_ = std::max(unshared_from_, through);
  } else {
    unshared_from_ = std::max(unshared_from_, named_through(stroke));
  }
  stroke_marks_.push_back({fractal_pool_.mark(), merged_pool_.mark()});
  strokes_.push_back(stroke);
  AnalyzerStroke& added = strokes_.back();
  const StrokeEdit* kept = kept_.pending ? &edits_[kept_.edit] : nullptr;
  if (kept && (stroke.fractals.size() < kept->kept_fractals || stroke.merged.size() < kept->kept_merged)) {
    settle_kept_lists();
    kept = nullptr;
  }
  if (kept) {
    // The stroke replaces the one the last removal took, and begins with the values it left at the pools'
    // top (the only stroke added after such a removal is the one found over the removed stroke's bars).
    kept_.pending = false;
    kept_.stroke = strokes_.size() - 1;
#ifndef NDEBUG
    const AnalyzerStroke& removed = removed_.back();
    const auto same = [](const Fractal& x, const Fractal& y) {
      return std::bit_cast<uint64_t>(x.price) == std::bit_cast<uint64_t>(y.price) && x.dt == y.dt &&
             x.left == y.left && x.middle == y.middle && x.right == y.right && x.is_top == y.is_top;
    };
    STROVANT_INVARIANT(std::ranges::equal(removed.fractals.first(kept->kept_fractals),
                                          stroke.fractals.first(kept->kept_fractals), same) &&
                           std::ranges::equal(removed.merged.first(kept->kept_merged),
                                              stroke.merged.first(kept->kept_merged)),
                       "a stroke added over the values a removal kept begins with them");
#endif
    added.fractals = kept->kept_fractals > 0
                         ? fractal_pool_.add_after_top(kept->kept_fractals, stroke.fractals.subspan(kept->kept_fractals))
                         : fractal_pool_.add(stroke.fractals);
    added.merged = kept->kept_merged > 0
                       ? merged_pool_.add_after_top(kept->kept_merged, stroke.merged.subspan(kept->kept_merged))
                       : merged_pool_.add(stroke.merged);
  } else {
    added.fractals = fractal_pool_.add(stroke.fractals);
    added.merged = merged_pool_.add(stroke.merged);
  }
  edits_.push_back({.kind = StrokeEdit::Kind::Added});
}

void Analyzer::remove_last_stroke_keeping(std::size_t fractals, std::size_t merged) {
  if (kept_.edit != KeptLists{}.edit) settle_kept_lists();
  // One entry at a time keeps values at the pools' top.
  if (kept_.edit != KeptLists{}.edit) fractals = merged = 0;
  ++stroke_generation_;
  const AnalyzerStroke& last = strokes_.back();
  fractal_pool_.roll_back(stroke_marks_.back().fractals);
  merged_pool_.roll_back(stroke_marks_.back().merged);
  if (fractals > 0 && !fractal_pool_.at_top(last.fractals.data())) fractals = 0;
  if (merged > 0 && !merged_pool_.at_top(last.merged.data())) merged = 0;
  if (fractals > 0 || merged > 0) {
    kept_ = {.edit = edits_.size(),
             .fractals_at = removed_fractals_.size(),
             .merged_at = removed_merged_.size(),
             .stroke = strokes_.size() - 1,
             .pending = true};
  }
  removed_fractals_.insert(removed_fractals_.end(), last.fractals.begin() + fractals, last.fractals.end());
  removed_merged_.insert(removed_merged_.end(), last.merged.begin() + merged, last.merged.end());
  removed_.push_back(last);
  strokes_.pop_back();
  stroke_marks_.pop_back();
  edits_.push_back({.kind = StrokeEdit::Kind::Removed, .kept_fractals = fractals, .kept_merged = merged});
}

void Analyzer::settle_kept_lists() {
  // Once added, the stroke over the kept values may go only as the last stroke; until then they stay.
  if (!kept_.pending && kept_.stroke + 1 != strokes_.size()) return;
  StrokeEdit& e = edits_[kept_.edit];
  // While pending, the removed stroke's own views still show the values where they stand; once added,
  // the stroke added over them begins with them.
  const AnalyzerStroke& holder = kept_.pending ? removed_.back() : strokes_.back();
  removed_fractals_.insert(removed_fractals_.begin() + static_cast<std::ptrdiff_t>(kept_.fractals_at),
                           holder.fractals.begin(), holder.fractals.begin() + e.kept_fractals);
  removed_merged_.insert(removed_merged_.begin() + static_cast<std::ptrdiff_t>(kept_.merged_at),
                         holder.merged.begin(), holder.merged.begin() + e.kept_merged);
  e.kept_fractals = 0;
  e.kept_merged = 0;
  kept_ = {};
}

void Analyzer::remove_last_stroke() {
  if (kept_.edit != KeptLists{}.edit) settle_kept_lists();
  ++stroke_generation_;
  const AnalyzerStroke& last = strokes_.back();
  removed_fractals_.insert(removed_fractals_.end(), last.fractals.begin(), last.fractals.end());
  removed_merged_.insert(removed_merged_.end(), last.merged.begin(), last.merged.end());
  removed_.push_back(last);
  strokes_.pop_back();
  fractal_pool_.roll_back(stroke_marks_.back().fractals);
  merged_pool_.roll_back(stroke_marks_.back().merged);
  stroke_marks_.pop_back();
  edits_.push_back({.kind = StrokeEdit::Kind::Removed});
}

}  // namespace aldergrim
