/*
 * Checks the colours, easing curve, ImGui style and text sizes that the widgets draw with. Most of
 * these depend on two globals, light_theme and zoom_factor, which are read when a function is
 * called, so the tests set them first, then call and compare. The fixture puts both back
 * afterwards. Text is measured inside a headless ImGui frame.
 */
#include "widgets/theme.hpp"

#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace corv {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  // The globals outlive a test, and PickFollowsTheFlagAtDrawTime asserts that it starts dark.
  void TearDown() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }
};

TEST_F(ThemeTest, PickFollowsTheFlagAtDrawTime) {
  const std::vector<std::tuple<ColorPair, ImU32, ImU32>> roles = {
      {palette::page_background, IM_COL32(0xF1, 0xF1, 0xEE, 0xFF), IM_COL32(0x12, 0x14, 0x15, 0xFF)},
      {palette::text, IM_COL32(0x17, 0x18, 0x1A, 0xFF), IM_COL32(0xF2, 0xF1, 0xEC, 0xFF)},
      {palette::accent, IM_COL32(0x0A, 0x70, 0x46, 0xFF), IM_COL32(0x34, 0xD2, 0x7B, 0xFF)},
      {palette::selection_fill, IM_COL32(0x0A, 0x70, 0x46, 0x55), IM_COL32(0x34, 0xD2, 0x7B, 0x55)},
      {palette::scrim, IM_COL32(0, 0, 0, 0x99), IM_COL32(0, 0, 0, 0x99)},
      {palette::window_shadow, IM_COL32(0, 0, 0, 0x22), IM_COL32(0, 0, 0, 0x66)},
  };
  ASSERT_FALSE(light_theme) << "the window starts dark";
  // The same pair is picked under both flags, so the look can't have been fixed when the pair was
  // built.
  for (const auto& [pair, light, dark] : roles) {
    light_theme = true;
    EXPECT_EQ(pick(pair), light);
    light_theme = false;
    EXPECT_EQ(pick(pair), dark);
  }
}

// Values of t outside 0 to 1 give the nearer end. Inside, channels move linearly: 0x10 to 0x30 at
// 0.25 is 16 + 8 = 0x18. The result is premultiplied, so two equal translucent ends don't come
// back unchanged: red 255 at alpha 128 gives red 128.
TEST_F(ThemeTest, LerpColor) {
  const ImU32 black = IM_COL32(0, 0, 0, 255);
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const ImU32 clear = IM_COL32(0, 0, 0, 0);
  struct Case {
    ImU32 a, b;
    float t;
    ImU32 want;
  };
  const Case cases[] = {
      {black, white, 0.5f, IM_COL32(0x80, 0x80, 0x80, 0xFF)},
      {black, white, -1.0f, black},
      {black, white, 2.0f, white},
      {black, white, 0.0f, black},
      {IM_COL32(0x10, 0x20, 0x30, 255), IM_COL32(0x30, 0x20, 0x10, 255), 0.25f, IM_COL32(0x18, 0x20, 0x28, 255)},
      // From transparent: the colour darkens with the blended alpha.
      {clear, IM_COL32(200, 100, 40, 255), 0.5f, IM_COL32(100, 50, 20, 128)},
      {clear, IM_COL32(200, 100, 40, 255), 0.0f, clear},
      // Both ends half transparent: blended on premultiplied channels.
      {IM_COL32(255, 0, 0, 128), IM_COL32(255, 0, 0, 128), 0.3f, IM_COL32(128, 0, 0, 128)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lerp_color(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b << " t=" << c.t;
  }
}

// The expected values fit 1 - (1 - t)^4: at 0.25 that is 1 - 0.31640625 = 0.68359375.
TEST_F(ThemeTest, EaseOut) {
  const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {0.25f, 0.68359375f}, {0.5f, 0.9375f}, {1.0f, 1.0f}};
  for (const auto& [t, want] : cases) EXPECT_FLOAT_EQ(ease_out(t), want) << t;
}

// The style stores colours as floats; packing them again allows exact comparison.
ImU32 style_u32(const ImGuiStyle& style, ImGuiCol col) { return ImGui::ColorConvertFloat4ToU32(style.Colors[col]); }

TEST_F(ThemeTest, StyleFollowsLookAndZoom) {
  test::HeadlessImGui gui;
  ImGuiStyle style;
  light_theme = true;
  configure_style(style);
  EXPECT_EQ(style_u32(style, ImGuiCol_Text), IM_COL32(0x17, 0x18, 0x1A, 0xFF));
  EXPECT_EQ(style_u32(style, ImGuiCol_WindowBg), IM_COL32(0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_EQ(style_u32(style, ImGuiCol_TextSelectedBg), IM_COL32(0x0A, 0x70, 0x46, 0x55));
  EXPECT_EQ(style_u32(style, ImGuiCol_ModalWindowDimBg), IM_COL32(0, 0, 0, 0x99));
  EXPECT_FLOAT_EQ(style.FrameRounding, 10.0f);
  EXPECT_FLOAT_EQ(style.WindowRounding, 12.0f);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);

  light_theme = false;
  zoom_factor = 1.5f;
  configure_style(style);
  EXPECT_EQ(style_u32(style, ImGuiCol_Text), IM_COL32(0xF2, 0xF1, 0xEC, 0xFF));
  EXPECT_EQ(style_u32(style, ImGuiCol_FrameBg), IM_COL32(0x23, 0x27, 0x2A, 0xFF));
  EXPECT_FLOAT_EQ(style.FrameRounding, 15.0f);
  EXPECT_FLOAT_EQ(style.ItemSpacing.y, 12.0f);

  // Configuring twice does not compound the zoom.
  configure_style(style);
  // Scaling the value already in the style would give 15 * 1.5 = 22.5 here.
  EXPECT_FLOAT_EQ(style.FrameRounding, 15.0f);
}

TEST_F(ThemeTest, TextStylesMeasureAtTheirSizeAndZoom) {
  test::HeadlessImGui gui;
  gui.frame([] {
    const ImVec2 body = text_size(styled_text("Corvane", TextStyle::Body));
    const ImVec2 heading = text_size(display_text("Corvane", 28.0f));
    EXPECT_FLOAT_EQ(body.y, 14.0f);
    EXPECT_NEAR(heading.x, body.x * 2.0f, 1e-3);
    // Set only after body is measured, because text_size uses the zoom in force at the call.
    zoom_factor = 2.0f;
    EXPECT_NEAR(text_size(semibold_text("Corvane")).x, body.x * 2.0f, 1e-3);
  });
}

}  // namespace
}  // namespace corv
