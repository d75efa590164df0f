#pragma once
// The vertical scroll bar of a scroll area, floating over its content at
// the right edge instead of taking layout space: 2 points thin while the
// pointer is elsewhere in the area, 10 points under the pointer; the handle
// is transparent while the pointer is outside the area, and the track shows
// only under the pointer. The area is a child window opened with
// ImGuiWindowFlags_NoScrollbar; the bar senses the pointer before the
// content does, so a row under it does not take the bar's clicks.
#include <imgui.h>

namespace corv {

// Opacity of the track and the handle, and the bar's width in points, for
// where the pointer is.
struct ScrollBarLook {
  float track = 0.0f;
  float handle = 0.0f;
  float width = 2.0f;
};
ScrollBarLook scroll_bar_look(bool pointer_in_area, bool pointer_on_bar);

struct FloatingScrollBar {
  ImGuiID id = 0;
  bool in_area = false;
  bool on_bar = false;
};

// Right after BeginChild: reads the pointer and scrolls on a drag.
FloatingScrollBar begin_floating_scrollbar();
// Right before EndChild: paints the bar over the content.
void end_floating_scrollbar(const FloatingScrollBar& bar);

}  // namespace corv
