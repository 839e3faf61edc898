/*
 * Checks the unread badge and the tray icons pixel by pixel. The expected badge is built here from
 * its own glyph drawings and disc outline, so an error in the tables of the drawing code cannot
 * hide by appearing on both sides. Further tests pin single pixels as literal coordinates, which
 * also guards the expectation builder itself. The icon tests cover the three kinds and the rule
 * that chooses among them.
 */
#include "shell/badge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace strovant::shell {
namespace {

using Px = std::array<uint8_t, 4>;
constexpr Px kClear{0, 0, 0, 0};
constexpr Px kDisc{255, 107, 142, 255};
constexpr Px kDigit{27, 30, 40, 255};

// The glyphs as the drawings show them, row by row ('#' set), independent of their stored numbers.
const std::map<char, std::array<std::string, 5>> kGlyphs = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", "###", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'+', {"...", ".#.", "###", ".#.", "..."}},
};

// Each pair holds the first and last column of the disc in that row, both inclusive: row 0 covers
// columns 5 to 10, row 5 all sixteen. y indexes the table and must lie in 0 to 15.
bool in_disc(int x, int y) {
  static const std::pair<int, int> rows[16] = {{5, 10}, {3, 12}, {2, 13}, {1, 14}, {1, 14}, {0, 15}, {0, 15}, {0, 15},
                                               {0, 15}, {0, 15}, {0, 15}, {1, 14}, {1, 14}, {2, 13}, {3, 12}, {5, 10}};
  return x >= rows[y].first && x <= rows[y].second;
}

// The expected badge for `text`, with the glyphs placed by the layout rule.
std::vector<uint8_t> expected_badge(const std::string& text) {
  std::vector<uint8_t> out;
  const int n = static_cast<int>(text.size());
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      Px p = in_disc(x, y) ? kDisc : kClear;
      for (int i = 0; i < n; ++i) {
        // Glyphs are 3 wide with a gap of 1, centred on column 8. One glyph starts at 6, two at 4
        // and 8, three at 2, 6 and 10; all fill rows 5 to 9.
        const int left = 8 - 2 * n + 4 * i;
        if (x >= left && x < left + 3 && y >= 5 && y < 10 && kGlyphs.at(text[i])[y - 5][x - left] == '#') p = kDigit;
      }
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

TEST(UnreadBadge, DrawsTheCountOrNinetyNinePlus) {
  // 99 and 100 stand on the two sides of the switch to "99+"; UINT64_MAX shows that a huge count
  // is not narrowed on the way.
  const std::pair<uint64_t, std::string> cases[] = {{7, "7"}, {42, "42"}, {99, "99"}, {100, "99+"}, {5000, "99+"},
                                                    {10, "10"}, {1, "1"}, {UINT64_MAX, "99+"}};
  for (const auto& [count, text] : cases) {
    const RgbaImage badge = draw_unread_badge(count);
    ASSERT_EQ(badge.width, 16u);
    ASSERT_EQ(badge.height, 16u);
    EXPECT_EQ(badge.pixels, expected_badge(text)) << count;
  }
  // A count of zero yields an image without pixels, not an empty disc.
  EXPECT_TRUE(draw_unread_badge(0).pixels.empty());
}

TEST(UnreadBadge, PixelsTheLayoutFixes) {
  const RgbaImage seven = draw_unread_badge(7);
  EXPECT_EQ(seven.at(6, 5), kDigit);
  EXPECT_EQ(seven.at(7, 5), kDigit);
  EXPECT_EQ(seven.at(8, 5), kDigit);
  EXPECT_EQ(seven.at(6, 6), kDisc);
  EXPECT_EQ(seven.at(0, 0), kClear);
  EXPECT_EQ(seven.at(0, 5), kDisc);
  const RgbaImage plus = draw_unread_badge(100);
  // The plus is the third glyph of "99+", so its columns are 10 to 12 and its centre is (11, 7).
  for (auto [x, y] : {std::pair{11, 6}, {10, 7}, {11, 7}, {12, 7}, {11, 8}}) EXPECT_EQ(plus.at(x, y), kDigit) << x << "," << y;
  EXPECT_EQ(plus.at(10, 6), kDisc);
}

TEST(TrayIcons, PixelsTheDrawingFixes) {
  const auto icons = build_tray_icons();
  for (const auto& icon : icons) {
    // 44 x 44 pixels of 4 bytes each make 7744.
    ASSERT_EQ(icon.pixels.size(), 7744u);
    EXPECT_EQ(icon.at(0, 0), kClear);
  }
  EXPECT_EQ(icons[1].at(38, 38), (Px{255, 107, 142, 255}));
  EXPECT_EQ(icons[0].at(38, 38), kClear);
  EXPECT_EQ(icons[2].at(38, 38), kClear);
  EXPECT_EQ(icons[0].at(18, 25), (Px{255, 255, 255, 255}));
  // Kinds outside 0 to 2 are drawn as kind 0.
  EXPECT_EQ(rasterize_tray_icon(7).pixels, icons[0].pixels);
  EXPECT_EQ(rasterize_tray_icon(-1).pixels, icons[0].pixels);

  int max_alpha = 0;
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. The offline
  // icon is translucent throughout: its strongest pixel reaches 87 of 255.
  for (size_t i = 3; i < icons[2].pixels.size(); i += 4) max_alpha = std::max<int>(max_alpha, icons[2].pixels[i]);
  EXPECT_EQ(max_alpha, 87);

  // Kinds 0 and 1 differ only around the dot.
  bool differs = false;
  for (uint32_t y = 0; y < 44; ++y) {
    for (uint32_t x = 0; x < 44; ++x) {
      if (icons[0].at(x, y) == icons[1].at(x, y)) continue;
      differs = true;
      EXPECT_TRUE(x >= 34 && x <= 42 && y >= 34 && y <= 42) << x << "," << y;
    }
  }
  EXPECT_TRUE(differs);
}

TEST(TrayIcons, KindFollowsOfflineThenUnread) {
  EXPECT_EQ(tray_icon_kind(false, 0), 0);
  EXPECT_EQ(tray_icon_kind(false, 3), 1);
  EXPECT_EQ(tray_icon_kind(true, 0), 2);
  // Offline wins over unread: three unread alerts do not bring the dot back while the connection
  // is down.
  EXPECT_EQ(tray_icon_kind(true, 3), 2);
}

}  // namespace
}  // namespace strovant::shell
