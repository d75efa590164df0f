#pragma once
// Where a menu opened from a button goes: under the button, not at the
// pointer, and inside the window.
#include <imgui.h>

namespace corv {

// The menu's top-left: the button's bottom-left, moved left or up only as
// far as needed for a menu of `menu_size` to stay inside `bounds_min` to
// `bounds_max` (a menu larger than the bounds starts at their top-left).
ImVec2 menu_position(ImVec2 button_min, ImVec2 button_max, ImVec2 menu_size, ImVec2 bounds_min, ImVec2 bounds_max);

// Before BeginPopup(`popup_id`) in the same window: places the popup by
// menu_position under the last item drawn (its button), inside the main
// viewport.
void place_popup_under_last_item(const char* popup_id);

}  // namespace corv
