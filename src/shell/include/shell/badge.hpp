// The shell's own small images, drawn in memory as RGBA pixel arrays (rows top to bottom, 4 bytes per
// pixel: red, green, blue, straight alpha): the three 44 × 44 tray images and the 16 × 16 unread badge.
// No image file is loaded for them and no font is needed: the badge's eleven 3 × 5 glyphs are here.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace strovant::shell {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4

  // The four bytes of pixel (x, y).
  std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

inline constexpr uint32_t kTrayIconSize = 44;
inline constexpr uint32_t kBadgeSize = 16;

// 0 normal, 1 unread alerts, 2 market offline; any other kind draws kind 0.
RgbaImage rasterize_tray_icon(int kind);
// Kinds 0, 1 and 2 in that order.
std::array<RgbaImage, 3> build_tray_icons();

// The badge for a non-zero count: the disc with "1" to "99", or "99+" from 100 on. Count 0 has no badge
// (the caller clears it), and answers an empty image here.
RgbaImage draw_unread_badge(uint64_t count);

// The tray image index for a state: 2 offline, else 1 with unread alerts, else 0.
int tray_icon_kind(bool offline, uint64_t unread);

}  // namespace strovant::shell
