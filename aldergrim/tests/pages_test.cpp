// The room behind the engine's long lists: lists that grow side by side (so that all but one grow away
// from the end of the fresh room and are copied or moved), blocks cut from a larger kept mapping, and
// kept mappings taken again by lists of other sizes all read back exactly what they were given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "aldergrim/page_list.hpp"

namespace aldergrim {
namespace {

using List = PageList<std::uint64_t>;

std::uint64_t value(std::size_t list, std::size_t i) {
  return (std::uint64_t{list} << 48) ^ (i * 2654435761u + 7);
}

// Lists pushed to in turn, to lengths below and past the size up to which a growing list is copied
// (two megabytes), then a second round on the rooms the first let go of.
TEST(PagesTest, ListsGrowingSideBySideKeepTheirValues) {
  detail::drop_kept_pages();
  const std::size_t mapped_from = List::kMapFrom / sizeof(std::uint64_t);
  const std::size_t lengths[] = {mapped_from + 3, 5 * mapped_from, (std::size_t{3} << 20) / 8 + 11, 40 * mapped_from};
  for (int round = 0; round < 2; ++round) {
    std::vector<List> lists(std::size(lengths));
    std::size_t longest = 0;
    for (const std::size_t n : lengths) longest = std::max(longest, n);
    for (std::size_t i = 0; i < longest; ++i) {
      for (std::size_t k = 0; k < lists.size(); ++k) {
        if (i < lengths[k]) lists[k].push_back(value(k + 4 * round, i));
      }
    }
    for (std::size_t k = 0; k < lists.size(); ++k) {
      ASSERT_EQ(lists[k].size(), lengths[k]);
      EXPECT_GT(lists[k].mapped_bytes(), 0u) << k;
      for (std::size_t i = 0; i < lengths[k]; ++i) ASSERT_EQ(lists[k][i], value(k + 4 * round, i)) << k << " " << i;
    }
  }
}

// A block much smaller than the kept mapping it is cut from leaves the rest kept: the next block of that
// size is the rest, and neither block's writes reach the other.
TEST(PagesTest, BlocksCutFromOneKeptMappingStayApart) {
  detail::drop_kept_pages();
  const std::size_t big = 16 * detail::kBlockMapFrom;
  void* whole = detail::take_block(big);
  std::memset(whole, 0x11, big);
  detail::give_block(whole, big);

  const std::size_t part = 4 * detail::kBlockMapFrom;
  auto* first = static_cast<unsigned char*>(detail::take_block(part));
  auto* second = static_cast<unsigned char*>(detail::take_block(part));
  ASSERT_NE(first, second);
  EXPECT_TRUE(first + part <= second || second + part <= first) << "the blocks overlap";
  std::memset(first, 0xa1, part);
  std::memset(second, 0xb2, part);
  for (std::size_t i = 0; i < part; ++i) {
    ASSERT_EQ(first[i], 0xa1) << i;
    ASSERT_EQ(second[i], 0xb2) << i;
  }
  // Lists written over the rest of the mapping and over the blocks given back read back their own values.
  detail::give_block(first, part);
  detail::give_block(second, part);
  std::vector<List> lists(3);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    lists[k].resize_for_overwrite((k + 2) * detail::kBlockMapFrom / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < lists[k].size(); ++i) lists[k].data_for_overwrite()[i] = value(k, i);
  }
  for (std::size_t k = 0; k < lists.size(); ++k) {
    for (std::size_t i = 0; i < lists[k].size(); ++i) ASSERT_EQ(lists[k][i], value(k, i)) << k << " " << i;
  }
}

// With every place for a kept mapping taken by small ones, a large mapping let go of still stays kept,
// pages and all, in the place of a small one: the next list of its size is given the same room.
TEST(PagesTest, ALargeMappingTakesTheSmallestKeptOnesPlace) {
  detail::drop_kept_pages();
  const std::size_t small = detail::page_rounded(1);
  std::vector<detail::Pages> smalls;
  for (int i = 0; i < 200; ++i) smalls.push_back(detail::take_pages(small, false));
  for (const detail::Pages& p : smalls) detail::give_pages(p);

  const std::size_t large = 16 * detail::kBlockMapFrom;
  detail::Pages room = detail::take_pages(large, false);
  detail::touch_pages(room, large);
  std::memset(room.data, 0x5c, large);
  detail::give_pages(room);

  detail::Pages again = detail::take_pages(large, false);
  ASSERT_EQ(again.data, room.data);
  EXPECT_EQ(again.touched, large);
  const auto* bytes = static_cast<const unsigned char*>(again.data);
  for (std::size_t i = 0; i < large; ++i) ASSERT_EQ(bytes[i], 0x5c) << i;
  detail::give_pages(again);
  detail::drop_kept_pages();
}

}  // namespace
}  // namespace aldergrim
