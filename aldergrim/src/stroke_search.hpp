// The stroke search over any window of merged bars of one store: `IdWindow` (a list of ids) or
// `JoinedWindow` (a stroke's bars followed by the bars after it, read in place). A window is anything with
// `size()`, `operator[]` giving the merged bar, `id(i)` giving its id and `store()`.
//
// The search first locates a stroke by window positions, which needs no allocation; the stroke record
// with its lists is built only for a stroke that is kept. The `_in` forms take the window's fractals from
// the caller (`each(f)` calls `f(i, is_top)` for every fractal in order, of a run of one kind only the
// first, exactly as `for_each_fractal` would): the Analyzer keeps them from push to push instead of
// testing every triple of a long window again.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "aldergrim/stroke.hpp"
#include "bar_search.hpp"
#include "merge_fold.hpp"

namespace aldergrim::detail {

// A list of merged-bar ids read as a window of their store.
struct IdWindow {
  const BarStore* bars = nullptr;
  std::span<const MergedId> ids;

  std::size_t size() const { return ids.size(); }
  const MergedBar& operator[](std::size_t i) const { return (*bars)[ids[i]]; }
  MergedId id(std::size_t i) const { return ids[i]; }
  const BarStore& store() const { return *bars; }
};

// Two runs of merged-bar ids read as one window: `head` then `tail`.
struct JoinedWindow {
  const BarStore* bars = nullptr;
  std::span<const MergedId> head;
  std::span<const MergedId> tail;

  std::size_t size() const { return head.size() + tail.size(); }
  MergedId id(std::size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
  const MergedBar& operator[](std::size_t i) const { return (*bars)[id(i)]; }
  const BarStore& store() const { return *bars; }
};

// Appends the ids of window[first, last) to `out`, a run at a time.
inline void append_ids(const IdWindow& window, std::size_t first, std::size_t last, std::vector<MergedId>& out) {
  out.insert(out.end(), window.ids.begin() + static_cast<std::ptrdiff_t>(first),
             window.ids.begin() + static_cast<std::ptrdiff_t>(last));
}
inline void append_ids(const JoinedWindow& window, std::size_t first, std::size_t last,
                       std::vector<MergedId>& out) {
  const std::size_t cut = window.head.size();
  if (first < cut) {
    const std::size_t head_last = last < cut ? last : cut;
    out.insert(out.end(), window.head.begin() + static_cast<std::ptrdiff_t>(first),
               window.head.begin() + static_cast<std::ptrdiff_t>(head_last));
    first = head_last;
  }
  if (first < last) {
    out.insert(out.end(), window.tail.begin() + static_cast<std::ptrdiff_t>(first - cut),
               window.tail.begin() + static_cast<std::ptrdiff_t>(last - cut));
  }
}

// Number of leading bars of a window with dt < at / dt <= at. While the store's bars are in time order a
// window's date-times strictly rise, so the count is one point whichever end it is sought from; the
// windows searched are mostly cut near their front (where a stroke's end fractal lies), so the search
// then starts there. Otherwise it runs from the back as it always has, so that a window out of order
// gets the same position as before.
template <typename Win, typename Pred>
std::size_t window_partition(const Win& window, Pred before) {
  if (window.store().bars_in_order()) return partition_from_front(window, before);
  return partition_from_back(window, before);
}
template <typename Win>
std::size_t window_count_before(const Win& window, const DateTime& at) {
  return window_partition(window, [&at](const auto& x) { return dt_of(x) < at; });
}
template <typename Win>
std::size_t window_count_through(const Win& window, const DateTime& at) {
  return window_partition(window, [&at](const auto& x) { return !(at < dt_of(x)); });
}

// 1: top, -1: bottom, 0: neither, on the triple of bars l, m and one with the range [r_low, r_high].
inline int triple_kind(const MergedBar& l, const MergedBar& m, double r_high, double r_low) {
  return triple_kind(PriceRange{l.high, l.low}, PriceRange{m.high, m.low}, PriceRange{r_high, r_low});
}

// The ids of window[i - 1], window[i] and window[i + 1].
struct TripleIds {
  MergedId left = 0;
  MergedId middle = 0;
  MergedId right = 0;
};
template <typename Win>
TripleIds triple_ids(const Win& window, std::size_t i) {
  return {window.id(i - 1), window.id(i), window.id(i + 1)};
}
// Most triples of a joined window lie wholly in one of its runs: one test finds which.
inline TripleIds triple_ids(const JoinedWindow& window, std::size_t i) {
  const std::size_t cut = window.head.size();
  if (i + 1 < cut) {
    const MergedId* at = window.head.data() + i;
    return {at[-1], at[0], at[1]};
  }
  if (i > cut) {
    const MergedId* at = window.tail.data() + (i - cut);
    return {at[-1], at[0], at[1]};
  }
  // The two triples across the join: centred on the head's last bar, or on the tail's first.
  const MergedId* tail = window.tail.data();
  if (i + 1 == cut) return {window.head.data()[i - 1], window.head.data()[i], tail[0]};
  return {window.head.data()[cut - 1], tail[0], tail[1]};
}

// 1: top, -1: bottom, 0: neither, on the triple centred at `i`. Inline: the fractal listings and the
// extension's triples across the join test it bar by bar.
template <typename Win>
[[gnu::always_inline]] inline int fractal_kind(const Win& window, std::size_t i) {
  const TripleIds ids = triple_ids(window, i);
  const BarStore& store = window.store();
  const MergedBar& r = store[ids.right];
  return triple_kind(store[ids.left], store[ids.middle], r.high, r.low);
}

// Calls `f(i, is_top)` for each fractal of the window in order, of a run of one kind only the first.
template <typename Win, typename F>
void for_each_fractal(const Win& window, F f) {
  int last = 0;
  for (std::size_t i = 1; i + 1 < window.size(); ++i) {
    const int kind = fractal_kind(window, i);
    if (kind == 0 || kind == last) continue;
    last = kind;
    f(i, kind > 0);
  }
}

// Inline: its callers mostly store the fractal straight into a list, where it is then built. The price
// is the high or the low picked as bits, which takes fewer instructions than a pick between doubles.
template <typename Win>
[[gnu::always_inline]] inline Fractal fractal_at(const Win& window, std::size_t i, bool is_top) {
  const TripleIds ids = triple_ids(window, i);
  const MergedBar& m = window.store()[ids.middle];
  const std::uint64_t high = std::bit_cast<std::uint64_t>(m.high);
  const std::uint64_t low = std::bit_cast<std::uint64_t>(m.low);
  return Fractal{.high = m.high,
                 .low = m.low,
                 .price = std::bit_cast<double>(is_top ? high : low),
                 .dt = m.dt,
                 .left = ids.left,
                 .middle = ids.middle,
                 .right = ids.right,
                 .is_top = is_top};
}

// The price of a merged bar that a search's start is held to (its low for a stroke up, its high for one
// down), and the price its end is held to (the other one): what a later fractal must go beyond.
[[gnu::always_inline]] inline double start_price_of(const MergedBar& m, bool up) { return up ? m.low : m.high; }
[[gnu::always_inline]] inline double end_price_of(const MergedBar& m, bool up) { return up ? m.high : m.low; }

// fractal_at written field by field into `out`, a fractal list's room. Assigned whole, the fractal is
// built on the stack in pieces and then copied out in wider loads that span several of those pieces, which
// the processor cannot forward from its pending stores: the attach then waits on every fractal it writes.
template <typename Win>
[[gnu::always_inline]] inline void write_fractal_at(Fractal& out, const Win& window, std::size_t i, bool is_top) {
  const TripleIds ids = triple_ids(window, i);
  const MergedBar& m = window.store()[ids.middle];
  const std::uint64_t high = std::bit_cast<std::uint64_t>(m.high);
  const std::uint64_t low = std::bit_cast<std::uint64_t>(m.low);
  out.high = m.high;
  out.low = m.low;
  // The kind goes either way from one call to the next: the price is picked by a mask, not a branch.
  const std::uint64_t top_mask = std::uint64_t{0} - static_cast<std::uint64_t>(is_top);
  out.price = std::bit_cast<double>((high & top_mask) | (low & ~top_mask));
  out.dt = m.dt;
  out.left = ids.left;
  out.middle = ids.middle;
  out.right = ids.right;
  out.is_top = is_top;
}

// A stroke found in a window, by positions: `start` and `end` are the window positions of the start and
// end fractals' middle bars, the stroke's merged bars are window[first, last).
struct StrokeSpot {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t next_index = 0;
  bool up = false;
  double end_price = 0;
  DateTime end_dt;
};

// The raw instant of a fractal's extreme: the first member of its middle bar that holds the price.
inline DateTime raw_instant(const BarStore& store, const MergedBar& middle, bool is_top, double price) {
  for (const AnalysisBar& member : store.members(middle)) {
    if ((is_top ? member.high : member.low) == price) return member.dt;
  }
  return middle.dt;
}

// The fractal part of the search: the window's first fractal is the start, and of the later fractals of
// the other kind beyond it the highest top or lowest bottom is the end. Offered the fractals in order, it
// depends on nothing else, so a caller whose window only grew at its end may keep it and offer only the
// fractals that are new.
struct SpotSeek {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t f = kNone;
  std::size_t b = kNone;
  bool up = false;

  template <typename Win>
  void offer(const Win& window, std::size_t i, bool is_top) {
    if (f == kNone) {
      f = i;
      up = !is_top;
      return;
    }
    if (is_top != up) return;
    const MergedBar& start = window[f];
    const MergedBar& m = window[i];
    if (!(start.dt < m.dt)) return;
    if (up ? !(m.high > start.low) : !(m.low < start.high)) return;
    if (b == kNone || (up ? m.high > window[b].high : m.low < window[b].low)) b = i;
  }
};

// The rest of the search, once every fractal of the window has been offered to `seek`.
// `ascending`: the caller knows the window's date-times strictly rise and its bars' members follow one
// another in time (the store's raw bars are in time order), so a bar's own position is where its date-time
// falls and no search is needed, and a bar's members lie wholly before or after another's. The answer then
// reads window[seek.f - 1 .. seek.b + 1] alone.
// Inline in finish_stroke_spot: the searches finish an end on most pushes that bring a new best one.
template <typename Win>
[[gnu::always_inline]] inline std::optional<StrokeSpot> finish_stroke_spot_read(const Win& window,
                                                                                std::size_t min_span,
                                                                                const SpotSeek& seek,
                                                                                bool ascending) {
  const std::size_t f = seek.f;
  const std::size_t b = seek.b;
  const bool up = seek.up;

  // Each test below only refuses, so they run cheapest first: in order the stroke's bars are
  // window[f - 1, b + 2), a count known without reading a bar. Its only caller, finish_stroke_spot, has
  // refused no end, and in order a span short of min_span (the same count as i1 - i0 here).
  const std::size_t i0 = ascending ? f - 1 : window_count_before(window, window[f - 1].dt);
  const std::size_t i1 = ascending ? b + 2 : window_count_through(window, window[b + 1].dt);
  if (i1 <= i0) return std::nullopt;
  if (!ascending && i1 - i0 < min_span) return std::nullopt;
  const MergedBar& fm = window[f];
  const MergedBar& bm = window[b];
  if (fm.high > bm.high && bm.low > fm.low) return std::nullopt;
  if (bm.high > fm.high && bm.low < fm.low) return std::nullopt;

  // At least three raw bars strictly between the raw start and end instants.
  const double f_price = up ? fm.low : fm.high;
  const double b_price = up ? bm.high : bm.low;
  const BarStore& store = window.store();
  int between = 0;
  if (ascending) {
    // Members follow one another in time through the window: those strictly between are every member
    // of the bars in between, the start bar's members after `from` and the end bar's before `to`. The
    // bars in between mostly hold three already; the raw instants are sought only when they do not.
    // Every merged bar holds at least one member, so three bars in between hold three without a read.
    if (b >= f + 4) {
      between = 3;
    } else {
      for (std::size_t i = f + 1; i < b && between < 3; ++i) {
        between += static_cast<int>(window[i].member_count);
      }
    }
    if (between < 3) {
      const DateTime from = raw_instant(store, fm, !up, f_price);
      const MemberList first = store.members(fm);
      for (std::size_t k = first.size(); k > 0 && between < 3 && from < first[k - 1].dt; --k) ++between;
    }
    if (between < 3) {
      const DateTime to = raw_instant(store, bm, up, b_price);
      const MemberList last = store.members(bm);
      for (std::size_t k = 0; k < last.size() && between < 3 && last[k].dt < to; ++k) ++between;
    }
  } else {
    const DateTime from = raw_instant(store, fm, !up, f_price);
    const DateTime to = raw_instant(store, bm, up, b_price);
    for (std::size_t i = i0; i < i1 && between < 3; ++i) {
      for (const AnalysisBar& member : store.members(window[i])) {
        if (from < member.dt && member.dt < to && ++between >= 3) break;
      }
    }
  }
  if (between < 3) return std::nullopt;

  return StrokeSpot{.start = f,
                    .end = b,
                    .first = i0,
                    .last = i1,
                    .next_index = ascending ? b - 1 : window_count_before(window, window[b - 1].dt),
                    .up = up,
                    .end_price = b_price,
                    .end_dt = bm.dt};
}

// finish_stroke_spot_read, with the tests that read no bar made in place: most ends the search meets
// in order lie too near its start, and those answer here without a call.
template <typename Win>
[[gnu::always_inline]] inline std::optional<StrokeSpot> finish_stroke_spot(const Win& window, std::size_t min_span,
                                                                         const SpotSeek& seek, bool ascending) {
  if (seek.b == SpotSeek::kNone) return std::nullopt;
  // In order the stroke's bars are window[f - 1, b + 2), b - f + 3 of them. (An end before its start wraps
  // round to the same count, or past any span when the range is empty: the full test answers the same.)
  if (ascending && seek.b - seek.f + 3 < min_span) return std::nullopt;
  return finish_stroke_spot_read(window, min_span, seek, ascending);
}

template <typename Win, typename Each>
std::optional<StrokeSpot> locate_stroke_in(const Win& window, std::size_t min_span, Each each,
                                           bool ascending = false) {
  SpotSeek seek;
  each([&](std::size_t i, bool is_top) { seek.offer(window, i, is_top); });
  return finish_stroke_spot(window, min_span, seek, ascending);
}

template <typename Win>
std::optional<StrokeSpot> locate_stroke(const Win& window, std::size_t min_span) {
  return locate_stroke_in(window, min_span, [&window](auto f) { for_each_fractal(window, f); });
}

// The stroke of `spot` in `found`, its lists built in found's own (emptied) lists so that their room is
// used once more. `known`: the first of the stroke's fractals, already at hand (the first is its start
// fractal); `each` then gives only the fractals after them.
template <typename Win, typename Each>
void build_stroke_in(const Win& window, const StrokeSpot& spot, Each each, FoundStroke& found,
                     std::span<const Fractal> known = {}) {
  AnalyzerStroke& s = found.stroke;
  std::vector<Fractal>& fractals = found.fractal_list;
  std::vector<MergedId>& merged = found.merged_list;
  fractals.assign(known.begin(), known.end());
  merged.clear();
  s.start_fractal = known.empty() ? fractal_at(window, spot.start, !spot.up) : known.front();
  s.end_fractal = fractal_at(window, spot.end, spot.up);
  // The fractals kept are those from the start's left bar's date-time through the end's right bar's.
  // While the store's bars are in time order a window's date-times strictly rise, so those are the
  // fractals at positions start - 1 .. end + 1, and no bar is read to find them.
  if (window.store().bars_in_order()) {
    const std::size_t first = spot.start - 1;
    const std::size_t last = spot.end + 1;
    each([&](std::size_t i, bool is_top) {
      if (first <= i && i <= last) fractals.push_back(fractal_at(window, i, is_top));
    });
  } else {
    const DateTime& from = window[spot.start - 1].dt;
    const DateTime& to = window[spot.end + 1].dt;
    each([&](std::size_t i, bool is_top) {
      const DateTime& dt = window[i].dt;
      if (from <= dt && dt <= to) fractals.push_back(fractal_at(window, i, is_top));
    });
  }
  append_ids(window, spot.first, spot.last, merged);
  found.view_own_lists();
  s.start = {s.start_fractal.price, s.start_fractal.dt};
  s.end = {s.end_fractal.price, s.end_fractal.dt};
  s.direction = spot.up ? Direction::Up : Direction::Down;
  found.next_index = spot.next_index;
}

template <typename Win>
void build_stroke(const Win& window, const StrokeSpot& spot, FoundStroke& found) {
  build_stroke_in(window, spot, [&window](auto f) { for_each_fractal(window, f); }, found);
}

// find_stroke_in_window into `found`, reusing its lists; false when the window holds no stroke.
inline bool find_stroke_into(const IdWindow& window, std::size_t min_span, FoundStroke& found) {
  const std::optional<StrokeSpot> spot = locate_stroke(window, min_span);
  if (!spot) return false;
  build_stroke(window, *spot, found);
  return true;
}

// The ids of window_through_stroke(store, stroke, window), in `out`.
template <typename Win>
void through_stroke_ids(const AnalyzerStroke& stroke, const Win& window, std::vector<MergedId>& out) {
  out.clear();
  const std::span<const MergedId> merged = stroke.merged;
  std::size_t from = 0;
  if (merged.size() >= 2) {
    const std::size_t keep = merged.size() - 2;
    out.insert(out.end(), merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(keep));
    from = window_count_before(window, window.store()[merged[keep]].dt);
  }
  if (from < window.size()) append_ids(window, from, window.size(), out);
}

}  // namespace aldergrim::detail
