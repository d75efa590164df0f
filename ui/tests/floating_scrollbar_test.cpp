/*
 * Draws a scrolling child window with a floating scroll bar in a headless Dear ImGui context and
 * checks what it paints and how it reacts to a simulated mouse. A test places the pointer, then
 * runs frames; each frame rebuilds the area and stores its free width, scroll offset and window
 * pointer in the fixture. The paint checks read those results back from the window's draw list, so
 * at least one frame has to run before them.
 */
#include "widgets/floating_scrollbar.hpp"
#include "widgets/theme.hpp"

#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

namespace corv {
namespace {

// A 300 x 200 scroll area at (50, 50) holding 20 rows of 40: content four
// times its height. Painted shapes are measured inside their anti-aliased
// fringe, half a pixel in from each edge. Each row is a full-width button that counts its clicks.
class FloatingScrollBarTest : public ::testing::Test {
 protected:
  // Both variables live outside the fixture, so a value left by another test would carry over into
  // this one.
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }

  void frame() {
    gui.frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(50, 50));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      if (ImGui::BeginChild("##area", ImVec2(300, 200), false, ImGuiWindowFlags_NoScrollbar)) {
        const FloatingScrollBar bar = begin_floating_scrollbar();
        // Taken after the bar has begun, so any width the bar set aside would show here as less
        // than 300.
        avail_width = ImGui::GetContentRegionAvail().x;
        // Without spacing the rows add up to exactly 20 * 40 = 800, which the expected handle
        // height and scroll range rest on.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        for (int i = 0; i < 20; ++i) {
          ImGui::PushID(i);
          // A width of -1 ends the button one pixel short of the right edge, at 349, so a row also
          // lies under the bar.
          if (ImGui::Button("row", ImVec2(-1.0f, 40.0f))) ++row_clicks;
          ImGui::PopID();
        }
        ImGui::PopStyleVar();
        // Both calls refer to the current window, so they must stay between BeginChild and
        // EndChild to reach the child.
        scroll = ImGui::GetScrollY();
        area = ImGui::GetCurrentWindow();
        end_floating_scrollbar(bar);
      }
      ImGui::EndChild();
      ImGui::PopStyleVar();
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // The handle as painted in the last frame, if any of it shows.
  std::optional<test::Box> handle() {
    const ImU32 colour = pick(palette::muted_text);
    const ImDrawList* list = area->DrawList;
    test::Box box;
    bool any = false;
    for (const ImDrawVert& v : list->VtxBuffer) {
      // Alpha is left out of the colour match because the handle is painted at different
      // strengths. Fully transparent vertices, such as the outer rim of the fringe, would widen
      // the box.
      if (test::rgb_of(v.col) != test::rgb_of(colour) || (v.col >> IM_COL32_A_SHIFT) == 0) continue;
      any = true;
      box.min = ImVec2(std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y));
      box.max = ImVec2(std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y));
    }
    if (!any) return std::nullopt;
    return box;
  }
  int handle_alpha() { return test::max_alpha(area->DrawList, pick(palette::muted_text)); }

  test::HeadlessImGui gui;
  ImGuiWindow* area = nullptr;
  float avail_width = 0.0f;
  float scroll = 0.0f;
  int row_clicks = 0;
};

TEST_F(FloatingScrollBarTest, LooksFollowThePointer) {
  const ScrollBarLook outside = scroll_bar_look(false, false);
  EXPECT_EQ(outside.track, 0.0f);
  EXPECT_EQ(outside.handle, 0.0f);
  EXPECT_EQ(outside.width, 2.0f);
  const ScrollBarLook inside = scroll_bar_look(true, false);
  EXPECT_FLOAT_EQ(inside.track, 0.4f);
  EXPECT_FLOAT_EQ(inside.handle, 0.6f);
  EXPECT_EQ(inside.width, 2.0f);
  const ScrollBarLook on_bar = scroll_bar_look(true, true);
  EXPECT_FLOAT_EQ(on_bar.track, 0.7f);
  EXPECT_FLOAT_EQ(on_bar.handle, 1.0f);
  EXPECT_EQ(on_bar.width, 10.0f);
}

TEST_F(FloatingScrollBarTest, TakesNoRoomAndShowsOnlyWhileThePointerIsInTheArea) {
  gui.move_mouse(ImVec2(600, 500));
  frames(30);
  EXPECT_EQ(avail_width, 300.0f);
  EXPECT_FALSE(handle().has_value()) << "handle painted with the pointer outside";

  gui.move_mouse(ImVec2(150, 150));
  frames(30);
  ASSERT_TRUE(handle().has_value());
  // 0.6 * 255 = 153, the handle strength for a pointer in the area but off the bar.
  EXPECT_NEAR(handle_alpha(), 0.6f * 255.0f, 2.0f);
  EXPECT_NEAR(handle()->width(), 2.0f - 1.0f, 0.1f);
  // The area's right edge is 50 + 300 = 350, and the fringe takes half a pixel.
  EXPECT_NEAR(handle()->max.x, 350.0f - 0.5f, 0.1f);
  EXPECT_NEAR(handle()->height(), 50.0f - 1.0f, 0.1f);  // a quarter of the track

  // At x = 346 the pointer is inside the 10 wide bar, which starts at 340; y = 60 is on the
  // handle, which spans 50 to 100 while unscrolled.
  gui.move_mouse(ImVec2(346, 60));
  frames(30);
  EXPECT_EQ(handle_alpha(), 255);
  EXPECT_NEAR(handle()->width(), 10.0f - 1.0f, 0.1f);

  gui.move_mouse(ImVec2(600, 500));
  frames(30);
  EXPECT_FALSE(handle().has_value());
}

TEST_F(FloatingScrollBarTest, DraggingTheHandleScrollsAndTheRowUnderItGetsNoClick) {
  gui.move_mouse(ImVec2(346, 60));
  frames(10);
  gui.mouse_button(true);
  // The press needs frames of its own before the move, so that the drag starts on the handle at y
  // = 60.
  frames(2);
  gui.move_mouse(ImVec2(346, 60 + 75));  // half the handle's travel of 150
  frames(3);
  gui.mouse_button(false);
  frames(3);
  EXPECT_NEAR(scroll, 300.0f, 1.0f);  // half of 800 - 200
  // Rows lie under the pointer at both press and release, so a count of zero shows that the bar
  // took the mouse.
  EXPECT_EQ(row_clicks, 0);
  // Beside the bar the rows still take clicks.
  gui.move_mouse(ImVec2(150, 150));
  frames(2);
  // Press and release get a frame each, because a Dear ImGui button reports its click on the
  // release.
  gui.mouse_button(true);
  frame();
  gui.mouse_button(false);
  frame();
  EXPECT_EQ(row_clicks, 1);
}

}  // namespace
}  // namespace corv
