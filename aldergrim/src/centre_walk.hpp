// The walk behind `build_centres`, kept as a value so that one pass over the strokes answers the centres
// of every prefix of them, and so that a caller whose strokes change only at the end can rewind the walk
// to the first changed stroke instead of starting again.
//
// The state before stroke k depends only on strokes 0 .. k-1; that is what makes prefixes and rewinding
// exact. A walk is a plain value, used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/centre.hpp"

namespace aldergrim::detail {

class CentreWalk {
 public:
  CentreWalk();

  // Number of strokes walked so far.
  std::size_t walked() const { return base_ + states_.size() - 1; }
  // Forgets every stroke from index `k` on.
  void rewind(std::size_t k);
  // Walks strokes[walked() .. n).
  void extend_to(std::span<const AnalyzerStroke> strokes, std::size_t n);

  // `build_centres` (strokes, count) and `last_valid_centre` (strokes, count), for count <= walked(). A
  // count below those the walk keeps states for (see `tail_of`) is answered by a walk of its own.
  std::vector<Centre> centres(std::span<const AnalyzerStroke> strokes, std::size_t count) const;
  std::optional<Centre> last_valid(std::span<const AnalyzerStroke> strokes, std::size_t count) const;

  // A walk of strokes[0 .. n) that keeps the states before strokes `from` .. n only, for a reader that
  // asks about the last few prefixes: the strokes before `from` are walked without a state apiece.
  static CentreWalk tail_of(std::span<const AnalyzerStroke> strokes, std::size_t from, std::size_t n);

  // The same two over all of strokes[0 .. n) alone, walked without keeping a state per stroke (that only
  // a reader of shorter prefixes needs).
  static std::vector<Centre> centres_of(std::span<const AnalyzerStroke> strokes, std::size_t n);
  static std::optional<Centre> last_valid_of(std::span<const AnalyzerStroke> strokes, std::size_t n);

 private:
  // The walk before a stroke is processed. An open centre is kept as its core (centres_[closed], fixed
  // once the centre opens) and the outer range it has reached, so that a state is a few words: its end is
  // the state's stroke count and its end time that of the stroke before.
  // The outer range's two ends are kept apart (not side by side), so that the walk does not hold them
  // as one pair of lanes that each step takes apart and puts together again.
  struct State {
    std::size_t first = 1;   // first stroke of the current window
    double gg = 0;           // the open centre's outer range so far
    std::size_t closed = 0;  // centres closed so far: centres_[0 .. closed)
    double dd = 0;
    bool open = false;         // centres_[closed] is the open centre's core
    bool open_touches = true;  // every member of the open centre touches its core
  };

  // Takes stroke i into `s`, the state before it; the two rarer moves are kept out of the common path.
  void step(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s);
  [[gnu::noinline]] void open_window(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s);
  void open_with(const Centre& c, State& s);
  [[gnu::noinline]] void close_centre(std::span<const AnalyzerStroke> strokes, std::size_t i, State& s);
  // Room in the centres' lists for a walk of n strokes.
  void reserve_centres(std::size_t n);
  // The state before stroke n, walked from the last kept state with none kept on the way.
  State walked_through(std::span<const AnalyzerStroke> strokes, std::size_t n);
  std::vector<Centre> centres_at(std::span<const AnalyzerStroke> strokes, const State& s, std::size_t count) const;
  std::optional<Centre> last_valid_at(std::span<const AnalyzerStroke> strokes, const State& s,
                                      std::size_t count) const;
  // The open centre of `s`, the state before stroke `count`.
  Centre open_centre(std::span<const AnalyzerStroke> strokes, const State& s, std::size_t count) const;
  // Gives `c`, the open centre's core record, the end, outer range and state of `s` before stroke `count`.
  static void reach(Centre& c, std::span<const AnalyzerStroke> strokes, const State& s, std::size_t count,
                    CentreState state, std::size_t closed_by);

  // states_[k - base_]: before stroke k. Stroke 0 never joins a centre, so the states before strokes 0 and
  // 1 are both the initial state, and `build_centres` (strokes, count) is the state before stroke `count`
  // finished off.
  std::size_t base_ = 0;
  std::vector<State> states_;
  // The closed centres, then the open centre's core when the last state has one.
  std::vector<Centre> centres_;
  std::vector<std::optional<std::size_t>> last_valid_closed_;  // [c]: the last valid among centres_[0 .. c)
  // Whether last_valid_closed_ is kept: a walk that only lists the centres (centres_of) reads no last valid
  // centre and leaves it at its first entry.
  bool keeps_last_valid_ = true;
};

}  // namespace aldergrim::detail
