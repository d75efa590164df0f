#pragma once
// Pieces the dialog bodies share: the title block, the framed text boxes,
// wrapped labels, the right-aligned button row and the flowing chip layout.
// Each draws into the current ImGui window (the dialog frame) at the cursor.
// Widths given as `width` are logical points; `_px` values are pixels.
#include "widgets/buttons.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corv {


// The title block of the add, first-run and organize dialogs: a thin rule
// with three accent bars, the title, the subtitle.
void dialog_header(std::string_view title, std::string_view subtitle, float width);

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
// the first is the rightmost. Returns the index of the clicked one, or -1.
int right_aligned_buttons(std::span<const RowButton> buttons, float width);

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
