/*
 * Checks the shared widgets and their animations by running frames of 0.01 s in a headless ImGui
 * context and reading return values, item rectangles and draw-list vertices. Colours identify the
 * parts of a widget, so an expected fill can be located, measured or shown to be absent. Animation
 * state lives from frame to frame, which makes the count of frames before each check part of the
 * expected value. Theme, zoom, window focus and the probe are process-wide and are reset around
 * tests.
 */
#include "widgets/animation.hpp"
#include "widgets/buttons.hpp"
#include "widgets/frame_request.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace corv {
namespace {

// Compared with vertex colours exactly, so these have to equal the dark palette; a palette change
// breaks the lookups.
constexpr ImU32 kDarkHoverFill = IM_COL32(0x23, 0x27, 0x2A, 0xFF);
constexpr ImU32 kDarkAccent = IM_COL32(0x34, 0xD2, 0x7B, 0xFF);
constexpr ImU32 kDarkAccentHover = IM_COL32(0x5F, 0xDC, 0x96, 0xFF);
constexpr ImU32 kWhite = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
constexpr ImU32 kDarkText = IM_COL32(0xF2, 0xF1, 0xEC, 0xFF);

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
    window_focused = true;
  }
  void TearDown() override { SetUp(); }

  const ImDrawList* drawn() const { return test::HeadlessImGui::window_draw_list(); }

  // Presses and releases the primary button at `at`, one frame each, after a
  // frame of hovering; returns how many frames `widget` reported true.
  int click(ImVec2 at, const std::function<bool()>& widget) {
    // Counts over all five frames, so a click reported twice gives 2 instead of passing unnoticed.
    int count = 0;
    const auto body = [&] { count += widget() ? 1 : 0; };
    gui.move_mouse(at);
    gui.frame(body);
    gui.mouse_button(true);
    gui.frame(body);
    gui.mouse_button(false);
    gui.frames(3, body);
    return count;
  }

  test::HeadlessImGui gui;
};

// Steps of 0.01 s, so n frames are n hundredths of a second.
TEST_F(WidgetTest, HoverAndSwitchAmountsEaseOverTheirDurations) {
  struct Case {
    float seconds;
    int frames;
    float want;
  };
  // The easing is 1 - (1 - t)^4. Three frames of a 0.12 s hover are t = 0.25, giving 1 - 0.75^4 =
  // 0.68359375; the 0.16 s switch needs four frames for the same amount.
  const Case cases[] = {
      {hover_seconds, 0, 0.0f},     {hover_seconds, 3, 0.68359375f}, {hover_seconds, 6, 0.9375f},
      {hover_seconds, 12, 1.0f},    {hover_seconds, 30, 1.0f},       {switch_seconds, 4, 0.68359375f},
      {switch_seconds, 8, 0.9375f}, {switch_seconds, 16, 1.0f},
  };
  for (const Case& c : cases) {
    // A new context has no animation history, so each case starts from rest.
    test::HeadlessImGui fresh;
    float amount = -1.0f;
    // One frame in the off state sets the starting point. The -1 above shows that the 0 really
    // came from the call.
    fresh.frame([&] { amount = animate_bool(1, hover_salt, false, c.seconds); });
    EXPECT_EQ(amount, 0.0f);
    fresh.frames(c.frames, [&] { amount = animate_bool(1, hover_salt, true, c.seconds); });
    EXPECT_NEAR(amount, c.want, 1e-4) << c.seconds << " s after " << c.frames << " frames";
  }
}

TEST_F(WidgetTest, HoverFadesBackFromWhereItIs) {
  float amount = 0.0f;
  gui.frame([&] { amount = animate_bool(1, hover_salt, false, hover_seconds); });
  gui.frames(6, [&] { amount = animate_bool(1, hover_salt, true, hover_seconds); });
  // Six frames up bring the progress to 0.5 and three down bring it to 0.25. The easing is applied
  // to that progress, so a reversal does not jump.
  gui.frames(3, [&] { amount = animate_bool(1, hover_salt, false, hover_seconds); });
  EXPECT_NEAR(amount, ease_out(0.25f), 1e-4);
}

TEST_F(WidgetTest, PressScaleMovesLinearlyWithinItsDuration) {
  float s = 0.0f;
  // The first call for an id returns its target at once, with no movement from zero.
  gui.frame([&] { s = animate_to(1, press_salt, 1.0f, press_seconds); });
  EXPECT_EQ(s, 1.0f);
  gui.frame([&] { s = animate_to(1, press_salt, pressed_scale, press_seconds); });
  EXPECT_FLOAT_EQ(s, 1.0f) << "the move starts when the target changes";
  // Four of eight frames from 1.0 towards 0.97: 1 - 0.03 * 0.5 = 0.985. This movement is linear,
  // unlike the hover.
  gui.frames(4, [&] { s = animate_to(1, press_salt, pressed_scale, press_seconds); });
  EXPECT_NEAR(s, 0.985f, 1e-4);
  // Released one frame later, at 0.98125: back to 1.0 in a full 0.08 s.
  gui.frame([&] { s = animate_to(1, press_salt, 1.0f, press_seconds); });
  EXPECT_NEAR(s, 0.98125f, 1e-4);
  // Zero seconds asks for the next frame at once. Taking the request also clears it.
  EXPECT_EQ(take_frame_request(), std::optional<double>(0.0));
  gui.frames(4, [&] { s = animate_to(1, press_salt, 1.0f, press_seconds); });
  // Halfway from 0.98125 to 1.0. A changed target restarts the full duration from the current
  // value.
  EXPECT_NEAR(s, 0.990625f, 1e-4);
  gui.frames(4, [&] { s = animate_to(1, press_salt, 1.0f, press_seconds); });
  EXPECT_FLOAT_EQ(s, 1.0f);
  // Throws away requests from the frames that were still moving, so the next check sees the
  // resting frame alone.
  take_frame_request();
  gui.frame([&] { s = animate_to(1, press_salt, 1.0f, press_seconds); });
  EXPECT_EQ(take_frame_request(), std::nullopt) << "at rest, nothing asks for repaints";
}

TEST_F(WidgetTest, TooltipsStayInsideTheWindow) {
  // An icon button in each corner of the window, pointed at near its outer
  // edge; every frame that shows the tooltip shows all of it.
  for (const float zoom : {1.0f, 1.6f}) {
    zoom_factor = zoom;
    apply_theme();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float side = pt(34.0f);
    for (const ImVec2 corner : {ImVec2(display.x - side, 0.0f), ImVec2(display.x - side, display.y - side),
                                ImVec2(0.0f, display.y - side)}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", button at " << corner.x << "," << corner.y);
      const auto body = [&] {
        ImGui::SetCursorScreenPos(corner);
        icon_button("##plus", Icon::Plus, "Aumentar o número de conexões", kWhite, 1.0f);
      };
      // Keeps the pointer off the button first, so a tooltip from the previous corner is gone
      // before this one is timed.
      gui.move_mouse(ImVec2(-100, -100));
      gui.frames(3, body);
      // Eight pixels inside the button's lower right corner, where a tooltip placed beside the
      // pointer would run past the right or bottom edge.
      gui.move_mouse(ImVec2(corner.x + side - 8.0f, corner.y + side - 8.0f));
      int shown = 0;
      for (int i = 0; i < 10; ++i) {
        gui.frame(body);
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        // ImGui keeps a new tooltip hidden while it measures the contents; its position is not
        // final then and must not be checked.
        if (tip == nullptr || !tip->Active || tip->Hidden) continue;
        ++shown;
        EXPECT_GE(tip->Pos.x, 0.0f);
        EXPECT_GE(tip->Pos.y, 0.0f);
        EXPECT_LE(tip->Pos.x + tip->Size.x, display.x);
        EXPECT_LE(tip->Pos.y + tip->Size.y, display.y);
      }
      // Guards against a tooltip that hardly appears, in which case the checks in the loop would
      // prove nothing.
      EXPECT_GT(shown, 5);
    }
  }
  zoom_factor = 1.0f;
  apply_theme();
}

TEST_F(WidgetTest, TextButtonClickReportsOnce) {
  int clicks = click(ImVec2(20, 20), [] { return text_button("Salvar", ButtonKind::Primary, true); });
  EXPECT_EQ(clicks, 1);
  clicks = click(ImVec2(20, 20), [] { return text_button("Salvar", ButtonKind::Primary, false); });
  EXPECT_EQ(clicks, 0) << "a disabled button ignores clicks";
}

TEST_F(WidgetTest, TextButtonIsItsTextWidthPlus36By36) {
  ImVec2 labelled;
  ImVec2 empty;
  float text_w = 0.0f;
  gui.frame([&] {
    text_w = text_size(semibold_text("Cancelar")).x;
    // ImGui uses what follows ## for the id alone, so the measured width must come from
    // "Cancelar".
    text_button("Cancelar##dialog", ButtonKind::Secondary, true);
    labelled = ImGui::GetItemRectSize();
    text_button("##empty", ButtonKind::Secondary, true);
    empty = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(labelled.x, text_w + 36.0f);
  EXPECT_FLOAT_EQ(labelled.y, 36.0f);
  EXPECT_FLOAT_EQ(empty.x, 36.0f);
  EXPECT_FLOAT_EQ(empty.y, 36.0f);

  // Changed without applying the theme again, so the button has to read the zoom itself: 36 * 2 =
  // 72.
  zoom_factor = 2.0f;
  gui.frame([&] {
    text_button("##empty", ButtonKind::Secondary, true);
    empty = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(empty.x, 72.0f);
}

TEST_F(WidgetTest, HeldButtonShrinksAboutItsCentre) {
  ImRect rect;
  const auto body = [&] {
    text_button("Adicionar", ButtonKind::Primary, true);
    rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  gui.frame(body);
  gui.move_mouse(rect.GetCenter());
  gui.frames(20, body);  // fully hovered: fill is the hovered accent
  const auto idle = test::bounds(drawn(), kDarkAccentHover);
  ASSERT_TRUE(idle.has_value());
  gui.mouse_button(true);
  // One frame to start plus eight for the 0.08 s move. The height is then 36 * 0.97 - 1 = 33.92,
  // while the item rectangle keeps its full size so that the click area does not shrink.
  gui.frames(9, body);  // the first held frame starts the move
  const auto held = test::bounds(drawn(), kDarkAccentHover);
  ASSERT_TRUE(held.has_value());
  // Inner anti-aliased vertices sit half a pixel inside the pill.
  EXPECT_NEAR(idle->width(), rect.GetWidth() - 1.0f, 0.01f);
  EXPECT_NEAR(held->width(), rect.GetWidth() * 0.97f - 1.0f, 0.01f);
  EXPECT_NEAR(held->height(), 36.0f * 0.97f - 1.0f, 0.01f);
  EXPECT_NEAR(held->centre().x, rect.GetCenter().x, 0.01f);
  EXPECT_NEAR(held->centre().y, rect.GetCenter().y, 0.01f);
  gui.mouse_button(false);
}

TEST_F(WidgetTest, DisabledButtonsKeepTheirLook) {
  gui.frame([] {
    text_button("Salvar", ButtonKind::Primary, false);
    text_button("Remover", ButtonKind::Danger, false);
  });
  // Primary keeps its grey fill; Danger loses its red entirely.
  EXPECT_EQ(test::max_alpha(drawn(), kDarkHoverFill), 255);
  // -1 means that no vertex has this colour at any opacity.
  EXPECT_EQ(test::max_alpha(drawn(), IM_COL32(0xF0, 0x6A, 0x55, 0xFF)), -1);
}

TEST_F(WidgetTest, IconButtonHoverFillFadesInAndFollowsOpacity) {
  struct Case {
    float opacity;
    int hovered_frames;
    int want_alpha;
  };
  const Case cases[] = {
      {1.0f, 3, 174},   // floor(255 * ease_out(0.25))
      {1.0f, 12, 255},  // fully faded in after 0.12 s
      {0.35f, 20, 89},  // a faded button still hovers, to 35 %
      {0.3f, 20, -1},   // disabled: no hover fill at all
  };
  for (const Case& c : cases) {
    test::HeadlessImGui fresh;
    const auto body = [&] { icon_button("plus", Icon::Plus, "Aumentar", kDarkText, c.opacity); };
    // A frame without the pointer comes first, so the fade begins from zero.
    fresh.frame(body);
    fresh.move_mouse(ImVec2(25, 25));
    fresh.frames(c.hovered_frames, body);
    // The lookup goes by the colour channels and reports the strongest alpha, so a half-faded fill
    // is still found.
    EXPECT_EQ(test::max_alpha(test::HeadlessImGui::window_draw_list(), kDarkHoverFill), c.want_alpha)
        << "opacity " << c.opacity << " after " << c.hovered_frames << " frames";
  }
}

TEST_F(WidgetTest, IconButtonEnabledAboveThirtyPercent) {
  // The limit itself, 0.3, counts as disabled; the expected click count also chooses the expected
  // cursor.
  for (const auto& [opacity, want] : {std::pair{1.0f, 1}, std::pair{0.35f, 1}, std::pair{0.3f, 0}}) {
    test::HeadlessImGui fresh;
    int clicks = 0;
    const auto body = [&] { clicks += icon_button("minus", Icon::Minus, "Diminuir", kDarkText, opacity) ? 1 : 0; };
    fresh.frame(body);
    fresh.move_mouse(ImVec2(25, 25));
    fresh.frame(body);
    EXPECT_EQ(ImGui::GetMouseCursor(), want ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow) << opacity;
    fresh.mouse_button(true);
    fresh.frame(body);
    fresh.mouse_button(false);
    fresh.frames(2, body);
    EXPECT_EQ(clicks, want) << opacity;
  }
}

TEST_F(WidgetTest, ToggleFlipsOnClickAndTheKnobTravels) {
  bool value = false;
  int changes = click(ImVec2(20, 20), [&] { return toggle_row("torrent", &value); });
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(value);
  changes = click(ImVec2(20, 20), [&] { return toggle_row("torrent", &value); });
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(value);
}

TEST_F(WidgetTest, ToggleKnobFollowsTheEasedOnAmount) {
  bool value = false;
  ImRect track;
  const auto body = [&] {
    toggle_row("switch", &value);
    track = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  // The knob is the only white shape looked for; -1 means it was not drawn.
  const auto knob_x = [&] {
    const auto knob = test::bounds(drawn(), kWhite);
    return knob ? knob->centre().x : -1.0f;
  };
  gui.frame(body);
  // The centre of the knob stays 13 from either end of the track, so its travel is the width minus
  // 26.
  EXPECT_NEAR(knob_x(), track.Min.x + 13.0f, 0.01f);
  // Changed by the caller and not by a click, so the knob has to follow the value itself. A
  // quarter of the time covers about 68 % of the travel.
  value = true;
  gui.frames(4, body);  // 0.04 s of 0.16 s
  const float travel = track.GetWidth() - 26.0f;
  EXPECT_NEAR(knob_x(), track.Min.x + 13.0f + travel * ease_out(0.25f), 0.05f);
  gui.frames(12, body);
  EXPECT_NEAR(knob_x(), track.Max.x - 13.0f, 0.01f);
  // Fully on and not hovered: the track is the accent.
  EXPECT_EQ(test::max_alpha(drawn(), kDarkAccent), 255);
}

TEST_F(WidgetTest, FocusRingOnlyWithKeyboardFocusAndWindowFocus) {
  ImGuiID id = 0;
  bool value = true;
  // Off and without hover the switch paints no accent; only a ring would.
  value = false;
  const auto body = [&] {
    id = ImGui::GetID("switch");
    toggle_row("switch", &value);
  };
  gui.frame(body);
  gui.frames(2, body);
  EXPECT_EQ(test::max_alpha(drawn(), kDarkAccent), -1);

  // Focus can only be given while the window is current, hence inside the frame. The switch is
  // already drawn by then, so the ring appears in the next frame.
  gui.frame([&] {
    body();
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    GImGui->NavDisableHighlight = false;
  });
  gui.frame(body);
  EXPECT_EQ(test::max_alpha(drawn(), kDarkAccent), 255);

  // The item keeps its ImGui focus; only the window's flag changes, and that alone must hide the
  // ring.
  window_focused = false;
  gui.frame(body);
  EXPECT_EQ(test::max_alpha(drawn(), kDarkAccent), -1);

  // Space activates the focused switch.
  window_focused = true;
  int changes = 0;
  const auto counting = [&] { changes += toggle_row("switch", &value) ? 1 : 0; };
  // Key down and up together count as one activation, so the three frames add a single change.
  gui.key(ImGuiKey_Space, true);
  gui.frame(counting);
  gui.key(ImGuiKey_Space, false);
  gui.frames(2, counting);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(value);
}

TEST_F(WidgetTest, TextFieldEditsTheCallersString) {
  std::string url;
  bool edited_once = false;
  const auto body = [&] { edited_once |= text_field("url", &url, "https://…", 300.0f); };
  gui.frame(body);
  gui.move_mouse(ImVec2(30, 20));
  gui.mouse_button(true);
  gui.frame(body);
  gui.mouse_button(false);
  gui.frame(body);
  // Clicking into the field gives it focus but must not be reported as an edit.
  EXPECT_FALSE(edited_once);
  gui.type("https://a.b/c");
  gui.frames(2, body);
  EXPECT_TRUE(edited_once);
  EXPECT_EQ(url, "https://a.b/c");
}

TEST_F(WidgetTest, TextFieldHasTheRequestedWidthAndMargins) {
  std::string text;
  ImVec2 size;
  gui.frame([&] {
    text_field("f", &text, "", 240.0f);
    size = ImGui::GetItemRectSize();
  });
  EXPECT_FLOAT_EQ(size.x, 240.0f);
  // The text line plus a margin of 8 above and 8 below.
  EXPECT_FLOAT_EQ(size.y, ImGui::GetFontSize() + 16.0f);
}

TEST_F(WidgetTest, FieldLabelLeavesFourPointsBeforeTheField) {
  float label_bottom = 0.0f;
  float next_top = 0.0f;
  gui.frame([&] {
    field_label("Salvar em");
    // Has to be read before the next item, which replaces the last item's rectangle. The dummy
    // stands where a field would be.
    label_bottom = ImGui::GetItemRectMax().y;
    ImGui::Dummy(ImVec2(10, 10));
    next_top = ImGui::GetItemRectMin().y;
  });
  EXPECT_FLOAT_EQ(next_top - label_bottom, ImGui::GetStyle().ItemSpacing.y + 4.0f);
}

TEST_F(WidgetTest, ProbeRecordsItemsUnderNestedScopesOnlyWhenAttached) {
  const auto body = [] {
    probe_text("título");
    ImGui::Dummy(ImVec2(10, 20));
    probe_last_item("a", true);
    {
      const ProbeScope row("Linha");
      ImGui::Dummy(ImVec2(5, 5));
      probe_last_item("b", false);
      {
        const ProbeScope inner("Dentro");
        // Records the same rectangle as "b", since no new item came between; only the scope and
        // the label differ.
        probe_last_item("c", true);
      }
      probe_last_item("d", true);
    }
    probe_last_item("e", true);
  };
  gui.frame(body);  // nothing attached: drawing goes on, nothing is kept

  UiProbe probe;
  ui_probe = &probe;
  gui.frame(body);
  ui_probe = nullptr;

  EXPECT_TRUE(probe.shows("título"));
  EXPECT_FALSE(probe.shows("a"));
  std::vector<std::string> labels;
  for (const auto& w : probe.widgets) labels.push_back(w.label);
  // The innermost scope alone becomes the prefix, so c is "Dentro|c" without "Linha", and the
  // outer prefix returns for d once the inner scope ends.
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "Linha|b", "Dentro|c", "Linha|d", "e"}));
  EXPECT_TRUE(probe.scope.empty());
  const UiProbe::Widget* a = probe.find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->max.x - a->min.x, 10.0f);
  EXPECT_FLOAT_EQ(a->max.y - a->min.y, 20.0f);
  ASSERT_NE(probe.find("Linha|b"), nullptr);
  EXPECT_FALSE(probe.find("Linha|b")->enabled);
  // Lookup needs the full recorded label, prefix included.
  EXPECT_EQ(probe.find("b"), nullptr);
}

}  // namespace
}  // namespace corv
