/*
 * Draws the tray icons and the unread-count badge into RGBA pixel buffers, without any image
 * files. The tray icon is sampled from geometric shapes, sixteen samples to a pixel, while the
 * badge is painted whole pixel by whole pixel from a row table and small glyph bitmasks. Line and
 * arrow distances stay squared and are compared with squared radii; the frame's distance is a
 * signed, unsquared one.
 */
#include "shell/badge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace strovant::shell {

namespace {

struct Rgb {
  double r, g, b;
};

struct Point {
  double x, y;
};

// Projects p onto the segment and clamps to its ends; a segment of zero length counts as the point
// a. For p (5,3), a (0,0), b (4,0): t is 20/16, clamped to 1, so the result is 1 + 9 = 10.
double squared_distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx);
  const double ey = p.y - (a.y + t * dy);
  return ex * ex + ey * ey;
}

constexpr Point kLine[] = {{5.5, 54.5}, {21, 28}, {32.8, 46.5}, {54.8, 13.95}};
constexpr Point kArrow[] = {{59.65, 6.78}, {59.35, 21.25}, {46.39, 12.5}};

double line_distance2(Point p) {
  double best = squared_distance_to_segment(p, kLine[0], kLine[1]);
  best = std::min(best, squared_distance_to_segment(p, kLine[1], kLine[2]));
  return std::min(best, squared_distance_to_segment(p, kLine[2], kLine[3]));
}

double cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

double arrow_distance2(Point p) {
  const double c0 = cross(kArrow[0], kArrow[1], p);
  const double c1 = cross(kArrow[1], kArrow[2], p);
  const double c2 = cross(kArrow[2], kArrow[0], p);
  // Accepting all signs positive or all negative makes the test independent of the order the
  // corners are listed in. A point on an edge gives a zero and counts as inside.
  const bool inside = (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
  if (inside) return 0;
  double best = squared_distance_to_segment(p, kArrow[0], kArrow[1]);
  best = std::min(best, squared_distance_to_segment(p, kArrow[1], kArrow[2]));
  return std::min(best, squared_distance_to_segment(p, kArrow[2], kArrow[0]));
}

// Signed distance to a rounded rectangle: negative inside, zero on the outline, positive outside.
// At the centre (26.25, 37.25) the larger of -11.55 and -3.05 is -3.05, and subtracting the corner
// radius 6.2 gives -9.25, half the height.
double frame_distance(Point p) {
  const double qx = std::abs(p.x - 26.25) - 11.55;
  const double qy = std::abs(p.y - 37.25) - 3.05;
  return std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - 6.2;
}

uint8_t channel(double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

RgbaImage rasterize_tray_icon(int kind) {
  if (kind != 1 && kind != 2) kind = 0;
  const bool grey = kind == 2;
  const Rgb frame = grey ? Rgb{151, 163, 182} : Rgb{255, 107, 142};
  const Rgb core = grey ? Rgb{187, 197, 211} : Rgb{255, 255, 255};
  const Rgb halo = grey ? Rgb{83, 94, 113} : Rgb{27, 30, 40};
  const Rgb dot{255, 107, 142};
  const Rgb ring{27, 30, 40};
  const double alpha_factor = grey ? 0.34 : 1.0;

  RgbaImage image{kTrayIconSize, kTrayIconSize, std::vector<uint8_t>(kTrayIconSize * kTrayIconSize * 4, 0)};
  const double unit = 64.0 / 44.0;
  for (uint32_t py = 0; py < kTrayIconSize; ++py) {
    for (uint32_t px = 0; px < kTrayIconSize; ++px) {
      double sa = 0, sr = 0, sg = 0, sb = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid within the pixel, at offsets 0.125, 0.375,
          // 0.625 and 0.875, then are scaled to the units of the shapes.
          const Point p{(px + (sx + 0.5) / 4) * unit, (py + (sy + 0.5) / 4) * unit};
          const Rgb* c = nullptr;
          double a = 0;
          const double dd = (p.x - 56) * (p.x - 56) + (p.y - 56) * (p.y - 56);
          // The limits are squared radii: 4.8 for the dot and 5.6 for the ring. The dot is tested
          // first because the ring's limit covers it too.
          if (kind == 1 && dd <= 23.04) {
            c = &dot, a = 1;
          } else if (kind == 1 && dd <= 31.36) {
            c = &ring, a = 1;
          } else {
            const double l2 = line_distance2(p);
            const double a2 = arrow_distance2(p);
            // Squared again: 3 around the line and 1.8 around the arrow, then 5.4 and 4.1 for the
            // halo. The halo must come second or it would swallow the core.
            if (l2 <= 9 || a2 <= 3.24) {
              c = &core, a = 1;
            } else if (l2 <= 29.16 || a2 <= 16.81) {
              c = &halo, a = 1;
            } else {
              const double sd = frame_distance(p);
              if (std::abs(sd) <= 2.4) {
                c = &frame, a = 1;
              } else if (sd < 0) {
                c = &frame, a = 0.18;
              }
            }
          }
          if (!c) continue;
          sa += a;
          sr += a * c->r;
          sg += a * c->g;
          sb += a * c->b;
        }
      }
      // No sample hit a shape: the pixel stays transparent, and the divisions below never see a
      // zero.
      if (sa == 0) continue;
      const size_t i = (static_cast<size_t>(py) * kTrayIconSize + px) * 4;
      // Dividing by the summed alpha gives straight, not premultiplied, colour. Eight opaque
      // samples of sixteen give an alpha of 127.5, rounded to 128, or 43 once the grey factor 0.34
      // is applied.
      image.pixels[i] = channel(sr / sa);
      image.pixels[i + 1] = channel(sg / sa);
      image.pixels[i + 2] = channel(sb / sa);
      image.pixels[i + 3] = channel(sa * 255 / 16 * alpha_factor);
    }
  }
  return image;
}

std::array<RgbaImage, 3> build_tray_icons() { return {rasterize_tray_icon(0), rasterize_tray_icon(1), rasterize_tray_icon(2)}; }

namespace {

constexpr uint16_t glyph_bits(char c) {
  switch (c) {
    case '0': return 31599;
    case '1': return 11415;
    case '2': return 29671;
    case '3': return 29647;
    case '4': return 23497;
    case '5': return 31183;
    case '6': return 31215;
    case '7': return 29330;
    case '8': return 31727;
    case '9': return 31695;
    default: return 1488;  // '+'
  }
}

// Inclusive column ranges of the disc, per row.
constexpr std::array<std::pair<int, int>, 16> kDisc = {{{5, 10}, {3, 12}, {2, 13}, {1, 14}, {1, 14}, {0, 15},
                                                        {0, 15}, {0, 15}, {0, 15}, {0, 15}, {0, 15}, {1, 14},
                                                        {1, 14}, {2, 13}, {3, 12}, {5, 10}}};

}  // namespace

RgbaImage draw_unread_badge(uint64_t count) {
  if (count == 0) return {};
  RgbaImage image{kBadgeSize, kBadgeSize, std::vector<uint8_t>(kBadgeSize * kBadgeSize * 4, 0)};
  auto paint = [&](int x, int y, std::array<uint8_t, 4> c) {
    const size_t i = (static_cast<size_t>(y) * kBadgeSize + x) * 4;
    std::copy(c.begin(), c.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // The row table has 16 rows and reaches column 15, so the image must measure at least 16 pixels
  // each way.
  for (int y = 0; y < 16; ++y) {
    for (int x = kDisc[y].first; x <= kDisc[y].second; ++x) paint(x, y, {255, 107, 142, 255});
  }
  // Capping the text at three characters keeps it within the disc.
  const std::string text = count < 100 ? std::to_string(count) : "99+";
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    // Each glyph takes three columns and a gap, and the row is centred on column 8. Three
    // characters start at columns 2, 6 and 10; a single one starts at 6.
    const int left = 8 - 2 * n + 4 * i;
    const uint16_t bits = glyph_bits(text[i]);
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        // Bits run row by row from bit 14 at the top left to bit 0 at the bottom right; row 1,
        // column 2 is bit 9.
        if (bits & (1u << (14 - (3 * row + col)))) paint(left + col, 5 + row, {27, 30, 40, 255});
      }
    }
  }
  return image;
}

// Being offline wins over unread messages, so the dot is not shown then.
int tray_icon_kind(bool offline, uint64_t unread) { return offline ? 2 : unread > 0 ? 1 : 0; }

}  // namespace strovant::shell
