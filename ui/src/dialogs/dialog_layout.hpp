#pragma once
// Pieces the dialog bodies share: the room a dialog gets in the window, the
// title block, the scrolling body between the title and the buttons, the
// framed text boxes, wrapped labels, the right-aligned button rows and the
// flowing chip layout. Each draws into the current ImGui window (the dialog
// frame) at the cursor. Widths given as `width` are logical points; `_px`
// values are pixels.
#include "widgets/buttons.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// Pixels kept free between a dialog frame and each edge of the window.
inline constexpr float kDialogWindowMarginPx = 8.0f;

// The fitting rule of every dialog frame. A frame never passes the window
// less the margin on any side: `width_for` is the body width (points) that a
// dialog asking for `width` points gets in a window `window_px` wide, its
// frame having `padding_px` of inner margin on each side (at least one
// point, so a tiny window still lays out); `max_frame_size` is the frame's
// greatest outer size in pixels. Whole pixels, so the frame's edges land
// inside the window after Dear ImGui rounds them.
float dialog_width_for(float width, float window_px, float padding_px);
ImVec2 max_frame_size(ImVec2 window_px);

// The title block of the add, first-run and organize dialogs: a thin rule
// with three accent bars, the title, the subtitle. The title stays at the
// top of the frame; the subtitle is the first thing of the scrolling body.
void dialog_title(std::string_view title, float width);
void dialog_subtitle(std::string_view subtitle, float width);

// The part of a dialog between its title and its closing buttons, `width`
// points wide: as tall as its content while the frame fits the window,
// otherwise as tall as the room left above `footer_px` of buttons, scrolling
// with a visible bar in the frame's right margin. It is at its top whenever
// the dialog opens.
void dialog_body(float width, float footer_px, const std::function<void()>& body);

// A label that wraps at `wrap_px` pixels (one line when it fits).
void wrapped_text(const StyledText& text, ImU32 colour, float wrap_px);
// Height in pixels of `text` wrapped at `wrap_px`.
float wrapped_height(const StyledText& text, float wrap_px);

// `text` cut so that it and a trailing "…" fit `max_px` pixels in `font` at
// `size_px`; the whole text when it fits. Cuts fall between characters.
std::string elide_to_width(std::string_view text, const ImFont* font, float size_px, float max_px);

struct Margin {
  float left, right, top, bottom;  // points
};

// A text box frame: page-background fill, 1-point border, rounded corners.
// `content` is laid out inside the margins, `inner_px` big, with the stock
// widgets' own frame and padding turned off so the box is the only frame.
// The whole frame is one item of the current line.
void field_frame(ImVec2 inner_px, Margin margin, float radius, const std::function<void()>& content);
// Pixel size of a field_frame around `inner_px`.
ImVec2 field_frame_size(ImVec2 inner_px, Margin margin);

// The switch bound to `*value`, 12 points of space, then `label` in the text
// colour at the body size, centred on the switch.
void switch_with_label(const char* str_id, bool* value, std::string_view label);

// One button of a dialog's closing row.
struct RowButton {
  std::string label;  // may carry an "###id" suffix so a changing text keeps its id
  ButtonKind kind = ButtonKind::Secondary;
  bool enabled = true;
};

// The buttons from the right edge of a row `width` points wide leftwards:
// the first is the rightmost. Buttons that do not fit start another row
// below, again from the right edge. Returns the index of the clicked one,
// or -1.
int right_aligned_buttons(std::span<const RowButton> buttons, float width);
// Pixel height of those rows.
float right_aligned_buttons_height(std::span<const RowButton> buttons, float width);

// A dialog after its title: `body` in dialog_body, 24 points of space, then
// the closing buttons (right_aligned_buttons). Returns the clicked button's
// index, or -1.
int dialog_sections(float width, const std::function<void()>& body, std::span<const RowButton> buttons);

// toggle_row that also records itself, under `name`, in the attached
// ui_probe.
bool dialog_switch(const char* str_id, bool* value, std::string_view name);

// text_button that also records itself, under its visible text, in the
// attached ui_probe.
bool dialog_button(const char* label, ButtonKind kind, bool enabled);

// Positions (offsets from the row's origin) of boxes of the given widths laid
// out left to right, starting a new line whenever the next box would pass
// `line_px`; `gap_px` between boxes and lines, `height_px` per line. A box
// wider than a line gets a line of its own.
std::vector<ImVec2> flow_layout(std::span<const float> widths, float line_px, float height_px, float gap_px);

}  // namespace corv
