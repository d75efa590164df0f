#include "app/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace corv {
namespace {

struct Rgb {
  float r, g, b;
};
constexpr Rgb rgb(std::uint32_t hex) {
  return {float((hex >> 16) & 0xFF), float((hex >> 8) & 0xFF), float(hex & 0xFF)};
}

constexpr Rgb kTile = rgb(0x0D1310);
constexpr Rgb kRim = rgb(0x272E2A);
constexpr Rgb kGreen = rgb(0x34D27B);
constexpr Rgb kGreenMid = rgb(0x279558);
constexpr Rgb kGreenDark = rgb(0x174D31);

constexpr float kCornerRadius = 28.0f;
constexpr float kDashHalfWidth = 3.5f;

struct P {
  float x, y;
};

// Signed distance to the rounded square filling the 128 x 128 image.
float tile_distance(P p) {
  const float half = kWindowIconSize / 2.0f;
  const float qx = std::fabs(p.x - half) - (half - kCornerRadius);
  const float qy = std::fabs(p.y - half) - (half - kCornerRadius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - kCornerRadius;
}

float segment_distance(P p, P a, P b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0f, 1.0f);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool in_triangle(P p, P a, P b, P c) {
  auto cross = [](P o, P u, P v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
  const float d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// The speed dashes trailing the plane, lower left to upper right.
constexpr std::array<std::array<P, 2>, 3> kDashes{{
    {{{18.4f, 93.3f}, {19.9f, 92.5f}}},
    {{{27.3f, 88.2f}, {34.8f, 83.9f}}},
    {{{42.2f, 79.6f}, {55.6f, 71.8f}}},
}};

// The plane's three faces, painted in this order.
struct Face {
  P a, b, c;
  Rgb colour;
};
constexpr std::array<Face, 3> kFaces{{
    {{109.6f, 34.7f}, {27.6f, 54.2f}, {67.5f, 64.9f}, kGreen},
    {{109.6f, 34.7f}, {67.5f, 64.9f}, {74.5f, 90.7f}, kGreenMid},
    {{67.5f, 64.9f}, {57.6f, 78.6f}, {74.5f, 90.7f}, kGreenDark},
}};

// Colour of the mark at one sample point; false outside the tile.
bool sample(P p, Rgb& out) {
  const float d = tile_distance(p);
  if (d > 0.0f) return false;
  out = d > -1.0f ? kRim : kTile;
  for (const auto& dash : kDashes)
    if (segment_distance(p, dash[0], dash[1]) <= kDashHalfWidth) out = kGreen;
  for (const Face& f : kFaces)
    if (in_triangle(p, f.a, f.b, f.c)) out = f.colour;
  return true;
}

}  // namespace

std::vector<std::uint8_t> window_icon_pixels() {
  // 4 x 4 samples per pixel give the anti-aliased edges.
  constexpr int kSamples = 4;
  std::vector<std::uint8_t> px(std::size_t(kWindowIconSize) * kWindowIconSize * 4, 0);
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      float r = 0, g = 0, b = 0;
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgb c{};
          if (sample({x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples}, c)) {
            r += c.r, g += c.g, b += c.b;
            ++covered;
          }
        }
      std::uint8_t* out = &px[(std::size_t(y) * kWindowIconSize + x) * 4];
      if (covered == 0) continue;
      // Colour is the mean of the covered samples (not premultiplied);
      // alpha is the covered share.
      out[0] = std::uint8_t(std::lround(r / covered));
      out[1] = std::uint8_t(std::lround(g / covered));
      out[2] = std::uint8_t(std::lround(b / covered));
      out[3] = std::uint8_t(std::lround(255.0f * covered / (kSamples * kSamples)));
    }
  }
  return px;
}

}  // namespace corv
