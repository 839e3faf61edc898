// The Analyzer against a plain, unoptimised rendering of its push: whole windows copied, every extreme
// rescanned, the undo done by restoring a full copy of the state. The Analyzer's speed structures (windows
// read in place, folds in place, the partial pending journal, the kept forward extremes) must never change
// a result.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aldergrim/analyzer.hpp"
#include "aldergrim/bar.hpp"
#include "aldergrim/stroke.hpp"
#include "testing/series_builder.hpp"
#include "testing/state_compare.hpp"

namespace aldergrim {
namespace {

using testing::SeriesRandom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool beyond(double price, double reference, Direction d) {
  return d == Direction::Up ? price > reference : price < reference;
}

class PlainAnalyzer {
 public:
  void push(const AnalysisBar& bar) {
    if (!bars().empty() && bars().back().dt == bar.dt) {
      pending_ = saved_pending_;
      strokes_ = saved_strokes_;
      store_.pop_bar();
    }
    saved_pending_ = pending_;
    saved_strokes_ = strokes_;
    const std::size_t raw = store_.add_bar(bar);

    const std::size_t n = pending_.size();
    if (n < 2) {
      pending_.push_back(store_.merged_bar_of(raw));
    } else {
      MergeResult r = store_.merge_inclusion(pending_[n - 2], pending_[n - 1], raw);
      if (r.replaces_last) {
        pending_.back() = r.bar;
      } else {
        pending_.push_back(r.bar);
      }
    }
    if (pending_.size() < 3) return;
    if (strokes_.empty()) {
      first_stroke();
      return;
    }

    const AnalyzerStroke last = strokes_.back();
    const std::optional<ExtremePoint> ext = forward(last.direction);
    if (ext && beyond(ext->price, last.end.price, last.direction)) {
      bool rebuilt = false;
      if (strokes_.size() >= 2 && !stroke_start_holds(last, ext->dt, 0, 0.0, bars())) {
        const AnalyzerStroke prev = strokes_[strokes_.size() - 2];
        const std::vector<MergedId> w1 = window_through_stroke(store_, last, pending_);
        const std::vector<MergedId> w2 = window_through_stroke(store_, prev, w1);
        const auto found = find_stroke_in_window(store_, w2, kMinSpan);
        if (found && beyond(found->stroke.end_fractal.price, prev.end_fractal.price, prev.direction)) {
          strokes_.pop_back();
          strokes_.pop_back();
          attach(w2);
          rebuilt = true;
        }
      }
      if (!rebuilt) {
        const std::vector<MergedId> w = window_through_stroke(store_, last, pending_);
        const auto found = find_stroke_in_window(store_, w, kMinSpan);
        if (found && beyond(found->stroke.end_fractal.price, last.end_fractal.price, last.direction)) {
          strokes_.pop_back();
          attach(w);
        }
      }
    }
    std::vector<MergedId> window = std::move(pending_);
    pending_.clear();
    attach(window);
  }

  std::optional<ExtremePoint> forward(Direction d) const {
    if (strokes_.empty()) return std::nullopt;
    std::optional<ExtremePoint> best;
    for (const AnalysisBar& b : bars()) {
      if (!(strokes_.back().end.dt < b.dt)) continue;
      const double p = d == Direction::Up ? b.high : b.low;
      if (!best || beyond(p, best->price, d)) best = ExtremePoint{p, b.dt};
    }
    return best;
  }

  // availability and reason of the status, read from scratch.
  std::string status() const {
    if (strokes_.empty()) return "none/no_identified_stroke";
    const AnalyzerStroke& last = strokes_.back();
    bool non_finite = !std::isfinite(last.end.price);
    for (const AnalysisBar& b : bars()) {
      if (last.end.dt < b.dt && (!std::isfinite(b.high) || !std::isfinite(b.low))) non_finite = true;
    }
    if (non_finite) return "unavailable/non_finite";
    const auto ext = forward(last.direction);
    if (ext && beyond(ext->price, last.end.price, last.direction)) return "available/";
    const Direction back = opposite(last.direction);
    const auto ext2 = forward(back);
    if (ext2 && beyond(ext2->price, last.end.price, back)) return "available/";
    return "none/no_forward_extreme";
  }

  std::span<const AnalysisBar> bars() const { return store_.bars(); }
  const BarStore& store() const { return store_; }
  const std::vector<MergedId>& pending() const { return pending_; }
  const std::vector<AnalyzerStroke>& strokes() const { return strokes_; }

 private:
  static constexpr std::size_t kMinSpan = 6;

  void first_stroke() {
    const std::vector<Fractal> fractals = find_fractals(store_, pending_);
    if (fractals.empty()) return;
    const bool top = fractals.front().is_top;
    const Fractal* chosen = nullptr;
    for (const Fractal& f : fractals) {
      if (f.is_top != top) continue;
      if (chosen == nullptr || (top ? f.high >= chosen->high : f.low <= chosen->low)) chosen = &f;
    }
    std::vector<MergedId> sub;
    for (const MergedId m : pending_) {
      if (!(store_[m].dt < store_[chosen->left].dt)) sub.push_back(m);
    }
    auto found = find_stroke_in_window(store_, sub, kMinSpan);
    if (!found) {
      pending_ = sub;
      return;
    }
    AnalyzerStroke s = keep(*found);
    s.start = refine_stroke_start(s, store_, std::nullopt);
    s.end = refine_stroke_end(s, bars(), s.start);
    strokes_.push_back(s);
    pending_.assign(sub.begin() + static_cast<std::ptrdiff_t>(found->next_index), sub.end());
  }

  void attach(const std::vector<MergedId>& window) {
    const auto found = find_stroke_in_window(store_, window, kMinSpan);
    if (!found) {
      pending_ = window;
      return;
    }
    FoundStroke candidate = *found;
    std::vector<MergedId> candidate_window = window;
    std::size_t k = strokes_.size();
    bool give_up = false;
    while (k > 0) {
      const AnalyzerStroke& prev = strokes_[k - 1];
      const ExtremePoint s = refine_stroke_start(candidate.stroke, store_, prev.start.dt);
      const ExtremePoint e = refine_stroke_end(candidate.stroke, bars(), s);
      if (stroke_start_holds(prev, s.dt, 1, e.price, bars())) break;
      if (k == 1) {
        give_up = true;
        break;
      }
      std::vector<MergedId> w2 = window_through_stroke(store_, strokes_[k - 2],
                                                       window_through_stroke(store_, prev, candidate_window));
      const auto again = find_stroke_in_window(store_, w2, kMinSpan);
      if (!again || again->stroke.end_fractal.dt < candidate.stroke.end_fractal.dt) {
        give_up = true;
        break;
      }
      candidate = *again;
      candidate_window = w2;
      k -= 2;
    }
    if (give_up) {
      candidate = *found;
      candidate_window = window;
      k = strokes_.size();
    }
    strokes_.resize(k);
    AnalyzerStroke s = keep(candidate);
    s.start = refine_stroke_start(s, store_, k > 0 ? std::optional(strokes_[k - 1].start.dt) : std::nullopt);
    s.end = refine_stroke_end(s, bars(), s.start);
    if (k > 0) strokes_[k - 1].end = s.start;
    strokes_.push_back(s);
    pending_.assign(candidate_window.begin() + static_cast<std::ptrdiff_t>(candidate.next_index),
                    candidate_window.end());

    for (std::size_t i = k; i > 0; --i) {
      if (stroke_start_holds(strokes_[i - 1], strokes_[i].start.dt, 0, 0.0, bars())) break;
      const ExtremePoint p = recompute_stroke_start(strokes_[i - 1], bars(), strokes_[i].start.dt);
      strokes_[i - 1].start = p;
      if (i == 1) break;
      strokes_[i - 2].end = p;
    }
  }

  // A stroke views its found stroke's lists: every stroke ever attached keeps them here, where they never
  // move, so the strokes and their saved copies stay valid.
  AnalyzerStroke keep(const FoundStroke& found) { return kept_.emplace_back(found).stroke; }

  BarStore store_;
  std::vector<MergedId> pending_;
  std::deque<FoundStroke> kept_;
  std::vector<AnalyzerStroke> strokes_;
  std::vector<MergedId> saved_pending_;
  std::vector<AnalyzerStroke> saved_strokes_;
};

std::string point_text(const std::optional<ExtremePoint>& p) {
  if (!p) return "none";
  return std::to_string(p->price) + "@" + p->dt.display();
}

std::string difference(const Analyzer& a, const PlainAnalyzer& b) {
  if (a.bars().size() != b.bars().size()) return "bar count";
  if (a.pending().size() != b.pending().size()) {
    return "pending size " + std::to_string(a.pending().size()) + " vs " + std::to_string(b.pending().size());
  }
  for (std::size_t i = 0; i < a.pending().size(); ++i) {
    const std::string d = testing::merged_difference(a.store(), a.pending()[i], b.store(), b.pending()[i]);
    if (!d.empty()) return "pending[" + std::to_string(i) + "]." + d;
  }
  if (a.strokes().size() != b.strokes().size()) {
    return "stroke count " + std::to_string(a.strokes().size()) + " vs " + std::to_string(b.strokes().size());
  }
  for (std::size_t i = 0; i < a.strokes().size(); ++i) {
    const std::string d = testing::stroke_difference(a.store(), a.strokes()[i], b.store(), b.strokes()[i]);
    if (!d.empty()) return "strokes[" + std::to_string(i) + "]." + d;
  }
  for (Direction d : {Direction::Up, Direction::Down}) {
    const std::string x = point_text(forward_extreme(a, d));
    const std::string y = point_text(b.forward(d));
    if (x != y) return "forward " + x + " vs " + y;
  }
  const StrokeStatus s = current_stroke_status(a);
  const std::string status = s.availability + "/" + s.reason.value_or("");
  if (status != b.status()) return "status " + status + " vs " + b.status();
  return "";
}

// A provisional version of a bar still forming: it may reach further, shrink, or carry NaN.
AnalysisBar provisional(const AnalysisBar& bar, SeriesRandom& rng) {
  AnalysisBar v = bar;
  const double span = std::isfinite(bar.high - bar.low) ? bar.high - bar.low + 0.01 : 1.0;
  switch (rng.below(5)) {
    case 0:
      v.high += span * rng.uniform(0, 4);
      break;
    case 1:
      v.low -= span * rng.uniform(0, 4);
      break;
    case 2:
      v.high = bar.low + span * 0.4;
      v.low = bar.low + span * 0.2;
      break;
    case 3:
      v.low = kNaN;
      break;
    default:
      v.high += span * rng.uniform(0, 2);
      v.low -= span * rng.uniform(0, 2);
      break;
  }
  return v;
}

TEST(AnalyzerAgainstPlainPushTest, EveryPushLeavesTheStateOfThePlainAlgorithm) {
  struct Config {
    uint64_t seed;
    double tick;       // prices on a grid: ties and inclusions are common
    int engulf_odds;   // one bar in this many reaches far beyond its neighbours (0: none)
    int nan_odds;      // one bar in this many carries a NaN (0: none)
    int forming_odds;  // one bar in this many is pushed first as 1-3 provisional versions (0: none)
    int back_odds = 0;  // one bar in this many swaps date-times with the bar before it (0: none)
    int far_odds = 0;    // one bar in this many from bar 200 on takes the date-time of an earlier bar (0: none)
    int far_reach = 20;  // ... one 2 to this many places before it
  };
  const Config configs[] = {
      {11, 0, 0, 0, 0},    {12, 0.05, 0, 0, 3}, {13, 0.2, 20, 0, 4}, {14, 0, 15, 0, 2},
      {15, 0.1, 25, 60, 3}, {16, 0.3, 10, 0, 0}, {17, 0, 8, 0, 5},   {18, 0.05, 12, 45, 2},
      // Bars out of time order from some point on: every search falls back to the general one.
      {19, 0, 0, 0, 3, 150}, {20, 0.05, 12, 0, 2, 40},
      // Coarse grids and a provisional bar before most bars: the last bars fold and are taken back often.
      {21, 0.2, 6, 0, 1}, {22, 0.3, 0, 0, 1}, {23, 0.1, 5, 0, 2}, {24, 0.4, 10, 0, 1},
      {25, 0.5, 4, 0, 1}, {26, 0.25, 3, 0, 2},
      // Bars from well back in time now and then, after the first strokes: a position kept or found while
      // the bars were in time order must not be used once they are not.
      {40, 0, 0, 0, 3, 0, 40},          {48, 0.05, 0, 0, 0, 0, 40},       {50, 0, 0, 0, 2, 0, 15},
      {50, 0.05, 0, 0, 2, 0, 40},       {69, 0.05, 0, 0, 0, 0, 80, 60},   {70, 0.05, 0, 0, 3, 0, 30, 150},
      {74, 0.05, 0, 0, 2, 0, 80, 150},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::vector<AnalysisBar> bars = testing::random_walk_bars(600, c.seed, c.tick);
    SeriesRandom rng(c.seed * 104729);
    for (AnalysisBar& b : bars) {
      if (c.engulf_odds > 0 && rng.below(static_cast<std::size_t>(c.engulf_odds)) == 0) {
        const double span = b.high - b.low;
        b.high += span * rng.uniform(1, 5);
        b.low -= span * rng.uniform(1, 5);
      }
      if (c.nan_odds > 0 && rng.below(static_cast<std::size_t>(c.nan_odds)) == 0) {
        (rng.below(2) == 0 ? b.high : b.low) = kNaN;
      }
    }
    for (std::size_t i = 1; i < bars.size(); ++i) {
      if (c.back_odds > 0 && rng.below(static_cast<std::size_t>(c.back_odds)) == 0) {
        std::swap(bars[i - 1].dt, bars[i].dt);
      }
    }
    for (std::size_t i = 200; c.far_odds > 0 && i < bars.size(); ++i) {
      if (rng.below(static_cast<std::size_t>(c.far_odds)) != 0) continue;
      bars[i].dt = bars[i - 2 - rng.below(static_cast<std::size_t>(c.far_reach - 1))].dt;
    }
    Analyzer fast;
    PlainAnalyzer plain;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (c.forming_odds > 0 && rng.below(static_cast<std::size_t>(c.forming_odds)) == 0) {
        const std::size_t versions = 1 + rng.below(3);
        for (std::size_t v = 0; v < versions; ++v) {
          const AnalysisBar early = provisional(bars[i], rng);
          fast.push_bar(early);
          plain.push(early);
          ASSERT_EQ(difference(fast, plain), "") << "after a provisional bar " << i;
        }
      }
      fast.push_bar(bars[i]);
      plain.push(bars[i]);
      ASSERT_EQ(difference(fast, plain), "") << "after bar " << i;
    }
    EXPECT_GT(fast.strokes().size(), 10u);
  }
}

// The bars after `from` mirrored about the close at `from`: a continuation at the same times that moves
// the other way, so that a branch grows strokes of its own.
std::vector<AnalysisBar> mirrored_after(const std::vector<AnalysisBar>& bars, std::size_t from, std::size_t n) {
  const double c = bars[from].close;
  std::vector<AnalysisBar> out;
  for (std::size_t j = from + 1; j < bars.size() && out.size() < n; ++j) {
    AnalysisBar b = bars[j];
    b.high = 2 * c - bars[j].low;
    b.low = 2 * c - bars[j].high;
    b.close = 2 * c - bars[j].close;
    out.push_back(b);
  }
  return out;
}

// Copies and moves of an Analyzer with strokes share nothing they write: a branch taken by copy (then
// moved, or copy- and move-assigned over an Analyzer with strokes of its own) and pushed on its own, with
// provisional bars that undo pushes, follows the plain push of the same bars after every push; the line
// it was taken from does too; and once the line has pushed on, every branch still reads as it did.
TEST(AnalyzerAgainstPlainPushTest, CopiesAndMovesGoTheirOwnWays) {
  struct Line {
    Analyzer fast;
    PlainAnalyzer plain;
  };
  const std::vector<AnalysisBar> bars = testing::random_walk_bars(1200, 31, 0.05);
  SeriesRandom rng(3131);
  const auto push = [&rng](Line& line, const AnalysisBar& bar, const char* where, std::size_t i) {
    if (rng.below(3) == 0) {
      const AnalysisBar early = provisional(bar, rng);
      line.fast.push_bar(early);
      line.plain.push(early);
      ASSERT_EQ(difference(line.fast, line.plain), "") << where << ", provisional bar " << i;
    }
    line.fast.push_bar(bar);
    line.plain.push(bar);
    ASSERT_EQ(difference(line.fast, line.plain), "") << where << ", bar " << i;
  };

  Line main_line;
  // A plain twin's strokes view its own storage and that of the main line's plain push, which lives on;
  // a deque moves no branch once it is in.
  std::deque<Line> branches;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    push(main_line, bars[i], "main line", i);
    if (i == 0 || i % 200 != 0) continue;
    Line branch{.fast = Analyzer(), .plain = main_line.plain};
    switch (branches.size() % 3) {
      case 0: {
        Analyzer copy = main_line.fast;
        branch.fast = Analyzer(std::move(copy));
        break;
      }
      case 1:
        branch.fast = branches.back().fast;  // strokes of its own first
        branch.fast = main_line.fast;
        break;
      default: {
        Analyzer copy = main_line.fast;
        branch.fast = branches.back().fast;
        branch.fast = std::move(copy);
        break;
      }
    }
    ASSERT_EQ(difference(branch.fast, branch.plain), "") << "branch at " << i;
    const std::vector<AnalysisBar> others = mirrored_after(bars, i, 120);
    for (std::size_t j = 0; j < others.size(); ++j) push(branch, others[j], "branch", j);
    branches.push_back(std::move(branch));
  }
  ASSERT_GE(branches.size(), 5u);
  EXPECT_GT(main_line.fast.strokes().size(), 40u);
  for (std::size_t b = 0; b < branches.size(); ++b) {
    EXPECT_EQ(difference(branches[b].fast, branches[b].plain), "") << "branch " << b << " at the end";
  }
}

}  // namespace
}  // namespace aldergrim
