/*
 * Holds the process-wide look, zoom and fonts and turns them into colours, text and an ImGui
 * style. Text takes two steps: a style function pairs a string with a font and a size in points,
 * then text_size or show_text applies the zoom and fills in a missing font. configure_style works
 * the other way round, copying the current look and zoom into a style object, so it has to run
 * again after either changes. The state has no locking.
 */
#include "widgets/theme.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace corv {

bool light_theme = false;
float zoom_factor = 1.0f;

namespace {

FontSet g_fonts;

float channel(ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xFFu); }

struct Channels {
  float r, g, b, a;
};

// Scales the colour channels by alpha and rounds them to whole steps, keeping the 0..255 range:
// white at alpha 128 becomes 128 in all four channels.
Channels premultiplied(ImU32 c) {
  const float a = channel(c, IM_COL32_A_SHIFT);
  const auto mul = [a](float v) { return std::round(v * a / 255.0f); };
  return {mul(channel(c, IM_COL32_R_SHIFT)), mul(channel(c, IM_COL32_G_SHIFT)),
          mul(channel(c, IM_COL32_B_SHIFT)), a};
}

ImU32 byte(float v) {
  // std::round rounds halves away from zero.
  return static_cast<ImU32>(std::clamp(std::round(v), 0.0f, 255.0f));
}

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

ImFont* or_current(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

}  // namespace

// From transparent to opaque white at t = 0.5, each channel mixes to 127.5 and rounds to 128,
// giving a mid grey at alpha 128 rather than white at half alpha.
ImU32 lerp_color(ImU32 a, ImU32 b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const Channels pa = premultiplied(a);
  const Channels pb = premultiplied(b);
  const auto mix = [t](float x, float y) { return byte(x + (y - x) * t); };
  const ImU32 alpha = mix(pa.a, pb.a);
  // At zero alpha the colour channels are dropped too, so a fully faded result is exactly 0.
  if (alpha == 0) return 0;
  return (alpha << IM_COL32_A_SHIFT) | (mix(pa.r, pb.r) << IM_COL32_R_SHIFT) |
         (mix(pa.g, pb.g) << IM_COL32_G_SHIFT) | (mix(pa.b, pb.b) << IM_COL32_B_SHIFT);
}

// Expects t in 0..1 and does not limit it. Half way gives 1 - 0.0625 = 0.9375; past 1 the curve
// falls again.
float ease_out(float t) {
  const float r = 1.0f - t;
  return 1.0f - r * r * r * r;
}

// Only the pointers are copied, so the fonts must stay loaded while text is drawn with them.
void set_fonts(const FontSet& fonts) { g_fonts = fonts; }

const FontSet& fonts() { return g_fonts; }

// The result refers to the caller's characters without copying them, so the string must outlive
// it. The size stays unzoomed; scaling it here would apply the zoom twice.
StyledText styled_text(std::string_view text, TextStyle style) {
  switch (style) {
    case TextStyle::Heading:
      return {text, g_fonts.display, 26.0f};
    case TextStyle::Body:
    case TextStyle::Button:
      return {text, g_fonts.proportional, 14.0f};
    case TextStyle::Small:
      return {text, g_fonts.proportional, 12.0f};
    case TextStyle::Monospace:
      return {text, g_fonts.monospace, 13.0f};
  }
  return {text, g_fonts.proportional, 14.0f};
}

StyledText display_text(std::string_view text, float size) { return {text, g_fonts.display, size}; }

StyledText semibold_text(std::string_view text) { return {text, g_fonts.semibold, 14.0f}; }

ImVec2 text_size(const StyledText& text) {
  const char* begin = text.text.data();
  // The explicit end pointer lets the view lack a terminating zero. A wrap width of 0 turns
  // wrapping off.
  return or_current(text.font)->CalcTextSizeA(pt(text.size), FLT_MAX, 0.0f, begin, begin + text.text.size());
}

void show_text(const StyledText& text, ImU32 colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 size = text_size(text);
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  // The space is claimed before the visibility test, so text scrolled out of view still takes its
  // place in the layout.
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, 0)) return;
  const char* begin = text.text.data();
  window->DrawList->AddText(or_current(text.font), pt(text.size), bb.Min, colour, begin, begin + text.text.size());
}

void configure_style(ImGuiStyle& style) {
  // Starting from defaults keeps repeated calls from compounding the zoom: at 1.5, a rounding of
  // 10 would otherwise go to 15 and then 22.5 wherever it is not set again below.
  style = ImGuiStyle();
  // ImGui's own dark or light base for every colour not set below.
  if (light_theme) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }

  ImVec4* c = style.Colors;
  // The colours are resolved here and stored, so stock widgets keep the old look until the next
  // call, unlike painters that pick as they draw.
  const ImVec4 text = vec(pick(palette::text));
  const ImVec4 border = vec(pick(palette::border));
  const ImVec4 strong_border = vec(pick(palette::strong_border));
  const ImVec4 surface = vec(pick(palette::surface));
  const ImVec4 idle_fill = vec(pick(palette::subtle_fill));
  const ImVec4 hot_fill = vec(pick(palette::pressed_fill));
  const ImVec4 accent = vec(pick(palette::accent));
  const ImVec4 accent_hover = vec(pick(palette::accent_hover));

  c[ImGuiCol_Text] = text;
  c[ImGuiCol_TextDisabled] = vec(pick(palette::muted_text));
  c[ImGuiCol_WindowBg] = surface;
  c[ImGuiCol_PopupBg] = surface;
  c[ImGuiCol_MenuBarBg] = vec(pick(palette::page_background));
  c[ImGuiCol_Border] = border;
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = idle_fill;
  c[ImGuiCol_FrameBgHovered] = hot_fill;
  c[ImGuiCol_FrameBgActive] = hot_fill;
  c[ImGuiCol_Button] = idle_fill;
  c[ImGuiCol_ButtonHovered] = hot_fill;
  c[ImGuiCol_ButtonActive] = hot_fill;
  c[ImGuiCol_Header] = idle_fill;
  c[ImGuiCol_HeaderHovered] = hot_fill;
  c[ImGuiCol_HeaderActive] = hot_fill;
  c[ImGuiCol_TitleBg] = surface;
  c[ImGuiCol_TitleBgActive] = surface;
  c[ImGuiCol_TitleBgCollapsed] = surface;
  c[ImGuiCol_CheckMark] = accent;
  c[ImGuiCol_SliderGrab] = accent;
  c[ImGuiCol_SliderGrabActive] = accent_hover;
  c[ImGuiCol_Separator] = border;
  c[ImGuiCol_SeparatorHovered] = strong_border;
  c[ImGuiCol_SeparatorActive] = accent;
  c[ImGuiCol_Tab] = idle_fill;
  c[ImGuiCol_TabHovered] = hot_fill;
  c[ImGuiCol_TabActive] = hot_fill;
  c[ImGuiCol_TabUnfocused] = idle_fill;
  c[ImGuiCol_TabUnfocusedActive] = hot_fill;
  c[ImGuiCol_TableBorderStrong] = strong_border;
  c[ImGuiCol_TableBorderLight] = border;
  c[ImGuiCol_TextSelectedBg] = vec(pick(palette::selection_fill));
  c[ImGuiCol_NavHighlight] = accent;
  c[ImGuiCol_ModalWindowDimBg] = vec(pick(palette::scrim));

  // The window's scroll areas draw floating bars of their own
  // (floating_scrollbar.hpp); these values are for the few stock ones (a
  // multi-line text box), in the same colours.
  const ImVec4 handle = vec(pick(palette::muted_text));
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(handle.x, handle.y, handle.z, 0.6f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(handle.x, handle.y, handle.z, 1.0f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(handle.x, handle.y, handle.z, 1.0f);
  style.ScrollbarSize = 10.0f;
  style.ScrollbarRounding = 10.0f;
  style.GrabMinSize = 12.0f;

  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowRounding = 12.0f;
  style.PopupRounding = 10.0f;
  style.FrameRounding = 10.0f;
  style.GrabRounding = 10.0f;
  style.TabRounding = 10.0f;
  style.ItemSpacing = ImVec2(8.0f, 8.0f);

  // Has to come after the sizes above, which are in points; one set later would miss the zoom.
  style.ScaleAllSizes(zoom_factor);
}

void apply_theme() { configure_style(ImGui::GetStyle()); }

void add_space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points)); }

}  // namespace corv
