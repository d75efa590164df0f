#pragma once
// The widgets of the settings rows. Each edits a value it is given for the
// frame; none keeps state beyond ImGui's own (focus, active item, animation
// memory) and the one text entry or drag in progress.
//
// A row is a full-width area at least 56 points high: its control sits at the
// right edge, vertically centred, and the title-and-hint column fills the rest
// to its left. Widths and heights below are logical points.
#include "picker/folder_picker.hpp"
#include "picker/picker_slot.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corv {


// Text laid out as one item, wrapped at `wrap_width` pixels (0: no wrapping).
void paint_label(const StyledText& text, ImU32 colour, float wrap_width);

// The row's title (semibold 14) over its hint (12.5, muted), both wrapping,
// `width` pixels wide.
void row_text(std::string_view title, std::string_view hint, float width);

// A row whose control (`control_size` pixels) is drawn by `control` at the
// right edge. The control runs inside an ImGui id scope named after `title`.
// When the row cannot keep a readable text column beside the control, the
// control goes under the text, at the right edge.
void settings_row(std::string_view title, std::string_view hint, ImVec2 control_size,
                  const std::function<void()>& control);

// Minus button, value, plus button. Returns true when the value changed.
bool stepper(std::uint32_t& value, std::uint32_t min, std::uint32_t max);
ImVec2 stepper_size();

void stepper_row(std::uint32_t& value, std::uint32_t min, std::uint32_t max, std::string_view title,
                 std::string_view hint);
// Stepper rows on a stored 64-bit value: held within bounds (a value beyond
// 32 bits counts as 1) and stored back every frame.
void number_row(std::string_view title, std::string_view hint, std::uint64_t& value, std::uint64_t max);
void seconds_row(std::string_view title, std::string_view hint, std::uint64_t& value);

// A field showing a whole number and `suffix`: dragging moves it 8 per point,
// a click without dragging turns it into a text entry. Held within 0..max.
bool drag_whole_field(const char* str_id, std::uint64_t& value, std::uint64_t max, std::string_view suffix,
                      ImVec2 size);
void drag_number_row(std::string_view title, std::string_view hint, std::uint64_t& value, std::uint64_t max,
                     std::string_view suffix);

// A field showing a value with one decimal, 0.1 per point, held within lo..hi.
bool drag_tenths_field(const char* str_id, double& value, double lo, double hi, ImVec2 size);

// The interface zoom: a rail (170 points unless a narrow card asks for less)
// and a value box showing "115%".
bool zoom_slider(float& zoom, float rail_points = 170.0f);
ImVec2 zoom_slider_size(float rail_points = 170.0f);

void switch_row(bool& value, std::string_view title, std::string_view hint);

// The download folder's frame with its field, then "Procurar…" (under the
// field on a narrow card), enabled while
// no picker of this slot runs; a click starts the picker in the folder text
// trimmed of white space. Returns true when it started one.
bool folder_row(std::string& folder_text, const PickerSlot& picker, const RepaintRequest& repaint);
// The frameless single-line field inside the folder frame.
bool folder_field(std::string& text, const char* hint, ImVec2 size);

}  // namespace corv
