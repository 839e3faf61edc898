#include "aldergrim/bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aldergrim/page_list.hpp"
#include "aldergrim/stroke.hpp"
#include "levels_detail.hpp"
#include "testing/series_builder.hpp"

namespace aldergrim {
namespace {

using testing::bar_time;
using testing::bars_from_ranges;
using testing::Range;
using testing::window_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DirectionTest, OppositeAndWireValues) {
  EXPECT_EQ(opposite(Direction::Up), Direction::Down);
  EXPECT_EQ(opposite(Direction::Down), Direction::Up);
  EXPECT_EQ(static_cast<int>(Direction::Up), 0);
  EXPECT_EQ(static_cast<int>(Direction::Down), 1);
}

AnalysisBar bar_at(std::size_t index, double high, double low, double close = 0) {
  return AnalysisBar{.high = high, .low = low, .close = close, .volume = 1, .dt = bar_time(index)};
}

// A merged bar of one raw bar, added to `store`.
MergedId merged_of(BarStore& store, std::size_t index, double high, double low) {
  return store.merged_bar_of(store.add_bar(bar_at(index, high, low)));
}

TEST(MergeInclusionTest, DirectionTiesAndRefusals) {
  enum Owner { kNew, kLast };
  struct Case {
    const char* name;
    Range previous, last, bar;
    bool merges;
    double high, low;  // of the merged bar, when it merges
    Owner dt;
  };
  const Case cases[] = {
      {"equal previous highs never merge", {10, 5}, {10, 6}, {9, 7}, false},
      {"NaN previous high never merges", {kNaN, 5}, {10, 6}, {9, 7}, false},
      {"NaN last high never merges", {8, 4}, {kNaN, 6}, {9, 7}, false},
      {"NaN bar low fails inclusion", {8, 4}, {10, 6}, {9, kNaN}, false},
      {"NaN bar high fails inclusion", {8, 4}, {10, 6}, {kNaN, 7}, false},
      {"rising, no inclusion", {8, 4}, {10, 6}, {11, 7}, false},
      {"falling, no inclusion", {12, 8}, {10, 6}, {9, 5}, false},
      {"rising, bar inside keeps the last extreme", {8, 4}, {10, 6}, {9, 7}, true, 10, 7, kLast},
      {"rising, bar covering takes the extreme", {8, 4}, {10, 6}, {11, 5}, true, 11, 6, kNew},
      {"rising, equal high goes to the new bar", {8, 4}, {10, 6}, {10, 7}, true, 10, 7, kNew},
      {"rising, equal high and low merge", {8, 4}, {10, 6}, {10, 6}, true, 10, 6, kNew},
      {"falling, bar inside keeps the last extreme", {12, 8}, {10, 6}, {9, 7}, true, 9, 6, kLast},
      {"falling, bar covering takes the extreme", {12, 8}, {10, 6}, {11, 5}, true, 10, 5, kNew},
      {"falling, equal low goes to the new bar", {12, 8}, {10, 6}, {9, 6}, true, 9, 6, kNew},
      // Prices of +0 and -0 tie: the fold keeps the last bar's zero, as std::fmax / std::fmin do.
      {"rising, lows of +0 and -0 keep the last bar's", {8, -4}, {10, 0.0}, {10, -0.0}, true, 10, 0.0, kNew},
      {"falling, highs of -0 and +0 keep the last bar's", {12, 8}, {-0.0, -6}, {0.0, -6}, true, -0.0, -6, kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarStore store;
    const MergedId previous = merged_of(store, 0, c.previous.high, c.previous.low);
    const MergedId last = merged_of(store, 1, c.last.high, c.last.low);
    const AnalysisBar bar = bar_at(2, c.bar.high, c.bar.low);
    const MergeResult r = store.merge_inclusion(previous, last, store.add_bar(bar));
    ASSERT_LT(r.bar, store.merged_count());
    EXPECT_EQ(r.replaces_last, c.merges);
    const MergedBar& got = store[r.bar];
    if (!c.merges) {
      // A bar that does not merge stands alone, NaN and all.
      ASSERT_EQ(store.members(r.bar).size(), 1u);
      EXPECT_EQ(got.dt, bar.dt);
      EXPECT_EQ(std::isnan(got.high), std::isnan(bar.high));
      EXPECT_EQ(std::isnan(got.low), std::isnan(bar.low));
      continue;
    }
    EXPECT_EQ(got.high, c.high);
    EXPECT_EQ(got.low, c.low);
    EXPECT_EQ(std::signbit(got.high), std::signbit(c.high));
    EXPECT_EQ(std::signbit(got.low), std::signbit(c.low));
    EXPECT_EQ(got.dt, c.dt == kNew ? bar.dt : store[last].dt);
    ASSERT_EQ(store.members(r.bar).size(), 2u);
    EXPECT_EQ(store.members(r.bar)[0].dt, store[last].dt);
    EXPECT_EQ(store.members(r.bar)[1].dt, bar.dt);
  }
}

TEST(MergeInclusionTest, MembersStayUniqueInTimeAndCapped) {
  struct Case {
    const char* name;
    std::size_t last_members;  // members 1..n of `last`, at bar times 1..n
    std::size_t bar_index;     // time of the merged-in bar
    std::size_t expect_members;
    std::size_t expect_before_new;  // time index of the member just before the new bar
  };
  const Case cases[] = {
      {"a new time appends", 3, 4, 4, 3},
      {"an equal time replaces the member", 3, 3, 3, 2},
      {"100 members grow to 101", 100, 101, 101, 100},
      {"the 102nd bar drops the newest member", 101, 102, 101, 100},
      {"far past the cap the first 100 stay", 101, 500, 101, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarStore store;
    const MergedId previous = merged_of(store, 0, 8, 4);
    // `last`: members at times 1..n.
    const std::size_t first = store.add_bar(bar_at(1, 10, 6));
    for (std::size_t i = 2; i <= c.last_members; ++i) store.add_bar(bar_at(i, 9, 7));
    const MergedId last = store.add_merged(first, c.last_members, 10, 6, bar_time(1));
    const AnalysisBar bar = bar_at(c.bar_index, 9.5, 7, 42);
    const MergeResult r = store.merge_inclusion(previous, last, store.add_bar(bar));
    ASSERT_TRUE(r.replaces_last);
    const MemberList m = store.members(r.bar);
    ASSERT_EQ(m.size(), c.expect_members);
    EXPECT_EQ(m.back().dt, bar.dt);
    EXPECT_EQ(m.back().close, 42);
    EXPECT_EQ(m[m.size() - 2].dt, bar_time(c.expect_before_new));
    for (std::size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i].dt, bar_time(i + 1));
    // The bar merged into is left as it was.
    EXPECT_EQ(store.members(last).size(), c.last_members);
  }
}

// A push that is taken back rolls the store back to its sizes before it: merged bars and member list
// entries added since are gone, wherever the sizes fall against the store's chunks, and the bars kept
// read as they did. A fold in place is taken back by restoring the bar's value.
TEST(BarStoreTest, RollBackAndFoldInPlaceTakeBackExactlyWhatWasAdded) {
  constexpr std::size_t kChunk = BarStore::kChunkBars;
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk,
                                 2 * kChunk + 452}) {
    SCOPED_TRACE("kept " + std::to_string(kept));
    BarStore store;
    std::vector<MergedId> ids;
    for (std::size_t i = 0; i < kept; ++i) {
      ids.push_back(merged_of(store, i, 10 + static_cast<double>(i % 7), 5));
    }
    const BarStore::Mark mark = store.mark();
    // Added after the mark: bars across the next chunk boundary, and a fold that extends a member list.
    const std::size_t added = kChunk + 76;
    for (std::size_t i = kept; i < kept + added; ++i) merged_of(store, i, 20, 1);
    const std::size_t first = store.add_bar(bar_at(kept + added, 20, 1));
    const MergedId run = store.add_merged(first, 1, 20, 1, bar_time(kept + added));
    const std::size_t inside = store.add_bar(bar_at(kept + added + 1, 19, 2));
    ASSERT_TRUE(store.fold_in_place(run, inside, true));
    EXPECT_EQ(store.members(run).size(), 2u);
    EXPECT_GT(store.mark().member_list, mark.member_list);

    store.roll_back(mark);
    EXPECT_EQ(store.merged_count(), kept);
    EXPECT_EQ(store.mark().member_list, mark.member_list);
    for (std::size_t i = 0; i < kept; ++i) {
      ASSERT_EQ(store[ids[i]].high, 10 + static_cast<double>(i % 7)) << i;
      ASSERT_EQ(store.members(ids[i]).front().dt, bar_time(i)) << i;
    }
    // Ids go on from the mark.
    const std::size_t again = store.add_bar(bar_at(kept + added + 2, 30, 3));
    EXPECT_EQ(store.merged_bar_of(again), kept);
    EXPECT_EQ(store[static_cast<MergedId>(kept)].high, 30);
  }

  // Folding in place and restoring the value leaves the bar as it was, at the cap as below it.
  for (const std::size_t members : {std::size_t{3}, kMaxMergedMembers}) {
    SCOPED_TRACE("members " + std::to_string(members));
    BarStore store;
    const std::size_t first = store.add_bar(bar_at(0, 10, 6));
    for (std::size_t i = 1; i < members; ++i) store.add_bar(bar_at(i, 9, 7));
    const MergedId last = store.add_merged(first, members, 10, 6, bar_time(0));
    const MergedBar before = store[last];
    const BarStore::Mark mark = store.mark();
    const std::size_t bar = store.add_bar(bar_at(members, 9.5, 6.5, 42));
    ASSERT_TRUE(store.fold_in_place(last, bar, true));
    EXPECT_EQ(store.members(last).size(), std::min(members + 1, kMaxMergedMembers));
    EXPECT_EQ(store.members(last).back().close, 42);
    EXPECT_EQ(store[last].low, 6.5);
    store.restore(last, before);
    store.roll_back(mark);
    const MemberList m = store.members(last);
    ASSERT_EQ(m.size(), members);
    for (std::size_t i = 0; i < members; ++i) EXPECT_EQ(m[i].dt, bar_time(i)) << i;
    EXPECT_EQ(store[last].low, 6);
  }
}

// Fractals written as "T2 B4": kind and index of the middle bar.
std::string describe(const std::vector<Fractal>& fractals, const std::vector<AnalysisBar>& bars) {
  std::string out;
  for (const Fractal& f : fractals) {
    std::size_t index = 0;
    while (index < bars.size() && bars[index].dt != f.dt) ++index;
    if (!out.empty()) out += ' ';
    out += (f.is_top ? 'T' : 'B') + std::to_string(index);
  }
  return out;
}

// A long series moves its raw bars from the heap into a mapping and grows the mapping several times; the
// bars keep their values through every move, a copy taken on the way is a snapshot of its own, and a
// store moved from leaves its bars to the new one.
TEST(BarStoreTest, RawBarsSurviveGrowthCopyAndMove) {
  const auto raw = [](std::size_t i) {
    const double x = static_cast<double>(i);
    return AnalysisBar{.high = x + 0.5, .low = x - 0.5, .close = x, .volume = 2 * x, .dt = bar_time(i)};
  };
  const std::size_t mapped_from = RawBars::kMapFrom / sizeof(AnalysisBar);
  const std::size_t total = mapped_from + 3 * RawBars::kMapStep / sizeof(AnalysisBar) + 17;
  BarStore store;
  std::optional<BarStore> small;
  std::optional<BarStore> large;
  for (std::size_t i = 0; i < total; ++i) {
    EXPECT_EQ(store.add_bar(raw(i)), i);
    if (i + 1 == 100) small = store;
    if (i + 1 == mapped_from + 5) large = store;
  }
  EXPECT_GT(store.mapped_bytes(), 0u);
  EXPECT_EQ(small->mapped_bytes(), 0u);
  const auto check = [&](const BarStore& s, std::size_t count) {
    ASSERT_EQ(s.bars().size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const AnalysisBar& b = s.bars()[i];
      ASSERT_TRUE(b.high == raw(i).high && b.low == raw(i).low && b.close == raw(i).close &&
                  b.volume == raw(i).volume && b.dt == raw(i).dt)
          << i;
    }
  };
  check(store, total);
  check(*small, 100);
  check(*large, mapped_from + 5);
  // A copy grows on its own, leaving the store it came from as it was.
  small->pop_bar();
  for (std::size_t i = 99; i < mapped_from + 10; ++i) small->add_bar(raw(i));
  check(*small, mapped_from + 10);
  check(store, total);

  BarStore moved = std::move(store);
  check(moved, total);
  store = std::move(*large);
  check(store, mapped_from + 5);
  store.add_bar(raw(mapped_from + 5));
  check(store, mapped_from + 6);
  moved = store;
  check(moved, mapped_from + 6);
}

// Lists long enough to be mappings hand their pages on when they go: the next lists take them (larger or
// smaller than they need, grown on the way), and every list reads back exactly what it was given, whatever
// the pages held before. A copy of a list on handed-on pages is a list of its own.
TEST(PageListTest, ListsOnPagesHandedOnKeepTheirValues) {
  using List = PageList<std::uint64_t>;
  const std::size_t mapped_from = List::kMapFrom / sizeof(std::uint64_t);
  const auto value = [](std::size_t round, std::size_t i) { return (round << 40) ^ (i * 2654435761u); };
  const std::size_t lengths[] = {mapped_from + 1, 3 * mapped_from, mapped_from / 2, 20 * mapped_from + 7};
  for (std::size_t round = 0; round < 6; ++round) {
    std::vector<List> lists(std::size(lengths));
    for (std::size_t k = 0; k < lists.size(); ++k) {
      // Grown value by value, or sized at once and written in place.
      const std::size_t n = lengths[(k + round) % std::size(lengths)];
      if ((k + round) % 2 == 0) {
        for (std::size_t i = 0; i < n; ++i) lists[k].push_back(value(round, i));
      } else {
        lists[k].resize_for_overwrite(n);
        for (std::size_t i = 0; i < n; ++i) lists[k].data_for_overwrite()[i] = value(round, i);
      }
      EXPECT_EQ(lists[k].mapped_bytes() > 0, n * sizeof(std::uint64_t) >= List::kMapFrom) << k;
    }
    List copy = lists[round % lists.size()];
    lists[round % lists.size()].push_back(1);
    for (const List* list : {&lists[0], &lists[1], &lists[2], &lists[3], &copy}) {
      const std::size_t n = list == &copy ? copy.size() : list->size() - (list == &lists[round % lists.size()]);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ((*list)[i], value(round, i)) << round << " " << i;
    }
    EXPECT_EQ(copy.size() + 1, lists[round % lists.size()].size());
  }
}

// Runs appended to a list (empty ones, short ones that fill its block exactly, long ones that take it past
// the mapping bound) read back in order, and a list shrunk and appended to again reads the new run.
TEST(PageListTest, AppendedRunsKeepTheirValues) {
  using List = PageList<std::uint64_t>;
  const std::size_t mapped_from = List::kMapFrom / sizeof(std::uint64_t);
  std::vector<std::uint64_t> source(3 * mapped_from);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = i * 2654435761u + 1;
  const std::span<const std::uint64_t> all(source);
  const std::size_t runs[] = {0, 1, 15, 16, 0, 33, mapped_from, 2 * mapped_from - 65};
  List list;
  std::vector<std::uint64_t> expected;
  std::size_t from = 0;
  for (const std::size_t n : runs) {
    list.append(all.subspan(from, n));
    expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                    source.begin() + static_cast<std::ptrdiff_t>(from + n));
    from += n;
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list[i], expected[i]) << n << " " << i;
  }
  EXPECT_GT(list.mapped_bytes(), 0u);
  list.shrink_to(10);
  list.append(all.subspan(100, 5));
  ASSERT_EQ(list.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(list[i], i < 10 ? source[i] : source[90 + i]) << i;
}

// A vector on page blocks: below the bound its block is the heap's, from it on a mapping that goes back whole
// to the kept set and is the one the next block of that size takes. Grown, reserved, copied and moved
// vectors read back what they were given whatever the pages held before.
TEST(PageVectorTest, BlocksGoBackWholeAndVectorsKeepTheirValues) {
  struct Entry {
    double price = 0;
    std::uint64_t at = 0;
    std::uint32_t count = 0;
  };
  using Vec = PageVector<Entry>;
  const std::size_t mapped_from = detail::kBlockMapFrom / sizeof(Entry);
  const auto entry = [](std::size_t round, std::size_t i) {
    return Entry{static_cast<double>(i) * 0.5, (round << 40) ^ (i * 2654435761u), static_cast<std::uint32_t>(i)};
  };

  detail::drop_kept_pages();
  const std::size_t bytes = 3 * detail::kBlockMapFrom + 40;
  void* block = detail::take_block(bytes);
  std::memset(block, 0x5a, bytes);
  detail::give_block(block, bytes);
  void* again = detail::take_block(bytes);
  EXPECT_EQ(again, block) << "the kept mapping serves the next block of its size";
  detail::give_block(again, bytes);
  void* small = detail::take_block(100);
  std::memset(small, 1, 100);
  detail::give_block(small, 100);

  for (std::size_t round = 0; round < 5; ++round) {
    const std::size_t lengths[] = {mapped_from - 1, mapped_from, 4 * mapped_from + 3, 10};
    std::vector<Vec> lists;
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
      const std::size_t n = lengths[(k + round) % std::size(lengths)];
      Vec v;
      if (round % 2 == 0) v.reserve(n);
      for (std::size_t i = 0; i < n; ++i) v.push_back(entry(round, i));
      lists.push_back(std::move(v));
    }
    const Vec copy = lists[round % lists.size()];
    lists[round % lists.size()].clear();
    lists[round % lists.size()].shrink_to_fit();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      const Vec& v = k == round % lists.size() ? copy : lists[k];
      ASSERT_EQ(v.size(), lengths[(k + round) % std::size(lengths)]) << round << " " << k;
      for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_TRUE(v[i].at == entry(round, i).at && v[i].count == i && v[i].price == entry(round, i).price)
            << round << " " << k << " " << i;
      }
    }
    if (round == 2) detail::drop_kept_pages();
  }
}

TEST(FindFractalsTest, StrictTestsAndAlternation) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::string expect;
  };
  const Case cases[] = {
      {"two bars make no window", {{10, 5}, {12, 7}}, ""},
      {"a top", {{10, 5}, {12, 7}, {11, 6}}, "T1"},
      {"a bottom", {{12, 7}, {10, 5}, {11, 6}}, "B1"},
      {"a high equal to the left neighbour's is no top", {{12, 5}, {12, 7}, {11, 6}}, ""},
      {"a high equal to the right neighbour's is no top", {{10, 5}, {12, 7}, {12, 6}}, ""},
      {"a low equal to a neighbour's is no top", {{10, 7}, {12, 7}, {11, 6}}, ""},
      {"a low equal to a neighbour's is no bottom", {{12, 5}, {10, 5}, {11, 6}}, ""},
      {"NaN in the middle is no fractal", {{10, 5}, {kNaN, 7}, {11, 6}}, ""},
      {"NaN beside the middle is no fractal", {{kNaN, 5}, {12, 7}, {11, 6}}, ""},
      {"alternating top, bottom, top", {{10, 5}, {12, 7}, {9, 4}, {11, 6}, {8, 3}}, "T1 B2 T3"},
      {"of two tops in a row the first stands, though the second is higher",
       {{10, 5}, {12, 7}, {11, 6.5}, {11.5, 6}, {13, 8}, {12, 7}, {14, 9}, {10, 5}},
       "T1 B5 T6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bars = bars_from_ranges(c.ranges);
    const auto window = window_of(bars);
    const auto fractals = find_fractals(window.store, window.ids);
    EXPECT_EQ(describe(fractals, bars), c.expect);
    for (const Fractal& f : fractals) {
      const MergedBar& middle = window.store[f.middle];
      EXPECT_EQ(f.price, f.is_top ? middle.high : middle.low);
      EXPECT_EQ(f.high, middle.high);
      EXPECT_EQ(f.low, middle.low);
      EXPECT_EQ(f.dt, middle.dt);
    }
  }
}

TEST(DedupBarsByTimeTest, LastOfEachAdjacentRunStays) {
  // (time index, close) pairs in; the closes that remain out.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, double>> in;
    std::vector<double> expect;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"distinct times are kept", {{1, 1}, {2, 2}, {3, 3}}, {1, 2, 3}},
      {"a run keeps its last bar", {{1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}}, {1, 4, 5}},
      {"equal times apart are both kept", {{1, 1}, {2, 2}, {1, 3}, {1, 4}}, {1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AnalysisBar> bars;
    for (auto [t, close] : c.in) bars.push_back(bar_at(t, 10, 5, close));
    std::vector<double> closes;
    for (const AnalysisBar& b : dedup_bars_by_time(bars)) closes.push_back(b.close);
    EXPECT_EQ(closes, c.expect);
    // A list that repeats no time is its own de-duplication, and only such a list: a level reading takes
    // it as it stands.
    EXPECT_EQ(detail::repeats_a_time(bars), dedup_bars_by_time(bars).size() != bars.size());
  }
  // The repeat found wherever it lies in a longer list: in the first or a later block of neighbours the
  // test reads together, on a block's edge, or in the tail after the last whole block.
  for (const std::size_t repeat_at : {0, 1, 7, 8, 9, 15, 16, 17, 18, 99}) {
    SCOPED_TRACE(repeat_at);
    std::vector<AnalysisBar> bars;
    for (std::size_t t = 0; t < 19; ++t) {
      bars.push_back(bar_at(t, 10, 5, 7));
      if (t == repeat_at) bars.push_back(bar_at(t, 10, 5, 8));
    }
    EXPECT_EQ(detail::repeats_a_time(bars), repeat_at < 19);
  }
}

}  // namespace
}  // namespace aldergrim
