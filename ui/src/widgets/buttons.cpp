/*
 * Draws the buttons, the switch and the text field in immediate mode. The buttons and the switch
 * share one path: reserve() claims the rectangle and reads the pointer, the animation helpers turn
 * hover and press into amounts, and the shapes are then painted into the window's draw list with
 * the focus ring last. The widget id ties these steps together, since it keys both ImGui's
 * interaction state and the stored animations. The text field leaves its editing to ImGui and only
 * sets the padding and width.
 */
#include "widgets/buttons.hpp"

#include "widgets/animation.hpp"
#include "widgets/theme.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace corv {

bool window_focused = true;

namespace {

// Colours of these widgets where they differ from the shared palette roles.
constexpr ColorPair quiet{rgb(0x45474A), rgb(0xB5B8B4)};
constexpr ColorPair idle_fill{rgb(0xE5E5E0), rgb(0x23272A)};

ImRect scaled(const ImRect& r, float s) {
  const ImVec2 c = r.GetCenter();
  const ImVec2 half((r.Max.x - r.Min.x) * 0.5f * s, (r.Max.y - r.Min.y) * 0.5f * s);
  return {c - half, c + half};
}

// A negative `by` shrinks the rectangle; text_button uses that for its border.
ImRect grown(const ImRect& r, float by) { return {r.Min - ImVec2(by, by), r.Max + ImVec2(by, by)}; }

// Clamps before the cast, because converting a float outside the byte's range is undefined
// behaviour.
std::uint8_t alpha_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v), 0.0f, 255.0f)); }

// Fades a colour the way a premultiplied colour scaled by `opacity` would look.
ImU32 faded(ImU32 colour, float opacity) {
  // Only the alpha changes: an alpha of 200 at opacity 0.5 becomes 100 and the colour channels
  // stay as they are.
  const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFFu);
  return with_alpha(colour, static_cast<std::uint8_t>(std::clamp(std::round(a * opacity), 0.0f, 255.0f)));
}

// NavId can stay on a widget after the mouse takes over, so the highlight flag is checked too; the
// ring then shows only during keyboard navigation.
bool has_keyboard_focus(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  return window_focused && g.NavId == id && !g.NavDisableHighlight && g.NavWindow == g.CurrentWindow;
}

// Stroke centred on the rectangle's edge.
void stroke_rect(ImDrawList* dl, const ImRect& r, ImU32 colour, float rounding, float width) {
  dl->PathRect(r.Min, r.Max, rounding);
  dl->PathStroke(colour, ImDrawFlags_Closed, width);
}

// The ring lies 2 points outside the rectangle, so callers pass a rounding a little larger than
// that of their own shape.
void focus_ring(ImDrawList* dl, ImGuiID id, const ImRect& r, float rounding) {
  if (has_keyboard_focus(id)) stroke_rect(dl, grown(r, pt(2.0f)), pick(palette::accent), rounding, pt(2.0f));
}

struct Interaction {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

// Reserves `size` at the cursor. Enabled widgets sense clicks and keyboard
// activation; disabled ones are skipped by keyboard navigation and only
// report hover.
bool reserve(ImGuiID id, ImVec2 size, bool enabled, ImRect* bb, Interaction* in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  *bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  // ItemSize has already moved the cursor, so the layout stays the same when ItemAdd reports the
  // item as clipped. Callers then return at once, without painting or advancing their animations.
  if (!ImGui::ItemAdd(*bb, id, nullptr, enabled ? ImGuiItemFlags_None : ImGuiItemFlags_Disabled)) return false;
  if (enabled) {
    in->clicked = ImGui::ButtonBehavior(*bb, id, &in->hovered, &in->held);
    if (in->hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else {
    // Without this flag ImGui reports a disabled item as not hovered.
    in->hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  return true;
}

// Both directions are animated: the scale goes down to pressed_scale while held and back to 1
// after release.
float press_scale(ImGuiID id, bool held) {
  return animate_to(id, press_salt, held ? pressed_scale : 1.0f, press_seconds);
}

}  // namespace

bool icon_button(const char* str_id, Icon icon, const char* tooltip, ImU32 colour, float opacity) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(str_id);
  // A button at or below this opacity still takes up its square, but it cannot be clicked and
  // shows no tooltip.
  const bool enabled = opacity > 0.3f;
  ImRect bb;
  Interaction in;
  if (!reserve(id, ImVec2(pt(34.0f), pt(34.0f)), enabled, &bb, &in)) return false;
  if (enabled && in.hovered && tooltip != nullptr && *tooltip != '\0') ImGui::SetTooltip("%s", tooltip);

  // The target also turns false when the button becomes disabled, so the hover look fades out
  // instead of vanishing.
  const float h = animate_bool(id, hover_salt, in.hovered && enabled, hover_seconds);
  const float s = press_scale(id, enabled && in.held);
  const ImRect square = scaled(bb, s);
  ImDrawList* dl = window->DrawList;
  if (opacity > 0.01f) {
    // Hover and opacity multiply: at half of each, 255 * 0.5 * 0.5 is 63.75, which is cut to 63.
    // Without hover the background is fully transparent.
    dl->AddRectFilled(square.Min, square.Max, with_alpha(pick(idle_fill), alpha_byte(255.0f * h * opacity)), pt(10.0f));
    paint_icon(dl, icon, faded(lerp_color(pick(quiet), colour, h), opacity), square.GetCenter(), pt(18.0f));
  }
  focus_ring(dl, id, square, pt(12.0f));
  return in.clicked;
}

bool text_button(const char* label, ButtonKind kind, bool enabled) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label);
  // Only the part before "##" is measured and drawn, while the id comes from the whole label. Two
  // buttons can therefore show the same text and still be told apart by their suffixes.
  const std::string_view text(label, static_cast<std::size_t>(ImGui::FindRenderedTextEnd(label) - label));
  const StyledText styled = semibold_text(text);
  const ImVec2 text_px = text_size(styled);
  ImRect bb;
  Interaction in;
  if (!reserve(id, ImVec2(text_px.x + pt(36.0f), pt(36.0f)), enabled, &bb, &in)) return false;

  const float h = animate_bool(id, hover_salt, in.hovered && enabled, hover_seconds);
  const float s = press_scale(id, enabled && in.held);

  const ImU32 danger = pick(palette::red);
  // Zero means that the part is not painted. Each case below sets only what its kind and state
  // need, and the ink stays muted for disabled buttons.
  ImU32 fill = 0;
  ImU32 border = 0;
  ImU32 ink = pick(palette::muted_text);
  switch (kind) {
    case ButtonKind::Primary:
      if (enabled) {
        fill = lerp_color(pick(palette::accent), pick(palette::accent_hover), h);
        ink = pick(palette::text_on_accent);
      } else {
        fill = pick(idle_fill);
      }
      break;
    case ButtonKind::Secondary:
      if (enabled) {
        fill = with_alpha(pick(idle_fill), alpha_byte(255.0f * h));
        border = lerp_color(pick(palette::border), pick(palette::strong_border), h);
        ink = lerp_color(pick(quiet), pick(palette::text), h);
      } else {
        border = pick(palette::border);
      }
      break;
    case ButtonKind::Danger:
      if (enabled) {
        // The fill is a tint of the danger colour, with an alpha from 34 at rest to 62 at full
        // hover.
        fill = with_alpha(danger, alpha_byte(34.0f + 28.0f * h));
        border = with_alpha(danger, 85);
        ink = danger;
      } else {
        border = pick(palette::border);
      }
      break;
  }

  // ImGui limits the rounding to half the short side: a full pill.
  constexpr float pill = 255.0f;
  const ImRect shape = scaled(bb, s);
  ImDrawList* dl = window->DrawList;
  if (fill != 0) dl->AddRectFilled(shape.Min, shape.Max, fill, pill);
  // The stroke is centred on its path, so moving the path in by half the line width keeps the 1
  // point border within the shape.
  if (border != 0) stroke_rect(dl, grown(shape, -pt(0.5f)), border, pill, pt(1.0f));
  const ImVec2 at = shape.GetCenter() - text_px * 0.5f;
  const ImFont* font = styled.font != nullptr ? styled.font : ImGui::GetFont();
  // The position is rounded to whole pixels to keep the glyphs sharp. The text size does not
  // follow the press scale; only the pill shrinks.
  dl->AddText(font, pt(styled.size), ImVec2(std::round(at.x), std::round(at.y)), ink, text.data(),
              text.data() + text.size());
  focus_ring(dl, id, shape, pill);
  return in.clicked;
}

bool toggle_row(const char* str_id, bool* value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(str_id);
  ImRect bb;
  Interaction in;
  if (!reserve(id, ImVec2(pt(44.0f), pt(26.0f)), true, &bb, &in)) return false;
  // The value flips before the animations read it, so the knob starts moving in the frame of the
  // click.
  if (in.clicked) {
    *value = !*value;
    ImGui::MarkItemEdited(id);
  }

  const float t = animate_bool(id, on_salt, *value, switch_seconds);
  const float h = animate_bool(id, hover_salt, in.hovered, hover_seconds);
  const float s = press_scale(id, in.held);

  const ImU32 strong = pick(palette::strong_border);
  const ImU32 off = lerp_color(strong, lerp_color(strong, pick(palette::muted_text), 0.35f), h);
  const ImU32 on = lerp_color(pick(palette::accent), pick(palette::accent_hover), h);
  ImDrawList* dl = window->DrawList;
  // The track keeps its full size while pressed; the press scale applies to the knob alone.
  dl->AddRectFilled(bb.Min, bb.Max, lerp_color(off, on, t), pt(13.0f));
  const float inset = pt(13.0f);
  // The knob's centre stays 13 points from either end, so on a 44 point track it travels from 13
  // to 31 and is at 22 when t is 0.5.
  const float x = (bb.Min.x + inset) + ((bb.Max.x - inset) - (bb.Min.x + inset)) * t;
  dl->AddCircleFilled(ImVec2(x, bb.GetCenter().y), pt(9.5f) * s, rgb(0xFFFFFF));
  focus_ring(dl, id, bb, pt(15.0f));
  return in.clicked;
}

bool text_field(const char* str_id, std::string* text, const char* hint, float width) {
  // The inner label is the same for all fields, so the pushed id is what keeps their edit states
  // apart.
  ImGui::PushID(str_id);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(10.0f), pt(8.0f)));
  ImGui::SetNextItemWidth(pt(width));
  const bool edited = ImGui::InputTextWithHint("##text", hint, text);
  ImGui::PopStyleVar();
  ImGui::PopID();
  return edited;
}

void field_label(const char* text) {
  show_text(StyledText{text, fonts().semibold, 13.0f}, pick(quiet));
  // Adds 4 points to the item spacing ImGui has already applied below the caption.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(4.0f));
}

}  // namespace corv
