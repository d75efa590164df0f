/*
 * Paints icons into a headless ImGui window and reads that window's draw list back, picking out
 * the icon's part by the ink colour handed to paint_icon. Each test runs its frame first and
 * measures afterwards, since the draw list holds nothing to inspect until the frame has been
 * drawn. Sizes and positions are checked against a 24-unit grid centred on the point passed in.
 */
#include "widgets/icons.hpp"

#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace corv {
namespace {

constexpr ImU32 kInk = IM_COL32(0x12, 0x34, 0x56, 0xFF);

TEST(Icons, EveryIconPaintsAtEveryWindowSize) {
  test::HeadlessImGui gui;
  for (const float size : {12.0f, 13.0f, 14.0f, 16.0f, 18.0f, 24.0f}) {
    // The index is cast straight to Icon, so this relies on the enum's values running from 0 to
    // icon_count - 1 without gaps.
    for (std::size_t i = 0; i < icon_count; ++i) {
      gui.frame([&] {
        paint_icon(ImGui::GetWindowDrawList(), static_cast<Icon>(i), kInk, ImVec2(100, 100), size);
      });
      const auto box = test::bounds(test::HeadlessImGui::window_draw_list(), kInk);
      // Asserted, not expected, because the lines below dereference the box.
      ASSERT_TRUE(box.has_value()) << "icon " << i << " size " << size;
      EXPECT_GT(box->width(), 0.0f) << "icon " << i;
      EXPECT_GT(box->height(), 0.0f) << "icon " << i;
      // Shapes stay on the 24-unit grid, strokes reach half their width past it.
      const float reach = size / 2 + size / 24 * 10 / 2 + 2;
      // At size 24 the reach is 12 + 5 + 2 = 19, so the box must lie between 81 and 119 on both
      // axes.
      EXPECT_GE(box->min.x, 100 - reach) << "icon " << i;
      EXPECT_LE(box->max.x, 100 + reach) << "icon " << i;
      EXPECT_GE(box->min.y, 100 - reach) << "icon " << i;
      EXPECT_LE(box->max.y, 100 + reach) << "icon " << i;
    }
  }
}

TEST(Icons, GridMapsOntoTheSquare) {
  test::HeadlessImGui gui;
  // Stop is a filled square from grid 6 to 18: half the icon's side, centred.
  gui.frame([] { paint_icon(ImGui::GetWindowDrawList(), Icon::Stop, kInk, ImVec2(200, 150), 48); });
  const auto box = test::bounds(test::HeadlessImGui::window_draw_list(), kInk);
  ASSERT_TRUE(box.has_value());
  // Filled shapes are anti-aliased half a pixel inside their edge.
  EXPECT_NEAR(box->min.x, 200 - 12 + 0.5f, 0.01f);
  // At size 48 one grid unit is 2 pixels: grid 18 is 6 units right of the centre at 12, hence 200
  // + 12.
  EXPECT_NEAR(box->max.x, 200 + 12 - 0.5f, 0.01f);
  EXPECT_NEAR(box->min.y, 150 - 12 + 0.5f, 0.01f);
  EXPECT_NEAR(box->max.y, 150 + 12 - 0.5f, 0.01f);
}

TEST(Icons, LayersReachesBelowTheGridMargin) {
  test::HeadlessImGui gui;
  gui.frame([] { paint_icon(ImGui::GetWindowDrawList(), Icon::Layers, kInk, ImVec2(100, 100), 24); });
  const auto box = test::bounds(test::HeadlessImGui::window_draw_list(), kInk);
  ASSERT_TRUE(box.has_value());
  EXPECT_GT(box->max.y, 100 + 10 - 0.01f);  // grid y = 22
}

TEST(Icons, TransparentColourPaintsNothing) {
  test::HeadlessImGui gui;
  gui.frame([] {
    for (std::size_t i = 0; i < icon_count; ++i) {
      paint_icon(ImGui::GetWindowDrawList(), static_cast<Icon>(i), IM_COL32(1, 2, 3, 0), ImVec2(50, 50), 24);
    }
  });
  EXPECT_EQ(test::max_alpha(test::HeadlessImGui::window_draw_list(), IM_COL32(1, 2, 3, 0)), -1);
}

TEST(Icons, CategoryIcons) {
  // Indices 11 and 12 both give the document icon.
  EXPECT_EQ(category_icon(0), Icon::Image);
  EXPECT_EQ(category_icon(10), Icon::Magnet);
  EXPECT_EQ(category_icon(11), Icon::Document);
  EXPECT_EQ(category_icon(12), Icon::Document);
}

}  // namespace
}  // namespace corv
