/*
 * Checks menu_position for one fixed button and window: the menu hangs from the button's lower
 * left corner, and each axis is corrected on its own.
 */
#include "widgets/menu_placement.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

TEST(MenuPosition, UnderTheButtonAndMovedOnlyAsFarAsTheWindowAsks) {
  struct Case {
    const char* what;
    ImVec2 menu_size;
    ImVec2 want;
  };
  // A 36-point button at (700, 10) in an 820 x 480 window.
  const ImVec2 button_min(700, 10);
  const ImVec2 button_max(736, 46);
  const Case cases[] = {
      {"room to the right and below", ImVec2(100, 200), ImVec2(700, 46)},
      {"too wide for the right: moved left to the edge", ImVec2(180, 200), ImVec2(640, 46)},
      {"too high for below: moved up to the edge", ImVec2(100, 460), ImVec2(700, 20)},
      {"larger than the window: at its top-left", ImVec2(900, 500), ImVec2(0, 0)},
  };
  for (const Case& c : cases) {
    // Too wide gives x = 820 - 180 = 640, too high gives y = 480 - 460 = 20, and a negative result
    // stops at the window's origin.
    const ImVec2 at = menu_position(button_min, button_max, c.menu_size, ImVec2(0, 0), ImVec2(820, 480));
    EXPECT_FLOAT_EQ(at.x, c.want.x) << c.what;
    EXPECT_FLOAT_EQ(at.y, c.want.y) << c.what;
  }
}

}  // namespace
}  // namespace corv
