#pragma once
// The window's icon: the brand mark of the top bar, rendered at 128 x 128.
#include <cstdint>
#include <vector>

namespace corv {

inline constexpr int kWindowIconSize = 128;

// 128 x 128 pixels, 8-bit RGBA, not premultiplied, rows top to bottom
// (65,536 bytes): the rounded tile with its rim, the paper plane and the
// three dashes, with partial alpha along the rounded edge.
std::vector<std::uint8_t> window_icon_pixels();

}  // namespace corv
