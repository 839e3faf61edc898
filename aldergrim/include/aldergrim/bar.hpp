// The engine's input bar, the merged bar of inclusion merging, the fractal, and the store that holds them.
//
// A `BarStore` owns the raw bars of one series and every merged bar built from them. Merged bars are
// values in the store, named by `MergedId` (their position in it); windows, fractals and strokes hold ids,
// never bars, so building a merged bar costs no allocation of its own. A merged bar's members are raw bars
// named by position. A merge never edits a merged bar that someone may hold: it adds a new one (the
// Analyzer folds into its own last bar in place only while nothing else names it). Copying a store copies
// every bar, so a copy is a snapshot of its own.
//
// Every price comparison here is strict unless stated, and a comparison with NaN is false, so a bar with a
// NaN high or low never takes part in an inclusion or a fractal. The functions are pure and thread-safe
// for stores nobody changes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "aldergrim/page_list.hpp"
#include "base/date_time.hpp"

namespace aldergrim {

using strovant::base::DateTime;

// One bar as the caller supplies it, in currency units.
struct AnalysisBar {
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;  // whole shares carried as a double
  DateTime dt;
};

// A merged bar's position in its store.
using MergedId = std::uint32_t;

// A merged bar: its range and the raw bars it was folded from. Invariant: 1 <= member_count <= 101,
// members in time order with distinct date-times. The members are the store's member list
// [members_from, members_from + member_count - 1) followed by the raw bar `last_member`, so a fold that
// only appends extends the list where it lies and a bar at the member cap swaps its last member alone.
struct MergedBar {
  double high = 0;
  double low = 0;
  DateTime dt;  // the member holding the extreme in the merge direction
  std::uint32_t members_from = 0;
  std::uint32_t member_count = 0;
  std::uint32_t last_member = 0;
};

// A top or bottom on three consecutive merged bars of a window.
struct Fractal {
  double high = 0;   // the middle bar's high
  double low = 0;    // the middle bar's low
  double price = 0;  // high for a top, low for a bottom
  DateTime dt;       // the middle bar's date-time
  MergedId left = 0;
  MergedId middle = 0;
  MergedId right = 0;
  bool is_top = false;
};

// The most members a merged bar keeps; past it each merge drops the most recently appended member first.
inline constexpr std::size_t kMaxMergedMembers = 101;

struct MergeResult {
  bool replaces_last = false;  // true: `bar` takes the place of `last`; false: append `bar`
  MergedId bar = 0;
};

namespace detail {

// std::fmax and std::fmin, answered inline for two numbers (a tie answers the first, as the library
// does); a NaN goes to the library. Folds run on most pushes, and the library call is not inlined.
inline double fold_max(double a, double b) {
  if (b > a) return b;
  if (a >= b) return a;
  return std::fmax(a, b);
}
inline double fold_min(double a, double b) {
  if (b < a) return b;
  if (a <= b) return a;
  return std::fmin(a, b);
}

struct FoldedRange {
  double high = 0;
  double low = 0;
  DateTime dt;
};

// The range of `last` with `bar` folded in: upwards the higher high and higher low, downwards the lower
// of both; the date-time is that of the member holding the extreme in the fold's direction.
inline FoldedRange folded_range(const MergedBar& last, const AnalysisBar& bar, bool rising) {
  if (rising) {
    return {fold_max(last.high, bar.high), fold_max(last.low, bar.low),
            last.high > bar.high ? last.dt : bar.dt};
  }
  return {fold_min(last.high, bar.high), fold_min(last.low, bar.low),
          bar.low > last.low ? last.dt : bar.dt};
}

}  // namespace detail

class BarStore;

// The raw members of one merged bar, in order, read from its store.
class MemberList {
 public:
  MemberList(const BarStore& store, const MergedBar& bar) : store_(&store), bar_(&bar) {}

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The raw position of member k.
  std::size_t position(std::size_t k) const;
  const AnalysisBar& operator[](std::size_t k) const;
  const AnalysisBar& front() const { return (*this)[0]; }
  const AnalysisBar& back() const { return (*this)[size() - 1]; }

  class iterator {
   public:
    using value_type = AnalysisBar;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const MemberList* list, std::size_t k) : list_(list), k_(k) {}
    const AnalysisBar& operator*() const { return (*list_)[k_]; }
    const AnalysisBar* operator->() const { return &(*list_)[k_]; }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++k_;
      return old;
    }
    bool operator==(const iterator& other) const { return k_ == other.k_; }

   private:
    const MemberList* list_ = nullptr;
    std::size_t k_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  const BarStore* store_;
  const MergedBar* bar_;
};

// Raw bars in one contiguous block (see PageList): the stroke, level and signal code reads them as a span.
using RawBars = PageList<AnalysisBar>;

class BarStore {
 public:
  // Raw bars, in the order added.
  std::span<const AnalysisBar> bars() const { return bars_.view(); }
  // Bytes of raw bars, merged bars and member lists held in mappings rather than on the heap (see
  // PageList), for memory accounting.
  std::size_t mapped_bytes() const;
  // Adds a raw bar; answers its position.
  std::size_t add_bar(const AnalysisBar& bar) {
    if (!bars_.empty() && !(bars_.back().dt < bar.dt)) in_order_ = false;
    bars_.push_back(bar);
    return bars_.size() - 1;
  }
  // add_bar for a bar the caller knows to be later than the last one (or the first).
  std::size_t add_later_bar(const AnalysisBar& bar) {
    bars_.push_back(bar);
    return bars_.size() - 1;
  }
  // Room for `n` raw bars in all, taken at once for bars whose count is known ahead, so that the list is
  // not copied as it grows.
  void reserve_bars(std::size_t n) { bars_.reserve(n); }
  // Drops the last raw bar. Merged bars that name it must be gone first.
  void pop_bar();

  std::size_t merged_count() const { return merged_count_; }
  const MergedBar& operator[](MergedId id) const { return merged_[id >> kChunkShift][id & kChunkMask]; }
  MemberList members(MergedId id) const { return {*this, (*this)[id]}; }
  MemberList members(const MergedBar& bar) const { return {*this, bar}; }

  // A merged bar made of the raw bar at `bar` alone (inline: most pushes add one).
  MergedId merged_bar_of(std::size_t bar) { return merged_bar_from(bars_[bar], bar); }
  // For a run of pushes of bars each later than the one before (the batch's): copies `bars` into the room
  // past the raw bars, so that add_written_bar then adds them one by one, in order, without a copy each.
  // The raw bars seen stay those added; what is written ahead is only room until then.
  void write_bars_ahead(std::span<const AnalysisBar> bars) { bars_.write_ahead(bars); }
  // add_later_bar for the next bar write_bars_ahead wrote (the caller knows it wrote one).
  std::size_t add_written_bar() { return bars_.push_back_written(); }

  // Where merged bars of one raw bar each go without a search for their chunk, for a caller that adds many
  // in a row (the batch's run of pushes): the chunk the next one goes to, and how many more fit in it with
  // their pages there. Holds until the store takes a merged bar back; a merged bar added by another way
  // (add_folded) takes one of its slots.
  struct AloneRoom {
    PageList<MergedBar>* chunk = nullptr;
    std::size_t left = 0;
  };
  AloneRoom alone_room() {
    const std::size_t c = merged_count_ >> kChunkShift;
    if (c >= merged_.size()) return {};
    PageList<MergedBar>& chunk = merged_[c];
    // A chunk's room may run past its share of ids (a mapping is page-rounded): the next chunk takes those.
    return {&chunk, std::min(chunk.room(), kChunkBars - chunk.size())};
  }
  // merged_bar_from of the raw bar `b` at position `bar` into the chunk of `room`, which the caller knows
  // to have a slot left (it counts the slots it takes).
  MergedId add_alone_in(const AloneRoom& room, const AnalysisBar& b, std::size_t bar) {
    write_alone(room.chunk->push_back_for_overwrite(), b, bar);
    return static_cast<MergedId>(merged_count_++);
  }
  // Whether `room` is still where the next merged bar goes with at least `n` slots left, for the debug
  // build's check of a caller's count.
  bool room_holds(const AloneRoom& room, std::size_t n) const {
    const std::size_t c = merged_count_ >> kChunkShift;
    return c < merged_.size() && room.chunk == &merged_[c] && room.chunk->size() == (merged_count_ & kChunkMask) &&
           n <= std::min(room.chunk->room(), kChunkBars - room.chunk->size());
  }
  // A merged bar of the raw bars [first, first + count) with the given range, for building windows by hand.
  MergedId add_merged(std::size_t first, std::size_t count, double high, double low, DateTime dt);

  // Folds the raw bar at `bar` into `last` when one of them contains the other, `previous` and `last`
  // being the last two merged bars of a window; otherwise answers a new merged bar of `bar` alone. The
  // direction of the fold comes from `previous.high` against `last.high`; equal highs never fold. A fold
  // adds a new merged bar; `last` is left as it was.
  MergeResult merge_inclusion(MergedId previous, MergedId last, std::size_t bar);
  // The fold of the raw bar at `bar` into `last` as a new merged bar, the caller having found the fold
  // due (upwards when `rising`); `last` is left as it was.
  MergedId add_folded(MergedId last, std::size_t bar, bool rising) {
    return add(folded((*this)[last], bar, rising));
  }

  // Folds the raw bar at `bar` into merged bar `id` itself (the caller knows a fold is due, nobody else
  // names `id` and no member shares the bar's date-time); answers false, changing nothing, when the
  // member list cannot grow where it lies.
  // Inline: the Analyzer folds on about a third of its pushes.
  [[gnu::always_inline]] bool fold_in_place(MergedId id, std::size_t bar, bool rising) {
    detail::FoldedRange range;
    return fold_in_place(id, bars_[bar], bar, rising, range);
  }
  // The same for the raw bar `b` at position `bar`, answering the folded range in `range`.
  [[gnu::always_inline]] bool fold_in_place(MergedId id, const AnalysisBar& b, std::size_t bar, bool rising,
                                            detail::FoldedRange& range) {
    MergedBar& last = at(id);
    const bool capped = last.member_count >= kMaxMergedMembers;
    if (!capped && !list_at_end(last)) return false;
    range = detail::folded_range(last, b, rising);
    last.high = range.high;
    last.low = range.low;
    last.dt = range.dt;
    if (!capped) {
      member_list_.push_back(last.last_member);
      ++last.member_count;
    }
    last.last_member = static_cast<std::uint32_t>(bar);
    return true;
  }
  // Puts merged bar `id` back to `value`, as it was before fold_in_place.
  void restore(MergedId id, const MergedBar& value) { at(id) = value; }

  // Whether every raw bar is later than the one before it: no member can then share a new bar's time.
  bool bars_in_order() const { return in_order_; }

  // The sizes of the store's lists, to take back everything added since.
  struct Mark {
    std::size_t merged = 0;
    std::size_t member_list = 0;
  };
  Mark mark() const { return {merged_count_, member_list_.size()}; }
  void roll_back(const Mark& mark);

  // Merged bars are kept in chunks of kChunkBars, so that a long series never copies them all to grow
  // (which would briefly hold them twice) and a merged bar stays where it is while the store grows; the
  // first chunk grows as a vector does until it is worth a mapping, so a short series takes no more than
  // it needs. A chunk holds about 11,000 raw bars' worth, so a long series pushed bar
  // by bar takes a new one seldom (the Analyzer's pushes then cost no allocation).
  static constexpr unsigned kChunkShift = 13;
  static constexpr std::size_t kChunkBars = std::size_t{1} << kChunkShift;

 private:
  friend class MemberList;
  static constexpr MergedId kChunkMask = (MergedId{1} << kChunkShift) - 1;
  MergedBar& at(MergedId id) { return merged_[id >> kChunkShift][id & kChunkMask]; }
  // A merged bar of the raw bar `b` at position `bar` alone.
  MergedId merged_bar_from(const AnalysisBar& b, std::size_t bar) {
    // The chunk is found by address (it is at most one past the last), not by the count of chunks.
    const auto chunk = merged_.begin() + static_cast<std::ptrdiff_t>(merged_count_ >> kChunkShift);
    if (chunk != merged_.end() && chunk->has_room()) {
      write_alone(chunk->push_back_for_overwrite(), b, bar);
      return static_cast<MergedId>(merged_count_++);
    }
    return add_growing(MergedBar{.high = b.high,
                                 .low = b.low,
                                 .dt = b.dt,
                                 .members_from = static_cast<std::uint32_t>(member_list_.size()),
                                 .member_count = 1,
                                 .last_member = static_cast<std::uint32_t>(bar)});
  }
  // The merged bar of the raw bar `b` at position `bar` alone, written where it goes, field by field.
  void write_alone(MergedBar& m, const AnalysisBar& b, std::size_t bar) const {
    m.high = b.high;
    m.low = b.low;
    m.dt = b.dt;
    m.members_from = static_cast<std::uint32_t>(member_list_.size());
    m.member_count = 1;
    m.last_member = static_cast<std::uint32_t>(bar);
  }
  // Adds a merged bar; the common case (its chunk has room) is inline, the rest in add_growing.
  MergedId add(const MergedBar& bar) {
    const auto chunk = merged_.begin() + static_cast<std::ptrdiff_t>(merged_count_ >> kChunkShift);
    if (chunk != merged_.end() && chunk->has_room()) {
      chunk->push_back(bar);
      return static_cast<MergedId>(merged_count_++);
    }
    return add_growing(bar);
  }
  MergedId add_growing(const MergedBar& bar);
  // Whether the member list of `bar` is the last run of the store's list, so that it can grow in place.
  bool list_at_end(const MergedBar& bar) const {
    return static_cast<std::size_t>(bar.members_from) + bar.member_count - 1 == member_list_.size();
  }

  // A fold of `bar` into `last` as a new merged bar: the first members of `last` that the cap and the
  // bar's date-time leave, then the bar.
  MergedBar folded(const MergedBar& last, std::size_t bar, bool rising);

  RawBars bars_;
  PageList<std::uint32_t> member_list_;
  std::vector<PageList<MergedBar>> merged_;
  std::size_t merged_count_ = 0;
  bool in_order_ = true;
};

inline std::size_t MemberList::size() const {
  return bar_->member_count;
}
inline std::size_t MemberList::position(std::size_t k) const {
  return k + 1 < bar_->member_count ? store_->member_list_[bar_->members_from + k] : bar_->last_member;
}
inline const AnalysisBar& MemberList::operator[](std::size_t k) const {
  return store_->bars_[position(k)];
}

// The tops and bottoms on consecutive triples of `window`, in window order, alternating: of a run of
// fractals of one kind only the first is kept.
std::vector<Fractal> find_fractals(const BarStore& store, std::span<const MergedId> window);

// A copy of `bars` in which, of each run of adjacent bars with equal `dt`, only the last remains.
std::vector<AnalysisBar> dedup_bars_by_time(std::span<const AnalysisBar> bars);

}  // namespace aldergrim
