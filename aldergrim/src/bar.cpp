#include "aldergrim/bar.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "merge_fold.hpp"
#include "stroke_search.hpp"

namespace aldergrim {

void BarStore::pop_bar() {
  bars_.pop_back();
}

std::size_t BarStore::mapped_bytes() const {
  std::size_t bytes = bars_.mapped_bytes() + member_list_.mapped_bytes();
  for (const PageList<MergedBar>& chunk : merged_) bytes += chunk.mapped_bytes();
  return bytes;
}

MergedId BarStore::add_growing(const MergedBar& bar) {
  const std::size_t chunk = merged_count_ >> kChunkShift;
  if (chunk == merged_.size()) {
    merged_.emplace_back();
    if (chunk > 0) merged_.back().reserve(kChunkBars);
  }  // else a chunk emptied by a roll-back, which keeps its room
  PageList<MergedBar>& c = merged_[chunk];
  // The first chunk doubles on the heap; once that would take a mapping it takes the whole chunk's.
  if (c.size() == c.capacity() && 2 * c.capacity() * sizeof(MergedBar) >= PageList<MergedBar>::kMapFrom) {
    c.reserve(kChunkBars);
  }
  c.push_back(bar);
  return static_cast<MergedId>(merged_count_++);
}

MergedId BarStore::add_merged(std::size_t first, std::size_t count, double high, double low, DateTime dt) {
  MergedBar m{.high = high,
              .low = low,
              .dt = dt,
              .members_from = static_cast<std::uint32_t>(member_list_.size()),
              .member_count = static_cast<std::uint32_t>(count),
              .last_member = static_cast<std::uint32_t>(first + count - 1)};
  for (std::size_t i = 0; i + 1 < count; ++i) member_list_.push_back(static_cast<std::uint32_t>(first + i));
  return add(m);
}

MergedBar BarStore::folded(const MergedBar& last, std::size_t bar, bool rising) {
  const AnalysisBar& b = bars_[bar];
  const detail::FoldedRange range = detail::folded_range(last, b, rising);
  MergedBar out{.high = range.high, .low = range.low, .dt = range.dt};
  out.last_member = static_cast<std::uint32_t>(bar);
  // Keeping the first members bounds the cost of a merge over a long sideways run: once the cap is
  // reached the newest member makes way for the next one.
  const std::size_t keep = std::min<std::size_t>(last.member_count, kMaxMergedMembers - 1);
  const MemberList members(*this, last);
  bool same_time = false;
  if (!in_order_) {
    for (std::size_t k = 0; k < keep; ++k) same_time = same_time || members[k].dt == b.dt;
  }
  if (!same_time && (keep < last.member_count || list_at_end(last))) {
    // The kept members are `last`'s list as it lies (its own last member appended when kept).
    out.members_from = last.members_from;
    if (keep == last.member_count) member_list_.push_back(last.last_member);
    out.member_count = static_cast<std::uint32_t>(keep + 1);
    return out;
  }
  out.members_from = static_cast<std::uint32_t>(member_list_.size());
  std::size_t kept = 0;
  for (std::size_t k = 0; k < keep; ++k) {
    const std::size_t p = members.position(k);
    if (bars_[p].dt == b.dt) continue;
    member_list_.push_back(static_cast<std::uint32_t>(p));
    ++kept;
  }
  out.member_count = static_cast<std::uint32_t>(kept + 1);
  return out;
}

MergeResult BarStore::merge_inclusion(MergedId previous, MergedId last, std::size_t bar) {
  const int fold = detail::fold_direction((*this)[previous], (*this)[last], bars_[bar]);
  if (fold == 0) return {false, merged_bar_of(bar)};
  return {true, add_folded(last, bar, fold > 0)};
}

void BarStore::roll_back(const Mark& mark) {
  merged_count_ = mark.merged;
  const std::size_t chunks = (merged_count_ + kChunkMask) >> kChunkShift;
  // Chunks past the mark are emptied, not freed: a forming bar re-pushed on every tick undoes its push
  // each time, and one that had just opened a chunk would otherwise free and take it again on each tick.
  for (std::size_t c = chunks; c < merged_.size(); ++c) merged_[c].clear();
  if (chunks > 0) merged_[chunks - 1].shrink_to(merged_count_ - ((chunks - 1) << kChunkShift));
  member_list_.shrink_to(mark.member_list);
}

std::vector<Fractal> find_fractals(const BarStore& store, std::span<const MergedId> window) {
  const detail::IdWindow w{&store, window};
  std::vector<Fractal> found;
  detail::for_each_fractal(w, [&](std::size_t i, bool is_top) { found.push_back(detail::fractal_at(w, i, is_top)); });
  return found;
}

std::vector<AnalysisBar> dedup_bars_by_time(std::span<const AnalysisBar> bars) {
  std::vector<AnalysisBar> kept;
  kept.reserve(bars.size());
  for (const AnalysisBar& bar : bars) {
    if (!kept.empty() && kept.back().dt == bar.dt) {
      kept.back() = bar;
    } else {
      kept.push_back(bar);
    }
  }
  return kept;
}

}  // namespace aldergrim
