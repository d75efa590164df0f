#pragma once

// The window's two looks (light and dark), the colour palette every painter
// picks from, the text styles, and the small helpers the widgets share.
//
// Colours are Dear ImGui's ImU32 (straight, not premultiplied, alpha). Each
// role is a light/dark pair; painters call `pick` at the moment they draw, so
// flipping `light_theme` needs no rebuild of anything.
//
// Zoom: every size in this module and in the widgets is given in logical
// points and multiplied by `zoom_factor` through `pt` before it reaches
// ImGui. `configure_style` scales the ImGui style by the same factor, so a
// change of zoom is one `apply_theme` call away. Font pixel sizes follow the
// same rule (text is rendered at size * zoom).

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace corv {

// Process-wide look: false (dark) at start. Written by the per-frame update on
// the UI thread only; read by every painter when it draws.
extern bool light_theme;

// Whether the saved `theme` setting asks for the light look: only the exact
// text "light" does; anything else means dark.
inline bool theme_is_light(std::string_view theme) { return theme == "light"; }

// Process-wide zoom of the window, 1.0 at start; written like `light_theme`.
extern float zoom_factor;

// Logical points to ImGui pixels.
inline float pt(float points) { return points * zoom_factor; }

// Extra vertical space before the next widget, on top of the item spacing.
void add_space(float points);

// An opaque #RRGGBB colour with an optional straight alpha.
constexpr ImU32 rgb(std::uint32_t hex, std::uint8_t alpha = 0xFF) {
  return (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT) |
         (((hex >> 16) & 0xFFu) << IM_COL32_R_SHIFT) |
         (((hex >> 8) & 0xFFu) << IM_COL32_G_SHIFT) |
         ((hex & 0xFFu) << IM_COL32_B_SHIFT);
}

// The same colour with its alpha replaced.
constexpr ImU32 with_alpha(ImU32 colour, std::uint8_t alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

struct ColorPair {
  ImU32 light;
  ImU32 dark;
};

// The member of the pair for the current look.
inline ImU32 pick(ColorPair pair) { return light_theme ? pair.light : pair.dark; }

namespace palette {
inline constexpr ColorPair page_background{rgb(0xF1F1EE), rgb(0x121415)};
inline constexpr ColorPair surface{rgb(0xFFFFFF), rgb(0x1A1D1E)};
inline constexpr ColorPair text{rgb(0x17181A), rgb(0xF2F1EC)};
inline constexpr ColorPair secondary_text{rgb(0x45474A), rgb(0xB5B8B4)};
inline constexpr ColorPair muted_text{rgb(0x5C5E61), rgb(0x8B8F8B)};
inline constexpr ColorPair accent{rgb(0x0A7046), rgb(0x34D27B)};
inline constexpr ColorPair accent_hover{rgb(0x086339), rgb(0x5FDC96)};
inline constexpr ColorPair success_text{rgb(0x0A7046), rgb(0x5FDC96)};
inline constexpr ColorPair border{rgb(0xD9D9D4), rgb(0x2A2E30)};
inline constexpr ColorPair strong_border{rgb(0xC3C3BC), rgb(0x3A4043)};
inline constexpr ColorPair subtle_fill{rgb(0xE5E5E0), rgb(0x23272A)};
inline constexpr ColorPair hover_fill{rgb(0xF6F6F3), rgb(0x23272A)};
inline constexpr ColorPair pressed_fill{rgb(0xD9D9D4), rgb(0x2D3235)};
inline constexpr ColorPair amber{rgb(0x8A5300), rgb(0xF0A63A)};
inline constexpr ColorPair red{rgb(0xC4392A), rgb(0xF06A55)};
inline constexpr ColorPair blue{rgb(0x1D5D99), rgb(0x8EC9FF)};
inline constexpr ColorPair selection_fill{rgb(0x0A7046, 0x55), rgb(0x34D27B, 0x55)};
inline constexpr ColorPair scrim{rgb(0x000000, 0x99), rgb(0x000000, 0x99)};
inline constexpr ColorPair dialog_shadow{rgb(0x000000, 0x26), rgb(0x000000, 0x80)};
inline constexpr ColorPair window_shadow{rgb(0x000000, 0x22), rgb(0x000000, 0x66)};
// White on the light accent, near-black on the bright dark-theme accent.
inline constexpr ColorPair text_on_accent{rgb(0xFFFFFF), rgb(0x06150C)};
}  // namespace palette

// Blend of two colours, t limited to 0..1. The blend runs on premultiplied
// channels and its result is read back as a straight colour, so a fade from
// transparent starts darker than a plain straight-alpha blend would.
ImU32 lerp_color(ImU32 a, ImU32 b, float t);

// 1 - (1 - t)^4: the widgets' hover, press and selection easing.
float ease_out(float t);

// The fonts the text styles draw with. App creation loads them; a null member
// falls back to ImGui's current font.
struct FontSet {
  ImFont* proportional = nullptr;
  ImFont* semibold = nullptr;
  ImFont* display = nullptr;
  ImFont* monospace = nullptr;
};

void set_fonts(const FontSet& fonts);
const FontSet& fonts();

enum class TextStyle { Heading, Body, Button, Small, Monospace };

// Text to be drawn in one font at one size (in points).
struct StyledText {
  std::string_view text;
  ImFont* font = nullptr;
  float size = 14.0f;
};

// `text` in the given text style.
StyledText styled_text(std::string_view text, TextStyle style);
// `text` in the "display" family at `size` points.
StyledText display_text(std::string_view text, float size);
// `text` in the "semibold" family at 14 points.
StyledText semibold_text(std::string_view text);

// Size in pixels of the text laid out on one line.
ImVec2 text_size(const StyledText& text);
// Lays the text out as one item of the current window, in `colour`.
void show_text(const StyledText& text, ImU32 colour);

// Sets colours, roundings, spacing and scroll bars of one style object for the
// current look and zoom. Values not set here are ImGui's defaults.
void configure_style(ImGuiStyle& style);
// Configures the current context's style. Call after changing
// `light_theme` or `zoom_factor`, before drawing.
void apply_theme();

}  // namespace corv
