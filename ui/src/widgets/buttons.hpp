#pragma once

// The window's own buttons, switch, text field and field caption, drawn
// instead of ImGui's stock widgets. Each is one immediate call per frame that
// reserves its rectangle in the current window, reads the pointer, paints
// itself and reports the interaction; ImGui::IsItemHovered() and friends
// describe the widget afterwards. Sizes are in points (see `pt`).

#include "widgets/icons.hpp"

#include <imgui.h>

#include <string>

namespace corv {

enum class ButtonKind { Primary, Secondary, Danger };

// Whether the window has the system's input focus; the App writes it every
// frame. Focus rings show only while it is true.
extern bool window_focused;

// A 34 x 34 square button with an icon. `colour` is the icon's colour at full
// hover; `opacity` (0..1) fades the whole button, which stays enabled while
// opacity > 0.3. `str_id` identifies the button in the current ID scope.
// Returns true on the frame the button is clicked.
bool icon_button(const char* str_id, Icon icon, const char* tooltip, ImU32 colour, float opacity);

// A pill-shaped button, 36 points high and its text's width plus 36 wide.
// `label` may carry an "##id" suffix, as ImGui labels do. Returns true on the
// frame the button is clicked.
bool text_button(const char* label, ButtonKind kind, bool enabled);

// A 44 x 26 on/off switch bound to `*value`; a click or keyboard activation
// inverts it. Returns true when it changed the value.
bool toggle_row(const char* str_id, bool* value);

// A single-line text edit of `*text` with `hint` shown while it is empty,
// `width` points wide. Returns true when the text was edited this frame.
bool text_field(const char* str_id, std::string* text, const char* hint, float width);

// A caption above a dialog field.
void field_label(const char* text);

}  // namespace corv
