#include "aldergrim/analyzer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "bar_search.hpp"
#include "fractal_list.hpp"
#include "base/invariant.hpp"
#include "merge_fold.hpp"
#include "stroke_search.hpp"

namespace aldergrim {

using detail::bars_between;
using detail::count_before;
using detail::count_through;

namespace {

// Strictly beyond `reference` in `direction` (above for Up, below for Down); NaN is never beyond.
bool beyond(double price, double reference, Direction direction) {
  return direction == Direction::Up ? price > reference : price < reference;
}

bool has_fractal(const detail::IdWindow& window) {
  for (std::size_t i = 1; i + 1 < window.size(); ++i) {
    if (detail::fractal_kind(window, i) != 0) return true;
  }
  return false;
}

// Scratch windows of ids, reused from push to push so that trying a window costs no allocation.
std::vector<MergedId>& scratch(int which) {
  thread_local std::vector<MergedId> windows[3];
  return windows[which];
}

// Scratch strokes found in a window, reused in the same way: their lists keep their room. A stroke that
// is kept is copied into the Analyzer's pools.
struct FoundScratch {
  FoundStroke found;    // the stroke a push attaches
  FoundStroke rebuilt;  // re-anchoring: the stroke over the window through earlier strokes
  FoundStroke again;    // re-anchoring: the next such attempt
};
FoundScratch& found_scratch() {
  thread_local FoundScratch scratch;
  return scratch;
}

// No raw position known.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// A refined start or end, with the raw position of its bar when the bars are in time order (else
// kNoPosition).
struct Placed {
  ExtremePoint point;
  std::size_t at = kNoPosition;
};

// The raw position of a fractal's own bar, for bars in time order (else kNoPosition): the one bar at a
// member's date-time is that member.
[[gnu::always_inline]] inline std::size_t fractal_position(const BarStore& store, const Fractal& fractal) {
  if (!store.bars_in_order()) return kNoPosition;
  const MemberList members = store.members(fractal.middle);
  // In time order the members' date-times differ, so the one at the fractal's is sought from the last,
  // which most often holds the middle bar's extreme (a single member always does).
  const std::size_t newest = members.position(members.size() - 1);
  if (store.bars()[newest].dt == fractal.dt) return newest;
  for (std::size_t k = 0; k + 1 < members.size(); ++k) {
    if (members[k].dt == fractal.dt) return members.position(k);
  }
  return kNoPosition;
}

// The position of extreme_of(bars[first, last), want_high), none for an empty range. A kept scan (when
// given) of the same kind from the same first bar answers for its own range: a shorter range whose answer
// it holds is answered at once, a longer one is scanned on from where it stopped with the same rule (the
// first bar seeds the search, only a strictly more extreme bar replaces the best).
// `rarely_better`: few bars of the range are expected to beat the best, as for a stroke's start sought on
// over the bars that arrived after it (its end, by contrast, moves up to the last bars).
[[gnu::always_inline]] inline std::optional<std::size_t> extreme_position(std::span<const AnalysisBar> bars,
                                                                          std::size_t first, std::size_t last,
                                                                          bool want_high, bool rarely_better,
                                                                          detail::ExtremeScan* kept) {
  last = std::min(last, bars.size());
  if (first >= last) return std::nullopt;
  std::size_t best = first;
  std::size_t i = first + 1;
  if (kept != nullptr && kept->last > first && kept->first == first) {
    if (kept->last >= last) {
      if (kept->best < last) return kept->best;
    } else {
      best = kept->best;
      i = kept->last;
    }
  }
  // One loop per kind, walking the bars by address, the update made with conditional moves: the scans
  // that place a stroke's end run over a stroke or two of bars, where a new extreme turns up several times
  // at random and a branch on it would be mispredicted each time.
  const AnalysisBar* const data = bars.data();
  const AnalysisBar* const end = data + last;
  const AnalysisBar* found = data + best;
  const AnalysisBar* bar = data + i;
  if (rarely_better) {
    // The bars that do not beat the best are first passed over at a load and a comparison each, up to the
    // first that does, which the usual loop below takes as the best and goes on from.
    if (want_high) {
      const double price = found->high;
      while (bar < end && !(bar->high > price)) ++bar;
    } else {
      const double price = found->low;
      while (bar < end && !(bar->low < price)) ++bar;
    }
    if (bar < end) found = bar++;
  }
  if (want_high) {
    double price = found->high;
    for (; bar < end; ++bar) {
      const bool better = bar->high > price;
      found = better ? bar : found;
      price = better ? bar->high : price;
    }
  } else {
    double price = found->low;
    for (; bar < end; ++bar) {
      const bool better = bar->low < price;
      found = better ? bar : found;
      price = better ? bar->low : price;
    }
  }
  best = static_cast<std::size_t>(found - data);
#ifndef NDEBUG
  {
    std::size_t plain = first;
    for (std::size_t k = first + 1; k < last; ++k) {
      if (want_high ? bars[k].high > bars[plain].high : bars[k].low < bars[plain].low) plain = k;
    }
    STROVANT_INVARIANT(best == plain, "a kept or passed-over extreme scan finds the bar the plain scan does");
  }
#endif
  if (kept != nullptr) *kept = {.first = first, .last = last, .best = best};
  return best;
}

// extreme_of(bars[first, last), want_high) with its position, or `fallback` when the range is empty.
// Inline in its two callers, which the attach runs twice per stroke: the placed point is then built in place.
[[gnu::always_inline]] inline Placed placed_extreme(const BarStore& store, detail::ExtremeScan (&scans)[2],
                                                    std::size_t first, std::size_t last, bool want_high,
                                                    bool rarely_better, const ExtremePoint& fallback) {
  const std::span<const AnalysisBar> bars = store.bars();
  detail::ExtremeScan* scan = store.bars_in_order() ? &scans[want_high ? 1 : 0] : nullptr;
  const std::optional<std::size_t> i = extreme_position(bars, first, last, want_high, rarely_better, scan);
  if (!i) return {fallback, kNoPosition};
  const AnalysisBar& bar = bars[*i];
  Placed placed{{want_high ? bar.high : bar.low, bar.dt}, kNoPosition};
  if (store.bars_in_order()) placed.at = *i;
  return placed;
}

// refine_stroke_start(stroke, store, after) for first = count_through(bars, after), of a stroke with these
// start and end fractals and direction; `end_at` is fractal_position(store, end_fractal).
[[gnu::always_inline]] inline Placed placed_start(const BarStore& store, detail::ExtremeScan (&scans)[2],
                                                  const Fractal& start_fractal, const Fractal& end_fractal, bool up,
                                                  std::size_t first, std::size_t end_at) {
  const std::size_t last = end_at != kNoPosition ? end_at : count_before(store.bars(), end_fractal.dt);
  return placed_extreme(store, scans, first, last, !up, true, {start_fractal.price, start_fractal.dt});
}

// refine_stroke_end(stroke, bars, start.point), the same way.
[[gnu::always_inline]] inline Placed placed_end(const BarStore& store, detail::ExtremeScan (&scans)[2],
                                                const Fractal& end_fractal, bool up, const Placed& start,
                                                std::size_t end_at) {
  const std::span<const AnalysisBar> bars = store.bars();
  const std::size_t first = start.at != kNoPosition ? start.at + 1 : count_through(bars, start.point.dt);
  const std::size_t last = end_at != kNoPosition ? end_at + 1 : count_through(bars, end_fractal.dt);
  return placed_extreme(store, scans, first, last, up, false, {end_fractal.price, end_fractal.dt});
}

// placed_start and then placed_end in one pass over the bars that arrived since the kept scans, for bars in
// time order and a known `end_at`, when the kept start scan (of the start's kind, from `first`) stops short
// of `end_at` and its best lies on its last bar or the end scan goes on from the bar after it: the start is
// then the kept best unless a new bar beats it, and the bars the start scan passes over are those the end
// scan reads (from one bar later at most). False, the kept scans untouched, where that does not hold or a
// new bar beats the start; else `start`, `end` and the kept scans are what the two calls would leave.
template <bool kUp>
[[gnu::always_inline]] inline bool placed_both(const BarStore& store, detail::ExtremeScan (&scans)[2],
                                               std::size_t first, std::size_t end_at, Placed& start, Placed& end) {
  detail::ExtremeScan& ks = scans[kUp ? 0 : 1];
  detail::ExtremeScan& ke = scans[kUp ? 1 : 0];
  const std::span<const AnalysisBar> bars = store.bars();
  if (end_at >= bars.size() || ks.first != first || ks.last <= first || ks.last >= end_at) return false;
  const std::size_t s = ks.best;
  const std::size_t a = ks.last;
  // The end scan over [s + 1, end_at + 1): from the kept one where it starts there (and must go on), else
  // anew with bar s + 1 as its seed, which needs s + 1 == a.
  std::size_t e = 0;
  std::size_t c = 0;
  if (ke.first == s + 1 && ke.last > s + 1) {
    if (ke.last > end_at || ke.last < a || ke.last > a + 1) return false;
    e = ke.best;
    c = ke.last;
  } else {
    if (s + 1 != a) return false;
    e = a;
    c = a + 1;
  }
  const AnalysisBar* const data = bars.data();
  const auto beats_start = [&](const AnalysisBar& bar, double price) {
    return kUp ? bar.low < price : bar.high > price;
  };
  const double start_price = kUp ? data[s].low : data[s].high;
  if (c == a + 1 && beats_start(data[a], start_price)) return false;
  const AnalysisBar* found = data + e;
  double price = kUp ? found->high : found->low;
  const AnalysisBar* const stop = data + end_at;
  for (const AnalysisBar* bar = data + c; bar < stop; ++bar) {
    if (beats_start(*bar, start_price)) return false;
    const bool better = kUp ? bar->high > price : bar->low < price;
    found = better ? bar : found;
    price = better ? (kUp ? bar->high : bar->low) : price;
  }
  {
    const AnalysisBar* const bar = stop;
    const bool better = kUp ? bar->high > price : bar->low < price;
    found = better ? bar : found;
  }
  e = static_cast<std::size_t>(found - data);
  ks.last = end_at;
  ke = {.first = s + 1, .last = end_at + 1, .best = e};
  start = {{start_price, data[s].dt}, s};
  end = {{kUp ? data[e].high : data[e].low, data[e].dt}, e};
  return true;
}

struct PlacedPair {
  Placed start;
  Placed end;
};

// placed_start and then placed_end. Kept out of line: placed_both mostly answers instead, and its callers
// inline it.
[[gnu::noinline]] PlacedPair place_apart(const BarStore& store, detail::ExtremeScan (&scans)[2],
                                         const Fractal& start_fractal, const Fractal& end_fractal, bool up,
                                         std::size_t first, std::size_t end_at) {
  const Placed start = placed_start(store, scans, start_fractal, end_fractal, up, first, end_at);
  return {start, placed_end(store, scans, end_fractal, up, start, end_at)};
}

// Copies `n` ids from `from` to `to` (apart in memory): from four on inline, in blocks of four, the last
// block overlapping the one before where four does not divide `n`. The extension in place appends four
// ids or more nearly every time, where a call to the library's copy costs more than the copy and spills
// the caller's registers around it; fewer go to that call.
[[gnu::always_inline]] inline void copy_few_ids(const MergedId* from, std::size_t n, MergedId* to) {
  constexpr std::size_t kBlock = 4;
  if (n < kBlock) {
    std::copy_n(from, n, to);
    return;
  }
  for (std::size_t i = 0; i + kBlock <= n; i += kBlock) std::memcpy(to + i, from + i, kBlock * sizeof(MergedId));
  std::memcpy(to + n - kBlock, from + n - kBlock, kBlock * sizeof(MergedId));
}

#ifndef NDEBUG
// Two join search states hold the same price, bit for bit, where one is read: wherever there is a start.
template <typename State>
bool same_held(const State& a, const State& b) {
  return a.start == detail::SpotSeek::kNone ||
         std::bit_cast<std::uint64_t>(a.held) == std::bit_cast<std::uint64_t>(b.held);
}

bool same_fractals(std::span<const Fractal> a, std::span<const Fractal> b) {
  const auto same = [](const Fractal& x, const Fractal& y) {
    return std::bit_cast<uint64_t>(x.high) == std::bit_cast<uint64_t>(y.high) &&
           std::bit_cast<uint64_t>(x.low) == std::bit_cast<uint64_t>(y.low) &&
           std::bit_cast<uint64_t>(x.price) == std::bit_cast<uint64_t>(y.price) && x.dt == y.dt &&
           x.left == y.left && x.middle == y.middle && x.right == y.right && x.is_top == y.is_top;
  };
  return std::ranges::equal(a, b, same);
}
#endif

// count_through(bars, at), from `hint` when the bars are in time order and the bar there is at `at`.
[[gnu::always_inline]] inline std::size_t count_through_hinted(const BarStore& store, const DateTime& at,
                                                                std::size_t hint) {
  const std::span<const AnalysisBar> bars = store.bars();
  if (store.bars_in_order() && hint < bars.size() && bars[hint].dt == at) return hint + 1;
  return count_through(bars, at);
}

}  // namespace

void Analyzer::test_pending_fractals() {
  const std::size_t n = pending_.size();
  const detail::IdWindow window{&store_, pending_};
  for (std::size_t i = std::max<std::size_t>(pending_known_, 1); i + 1 < n; ++i) {
    if (const int kind = detail::fractal_kind(window, i)) pending_fractals_.push_back({i, kind > 0});
  }
  pending_known_ = n - 1;
}

// Inline in its callers, the attaches and the extension in place.
[[gnu::always_inline]] inline void Analyzer::pending_cut_front(std::size_t count) {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  // The triples centred from `count` + 1 on read the same bars as before, now `count` places earlier; the
  // bar at the new front has no left neighbour.
  // The listing is in window order: those dropped are its first ones, and the few kept (mostly the end
  // fractal of the stroke just attached, and what lies past it) its last, sought from the back.
  const std::size_t listed = pending_fractals_.size();
  FractalSpot* const listing = pending_fractals_.data();
  std::size_t dropped = listed;
  while (dropped > 0 && listing[dropped - 1].index > count) --dropped;
  const std::size_t kept = listed - dropped;
  for (std::size_t k = 0; k < kept; ++k) {
    const FractalSpot& spot = listing[dropped + k];
    listing[k] = {spot.index - count, spot.is_top};
  }
  pending_fractals_.resize(kept);
  pending_known_ = pending_known_ > count + 1 ? pending_known_ - count : 0;
#ifndef NDEBUG
  {
    const detail::IdWindow window{&store_, pending_};
    std::size_t found = 0;
    bool same = true;
    for (std::size_t i = 1; i < pending_known_ && i + 1 < pending_.size(); ++i) {
      if (const int kind = detail::fractal_kind(window, i)) {
        same = same && found < kept && listing[found].index == i && listing[found].is_top == (kind > 0);
        ++found;
      }
    }
    STROVANT_INVARIANT(same && found == kept, "a listing cut at its front is the one its triples give afresh");
  }
#endif
  // Every fractal the search was offered may have moved or gone: it starts again, offered the first one
  // kept (mostly the only one, the end fractal of the stroke just attached) as the attach would offer it.
  // The search then mostly stands, and the next push does not ask the attach.
  pending_search_ = {};
  if (kept > 0) pending_search_.start_at(listing[0].index, listing[0].is_top, store_[pending_[listing[0].index]]);
}

void Analyzer::pending_changed_from(std::size_t at) {
  pending_changed(at);
}

void Analyzer::pending_changed(std::size_t at) {
  join_search_changed_from(at);
  // The triple centred at i reads bars i-1 .. i+1: those from at-1 on are tested again.
  const std::size_t known = at > 0 ? at - 1 : 0;
  if (pending_known_ <= known) return;
  pending_known_ = known;
  // The fractals listed are in window order: the search loses one of those it was offered when the last
  // of them is dropped (or it waits for one to be listed again).
  const std::size_t offered = pending_search_.offered;
  if (offered != 0 && (offered > pending_fractals_.size() || pending_fractals_[offered - 1].index >= known)) {
    pending_search_drops(known);
  }
  while (!pending_fractals_.empty() && pending_fractals_.back().index >= known) pending_fractals_.pop_back();
  if (join_search_.search.offered > pending_fractals_.size()) join_search_back_to_prefix();
}

template <typename F>
void Analyzer::each_pending_fractal(std::size_t from, F f) {
  know_pending_fractals();
  int last = 0;
  for (const FractalSpot& spot : pending_fractals_) {
    // The window starts at `from`: the bar there has no left neighbour in it.
    if (spot.index <= from) continue;
    const int kind = spot.is_top ? 1 : -1;
    if (kind == last) continue;
    last = kind;
    f(spot.index - from, spot.is_top);
  }
}

// In time order a stroke's own fractals are those its window's search offered, at the same bars and of a
// run of one kind only the first, and its window started at its start fractal's left bar: those centred
// before its end fractal's left bar are the head's fractals, thinned the same way. Finds their positions,
// calling add(i, is_top, price) with each one's own price (a bar a stroke names keeps its value, so it is
// its middle bar's high or low); false when one is not where it should be.
template <typename F>
bool Analyzer::stroke_fractals_in_head(std::size_t keep, F add) {
  const AnalyzerStroke& last = strokes_.back();
  const std::span<const MergedId> head = std::span<const MergedId>(last.merged).first(keep);
  // In time order the store makes a window's merged bars in the window's order, so that a bar of the
  // stroke lies before the head's last one exactly when its id is lower: the ids are compared instead of
  // the date-times.
  const MergedId left = head[keep - 1];
  std::size_t j = 1;
  for (const Fractal& f : last.fractals) {
#ifndef NDEBUG
    STROVANT_INVARIANT((f.middle < left) == (f.dt < store_[left].dt),
                       "a stroke's fractal lies before the head's last bar exactly when its middle bar's id is lower");
#endif
    if (!(f.middle < left)) break;
    while (j + 1 < keep && head[j] != f.middle) ++j;
    if (j + 1 >= keep) return false;
    add(j, f.is_top, f.price);
    ++j;
  }
  return true;
}

void Analyzer::know_last_stroke_fractals(std::size_t keep) {
  if (last_stroke_generation_ == stroke_generation_) return;
  const AnalyzerStroke& last = strokes_.back();
  const std::span<const MergedId> head = std::span<const MergedId>(last.merged).first(keep);
  last_stroke_fractals_.clear();
  last_stroke_fractal_beyond_ = false;
  const detail::IdWindow head_window{&store_, head};
  // `price`: the fractal's high (top) or low (bottom), that of its middle bar head_window[i].
  const auto add = [&](std::size_t i, bool is_top, double price) {
    last_stroke_fractals_.push_back({i, is_top});
    if (beyond(price, last.end_fractal.price, last.direction)) last_stroke_fractal_beyond_ = true;
  };
  if (store_.bars_in_order() && keep >= 2 && stroke_fractals_in_head(keep, add)) {
    last_stroke_generation_ = stroke_generation_;
    last_stroke_fractals_listed_ = true;
    return;
  }
  last_stroke_fractals_listed_ = false;
  last_stroke_fractals_.clear();
  last_stroke_fractal_beyond_ = false;
  for (std::size_t i = 1; i + 1 < keep; ++i) {
    if (const int kind = detail::fractal_kind(head_window, i)) {
      add(i, kind > 0, kind > 0 ? head_window[i].high : head_window[i].low);
    }
  }
  last_stroke_generation_ = stroke_generation_;
}



bool Analyzer::joined_fractal_beyond_end(std::size_t keep, std::size_t from) {
  const AnalyzerStroke& last = strokes_.back();
  const auto passes = [&](const MergedBar& m, int kind) {
    return kind != 0 && beyond(kind > 0 ? m.high : m.low, last.end_fractal.price, last.direction);
  };
  // A triple across the join is tested only when its middle bar lies beyond at either end.
  const auto may_pass = [&](const MergedBar& m) {
    return beyond(m.high, last.end_fractal.price, last.direction) ||
           beyond(m.low, last.end_fractal.price, last.direction);
  };
  know_pending_fractals();
  if (keep > 0) {
    know_last_stroke_fractals(keep);
    if (last_stroke_fractal_beyond_) return true;
    const detail::JoinedWindow window{&store_, std::span<const MergedId>(last.merged).first(keep),
                                      std::span<const MergedId>(pending_).subspan(from)};
    const std::size_t size = window.size();
    if (keep >= 2 && keep < size && may_pass(window[keep - 1]) &&
        passes(window[keep - 1], detail::fractal_kind(window, keep - 1))) {
      return true;
    }
    if (keep + 1 < size && may_pass(window[keep]) && passes(window[keep], detail::fractal_kind(window, keep))) {
      return true;
    }
  }
  for (const FractalSpot& spot : pending_fractals_) {
    if (spot.index > from && passes(store_[pending_[spot.index]], spot.is_top ? 1 : -1)) return true;
  }
  return false;
}

bool Analyzer::know_join_search(std::size_t keep) {
  if (!store_.bars_in_order()) return false;
  JoinSearch& join = join_search_;
  JoinSearch::State& search = join.search;
  const AnalyzerStroke& last = strokes_.back();
  const std::span<const MergedId> head = std::span<const MergedId>(last.merged).first(keep);
  const auto offer = [&join, &search](detail::SpotSeek& seek, const auto& window, std::size_t i, int kind) {
    if (kind == 0 || kind == search.last_kind) return;
    search.last_kind = kind;
    const std::size_t end = seek.b;
    seek.offer(window, i, kind > 0);
    if (seek.b != end) join.before_end = end;
  };
  // The held price (JoinSearch::State::held) of the search as `seek` leaves it, read from its bar.
  const auto held_of = [](const detail::SpotSeek& seek, const detail::JoinedWindow& window) {
    if (seek.b != detail::SpotSeek::kNone) return detail::end_price_of(window[seek.b], seek.up);
    return detail::start_price_of(window[seek.f], seek.up);
  };
  // The search's held price, taken again from the bar once the offers below set its start or best end.
  double held = search.held;
  detail::SpotSeek seek;
  if (join.generation != stroke_generation_) {
    join = {};
    // pending_ mostly starts at the end fractal's left bar, so its middle bar is at 1 (the bars are in
    // time order here, so the dates rise through the window).
    const DateTime& middle = store_[last.merged[keep]].dt;
    join.from = pending_.size() >= 2 && store_[pending_[0]].dt < middle && !(store_[pending_[1]].dt < middle)
                    ? 1
                    : detail::window_count_before(detail::IdWindow{&store_, pending_}, middle);
    if (pending_.size() < join.from + 2) return false;
    know_last_stroke_fractals(keep);
    const detail::JoinedWindow window{&store_, head, std::span<const MergedId>(pending_).subspan(join.from)};
    for (const FractalSpot& spot : last_stroke_fractals_) offer(seek, window, spot.index, spot.is_top ? 1 : -1);
    // The first triple across the join, centred on the head's last bar, reads head[keep - 2],
    // head[keep - 1] and pending_[from]; the second (below) also pending_[from + 1] (pending_ holds both).
    const MergedBar& a = store_[head[keep - 2]];
    const MergedBar& b = store_[head[keep - 1]];
    const MergedBar& c = store_[pending_[join.from]];
    offer(seek, window, keep - 1, detail::triple_kind(a, b, c.high, c.low));
    join.prefix = JoinSearch::State{.start = seek.f, .end = seek.b, .last_kind = search.last_kind, .up = seek.up};
    join.prefix_before_end = join.before_end;
    join.generation = stroke_generation_;
    join.at_prefix = true;
  } else {
    seek = {.f = search.start, .b = search.end, .up = search.up};
  }
  if (join.at_prefix) {
    // The second triple across the join, centred on pending_[from], reads head[keep - 1], pending_[from]
    // and pending_[from + 1].
    if (pending_.size() < join.from + 2) return false;
    const MergedBar& b = store_[head[keep - 1]];
    const MergedBar& c = store_[pending_[join.from]];
    const MergedBar& d = store_[pending_[join.from + 1]];
    const int kind = detail::triple_kind(b, c, d.high, d.low);
    const detail::JoinedWindow window{&store_, head, std::span<const MergedId>(pending_).subspan(join.from)};
    offer(seek, window, keep, kind);
    // The prefix holds no held price: the search past the second triple takes its own from its bar.
    if (seek.f != detail::SpotSeek::kNone) held = held_of(seek, window);
    // Kept for catch_up_join_search.
    join.second_kind = kind;
    join.second_is_end = false;
    join.second_up = seek.up;
    join.second_start = seek.f;
    join.second_end = seek.b;
    join.second_before_end = join.before_end;
    join.second_held = held;
    join.at_prefix = false;
  }
  know_pending_fractals();
  const std::size_t from = join.from;
  const detail::JoinedWindow window{&store_, head, std::span<const MergedId>(pending_).subspan(from)};
  // Offered here, the last fractal is not known to be taken back (a drop of it takes the search back to its
  // prefix).
  if (search.offered < pending_fractals_.size()) join.last_offer = JoinSearch::kNoOffer;
  const std::size_t offered_start = seek.f;
  const std::size_t offered_end = seek.b;
  for (; search.offered < pending_fractals_.size(); ++search.offered) {
    const FractalSpot& spot = pending_fractals_[search.offered];
    if (spot.index > from) offer(seek, window, keep + (spot.index - from), spot.is_top ? 1 : -1);
  }
  if (seek.f != offered_start || seek.b != offered_end) held = held_of(seek, window);
  search.start = seek.f;
  search.end = seek.b;
  search.up = seek.up;
  search.held = held;
  return true;
}

template <typename F>
void Analyzer::each_joined_fractal(std::size_t keep, std::size_t from, F f) {
  if (keep == 0) {
    each_pending_fractal(from, f);
    return;
  }
  know_last_stroke_fractals(keep);
  int last = 0;
  for (const FractalSpot& spot : last_stroke_fractals_) {
    const int kind = spot.is_top ? 1 : -1;
    if (kind == last) continue;
    last = kind;
    f(spot.index, spot.is_top);
  }
  each_fractal_past_head(keep, from, last, f);
}

template <typename F>
void Analyzer::each_fractal_past_head(std::size_t keep, std::size_t from, int last, F f) {
  const std::span<const MergedId> head = std::span<const MergedId>(strokes_.back().merged).first(keep);
  know_pending_fractals();
  const detail::JoinedWindow window{&store_, head, std::span<const MergedId>(pending_).subspan(from)};
  const auto offer = [&](std::size_t i, int kind) {
    if (kind == 0 || kind == last) return;
    last = kind;
    f(i, kind > 0);
  };
  // The two triples across the join read bars of both runs.
  const std::size_t size = window.size();
  if (keep >= 2 && keep < size) offer(keep - 1, detail::fractal_kind(window, keep - 1));
  if (keep + 1 < size) offer(keep, detail::fractal_kind(window, keep));
  for (const FractalSpot& spot : pending_fractals_) {
    if (spot.index > from) offer(keep + (spot.index - from), spot.is_top ? 1 : -1);
  }
}

template <bool kJournal>
void Analyzer::save_point() {
  // saved_pending_ is read only while saved_pending_whole_ holds, and save_whole_pending replaces it.
  if (saved_pending_whole_) {
    saved_pending_.clear();
    saved_pending_whole_ = false;
  }
  // Without the journal only what the push itself reads is kept: this push's edits (the push, lowest_stroke_edited) with the copies of the merged
  // bars of the strokes it removes (the attach reads them back).
  if constexpr (kJournal) {
    saved_pending_size_ = pending_.size();
    saved_pending_last_ = pending_.empty() ? 0 : pending_.back();
    saved_store_ = store_.mark();
    saved_unshared_from_ = unshared_from_;
  }
  // The journal's lists gain entries only with a stroke edit.
  if (!edits_.empty()) {
    edits_.clear();
    removed_.clear();
    removed_fractals_.clear();
    removed_merged_.clear();
  }
  if constexpr (kJournal) {
    folded_ = false;
    forward_saved_ = false;
  }
}

bool Analyzer::extend_last_stroke() {
  // Every push ends with the extremes kept for the last stroke's end (it refreshes them when a stroke
  // edit moved that end, and an undo puts back both as they were together), so a push finds them so here:
  // most pushes do not go beyond that end, which is tested without a call.
  const AnalyzerStroke& last = strokes_.back();
#ifndef NDEBUG
  STROVANT_INVARIANT(forward_.holds_for(last.end.dt), "a push starts with the extremes of the last stroke's end");
#endif
  const ExtremePoint& ext = last.direction == Direction::Up ? forward_.high : forward_.low;
  if (forward_.any && beyond(ext.price, last.end.price, last.direction) && !extension_stands(ext.dt)) {
    extend_last_stroke_to(ext.dt);
    return true;
  }
  return false;
}

bool Analyzer::extension_stands(const DateTime& at) {
  // The same tests as extend_last_stroke_to makes before it runs the kept search on; only the answer
  // "nothing to do" is given here, so the last stroke's start, which it tests first, is tested here last
  // (an answer of no leaves the kept first break to its own test of the start).
  JoinSearch& join = join_search_;
  if (!store_.bars_in_order()) return false;
  const AnalyzerStroke& last = strokes_.back();
  if (last.merged.size() < 4) return false;
  // A search to set up for a new last stroke, or to take on from its prefix, is brought up to the window
  // here, as the extension search would first bring it: most such pushes then find it standing.
  if ((join.generation != stroke_generation_ || join.at_prefix) && !catch_up_join_search(last.merged.size() - 2)) {
    return false;
  }
  know_pending_fractals();
  JoinSearch::State& search = join.search;
  if (pending_.size() < join.from + 2) return false;
  // The fractals listed since (mostly none or one) are offered here as the search would offer them.
  while (search.offered < pending_fractals_.size()) offer_join_fractal(last);
#ifndef NDEBUG
  {
    const JoinSearch fresh = fresh_join_search(last.merged.size() - 2);
    STROVANT_INVARIANT(fresh.generation != ~std::uint64_t{0} && fresh.from == join.from &&
                           fresh.search.offered == search.offered && fresh.search.last_kind == search.last_kind &&
                           fresh.search.start == search.start && fresh.search.end == search.end &&
                           fresh.search.up == search.up && same_held(fresh.search, search) &&
                           (join.before_end == JoinSearch::kUnknown || fresh.before_end == join.before_end),
                       "the join search offered the new fractals inline is the one started again");
  }
#endif
  // A best end beyond the last end, not yet finished, leaves something to do whether the start holds or
  // not. With an end, the held price is the end bar's high (up) or low (down).
  if (search.end != detail::SpotSeek::kNone && beyond(search.held, last.end_fractal.price, last.direction) &&
      search.failed_end != search.end) {
    return false;
  }
  return strokes_.size() < 2 || last_start_holds(at);
}

bool Analyzer::catch_up_join_search(std::size_t keep) {
  // Most catch-ups are of the current search taken back to its prefix (the only other reason to ask)
  // after a change of pending_[from + 1], the second join triple's right bar: while that triple keeps
  // the kind it had, the search goes on past it as it went then, and extension_stands offers the rest.
  JoinSearch& join = join_search_;
  if (join.generation == stroke_generation_ && pending_.size() >= join.from + 2) {
#ifndef NDEBUG
    STROVANT_INVARIANT(join.at_prefix && join.search.offered == 0, "a current search caught up is at its prefix");
#endif
    const MergedBar& b = store_[strokes_.back().merged[keep - 1]];
    const MergedBar& c = store_[pending_[join.from]];
    const MergedBar& d = store_[pending_[join.from + 1]];
    const int kind = detail::triple_kind(b, c, d.high, d.low);
    if (kind == join.second_kind) {
      // The search is its prefix: a triple of neither kind or of its last kind leaves that kind.
      JoinSearch::State& search = join.search;
      if (kind != 0) search.last_kind = kind;
      if (join.second_is_end) {
        // The triple's centre, window position keep, is pending_[from]: its high or low is held.
        join.before_end = search.end;
        search.end = keep;
        search.held = detail::end_price_of(c, search.up);
      } else {
        search.start = join.second_start;
        search.end = join.second_end;
        search.up = join.second_up;
        search.held = join.second_held;
        join.before_end = join.second_before_end;
      }
      join.at_prefix = false;
      // The change lists the end fractal again at pending_[from], mostly pending_fractals_[0] by now, which
      // has no left neighbour in the window past the head: offer_join_fractal would only count it, so it
      // is counted here.
      if (!pending_fractals_.empty() && pending_fractals_[0].index <= join.from) {
        search.offered = 1;
        join.last_offer = 0;
        join.last_offer_turned = false;
      }
      return true;
    }
  }
  // The search set up afresh, out of line: inline, it costs the catch-up above, which most calls take,
  // the registers it saves.
  return [this, keep]() __attribute__((noinline)) { return know_join_search(keep); }();
}

void Analyzer::offer_join_fractal(const AnalyzerStroke& last) {
  JoinSearch& join = join_search_;
  JoinSearch::State& search = join.search;
  const std::size_t i = search.offered;
  const FractalSpot& spot = pending_fractals_[i];
  search.offered = i + 1;
  // What this offer does, for join_search_back_to_prefix (offer_join_start_or_end forgets it when it
  // sets the start or the best end).
  join.last_offer = i;
  const int kind = spot.is_top ? 1 : -1;
  // The window past the head starts at pending_[from], which has no left neighbour in it.
  if (spot.index <= join.from || kind == search.last_kind) {
    join.last_offer_turned = false;
    return;
  }
  join.last_offer_turned = true;
  search.last_kind = kind;
  // Most offers end here: only a first fractal or one of the kind the search ends on reads bars.
  if (search.start == detail::SpotSeek::kNone || spot.is_top == search.up) {
    offer_join_start_or_end(last, spot);
  }
}

void Analyzer::offer_join_start_or_end(const AnalyzerStroke& last, const FractalSpot& spot) {
  JoinSearch& join = join_search_;
  JoinSearch::State& search = join.search;
  const MergedBar& m = store_[pending_[spot.index]];
  if (search.start == detail::SpotSeek::kNone) {
    // SpotSeek::offer: the first fractal offered is the start.
    join.last_offer = JoinSearch::kNoOffer;
    search.start = last.merged.size() - 2 + (spot.index - join.from);
    search.up = !spot.is_top;
    search.held = detail::start_price_of(m, search.up);
    return;
  }
  // SpotSeek::offer's tests: one that becomes the best end is made so here as know_join_search makes it,
  // the end before it kept; extension_stands then asks whether it goes beyond the last end. Every
  // fractal offered lies after the start, and the window's date-times rise (the bars are in time order
  // here), so the start is always the earlier of the two. The best end went beyond the start when it
  // was made so, and the start does not move once set: one that goes beyond the best end goes beyond
  // the start too, so only the price it is held to (the search's held price) is read.
  const std::size_t keep = last.merged.size() - 2;
  const bool up = search.up;
#ifndef NDEBUG
  {
    const auto bar_at = [&](std::size_t i) -> const MergedBar& {
      return store_[i < keep ? last.merged[i] : pending_[join.from + (i - keep)]];
    };
    const bool has_end = search.end != detail::SpotSeek::kNone;
    const MergedBar& start = bar_at(search.start);
    const MergedBar& held_to = bar_at(has_end ? search.end : search.start);
    STROVANT_INVARIANT(search.start < keep + (spot.index - join.from) && start.dt < m.dt,
                       "a join fractal offered as an end lies after the start");
    STROVANT_INVARIANT(!has_end || (up ? held_to.high > start.low : held_to.low < start.high),
                       "the join search's best end goes beyond its start");
    const double price = has_end ? detail::end_price_of(held_to, up) : detail::start_price_of(held_to, up);
    STROVANT_INVARIANT(std::bit_cast<std::uint64_t>(price) == std::bit_cast<std::uint64_t>(search.held),
                       "the join search's held price is that of the bar it is held to");
  }
#endif
  if (up ? m.high > search.held : m.low < search.held) {
    join.last_offer = JoinSearch::kNoOffer;
    join.before_end = search.end;
    search.end = keep + (spot.index - join.from);
    search.held = detail::end_price_of(m, up);
  }
}

void Analyzer::join_search_take_back_offer() {
  JoinSearch& join = join_search_;
  JoinSearch::State& search = join.search;
  search.offered = join.last_offer;
  if (join.last_offer_turned) search.last_kind = -search.last_kind;
  // Set up again from the prefix, the search would have finished no end yet.
  search.failed_end = static_cast<std::size_t>(-1);
  join.last_offer = JoinSearch::kNoOffer;
}

void Analyzer::pending_search_drops(std::size_t known) {
  PendingSearch& search = pending_search_;
  if (search.offered == PendingSearch::kRelisting) {
    // Waiting still: a change from the fractal's right bar on leaves its middle bar and those before it.
    if (known < search.relist) search = {};
    return;
  }
#ifndef NDEBUG
  STROVANT_INVARIANT(search.offered <= pending_fractals_.size(), "the search is offered only listed fractals");
#endif
  const FractalSpot& last = pending_fractals_[search.offered - 1];
  // Listed in window order, the fractals before the last one offered lie before `known`: they stay.
  if (last.index != known) {
    search = {};
    return;
  }
  // An end kept as giving no stroke stays so: in time order the answer for an end reads no bar past it
  // (finish_stroke_spot_read), and a change from the right bar of the fractal centred on `known` on leaves
  // every bar through `known` as it was.
  search.relist = known;
  search.relist_top = last.is_top;
  search.offered = PendingSearch::kRelisting;
}

// Inline in its one caller, attach_new_from_pending, which is itself out of line.
[[gnu::always_inline]] inline void Analyzer::pending_search_relisted() {
  PendingSearch& search = pending_search_;
  // Every fractal listed before the one awaited is one the search was offered; those after it are newer.
  std::size_t at = pending_fractals_.size();
  while (at > 0 && pending_fractals_[at - 1].index > search.relist) --at;
  if (at == 0 || pending_fractals_[at - 1].index != search.relist ||
      pending_fractals_[at - 1].is_top != search.relist_top) {
    search = {};
    return;
  }
  search.offered = at;
  search.relist = static_cast<std::size_t>(-1);
#ifndef NDEBUG
  check_pending_search_kept();
#endif
}

#ifndef NDEBUG
void Analyzer::check_pending_search_kept() const {
  const PendingSearch& search = pending_search_;
  const detail::IdWindow window{&store_, pending_};
  detail::SpotSeek seek;
  int last_kind = 0;
  for (std::size_t i = 0; i < search.offered; ++i) {
    const FractalSpot& f = pending_fractals_[i];
    const int kind = f.is_top ? 1 : -1;
    if (kind == last_kind) continue;
    last_kind = kind;
    seek.offer(window, f.index, f.is_top);
  }
  STROVANT_INVARIANT(seek.f == search.start && seek.b == search.end && seek.up == search.up &&
                         last_kind == search.last_kind,
                     "a pending search kept across a fold is the one started again");
  const auto same = [](double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); };
  STROVANT_INVARIANT(search.start == detail::SpotSeek::kNone ||
                         same(search.start_price, detail::start_price_of(window[search.start], search.up)),
                     "the pending search's kept start price is its start bar's");
  STROVANT_INVARIANT(search.end == detail::SpotSeek::kNone ||
                         same(search.end_price, detail::end_price_of(window[search.end], search.up)),
                     "the pending search's kept end price is its end bar's");
  STROVANT_INVARIANT(search.end == detail::SpotSeek::kNone || search.failed_end != search.end ||
                         !store_.bars_in_order() ||
                         !detail::finish_stroke_spot(window, min_span_, seek, true).has_value(),
                     "an end kept as giving no stroke gives none");
}
#endif

bool Analyzer::pending_fold_relists(std::size_t centre, bool is_top) {
  const std::size_t listed = pending_fractals_.size();
  if (listed == 0) return false;
  const FractalSpot& last = pending_fractals_.back();
  PendingSearch& search = pending_search_;
  if (last.index != centre || last.is_top != is_top || search.offered == PendingSearch::kRelisting) return false;
  // The join search is changed as pending_changed(centre + 1) changes it: by the bar its triples read, then
  // by the drop of a fractal it was offered, which listing it again does not undo.
  join_search_changed_from(centre + 1);
  if (join_search_.search.offered >= listed) join_search_back_to_prefix();
  // A search offered the fractal would wait for it and go on from it once listed again, as it stands,
  // with an end at `centre` kept as giving no stroke too (pending_search_drops): in time order that answer
  // reads no bar past `centre`, and the fold changes only the bar after it. The attach then finds the
  // search standing and does not finish that end again.
#ifndef NDEBUG
  check_pending_search_kept();
#endif
  return true;
}

bool Analyzer::pending_search_stands() const {
  const PendingSearch& search = pending_search_;
  return search.offered == pending_fractals_.size() &&
         (search.end == detail::SpotSeek::kNone || (store_.bars_in_order() && search.failed_end == search.end));
}

void Analyzer::attach_from_pending(std::size_t pending) {
  // The search goes on from the fractals offered in earlier pushes: those still listed are unchanged,
  // and so are the bars up to the right bar of the last of them. Most pushes bring no new fractal: the
  // search then stands where it stood, with no end or one that gave no stroke (in time order).
  if (pending_known_ + 1 < pending && (pending_known_ > 0 || pending >= 3)) test_pending_fractals();
  if (pending_search_stands()) return;
  attach_new_from_pending();
}

void Analyzer::push_bar(const AnalysisBar& bar) {
  const std::span<const AnalysisBar> bars = store_.bars();
  push_one<true>(bar, bars.empty() || bars.back().dt < bar.dt);
}

void Analyzer::push_bars(std::span<const AnalysisBar> bars) {
  const std::size_t n = bars.size();
  if (n == 0) return;
  // The raw bars' room is taken once for a batch at least as long as the bars held (so that room taken
  // batch by batch still grows geometrically).
  const std::size_t held = store_.bars().size();
  if (n >= held) store_.reserve_bars(held + n);
  if (n >= held) reserve_strokes(held + n);
  // The last push keeps its journal, whatever happens to the ones before.
  struct JournalBack {
    bool& journal;
    ~JournalBack() { journal = true; }
  } back{journal_};
  journal_ = false;
  // One comparison of each bar with the next answers both whether the next one replaces it and whether
  // the next one pushed is later than the last bar held: a bar that is not pushed has the date-time of the
  // one after it, so the last bar held when bars[i + 1] is pushed is no later than bars[i].
  bool later = held == 0 || store_.bars().back().dt < bars[0].dt;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // A bar the next one replaces is never pushed. Past the first push no pushed bar replaces another (the
    // last bar pushed is always followed by one of another date-time), so only the first may take back a
    // push, one made before with its journal.
    const std::strong_ordering order = bars[i].dt <=> bars[i + 1].dt;
    if (order == 0) continue;
    // Most pushes change only the window's end: pushed as a run, which stops on the first bar it leaves
    // to push_one. Every bar it pushed was earlier than the next, so the next one pushed is later.
    if (later && order < 0 && run_ready(bars[i])) {
      const std::size_t next = push_run(bars, i);
      if (next > i) {
        i = next - 1;
        continue;
      }
    }
    push_one<false>(bars[i], later);
    later = order < 0;
  }
  journal_ = true;
  push_one<true>(bars[n - 1], later);
}

bool Analyzer::run_ready(const AnalysisBar& bar) const {
  if (!store_.bars_in_order() || strokes_.empty()) return false;
  const std::size_t size = pending_.size();
  return size >= 3 && pending_known_ + 1 == size && forward_.known && forward_.any && forward_.after < bar.dt &&
         forward_.holds_for(strokes_.back().end.dt);
}

bool Analyzer::run_goes_on(const AnalysisBar& bar) const {
  if (strokes_.empty()) return false;
  // run_finish leaves the extremes kept for the last stroke's end whenever there is a stroke: it refreshes
  // them when an edit moved that end, and the run kept them so up to the push.
#ifndef NDEBUG
  STROVANT_INVARIANT(forward_.holds_for(strokes_.back().end.dt), "a run's push ends with the extremes of the last end");
#endif
  const std::size_t size = pending_.size();
  return size >= 3 && pending_known_ + 1 == size && forward_.any && forward_.after < bar.dt;
}

bool Analyzer::run_extension_stands(const DateTime& at) {
  return extension_stands(at);
}

bool Analyzer::run_start_holds(const DateTime& at) {
  return strokes_.size() < 2 || last_start_holds(at);
}

bool Analyzer::run_attach(std::size_t size) {
  // attach_from_pending: every triple the window's bars complete is known in a run.
  if (!pending_search_stands()) attach_new_from_pending();
  return edits_.empty() && pending_.size() == size && pending_search_stands();
}

std::size_t Analyzer::push_run(std::span<const AnalysisBar> bars, std::size_t i) {
  // What push_one does for each bar, in the order it does it. The window's last three bars (by range: the
  // fold and fractal rules read no more of them), its length and the forward extremes are kept in locals;
  // the stroke code reads none of them but the length, which is pending_'s own, and the extremes, which
  // are written back before it runs. A push that edits a stroke or runs the extension search is finished
  // as push_one finishes it, and the locals are taken again from what it left.
  const AnalysisBar* const data = bars.data();
  const AnalysisBar* const stop = data + bars.size() - 1;
  const auto range_of = [this](MergedId id) {
    const MergedBar& m = store_[id];
    return detail::PriceRange{m.high, m.low};
  };
  // A fold into the last bar changes what is kept (pending_changed) only while a listed fractal is
  // centred on the bar before it, the kept join search reads it, or that search was offered more
  // fractals than are listed; elsewhere it leaves the fractals and the searches as they are.
  const auto fold_quiet_from = [this] {
    if (join_search_.search.offered > pending_fractals_.size()) return static_cast<std::size_t>(-1);
    const std::size_t from = join_search_.from + 3;
    return pending_fractals_.empty() ? from : std::max(from, pending_fractals_.back().index + 3);
  };
  const AnalysisBar* at_bar = data + i;
  // The run's raw bars are copied into the store's room a block at a time ahead of their pushes
  // (bars[.., ahead) are written), each push then adding its own. A block stays under 4 KiB, which the C
  // library copies with vector moves (a longer copy is a string move, counted a step per byte). Every
  // push of the run adds one raw bar, the next of the batch, and the stroke code adds none, so the bars
  // written stay the next ones to the run's end.
  constexpr std::size_t kAheadBars = 80;
  const AnalysisBar* ahead = at_bar;
  // The merged bars of single raw bars go into the room's chunk without a test each: a block is no longer
  // than the room has slots for (each push of it adds at most one merged bar, a fold into a shared bar
  // included, and only the push path adds merged bars). Where the room has none, the run stops and the
  // next push makes room as push_one makes it.
  BarStore::AloneRoom room;
  // The window's last three bars are taken once: the stroke code only cuts the window at its front (and
  // run_goes_on leaves at least three bars), and only a push folds into a merged bar, so a push that ran
  // it leaves them as they were.
  std::size_t size = pending_.size();
  detail::PriceRange left = range_of(pending_[size - 3]);
  detail::PriceRange middle = range_of(pending_[size - 2]);
  MergedId last_id = pending_[size - 1];
  detail::PriceRange last = range_of(last_id);
  while (true) {
    save_point<false>();
    size = pending_.size();
#ifndef NDEBUG
    {
      const auto same = [](detail::PriceRange a, detail::PriceRange b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
      };
      STROVANT_INVARIANT(last_id == pending_[size - 1] && same(left, range_of(pending_[size - 3])) &&
                             same(middle, range_of(pending_[size - 2])) && same(last, range_of(last_id)),
                         "the stroke code leaves the window's last three bars as the run kept them");
    }
#endif
    std::size_t fold_from = fold_quiet_from();
    const AnalyzerStroke& stroke = strokes_.back();
    const bool up = stroke.direction == Direction::Up;
    const double end_price = stroke.end.price;
    double high = forward_.high.price;
    double low = forward_.low.price;
    // The bars of this run's new extremes (none: the extreme is forward_'s own, written back only when the
    // run stops or is finished), so that a bar taking one in costs a move of the bar's own pointer.
    const AnalysisBar* high_bar = nullptr;
    const AnalysisBar* low_bar = nullptr;
    // Zero while every bar's high and low are finite: x - x is NaN exactly for an infinite or NaN x, and
    // a NaN stays in the sum. Both prices are summed in one pair, side by side as a bar holds them.
    using PricePair = double __attribute__((vector_size(16)));
    static_assert(offsetof(AnalysisBar, low) == offsetof(AnalysisBar, high) + sizeof(double));
    PricePair finite = {0, 0};
    // The extreme for which the extension search last stood in this run.
    const DateTime* stood_at = nullptr;
    // The attach has its search to carry on: a fractal was listed, the kept ones changed, or the search
    // did not stand when the run began (a stroke edit starts it again).
    bool attach_due = !pending_search_stands();
    // pending_changed ran: fold_from is taken again after the attach (a listed fractal only raises it).
    bool kept_changed = false;
    const auto write_back = [&] {
      forward_.high.price = high;
      if (high_bar != nullptr) forward_.high.dt = high_bar->dt;
      forward_.low.price = low;
      if (low_bar != nullptr) forward_.low.dt = low_bar->dt;
      // Each lane is zero or NaN, so their sum is NaN exactly when some price was not finite.
      forward_.non_finite = forward_.non_finite | std::isnan(finite[0] + finite[1]);
    };
    for (;; ++at_bar) {
      if (at_bar >= ahead) [[unlikely]] {
        // The batch's last bar is never a run's.
        if (at_bar >= stop) {
          write_back();
          return static_cast<std::size_t>(at_bar - data);
        }
        room = store_.alone_room();
        const std::size_t count =
            std::min({kAheadBars, static_cast<std::size_t>(stop - at_bar), room.left});
        if (count == 0) {
          write_back();
          return static_cast<std::size_t>(at_bar - data);
        }
        store_.write_bars_ahead({at_bar, count});
        ahead = at_bar + count;
      }
      if (!(at_bar->dt < at_bar[1].dt)) {
        write_back();
        return static_cast<std::size_t>(at_bar - data);
      }
      const AnalysisBar& bar = *at_bar;
      const std::size_t raw = store_.add_written_bar();
#ifndef NDEBUG
      STROVANT_INVARIANT(std::memcmp(&store_.bars()[raw], &bar, sizeof bar) == 0,
                         "a run's push adds the raw bar written ahead for it");
      STROVANT_INVARIANT(store_.room_holds(room, static_cast<std::size_t>(ahead - at_bar)),
                         "a run's room for merged bars has a slot for each push left in the block");
#endif
      // merge_into_pending, with the window's last bars at hand.
      const detail::PriceRange range{bar.high, bar.low};
      const int fold = detail::fold_direction(middle, last, bar);
      if (fold != 0) {
        detail::FoldedRange folded;
        if (last_id >= unshared_from_ && store_.fold_in_place(last_id, bar, raw, fold > 0, folded)) {
          last = {folded.high, folded.low};
        } else {
          // A bar some stroke names keeps its value for that stroke: the fold builds a new one.
          last_id = store_.add_folded(last_id, raw, fold > 0);
          pending_.back() = last_id;
          last = range_of(last_id);
        }
        // Every triple before the last bar is known (run_goes_on and each push of the run leave it so), so a
        // fold leaves pending_known_ as it found it but where pending_changed drops the last one.
#ifndef NDEBUG
        STROVANT_INVARIANT(pending_known_ + 1 == size, "a run's fold finds every triple before the last bar known");
#endif
        const int kind = detail::triple_kind(left, middle, last);
        const bool reached = size < fold_from;
        // The attach is asked after a fold that reached the kept state or listed a fractal, even where the
        // listing stands as it was: with the search standing it returns at its inline check.
        attach_due = attach_due || reached || kind != 0;
        // fold_from is taken again after the attach: the join search may have changed.
        kept_changed = kept_changed || reached;
        if (!(reached && kind != 0 && pending_fold_relists(size - 2, kind > 0))) {
          if (reached) {
            pending_changed(size - 1);
            pending_known_ = size - 1;
          }
          if (kind != 0) {
            pending_fractals_.push_back({size - 2, kind > 0});
            fold_from = std::max(fold_from, size + 1);
          }
        }
      } else {
        if (const int kind = detail::triple_kind(middle, last, range)) {
          pending_fractals_.push_back({size - 1, kind > 0});
          fold_from = std::max(fold_from, size + 2);
          attach_due = true;
        }
        last_id = store_.add_alone_in(room, bar, raw);
        pending_.push_back(last_id);
        left = middle;
        middle = last;
        last = range;
        pending_known_ = size;
        ++size;
      }
      // The forward extremes take in the bar (the first bar after the last end seeded them).
      const bool higher = bar.high > high;
      const bool lower = bar.low < low;
      high = higher ? bar.high : high;
      high_bar = higher ? at_bar : high_bar;
      low = lower ? bar.low : low;
      low_bar = lower ? at_bar : low_bar;
      PricePair prices;
      std::memcpy(&prices, &bar.high, sizeof prices);
      finite += prices - prices;
      // extend_last_stroke, then attach_from_pending. Without a change to the fractals the extension
      // search, asked again for the same extreme, stands as it stood: nothing it reads has changed but the
      // bars after the extreme, which cannot break the last stroke's start before it. Without one, and the
      // search standing, the attach has nothing to do.
      bool finished = false;
      if (up ? high > end_price : low < end_price) {
        const AnalysisBar* const at_extreme = up ? high_bar : low_bar;
        const DateTime* at = at_extreme != nullptr ? &at_extreme->dt : up ? &forward_.high.dt : &forward_.low.dt;
        // For a new extreme with nothing else changed only the test of the last stroke's start reads it.
        const bool stands = attach_due || stood_at == nullptr ? run_extension_stands(*at)
                                                              : at == stood_at || run_start_holds(*at);
        if (stands) {
          stood_at = at;
        } else {
          write_back();
          run_finish(at);
          finished = true;
        }
      }
      if (!finished) {
        if (!attach_due) continue;
        attach_due = false;
        if (run_attach(size)) {
          // The fractals listed and the kept searches have changed: the next push asks the extension search.
          stood_at = nullptr;
          if (kept_changed) fold_from = fold_quiet_from();
          kept_changed = false;
          continue;
        }
        write_back();
        run_finish(nullptr);
      }
      // This push is done; the next one starts the run again from what it left, when run_ready holds for
      // it. The bars stay in time order within a run, so only what the push's stroke edits moved is asked.
      ++at_bar;
      if (!run_goes_on(*at_bar)) return static_cast<std::size_t>(at_bar - data);
      break;
    }
  }
}

void Analyzer::run_finish(const DateTime* at) {
  if (at != nullptr) {
    extend_last_stroke_to(*at);
    attach_from_pending(pending_.size());
  }
  if (!edits_.empty() && (strokes_.empty() || !forward_.holds_for(strokes_.back().end.dt))) refresh_forward();
}

template <bool kJournal>
void Analyzer::push_one(const AnalysisBar& bar, bool later) {
  // A bar that is not later than the last one held either replaces it or breaks the time order.
  if (!later && store_.bars().back().dt == bar.dt) undo_last_push();
  save_point<kJournal>();

  const std::size_t raw = later ? store_.add_later_bar(bar) : store_.add_bar(bar);
  if (forward_.known && forward_.after < bar.dt) {
    // The first bar after `after` seeds both extremes; only a strictly more extreme bar replaces one.
    if (!forward_.any) {
      save_forward();
      forward_.high = ExtremePoint{bar.high, bar.dt};
      forward_.low = ExtremePoint{bar.low, bar.dt};
      forward_.any = true;
    } else {
      // Whether a bar makes a new extreme goes either way at random: the extremes are copied into the
      // journal on every such push (nothing has changed them yet in this one) and updated with
      // conditional moves instead of branches.
      if constexpr (kJournal) {
        saved_forward_ = forward_;
        forward_saved_ = true;
      }
      const bool higher = bar.high > forward_.high.price;
      const bool lower = bar.low < forward_.low.price;
      forward_.high.price = higher ? bar.high : forward_.high.price;
      forward_.high.dt = higher ? bar.dt : forward_.high.dt;
      forward_.low.price = lower ? bar.low : forward_.low.price;
      forward_.low.dt = lower ? bar.dt : forward_.low.dt;
    }
    // x - x is zero exactly for a finite x (NaN for an infinite or NaN one): one test for both prices.
    if (!((bar.high - bar.high) + (bar.low - bar.low) == 0)) {
      save_forward();
      forward_.non_finite = true;
    }
  }

  const std::size_t pending = merge_into_pending<kJournal>(raw);
  // Whether the push began with a stroke, whose end the extremes were kept for.
  bool kept = false;
  if (pending >= 3) {
    if (strokes_.empty()) {
      seek_first_stroke();
    } else {
      // The window's length is the merge's unless the extension search ran, which may cut it.
      const bool extended = extend_last_stroke();
      attach_from_pending(extended ? pending_.size() : pending);
      kept = true;
    }
  }
  // Kept for the last stroke's end, the extremes only had the new bar to take in (above); without a stroke
  // edit in this push that end is where it was.
  if (kept && edits_.empty()) return;
  if (strokes_.empty() || !forward_.holds_for(strokes_.back().end.dt)) {
    save_forward();
    refresh_forward();
  }
}

void Analyzer::undo_last_push() {
  if (saved_pending_whole_) {
    pending_ = std::move(saved_pending_);
    pending_changed_from(0);
  } else {
    while (pending_.size() > saved_pending_size_) pending_.pop_back();
    if (!pending_.empty()) pending_.back() = saved_pending_last_;
    pending_changed_from(saved_pending_size_ > 0 ? saved_pending_size_ - 1 : 0);
  }
  if (!edits_.empty()) ++stroke_generation_;
  for (auto e = edits_.rbegin(); e != edits_.rend(); ++e) {
    switch (e->kind) {
      case StrokeEdit::Kind::Added:
        strokes_.pop_back();
        fractal_pool_.roll_back(stroke_marks_.back().fractals);
        merged_pool_.roll_back(stroke_marks_.back().merged);
        stroke_marks_.pop_back();
        break;
      case StrokeEdit::Kind::Removed: {
        AnalyzerStroke& s = removed_.back();
        const std::size_t fractals = removed_fractals_.size() - s.fractals.size();
        const std::size_t merged = removed_merged_.size() - s.merged.size();
        stroke_marks_.push_back({fractal_pool_.mark(), merged_pool_.mark()});
        s.fractals = fractal_pool_.add(removed_fractals_.view().subspan(fractals));
        s.merged = merged_pool_.add(removed_merged_.view().subspan(merged));
        removed_fractals_.shrink_to(fractals);
        removed_merged_.shrink_to(merged);
        strokes_.push_back(s);
        removed_.pop_back();
        break;
      }
      case StrokeEdit::Kind::Start:
        strokes_[e->index].start = e->before;
        break;
      case StrokeEdit::Kind::End:
        strokes_[e->index].end = e->before;
        break;
    }
  }
  edits_.clear();
  saved_pending_.clear();
  saved_pending_whole_ = false;
  unfold_in_place();
  store_.roll_back(saved_store_);
  unshared_from_ = saved_unshared_from_;
  store_.pop_bar();
  const std::size_t count = store_.bars().size();
  // In time order a kept scan ends before the bar taken back (it ends at most on an end fractal's middle
  // bar, and the fractal's right bar follows); should one reach it, it is dropped.
  for (detail::ExtremeScan& scan : extreme_scans_) {
    if (scan.last > count) scan = {};
  }
  if (start_break_.scanned > count) {
    start_break_.scanned = count;
    if (start_break_.first && *start_break_.first >= count) start_break_.first.reset();
  }
  if (forward_saved_) forward_ = saved_forward_;
  forward_saved_ = false;
}

// Until this is called in a push, pending_ differs from the saved window only by the new bar at its end.
void Analyzer::save_whole_pending() {
  if (saved_pending_whole_ || !journal_) return;
  saved_pending_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 pending_.size(), saved_pending_size_)));
  if (!saved_pending_.empty()) saved_pending_.back() = saved_pending_last_;
  saved_pending_whole_ = true;
}

template <bool kJournal>
std::size_t Analyzer::merge_into_pending(std::size_t bar) {
  const std::size_t n = pending_.size();
  if (n < 2) {
    pending_.push_back(store_.merged_bar_of(bar));
    return n + 1;
  }
  // The fold is decided once, then done in place or as a new merged bar.
  const MergedId last = pending_[n - 1];
  const MergedBar& previous = store_[pending_[n - 2]];
  const MergedBar& last_bar = store_[last];
  const AnalysisBar& raw = store_.bars()[bar];
  const int fold = detail::fold_direction(previous, last_bar, raw);
  if (fold == 0) {
    // The new bar completes the triple centred on the old last bar; when every triple before it is known,
    // it is tested here, where its bars are at hand (the new merged bar's range is the raw bar's).
    if (pending_known_ == n - 1) {
      if (const int kind = detail::triple_kind(previous, last_bar, raw.high, raw.low)) {
        pending_fractals_.push_back({n - 1, kind > 0});
      }
      pending_known_ = n;
    }
    pending_.push_back(store_.merged_bar_of(bar));
    return n + 1;
  }
  // Folded in place, the last bar is still where `last_bar` names it and no bar has moved; a new merged
  // bar may have moved the store's bars.
  const MergedBar* left = &previous;
  const MergedBar* folded = &last_bar;
  if (!fold_in_place<kJournal>(last, last_bar, bar, fold > 0)) {
    pending_.back() = store_.add_folded(last, bar, fold > 0);
    left = &store_[pending_[n - 2]];
    folded = &store_[pending_.back()];
  }
  pending_changed(n - 1);
  // Only the triple centred on the bar before the folded one reads it; when every triple before that one
  // is known, it is tested again here, where its bars are at hand.
  if (pending_known_ == n - 2 && n >= 3) {
    if (const int kind = detail::triple_kind(store_[pending_[n - 3]], *left, folded->high, folded->low)) {
      pending_fractals_.push_back({n - 2, kind > 0});
    }
    pending_known_ = n - 1;
  }
  return n;
}

template <bool kJournal>
bool Analyzer::fold_in_place(MergedId id, const MergedBar& value, std::size_t bar, bool rising) {
  // A bar some stroke names keeps its value for that stroke; the fold then builds a new one.
  if (id < unshared_from_) return false;
  // A member at the bar's own date-time leaves the merge (bars out of order): built anew.
  if (!store_.bars_in_order()) {
    const DateTime& dt = store_.bars()[bar].dt;
    for (const AnalysisBar& member : store_.members(id)) {
      if (member.dt == dt) return false;
    }
  }
  if constexpr (kJournal) folded_value_ = value;
  if (store_.fold_in_place(id, bar, rising)) {
    if constexpr (kJournal) folded_ = true;
    return true;
  }
  return false;
}

void Analyzer::unfold_in_place() {
  if (!folded_) return;
  // The window now ends on the journal's bar again; the strokes this push made are gone.
  store_.restore(pending_.back(), folded_value_);
  folded_ = false;
  pending_changed_from(pending_.size() - 1);
}

void Analyzer::seek_first_stroke() {
  const detail::IdWindow window{&store_, pending_};
  // Of the fractals of the first one's kind the most extreme anchors the search, the later on a tie.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t anchor = kNone;
  int first_kind = 0;
  each_pending_fractal(0, [&](std::size_t i, bool is_top) {
    const int kind = is_top ? 1 : -1;
    if (first_kind == 0) first_kind = kind;
    if (kind != first_kind) return;
    if (anchor == kNone ||
        (is_top ? window[i].high >= window[anchor].high : window[i].low <= window[anchor].low)) {
      anchor = i;
    }
  });
  if (anchor == kNone) return;

  const std::size_t from = detail::window_count_before(window, window[anchor - 1].dt);
  const detail::IdWindow sub{&store_, window.ids.subspan(from)};
  const auto each = [this, from](auto f) { each_pending_fractal(from, f); };
  const std::optional<detail::StrokeSpot> spot =
      detail::locate_stroke_in(sub, min_span_, each, store_.bars_in_order());
  if (!spot) {
    if (from > 0) {
      save_whole_pending();
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(from));
      pending_changed_from(0);
    }
    return;
  }
  FoundStroke& found = found_scratch().found;
  detail::build_stroke_in(sub, *spot, each, found);
  AnalyzerStroke& s = found.stroke;
  s.start = refine_stroke_start(s, store_, std::nullopt);
  s.end = refine_stroke_end(s, store_.bars(), s.start);
  add_stroke(s);
  save_whole_pending();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(from + found.next_index));
  pending_changed_from(0);
}

void Analyzer::extend_last_stroke_to(DateTime at) {
  const std::size_t n = strokes_.size();
  const AnalyzerStroke& last = strokes_.back();

  // The windows through the last strokes are tried as id lists in reused scratch space; only a window
  // that yields a stroke is kept.
  const detail::IdWindow pending{&store_, pending_};
  std::vector<MergedId>& w1 = scratch(0);
  std::vector<MergedId>& w2 = scratch(1);
  // Price broke back through the last stroke's start on the way: the previous stroke may have run on,
  // so rebuild both from the previous stroke's start.
  if (n >= 2 && !last_start_holds(at)) {
    const AnalyzerStroke& prev = strokes_[n - 2];
    detail::through_stroke_ids(last, pending, w1);
    detail::through_stroke_ids(prev, detail::IdWindow{&store_, w1}, w2);
    const detail::IdWindow window{&store_, w2};
    const std::optional<detail::StrokeSpot> spot = detail::locate_stroke(window, min_span_);
    if (spot && beyond(spot->end_price, prev.end_fractal.price, prev.direction)) {
      FoundStroke& found = found_scratch().found;
      detail::build_stroke(window, *spot, found);
      window_.assign(w2.begin(), w2.end());
      remove_last_stroke();
      remove_last_stroke();
      attach_stroke_from_window(detail::JoinedWindow{&store_, {}, window_}, false, found);
      return;
    }
  }

  // The window through the last stroke, read in place: its bars up to its end fractal's left bar, then the
  // pending bars from its end fractal's middle on.
  const std::size_t keep = last.merged.size() >= 2 ? last.merged.size() - 2 : 0;
  if (keep >= 2 && know_join_search(keep)) {
    // The search kept from earlier pushes: the stroke found is kept only when its end, the best end so
    // far, goes beyond the last end fractal; an end already finished without a change is not finished
    // again (in time order the answer reads only the bars up to the end's right bar).
    JoinSearch::State& search = join_search_.search;
    const std::size_t from = join_search_.from;
    if (search.end == detail::SpotSeek::kNone) return;
    const detail::JoinedWindow window{&store_, std::span<const MergedId>(last.merged).first(keep),
                                      pending.ids.subspan(from)};
    const MergedBar& end = window[search.end];
    if (!beyond(search.up ? end.high : end.low, last.end_fractal.price, last.direction)) return;
    if (search.failed_end == search.end) return;
    const detail::SpotSeek seek{.f = search.start, .b = search.end, .up = search.up};
    const std::optional<detail::StrokeSpot> spot = detail::finish_stroke_spot(window, min_span_, seek, true);
    if (!spot || !beyond(spot->end_price, last.end_fractal.price, last.direction)) {
      search.failed_end = search.end;
      return;
    }
    const JoinSearch::State searched = search;
    const std::size_t before_end = join_search_.before_end;
    const bool offered_all = search.offered == pending_fractals_.size();
    if (extend_in_place(window, *spot, from)) {
      if (offered_all) keep_join_search(searched, before_end, *spot);
      return;
    }
    FoundStroke& found = found_scratch().found;
    build_joined_stroke(window, *spot, from, found);
    if (attach_stroke_from_window(remove_last_stroke_heading(window), true, found) && offered_all &&
        spot->first == 0) {
      keep_join_search(searched, before_end, *spot);
    }
    return;
  }
  const std::size_t from = keep > 0 ? detail::window_count_before(pending, store_[last.merged[keep]].dt) : 0;
  // The stroke found is kept only when its end goes beyond the last end fractal, and its end is one of
  // the window's fractals: without such a fractal the search cannot change anything.
  if (!joined_fractal_beyond_end(keep, from)) return;
  const detail::JoinedWindow window{&store_, std::span<const MergedId>(last.merged).first(keep),
                                    pending.ids.subspan(from)};
  const auto each = [this, keep, from](auto f) { each_joined_fractal(keep, from, f); };
  const std::optional<detail::StrokeSpot> spot =
      detail::locate_stroke_in(window, min_span_, each, store_.bars_in_order());
  if (spot && beyond(spot->end_price, last.end_fractal.price, last.direction)) {
    FoundStroke& found = found_scratch().found;
    build_joined_stroke(window, *spot, from, found);
    attach_stroke_from_window(remove_last_stroke_heading(window), true, found);
  }
}

void Analyzer::offer_pending_end(std::size_t i) {
  PendingSearch& search = pending_search_;
  const MergedBar& m = store_[pending_[i]];
#ifndef NDEBUG
  STROVANT_INVARIANT(search.start != detail::SpotSeek::kNone && i > search.start,
                     "an end is offered after the pending search's start");
#endif
  if (!store_.bars_in_order() && !(store_[pending_[search.start]].dt < m.dt)) return;
  const double price = detail::end_price_of(m, search.up);
  if (search.up ? !(price > search.start_price) : !(price < search.start_price)) return;
  if (search.end == detail::SpotSeek::kNone || (search.up ? price > search.end_price : price < search.end_price)) {
    search.before_end = search.end;
    search.end = i;
    search.end_price = price;
  }
}

void Analyzer::attach_new_from_pending() {
  PendingSearch& search = pending_search_;
  if (search.offered == PendingSearch::kRelisting) pending_search_relisted();
  // Most pushes bring at most one new fractal. One that cannot be an end (of the last one's kind, the
  // first of the search, or not of the end's kind) is offered here, as continue_pending_search would.
  if (search.offered + 1 == pending_fractals_.size()) {
    const FractalSpot& fractal = pending_fractals_.back();
    const int kind = fractal.is_top ? 1 : -1;
    if (kind == search.last_kind) {
      ++search.offered;
    } else if (search.start == detail::SpotSeek::kNone) {
      search.start_at(fractal.index, fractal.is_top, store_[pending_[fractal.index]]);
    } else if (fractal.is_top != search.up) {
      search.last_kind = kind;
      ++search.offered;
    } else {
      // One of the end's kind: offered here too, and an end it makes that lies too near the start for a
      // stroke in time order is refused here, as finishing the search would refuse it.
      offer_pending_end(fractal.index);
      search.last_kind = kind;
      ++search.offered;
      if (search.end != detail::SpotSeek::kNone && store_.bars_in_order() &&
          search.end - search.start + 3 < min_span_) {
        search.failed_end = search.end;
      }
    }
  }
#ifndef NDEBUG
  check_pending_search_kept();
#endif
  if (pending_search_stands()) return;
  continue_pending_search();
}

void Analyzer::continue_pending_search() {
  const detail::IdWindow window{&store_, pending_};
  PendingSearch& search = pending_search_;
  for (; search.offered < pending_fractals_.size(); ++search.offered) {
    const FractalSpot& fractal = pending_fractals_[search.offered];
    const int kind = fractal.is_top ? 1 : -1;
    if (kind == search.last_kind) continue;
    search.last_kind = kind;
    if (search.start == detail::SpotSeek::kNone) {
      search.start = fractal.index;
      search.up = !fractal.is_top;
      const MergedBar& bar = window[fractal.index];
      search.start_price = fractal.is_top ? bar.high : bar.low;
    } else if (fractal.is_top == search.up) {
      offer_pending_end(fractal.index);
    }
  }
#ifndef NDEBUG
  check_pending_search_kept();
#endif
  const detail::SpotSeek seek{.f = search.start, .b = search.end, .up = search.up};
  if (seek.b == detail::SpotSeek::kNone) return;
  // In time order the answer for a start and end reads only the bars up to the end's right bar.
  const bool ascending = store_.bars_in_order();
  if (ascending && search.failed_end == seek.b) return;
  const std::optional<detail::StrokeSpot> spot = detail::finish_stroke_spot(window, min_span_, seek, ascending);
  if (!spot) {
    if (ascending) search.failed_end = seek.b;
    return;
  }
  save_whole_pending();
  // The window through the new stroke is pending_ as searched: the search carries over, with the end it
  // had before its current one (the start never moves once set, and the end only to a better one), which
  // is where the search over the new head and first join triple stood.
  const PendingSearch searched = search;
  const bool offered_all = search.offered == pending_fractals_.size();
  if (ascending && attach_pending_as_found(*spot)) {
    if (offered_all && spot->first == 0) keep_join_search(searched, searched.before_end, *spot);
    return;
  }
  const auto each = [this](auto f) { each_pending_fractal(0, f); };
  FoundStroke& found = found_scratch().found;
  detail::build_stroke_in(window, *spot, each, found);
  if (attach_stroke_from_window(detail::JoinedWindow{&store_, {}, pending_}, true, found) && offered_all &&
      spot->first == 0 && ascending) {
    keep_join_search(searched, searched.before_end, *spot);
  }
}

void Analyzer::build_joined_stroke(const detail::JoinedWindow& window, const detail::StrokeSpot& spot,
                                   std::size_t from, FoundStroke& found) {
  const std::size_t keep = window.head.size();
  // A join search kept across an extension leaves the head's listing to be made here.
  if (keep >= 2) know_last_stroke_fractals(keep);
  // The listing holds for the head only once made for the current last stroke (a head of fewer than two
  // bars never asks for one).
  const bool current = keep >= 2 && last_stroke_generation_ == stroke_generation_;
  const std::size_t listed = current && last_stroke_fractals_listed_ ? last_stroke_fractals_.size() : 0;
  // In time order, a stroke that starts on the head's first fractal and ends past the head lists every
  // fractal of the head, and those are the last stroke's own first fractals (know_last_stroke_fractals
  // found each at its bar): they are copied from its list instead of being read from their bars again.
  if (listed > 0 && store_.bars_in_order() && spot.start == last_stroke_fractals_.front().index &&
      spot.end + 1 >= keep) {
    const int last = last_stroke_fractals_.back().is_top ? 1 : -1;
    const auto rest = [this, keep, from, last](auto f) { each_fractal_past_head(keep, from, last, f); };
    detail::build_stroke_in(window, spot, rest, found, strokes_.back().fractals.first(listed));
#ifndef NDEBUG
    FoundStroke read;
    detail::build_stroke_in(window, spot, [this, keep, from](auto f) { each_joined_fractal(keep, from, f); }, read);
    STROVANT_INVARIANT(same_fractals(read.stroke.fractals, found.stroke.fractals) &&
                           same_fractals({&read.stroke.start_fractal, 1}, {&found.stroke.start_fractal, 1}),
                       "an extended stroke's copied fractals are those read from its bars");
#endif
    return;
  }
  const auto each = [this, keep, from](auto f) { each_joined_fractal(keep, from, f); };
  detail::build_stroke_in(window, spot, each, found);
}

struct Analyzer::PlacedAfter {
  Placed start;
  Placed end;
  // The bars through the earlier stroke's start, and through the placed start.
  std::size_t after = 0;
  std::size_t through = 0;
  bool holds = false;
};

// Inline in its callers, the attach and the extension in place, which run it once or twice per stroke.
[[gnu::always_inline]] inline Analyzer::PlacedAfter Analyzer::place_after(std::size_t index,
                                                                          const Fractal& start_fractal,
                                                                          const Fractal& end_fractal,
                                                                          Direction direction,
                                                                          bool prev_is_last) {
  const AnalyzerStroke& prev = strokes_[index];
#ifndef NDEBUG
  STROVANT_INVARIANT(prev_is_last == (index + 1 == strokes_.size()), "a stroke is placed after the last one as told");
#endif
  const std::span<const AnalysisBar> bars = store_.bars();
  const bool up = direction == Direction::Up;
  // Built in locals and returned whole at the end, so that nothing is stored for the fields before they
  // are known.
  Placed start;
  Placed end;
  const std::size_t after = count_through_hinted(store_, prev.start.dt, stroke_marks_[index].start_at);
  const std::size_t end_at = fractal_position(store_, end_fractal);
#ifndef NDEBUG
  detail::ExtremeScan plain_scans[2] = {extreme_scans_[0], extreme_scans_[1]};
#endif
  // Mostly the start is sought on over the new bars without moving and the end read from those same bars.
  const bool both = end_at != kNoPosition &&
                    (up ? placed_both<true>(store_, extreme_scans_, after, end_at, start, end)
                        : placed_both<false>(store_, extreme_scans_, after, end_at, start, end));
  if (!both) {
    const PlacedPair apart = place_apart(store_, extreme_scans_, start_fractal, end_fractal, up, after, end_at);
    start = apart.start;
    end = apart.end;
  }
#ifndef NDEBUG
  {
    const Placed plain_start = placed_start(store_, plain_scans, start_fractal, end_fractal, up, after, end_at);
    const Placed plain_end = placed_end(store_, plain_scans, end_fractal, up, plain_start, end_at);
    const auto same = [](const Placed& x, const Placed& y) {
      return std::bit_cast<uint64_t>(x.point.price) == std::bit_cast<uint64_t>(y.point.price) &&
             x.point.dt == y.point.dt && x.at == y.at;
    };
    const auto same_scan = [](const detail::ExtremeScan& x, const detail::ExtremeScan& y) {
      return x.first == y.first && x.last == y.last && x.best == y.best;
    };
    STROVANT_INVARIANT(same(start, plain_start) && same(end, plain_end) &&
                           same_scan(extreme_scans_[0], plain_scans[0]) && same_scan(extreme_scans_[1], plain_scans[1]),
                       "a start and end placed in one pass are those the two scans place, and leave the same scans");
  }
#endif
  const Placed& s = start;
  const double end_price = end.point.price;
  const std::size_t through = s.at != kNoPosition ? s.at + 1 : count_through(bars, s.point.dt);
  const bool holds = s.at != kNoPosition
                         ? start_holds_to(prev, prev_is_last, after, s.at, end_price)
                         : detail::start_holds_between(prev, bars, after, through, s.point.dt, 1, end_price);
#ifndef NDEBUG
  STROVANT_INVARIANT(holds == detail::start_holds_between(prev, bars, after, through, s.point.dt, 1, end_price),
                     "the kept first break of a start answers as the scan of the bars does");
#endif
  // The answer is written a field at a time: the placed points were stored in pieces, and a whole copy's
  // wide loads would each span two of those stores and wait for both.
  PlacedAfter placed;
  placed.start.point.price = start.point.price;
  placed.start.point.dt = start.point.dt;
  placed.start.at = start.at;
  placed.end.point.price = end.point.price;
  placed.end.point.dt = end.point.dt;
  placed.end.at = end.at;
  placed.after = after;
  placed.through = through;
  placed.holds = holds;
  return placed;
}

// Inline in its one caller, the pending search, which attaches most strokes through it.
[[gnu::always_inline]] inline bool Analyzer::attach_pending_as_found(const detail::StrokeSpot& spot) {
  const detail::IdWindow window{&store_, pending_};
  const std::size_t k = strokes_.size();
  const Fractal start_fractal = detail::fractal_at(window, spot.start, !spot.up);
  const Fractal end_fractal = detail::fractal_at(window, spot.end, spot.up);
  const Direction direction = spot.up ? Direction::Up : Direction::Down;
  // Where the last stroke's start does not hold, the attach re-anchors: left to attach_stroke_from_window,
  // whose placing answers the same from the scans kept here.
  const PlacedAfter placed = place_after(k - 1, start_fractal, end_fractal, direction, true);
  if (!placed.holds) return false;

  // The stroke's fractals are those of the window from its start's left bar through its end's right bar,
  // of a run of one kind only the first (as each_pending_fractal gives them): in time order those at
  // positions start - 1 .. end + 1, the first of them after a listed fractal of the kind before.
  know_pending_fractals();
  const std::size_t first_at = spot.start - 1;
  const std::size_t last_at = spot.end + 1;
  const std::size_t listed = pending_fractals_.size();
  const FractalSpot* const listing = pending_fractals_.data();
  std::size_t from = 0;
  while (from < listed && listing[from].index < first_at) ++from;
  const auto kind_of = [](const FractalSpot& f) { return f.is_top ? 1 : -1; };

  // The edits attach_stroke_from_window makes, in its order: the previous stroke's end, then the stroke.
  set_stroke_end(k - 1, placed.start.point);
  ++stroke_generation_;
  stroke_marks_.push_back({fractal_pool_.mark(), merged_pool_.mark(), placed.start.at});
  // The fractals are written in one pass into room for every listed one from the range's first on (the
  // stroke holds at least its start and end); what lies past the end's right bar (mostly nothing: the end
  // is the newest best one) or a run of one kind thins away is given back at the pool's top.
  const std::span<Fractal> room = fractal_pool_.add_for_overwrite(listed - from);
  std::size_t out = 0;
  for (int last = from > 0 ? kind_of(listing[from - 1]) : 0; from < listed; ++from) {
    const FractalSpot& f = listing[from];
    if (f.index > last_at) break;
    const int kind = kind_of(f);
    if (kind == last) continue;
    last = kind;
    detail::write_fractal_at(room[out++], window, f.index, f.is_top);
  }
  if (out < room.size()) {
    const ListPool<Fractal>::Mark top = fractal_pool_.mark();
    fractal_pool_.roll_back({top.chunk, top.used - (room.size() - out)});
  }
  const std::span<const Fractal> fractals = room.first(out);
  const std::span<MergedId> merged = merged_pool_.add_for_overwrite(spot.last - spot.first);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(spot.first), merged.size(), merged.begin());
  // The stroke is written where the list keeps it (a list without room ready grows by one first).
  AnalyzerStroke* slot = nullptr;
  if (strokes_.has_room()) {
    slot = &strokes_.push_back_for_overwrite();
  } else {
    strokes_.push_back({});
    slot = &strokes_.back();
  }
  AnalyzerStroke& s = *slot;
  s.fractals = fractals;
  s.merged = merged;
  s.start_fractal = start_fractal;
  s.end_fractal = end_fractal;
  s.start = placed.start.point;
  s.end = placed.end.point;
  s.direction = direction;
  // In time order the newest bar a stroke names is its last merged bar or its last fractal's right bar.
  unshared_from_ = std::max(unshared_from_, std::max(merged.back(), fractals.back().right) + 1);
#ifndef NDEBUG
  {
    FoundStroke built;
    detail::build_stroke_in(window, spot, [this](auto f) { each_pending_fractal(0, f); }, built);
    STROVANT_INVARIANT(same_fractals(s.fractals, built.stroke.fractals) &&
                           std::ranges::equal(s.merged, built.stroke.merged) &&
                           same_fractals({&s.start_fractal, 1}, {&built.stroke.start_fractal, 1}) &&
                           same_fractals({&s.end_fractal, 1}, {&built.stroke.end_fractal, 1}) &&
                           s.direction == built.stroke.direction &&
                           unshared_from_ >= named_through(built.stroke),
                       "a stroke written into the pools is the one built from its window");
  }
#endif
  edits_.push_back({.kind = StrokeEdit::Kind::Added});
  if (placed.end.at != kNoPosition) last_end_at_ = placed.end.at;
  // The pending window continues from the stroke's end fractal's left bar.
  pending_cut_front(spot.next_index);
  return true;
}

bool Analyzer::extend_in_place(const detail::JoinedWindow& window, const detail::StrokeSpot& spot,
                               std::size_t from) {
  const std::size_t n = strokes_.size();
  const std::size_t keep = window.head.size();
  // The stroke found keeps the last stroke's start fractal and bars up to its end fractal's left bar, and
  // pending_ is then cut past its head.
  if (n < 2 || keep < 2 || !store_.bars_in_order() || spot.first != 0 || spot.next_index < keep ||
      spot.end + 1 < keep) {
    return false;
  }
  // Mostly listed already for the current last stroke (by the kept search's set-up).
  if (last_stroke_generation_ != stroke_generation_) know_last_stroke_fractals(keep);
  if (!last_stroke_fractals_listed_ || last_stroke_fractals_.empty() ||
      spot.start != last_stroke_fractals_.front().index) {
    return false;
  }
  const std::size_t listed = last_stroke_fractals_.size();
  AnalyzerStroke& last = strokes_.back();
  // The stroke found keeps the last stroke's start fractal.
  const Fractal end_fractal = detail::fractal_at(window, spot.end, spot.up);
  // Placed after the previous stroke's start, as the attach places it; only a start that holds on the
  // previous stroke's is attached here, where the attach would move nothing back.
  const PlacedAfter placed =
      place_after(n - 2, last.fractals.front(), end_fractal, spot.up ? Direction::Up : Direction::Down, false);
  if (!placed.holds) return false;
  const Placed& s = placed.start;
  const Placed& e = placed.end;
#ifndef NDEBUG
  FoundStroke built;
  build_joined_stroke(window, spot, from, built);
#endif

  // The stroke's fractals past its head, as each_fractal_past_head lists them, through the end's right bar.
  // While the window's first two bars past the head are still the last stroke's end and right bars, the
  // two triples across the join read the bars they read when the last stroke was built: its fractals
  // centred on its end's left bar and on its end are those, already in its list after the head's.
  std::size_t kept = listed;
  int last_kind = last_stroke_fractals_.back().is_top ? 1 : -1;
  const std::size_t size = window.size();
  const bool same_join = keep + 2 <= last.merged.size() && size >= keep + 2 && window.tail[0] == last.merged[keep] &&
                         window.tail[1] == last.merged[keep + 1];
  if (same_join) {
    const MergedId right = last.merged[keep + 1];
    while (kept < last.fractals.size() && last.fractals[kept].middle != right) {
      last_kind = last.fractals[kept].is_top ? 1 : -1;
      ++kept;
    }
  }
  // The fractals past those kept: the two triples across the join (unless read above), then pending_'s
  // past `from` (past the join a fractal's triple lies wholly in pending_, and is read there), through the
  // end's right bar at window position through_index, of a run of one kind only the first. In time order
  // the window's positions rise with pending_'s, so those of pending_ are a run of its listed fractals.
  // each_past calls f(i, is_top, at) for each, `at` its position in pending_ (kNoPosition: across the join).
  const std::size_t through_index = spot.end + 1;
  int join_kinds[2] = {0, 0};
  if (!same_join) {
    if (keep < size) join_kinds[0] = detail::fractal_kind(window, keep - 1);
    if (keep + 1 < size) join_kinds[1] = detail::fractal_kind(window, keep);
  }
  know_pending_fractals();
  const std::size_t listed_pending = pending_fractals_.size();
  std::size_t first_pending = 0;
  while (first_pending < listed_pending && pending_fractals_[first_pending].index <= from) ++first_pending;
  const std::size_t through_pending = from + (through_index - keep);
  const auto each_past = [&](auto f) {
    int kind_before = last_kind;
    for (std::size_t k = 0; k < 2; ++k) {
      const int kind = join_kinds[k];
      if (kind == 0 || kind == kind_before) continue;
      kind_before = kind;
      f(keep - 1 + k, kind > 0, kNoPosition);
    }
    for (std::size_t k = first_pending; k < listed_pending; ++k) {
      const FractalSpot& p = pending_fractals_[k];
      if (p.index > through_pending) break;
      const int kind = p.is_top ? 1 : -1;
      if (kind == kind_before) continue;
      kind_before = kind;
      f(keep + (p.index - from), p.is_top, p.index);
    }
  };
  // At most the two join triples and pending_'s listed past `from`: room for those is taken, and what lies
  // past the end's right bar (mostly nothing: the end is the newest best one) or a run of one kind thins
  // away is given back at the pool's top once they are written.
  const std::size_t most = (same_join ? 0 : 2) + (listed_pending - first_pending);

  // The edits the removal and the attach would make, in their order: the journal takes them back alike.
  save_whole_pending();
  ++stroke_generation_;
  if (journal_) {
    removed_merged_.append(last.merged);
    removed_fractals_.append(last.fractals);
    removed_.push_back(last);
  }
  edits_.push_back({.kind = StrokeEdit::Kind::Removed});
  set_stroke_end(n - 2, s.point);
  // The listing of the new head's fractals (those before the end's left bar, at window[0, spot.end - 1)),
  // as know_last_stroke_fractals would find them: the old head's, those kept past it, then the new ones,
  // listed as they are written.
  const std::size_t head_end = spot.end - 1;
  const MergedId old_end = window.tail[0];
  for (std::size_t j = listed; j < kept; ++j) {
    const std::size_t at = last.fractals[j].middle == old_end ? keep : keep - 1;
    if (at < head_end) last_stroke_fractals_.push_back({at, last.fractals[j].is_top});
  }
  const std::span<Fractal> room = fractal_pool_.regrow_top_for_overwrite(last.fractals, kept, most);
  const detail::IdWindow pending{&store_, pending_};
  std::size_t out = kept;
  each_past([&](std::size_t i, bool is_top, std::size_t at) {
    Fractal& slot = room[out++];
    // The end fractal, mostly the last one or the one before, is the one already read.
    if (i == spot.end) {
      slot = end_fractal;
    } else if (at == kNoPosition) {
      detail::write_fractal_at(slot, window, i, is_top);
    } else {
      detail::write_fractal_at(slot, pending, at, is_top);
    }
    if (i < head_end) last_stroke_fractals_.push_back({i, is_top});
  });
  if (out < room.size()) {
    const ListPool<Fractal>::Mark top = fractal_pool_.mark();
    fractal_pool_.roll_back({top.chunk, top.used - (room.size() - out)});
  }
  last.fractals = room.first(out);
  {
    const std::size_t added = spot.last - keep;
    const std::span<MergedId> merged = merged_pool_.regrow_top_for_overwrite(last.merged, keep, added);
    copy_few_ids(window.tail.data(), added, merged.data() + keep);
    last.merged = merged;
  }
  last.end_fractal = end_fractal;
  // The placed points are copied a field at a time: the placement stored each in pieces (the price apart
  // from the date-time), and a whole copy's wide load across two of those stores waits until both are done.
  last.start.price = s.point.price;
  last.start.dt = s.point.dt;
  last.end.price = e.point.price;
  last.end.dt = e.point.dt;
  unshared_from_ = std::max(unshared_from_, std::max(last.merged.back(), last.fractals.back().right) + 1);
  edits_.push_back({.kind = StrokeEdit::Kind::Added});
  stroke_marks_.back().start_at = s.at;
  if (e.at != kNoPosition) last_end_at_ = e.at;
#ifndef NDEBUG
  STROVANT_INVARIANT(same_fractals(last.fractals, built.stroke.fractals) &&
                         std::ranges::equal(last.merged, built.stroke.merged) &&
                         same_fractals({&last.start_fractal, 1}, {&built.stroke.start_fractal, 1}) &&
                         same_fractals({&last.end_fractal, 1}, {&built.stroke.end_fractal, 1}) &&
                         last.direction == built.stroke.direction && built.next_index == spot.next_index,
                     "a stroke extended in place is the one built anew");
#endif
  // The new end lies beyond the old one: a listed fractal of the old head that was not beyond the old end
  // is not beyond the new one either, so while none was only those listed since are tested.
  const std::size_t tested = last_stroke_fractal_beyond_ ? 0 : listed;
  bool any_beyond = false;
  for (std::size_t j = tested; j < last_stroke_fractals_.size(); ++j) {
    any_beyond |= beyond(last.fractals[j].price, last.end_fractal.price, last.direction);
  }
  last_stroke_fractal_beyond_ = any_beyond;
  last_stroke_generation_ = stroke_generation_;
#ifndef NDEBUG
  {
    const std::vector<FractalSpot> listing = last_stroke_fractals_;
    const bool beyond_end = last_stroke_fractal_beyond_;
    last_stroke_generation_ = ~std::uint64_t{0};
    know_last_stroke_fractals(spot.end);
    STROVANT_INVARIANT(last_stroke_fractals_listed_ && beyond_end == last_stroke_fractal_beyond_ &&
                           std::ranges::equal(listing, last_stroke_fractals_,
                                              [](const FractalSpot& a, const FractalSpot& b) {
                                                return a.index == b.index && a.is_top == b.is_top;
                                              }),
                       "the head listing carried across an extension in place is the one found again");
  }
#endif
  pending_cut_front(from + (spot.next_index - keep));
  return true;
}

detail::JoinedWindow Analyzer::remove_last_stroke_heading(const detail::JoinedWindow& window) {
  const std::size_t keep = window.head.size();
  const std::size_t count = strokes_.back().merged.size();
  remove_last_stroke();
  return {&store_, removed_merged_.view().subspan(removed_merged_.size() - count, keep),
          window.tail};
}

void Analyzer::set_stroke_end(std::size_t index, const ExtremePoint& p) {
  edits_.push_back({.kind = StrokeEdit::Kind::End, .index = index, .before = strokes_[index].end});
  strokes_[index].end = p;
}

bool Analyzer::attach_stroke_from_window(const detail::JoinedWindow& window, bool tail_is_pending,
                                         FoundStroke& found) {
  save_whole_pending();
  // Re-anchoring: a candidate whose start breaks the previous stroke's start is sought again over the
  // previous two strokes; it replaces them when it reaches at least as far.
  FoundScratch& scratch_found = found_scratch();
  bool rebuilt = false;
  std::vector<MergedId>& rebuilt_window = scratch(2);
  std::size_t k = strokes_.size();
  bool give_up = false;
  // The start and end of `found` as refined against the last stroke: when it is attached there as it
  // stands, these are its final start and end, so they are not refined twice. `after` and `through` bound
  // the bars strictly after the last stroke's start through the found start.
  struct Refined {
    ExtremePoint start;
    ExtremePoint end;
    std::size_t after = 0;
    std::size_t through = 0;
    std::size_t start_at = kNoPosition;
    std::size_t end_at = kNoPosition;
  };
  Refined found_refined;
  bool refined = false;
  // Whether the last stroke's start was found to hold up to the found start (the first check below).
  bool found_holds = false;
  while (k > 0) {
    const FoundStroke& candidate = rebuilt ? scratch_found.rebuilt : found;
    const detail::JoinedWindow candidate_window = rebuilt ? detail::JoinedWindow{&store_, {}, rebuilt_window} : window;
    const AnalyzerStroke& prev = strokes_[k - 1];
    // The candidate refined after prev's start, and whether prev's start holds up to the candidate's
    // start: the bars after prev's start are sought once, the rest placed from the bars found.
    const PlacedAfter placed =
        place_after(k - 1, candidate.stroke.start_fractal, candidate.stroke.end_fractal, candidate.stroke.direction,
                    k == strokes_.size());
    if (!rebuilt) {
      found_refined = Refined{placed.start.point, placed.end.point, placed.after, placed.through,
                              placed.start.at, placed.end.at};
      refined = true;
    }
    if (placed.holds) {
      found_holds = !rebuilt;
      break;
    }
    if (k == 1) {
      give_up = true;
      break;
    }
    std::vector<MergedId>& w1 = scratch(0);
    std::vector<MergedId>& w2 = scratch(1);
    detail::through_stroke_ids(prev, candidate_window, w1);
    detail::through_stroke_ids(strokes_[k - 2], detail::IdWindow{&store_, w1}, w2);
    FoundStroke& again = scratch_found.again;
    if (!detail::find_stroke_into(detail::IdWindow{&store_, w2}, min_span_, again) ||
        again.stroke.end_fractal.dt < candidate.stroke.end_fractal.dt) {
      give_up = true;
      break;
    }
    std::swap(scratch_found.rebuilt, again);
    std::swap(rebuilt_window, w2);
    rebuilt = true;
    k -= 2;
  }
  if (give_up) {
    rebuilt = false;
    k = strokes_.size();
  }
  FoundStroke& chosen = rebuilt ? scratch_found.rebuilt : found;
  // The next pending window, built before any stroke is removed here (a removal may move `window`'s head):
  // `found`'s window continued past its head is pending_ less its front.
  const bool cut = !rebuilt && tail_is_pending && found.next_index >= window.head.size();
  if (cut) {
    pending_cut_front(pending_.size() - window.tail.size() + (found.next_index - window.head.size()));
  } else {
    const detail::JoinedWindow chosen_window = rebuilt ? detail::JoinedWindow{&store_, {}, rebuilt_window} : window;
    window_.clear();
    if (chosen.next_index < chosen_window.size()) {
      detail::append_ids(chosen_window, chosen.next_index, chosen_window.size(), window_);
    }
    pending_.swap(window_);
    pending_changed_from(0);
  }
  window_.clear();

  while (strokes_.size() > k) remove_last_stroke();
  AnalyzerStroke& s = chosen.stroke;
  const bool as_found = !rebuilt && refined;
  if (as_found) {
    // k is the stroke count the loop began with, and `found` was refined against strokes_[k - 1].
    s.start = found_refined.start;
    s.end = found_refined.end;
  } else {
    s.start = refine_stroke_start(s, store_, k > 0 ? std::optional(strokes_[k - 1].start.dt) : std::nullopt);
    s.end = refine_stroke_end(s, store_.bars(), s.start);
  }
  if (k > 0) set_stroke_end(k - 1, s.start);
  add_stroke(s);
  if (as_found && found_refined.start_at != kNoPosition) stroke_marks_.back().start_at = found_refined.start_at;
  if (as_found && found_refined.end_at != kNoPosition) last_end_at_ = found_refined.end_at;

  // Attached as found where the previous start held up to the new one, nothing moves back: the check
  // above failed on every bar the backward correction fails on (it also fails on a break at the new start
  // itself that passes the new end), over the same bars, and attaching moved only the previous end.
  if (as_found && found_holds) return cut;
  // Attached as found, the bars between the previous start and the new one are already bounded.
  correct_backwards(k, as_found ? std::optional(std::pair(found_refined.after, found_refined.through))
                                : std::nullopt);
  return cut;
}

template <typename Searched>
void Analyzer::keep_join_search(const Searched& searched, std::size_t before_end, const detail::StrokeSpot& spot) {
  // The new stroke's bars are window[0, spot.end + 2) and pending_ starts at its end fractal's left bar:
  // the new head is window[0, spot.end) and pending_[1 ..] the rest, so every window position holds.
  const AnalyzerStroke& last = strokes_.back();
  if (spot.end < 2 || last.merged.size() != spot.end + 2 || pending_.size() < 3) return;
  JoinSearch& join = join_search_;
  join.generation = stroke_generation_;
  join.from = 1;
  join.search = JoinSearch::State{.offered = pending_fractals_.size(),
                                  .start = searched.start,
                                  .end = searched.end,
                                  .last_kind = searched.last_kind,
                                  .up = searched.up};
  // The new head and first join triple are the window up to the new end's left bar: the search as it
  // stood before its end became the new end. The last fractal offered then was of the other kind (the
  // end was not thinned away).
  // (Not known when the search did not keep the end before its current one: a change past pending_[from]
  // then starts the search again.)
  // The search's held price is mostly its own end fractal's, that of the bar at spot.end; the new window's
  // position p is last.merged[p] through the new end's right bar, pending_[1 + (p - spot.end)] past it.
  if (searched.end == spot.end) {
    join.search.held = last.end_fractal.price;
  } else {
    const std::size_t p = searched.end;
    const MergedBar& m = store_[p < last.merged.size() ? last.merged[p] : pending_[1 + (p - spot.end)]];
    join.search.held = detail::end_price_of(m, searched.up);
  }
  join.prefix = JoinSearch::State{.start = searched.start,
                                  .end = before_end,
                                  .last_kind = searched.up ? -1 : 1,
                                  .up = searched.up};
  join.before_end = before_end;
  join.prefix_before_end = JoinSearch::kUnknown;
  join.at_prefix = false;
  join.last_offer = JoinSearch::kNoOffer;
  // The second join triple is centred on the new end, the search's own end (of its end's kind): offered
  // to the prefix it made that end the best one, the prefix's end kept before it.
  const bool second_known = searched.end == spot.end && before_end != JoinSearch::kUnknown;
  join.second_kind = second_known ? (searched.up ? 1 : -1) : JoinSearch::kNoKind;
  join.second_is_end = true;
#ifndef NDEBUG
  const JoinSearch fresh = fresh_join_search(spot.end);
  STROVANT_INVARIANT(fresh.generation == join.generation && fresh.from == join.from &&
                         fresh.search.offered == join.search.offered &&
                         fresh.search.last_kind == join.search.last_kind && fresh.search.start == join.search.start &&
                         fresh.search.end == join.search.end && fresh.search.up == join.search.up &&
                         same_held(fresh.search, join.search) &&
                         fresh.search.failed_end == join.search.failed_end && !fresh.at_prefix &&
                         (join.before_end == JoinSearch::kUnknown ||
                          (fresh.before_end == join.before_end && fresh.prefix.last_kind == join.prefix.last_kind &&
                           fresh.prefix.start == join.prefix.start && fresh.prefix.end == join.prefix.end &&
                           fresh.prefix.up == join.prefix.up && fresh.prefix.offered == join.prefix.offered)),
                     "the join search kept across an extension is the one started again");
  STROVANT_INVARIANT(join.second_kind == JoinSearch::kNoKind ||
                         (fresh.second_kind == join.second_kind && !fresh.second_is_end &&
                          fresh.second_up == join.prefix.up && fresh.second_start == join.prefix.start &&
                          fresh.second_end == spot.end && fresh.second_before_end == join.prefix.end &&
                          std::bit_cast<std::uint64_t>(fresh.second_held) ==
                              std::bit_cast<std::uint64_t>(join.search.held)),
                     "the search past the second join triple kept across an extension is the one started again");
#endif
}

#ifndef NDEBUG
Analyzer::JoinSearch Analyzer::fresh_join_search(std::size_t keep) {
  const JoinSearch kept = join_search_;
  const std::vector<FractalSpot> listing = last_stroke_fractals_;
  const bool listed = last_stroke_fractals_listed_;
  const bool beyond_end = last_stroke_fractal_beyond_;
  const std::uint64_t listing_generation = last_stroke_generation_;
  join_search_.generation = ~std::uint64_t{0};
  JoinSearch fresh = join_search_;
  if (know_join_search(keep)) {
    fresh = join_search_;
  } else {
    fresh.generation = ~std::uint64_t{0};
  }
  join_search_ = kept;
  last_stroke_fractals_ = listing;
  last_stroke_fractals_listed_ = listed;
  last_stroke_fractal_beyond_ = beyond_end;
  last_stroke_generation_ = listing_generation;
  return fresh;
}
#endif

void Analyzer::correct_backwards(std::size_t i, std::optional<std::pair<std::size_t, std::size_t>> between) {
  const std::span<const AnalysisBar> bars = store_.bars();
  while (i > 0) {
    const bool holds = between ? detail::start_holds_between(strokes_[i - 1], bars, between->first,
                                                             between->second, strokes_[i].start.dt, 0, 0.0)
                               : stroke_start_holds(strokes_[i - 1], strokes_[i].start.dt, 0, 0.0, bars);
    if (holds) return;
    between.reset();  // the bounds hold for the first pair only
    const ExtremePoint p = recompute_stroke_start(strokes_[i - 1], bars, strokes_[i].start.dt);
    set_stroke_start(i - 1, p);
    if (i == 1) return;
    set_stroke_end(i - 2, p);
    --i;
  }
}

bool Analyzer::last_start_holds(const DateTime& at) {
  const AnalyzerStroke& last = strokes_.back();
  const std::span<const AnalysisBar> bars = store_.bars();
  if (!store_.bars_in_order()) return stroke_start_holds(last, at, 0, 0.0, bars);
  StartBreak& b = start_break_;
  const auto same_start = [&] {
    return b.scanned > 0 && b.start_dt == last.start.dt && b.direction == last.direction &&
           std::bit_cast<uint64_t>(b.start_price) == std::bit_cast<uint64_t>(last.start.price);
  };
#ifndef NDEBUG
  STROVANT_INVARIANT(b.generation != stroke_generation_ || same_start(),
                     "the start kept for the current stroke generation is the last stroke's");
#endif
  if (b.generation != stroke_generation_) {
    if (same_start()) {
      b.generation = stroke_generation_;
    } else {
      // The start sought before is mostly the previous stroke's now, which the attach asks about next; it
      // keeps what was found before the last raw bar (a replacing push may change that bar).
      if (b.scanned > 0) {
        const std::size_t stable = bars.size() - 1;
        prev_break_ = b;
        if (prev_break_.scanned > stable) prev_break_.scanned = stable;
        if (prev_break_.first && *prev_break_.first >= stable) prev_break_.first.reset();
        if (prev_break_.scanned == 0) prev_break_ = {};
      }
      b = StartBreak{.start_dt = last.start.dt,
                     .start_price = last.start.price,
                     .direction = last.direction,
                     .generation = stroke_generation_};
      b.scanned = count_through_hinted(store_, last.start.dt, stroke_marks_.back().start_at);
    }
  }
  const bool up = b.direction == Direction::Up;
  if (!b.first) {
    // The bars that arrived since the last push are sought on, one kind at a time: a bar that does not
    // break the start costs a load and a comparison.
    std::size_t i = b.scanned;
    const std::size_t n = bars.size();
    const double start = b.start_price;
    if (up) {
      while (i < n && !(bars[i].low < start)) ++i;
    } else {
      while (i < n && !(bars[i].high > start)) ++i;
    }
    if (i < n) {
      b.first = i;
      b.scanned = i + 1;
    } else {
      b.scanned = i;
    }
  }
  // In time order the bars strictly between the start and `at` are a run from the start on: the start
  // holds unless the first break comes before `at` (a break at `at` itself is the new stroke's start).
  const bool holds = !b.first || !(bars[*b.first].dt < at);
#ifndef NDEBUG
  // The kept break may come from the attach's own search of this start (start_holds_to).
  STROVANT_INVARIANT(holds == stroke_start_holds(last, at, 0, 0.0, bars),
                     "the kept first break of the last stroke's start answers as the scan of the bars does");
#endif
  return holds;
}

// Inline in place_after, which the attach and the extension in place run once or twice per stroke.
[[gnu::always_inline]] inline bool Analyzer::start_holds_to(const AnalyzerStroke& prev, bool prev_is_last,
                                                            std::size_t after, std::size_t start_at, double price) {
  const auto same_start = [&prev](const StartBreak& b) {
    return b.scanned > 0 && b.start_dt == prev.start.dt && b.direction == prev.direction &&
           std::bit_cast<uint64_t>(b.start_price) == std::bit_cast<uint64_t>(prev.start.price);
  };
  // The last stroke's start is mostly the one last_start_holds keeps, the one before it (the extension in
  // place asks about it) mostly the one it handed on: each is tried first where it mostly answers.
  StartBreak* const own = prev_is_last ? &start_break_ : &prev_break_;
  StartBreak* b = own;
  if (!same_start(*b)) {
    b = prev_is_last ? &prev_break_ : &start_break_;
    if (!same_start(*b)) {
      // Sought afresh. For the last stroke's own start (the attach's test) the search takes the place
      // last_start_holds keeps for that start, which then goes on from it and, once a stroke is attached
      // after, hands it on for the extension in place to ask again; the other one was kept for an older
      // start.
      b = own;
      *b = StartBreak{.start_dt = prev.start.dt, .start_price = prev.start.price, .direction = prev.direction};
      b->scanned = after;
    }
  }
  const std::span<const AnalysisBar> bars = store_.bars();
  const bool up = prev.direction == Direction::Up;
  const std::size_t through = start_at + 1;
  if (through >= bars.size()) {
    return detail::start_holds_between(prev, bars, after, through, bars[start_at].dt, 1, price);
  }
  if (!b->first && b->scanned < through) {
    std::size_t i = b->scanned;
    const double start = b->start_price;
    if (up) {
      while (i < through && !(bars[i].low < start)) ++i;
    } else {
      while (i < through && !(bars[i].high > start)) ++i;
    }
    if (i < through) {
      b->first = i;
      b->scanned = i + 1;
    } else {
      b->scanned = through;
    }
  }
  // The bars strictly after prev's start through the candidate's: the first break before the candidate's
  // start fails it; a break at that bar itself fails only when it also passes `price`.
  if (!b->first || *b->first >= through) return true;
  const AnalysisBar& bar = bars[*b->first];
  if (*b->first < start_at) return false;
  return !(up ? bar.low < price : bar.high > price);
}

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
  added.fractals = fractal_pool_.add(stroke.fractals);
  added.merged = merged_pool_.add(stroke.merged);
  edits_.push_back({.kind = StrokeEdit::Kind::Added});
}

void Analyzer::reserve_strokes(std::size_t bars) {
  const std::size_t room = bars / 8;
  strokes_.reserve(room);
  stroke_marks_.reserve(room);
}

void Analyzer::remove_last_stroke() {
  ++stroke_generation_;
  const AnalyzerStroke& last = strokes_.back();
  // The merged bars are read back by remove_last_stroke_heading; the rest serves only an undo.
  removed_merged_.append(last.merged);
  if (journal_) {
    removed_fractals_.append(last.fractals);
    removed_.push_back(last);
  }
  strokes_.pop_back();
  fractal_pool_.roll_back(stroke_marks_.back().fractals);
  merged_pool_.roll_back(stroke_marks_.back().merged);
  stroke_marks_.pop_back();
  edits_.push_back({.kind = StrokeEdit::Kind::Removed});
}

void Analyzer::set_stroke_start(std::size_t index, const ExtremePoint& p) {
  edits_.push_back({.kind = StrokeEdit::Kind::Start, .index = index, .before = strokes_[index].start});
  strokes_[index].start = p;
}

namespace {

// The extremes of bars[first ..] after `after` into `f` (an Analyzer's ForwardExtremes), every field set.
// Inline in its two callers: refresh_forward, which fills the Analyzer's own extremes in place, and
// compute_forward.
template <typename Forward>
[[gnu::always_inline]] inline void fill_forward(Forward& f, std::span<const AnalysisBar> bars, std::size_t first,
                                                const DateTime& after) {
  f.after = after;
  f.known = true;
  const auto later = bars_between(bars, first, bars.size());
  if (later.empty()) {
    f.any = false;
    f.non_finite = false;
    return;
  }
  // One pass for both extremes (extreme_of's rule: the first bar seeds each, only a strictly more extreme
  // bar replaces it) and the finiteness of every bar. Whether a bar makes a new extreme goes either way
  // at random: the bests are carried as bars and prices, updated with conditional moves.
  const AnalysisBar* bar = later.data();
  const AnalysisBar* const stop = bar + later.size();
  const AnalysisBar* high_bar = bar;
  const AnalysisBar* low_bar = bar;
  double high = bar->high;
  double low = bar->low;
  // Zero while every high and low is finite: x - x is NaN exactly for an infinite or NaN x, and a NaN
  // stays in the sum (both prices summed side by side, as a bar holds them).
  using PricePair = double __attribute__((vector_size(16)));
  static_assert(offsetof(AnalysisBar, low) == offsetof(AnalysisBar, high) + sizeof(double));
  PricePair prices;
  std::memcpy(&prices, &bar->high, sizeof prices);
  PricePair spread = prices - prices;
  for (++bar; bar < stop; ++bar) {
    const bool higher = bar->high > high;
    const bool lower = bar->low < low;
    high = higher ? bar->high : high;
    high_bar = higher ? bar : high_bar;
    low = lower ? bar->low : low;
    low_bar = lower ? bar : low_bar;
    std::memcpy(&prices, &bar->high, sizeof prices);
    spread += prices - prices;
  }
  f.high = {high, high_bar->dt};
  f.low = {low, low_bar->dt};
  f.any = true;
  f.non_finite = !(spread[0] == 0 && spread[1] == 0);
}

// fill_forward for the bars after `after`, sought by date-time. Kept out of line for refresh_forward,
// which mostly knows where they start and then calls nothing.
template <typename Forward>
[[gnu::noinline, gnu::cold]] void fill_forward_sought(Forward& f, std::span<const AnalysisBar> bars,
                                                      const DateTime& after) {
  fill_forward(f, bars, count_through(bars, after), after);
}

}  // namespace

Analyzer::ForwardExtremes Analyzer::compute_forward(const DateTime& after) const {
  ForwardExtremes f;
  const std::span<const AnalysisBar> bars = store_.bars();
  fill_forward(f, bars, count_through<AnalysisBar>(bars, after), after);
  return f;
}

void Analyzer::refresh_forward() {
  if (strokes_.empty()) {
    forward_ = {};
    return;
  }
  const DateTime& end = strokes_.back().end.dt;
  if (forward_.holds_for(end)) return;
  // The hint mostly holds (the attach placed the end); the search is a call only where it does not, so
  // that the usual refresh calls nothing.
  const std::span<const AnalysisBar> bars = store_.bars();
  const std::size_t hint = last_end_at_;
  if (!(store_.bars_in_order() && hint < bars.size() && bars[hint].dt == end)) {
    fill_forward_sought(forward_, bars, end);
    return;
  }
  fill_forward(forward_, bars, hint + 1, end);
}

const Analyzer::ForwardExtremes* Analyzer::forward_for_last_stroke() const {
  if (strokes_.empty() || !forward_.holds_for(strokes_.back().end.dt)) return nullptr;
  return &forward_;
}

std::optional<ExtremePoint> forward_extreme(const Analyzer& analyzer, Direction direction) {
  if (analyzer.strokes_.empty()) return std::nullopt;
  const bool up = direction == Direction::Up;
  if (const auto* cached = analyzer.forward_for_last_stroke()) return up ? cached->highest() : cached->lowest();
  const Analyzer::ForwardExtremes f = analyzer.compute_forward(analyzer.strokes_.back().end.dt);
  return up ? f.highest() : f.lowest();
}

std::optional<Direction> pending_stroke_direction(const Analyzer& analyzer) {
  if (analyzer.strokes().empty() || !has_fractal(detail::IdWindow{&analyzer.store(), analyzer.pending()})) {
    return std::nullopt;
  }
  return opposite(analyzer.strokes().back().direction);
}

StrokeStatus current_stroke_status(const Analyzer& analyzer) {
  StrokeStatus status;
  if (analyzer.strokes_.empty()) {
    status.reason = "no_identified_stroke";
    return status;
  }
  const AnalyzerStroke& last = analyzer.strokes_.back();
  const double end_price = last.end.price;
  status.last_end = LastStrokeEnd{.price = std::isfinite(end_price) ? std::optional(end_price) : std::nullopt,
                                  .dt = last.end.dt,
                                  .move_from = last.end.dt};

  const Analyzer::ForwardExtremes* cached = analyzer.forward_for_last_stroke();
  const Analyzer::ForwardExtremes computed =
      cached ? Analyzer::ForwardExtremes{} : analyzer.compute_forward(last.end.dt);
  const Analyzer::ForwardExtremes& f = cached ? *cached : computed;
  const bool up = last.direction == Direction::Up;
  const std::optional<ExtremePoint> ext = up ? f.highest() : f.lowest();
  const std::optional<ExtremePoint> back = up ? f.lowest() : f.highest();

  const bool extension = ext && beyond(ext->price, end_price, last.direction);
  status.kind = extension ? "extension" : "reverse";
  status.direction = extension ? last.direction : opposite(last.direction);
  if (!std::isfinite(end_price) || f.non_finite) {
    status.availability = "unavailable";
    status.reason = "non_finite";
    return status;
  }
  if (extension) {
    status.forward = ext;
    status.availability = "available";
    return status;
  }
  if (back && beyond(back->price, end_price, opposite(last.direction))) {
    status.forward = back;
    status.availability = "available";
    return status;
  }
  status.reason = "no_forward_extreme";
  return status;
}

DateTime fractal_confirmed_at(const Analyzer& analyzer, const Fractal& fractal) {
  return analyzer.store().members(fractal.right).front().dt;
}

std::vector<Fractal> all_fractals(const Analyzer& analyzer) {
  std::size_t most = analyzer.pending().size();
  for (const AnalyzerStroke& s : analyzer.strokes()) most += s.fractals.size();
  std::vector<Fractal> listed;
  listed.reserve(most);
  detail::for_each_listed_fractal(analyzer, [&listed](const Fractal& f) { listed.push_back(f); });
  return listed;
}

std::size_t Analyzer::lowest_stroke_edited() const {
  // Added and removed strokes are always the last: their indices follow from the count, taken back edit
  // by edit from the count after the push.
  std::size_t count = strokes_.size();
  std::size_t lowest = count;
  for (auto e = edits_.rbegin(); e != edits_.rend(); ++e) {
    switch (e->kind) {
      case StrokeEdit::Kind::Added:
        --count;
        lowest = std::min(lowest, count);
        break;
      case StrokeEdit::Kind::Removed:
        lowest = std::min(lowest, count);
        ++count;
        break;
      case StrokeEdit::Kind::Start:
      case StrokeEdit::Kind::End:
        lowest = std::min(lowest, e->index);
        break;
    }
  }
  return lowest;
}

}  // namespace aldergrim
