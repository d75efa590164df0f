/*
 * Paints the brand mark and the top bar into a headless ImGui context and measures the vertices
 * left in the window's draw list. Shapes are told apart by exact vertex colour, which gives their
 * bounds without reading pixels. The light or dark choice is a process-wide flag, so the fixture
 * sets it before a test and puts it back afterwards. Input is queued on the context and takes
 * effect in the next frame that is run.
 */
#include "app/top_bar.hpp"
#include "widgets/theme.hpp"

#include "support/click.hpp"
#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

constexpr ImU32 kTile = IM_COL32(0x0D, 0x13, 0x10, 0xFF);

class TopBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    light_theme = false;
    apply_theme();
  }
  void TearDown() override { light_theme = false; }

  test::HeadlessImGui gui;
};

// Returns a copy, because ImGui rebuilds the draw list on the next frame and the caller compares
// two frames.
std::vector<ImDrawVert> mark_vertices(test::HeadlessImGui& gui) {
  gui.frame([] { paint_brand_mark(ImGui::GetWindowDrawList(), ImVec2(40, 30), 32.0f); });
  const ImDrawList* list = test::HeadlessImGui::window_draw_list();
  return {list->VtxBuffer.begin(), list->VtxBuffer.end()};
}

TEST_F(TopBarTest, MarkFillsItsSquareAndIgnoresTheTheme) {
  light_theme = true;
  const auto light = mark_vertices(gui);
  light_theme = false;
  const auto dark = mark_vertices(gui);
  ASSERT_EQ(light.size(), dark.size());
  for (std::size_t i = 0; i < light.size(); ++i) {
    EXPECT_EQ(light[i].col, dark[i].col) << i;
    EXPECT_EQ(light[i].pos.x, dark[i].pos.x) << i;
    EXPECT_EQ(light[i].pos.y, dark[i].pos.y) << i;
  }
  const auto tile = test::bounds(test::HeadlessImGui::window_draw_list(), kTile);
  ASSERT_TRUE(tile.has_value());
  // Anti-aliasing leaves half a pixel of fringe on each side of a fill.
  EXPECT_NEAR(tile->min.x, 40.5f, 0.01f);
  EXPECT_NEAR(tile->min.y, 30.5f, 0.01f);
  EXPECT_NEAR(tile->width(), 31.0f, 0.01f);
  EXPECT_NEAR(tile->height(), 31.0f, 0.01f);
  // Dashes and plane stay on the tile.
  for (const ImU32 colour : {IM_COL32(0x34, 0xD2, 0x7B, 0xFF), IM_COL32(0x27, 0x95, 0x58, 0xFF),
                             IM_COL32(0x17, 0x4D, 0x31, 0xFF)}) {
    const auto box = test::bounds(test::HeadlessImGui::window_draw_list(), colour);
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->min.x, 40.0f);
    EXPECT_LE(box->max.x, 72.0f);
    EXPECT_GE(box->min.y, 30.0f);
    EXPECT_LE(box->max.y, 62.0f);
  }
}

TEST_F(TopBarTest, TypingNarrowsAtOnceAndTheFieldKeepsItsWidth) {
  std::string search;
  ImRect field;
  const auto body = [&] {
    top_bar(search);
    // Reads the last item submitted, so this relies on the search field being the final item of
    // top_bar.
    field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  gui.frame(body);
  EXPECT_NEAR(field.GetWidth(), 240.0f, 0.01f);
  // The box sits against the right edge: the field, then 14 points of margin.
  EXPECT_NEAR(field.Max.x + 14.0f, ImGui::GetIO().DisplaySize.x - ImGui::GetStyle().WindowPadding.x, 0.01f);

  test::click_at(gui, field.GetCenter(), body);
  gui.type("linux iso");
  gui.frame(body);
  EXPECT_EQ(search, "linux iso");

  // Appends to the 9 characters already typed: 9 + 300 = 309, so nothing is cut off, and the
  // longer text must not stretch the field.
  gui.type(std::string(300, 'x').c_str());
  gui.frame(body);
  EXPECT_EQ(search.size(), 309u);
  EXPECT_NEAR(field.GetWidth(), 240.0f, 0.01f);
}

TEST_F(TopBarTest, SearchBoxFollowsTheTheme) {
  std::string search;
  for (const bool light : {true, false}) {
    light_theme = light;
    apply_theme();
    gui.frame([&] { top_bar(search); });
    // Both shades come from one pair, so each pass looks for the shade of the theme just applied.
    const ColorPair surface = palette::surface;
    EXPECT_TRUE(test::bounds(test::HeadlessImGui::window_draw_list(), light ? surface.light : surface.dark))
        << light;
  }
}

}  // namespace
}  // namespace corv
