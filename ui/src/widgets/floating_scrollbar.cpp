/*
 * Senses, scrolls and paints a bar that lies over a child window's content.
 * begin_floating_scrollbar runs before the content, claims the pointer in the lane at the right
 * edge and sets the scroll position during a drag. Its result goes to end_floating_scrollbar,
 * which runs after the content, so the bar is painted on top. Both take the geometry from bar_lane
 * and handle_of, so the handle that is drawn matches the one that is grabbed.
 */
#include "widgets/floating_scrollbar.hpp"

#include "widgets/animation.hpp"
#include "widgets/theme.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corv {
namespace {

// These three lengths are in points and go through pt() before they meet window coordinates.
constexpr float kThin = 2.0f;
constexpr float kWide = 10.0f;
constexpr float kMinHandle = 12.0f;
constexpr unsigned kTrackSalt = 0x7472616bu;
constexpr unsigned kHandleSalt = 0x68616e64u;
constexpr unsigned kWidthSalt = 0x77696474u;
constexpr unsigned kGrabSalt = 0x67726162u;

bool scrollable(const ImGuiWindow* w) { return w->ScrollMax.y > 0.0f; }

// The whole height of the area at its right edge, as wide as the bar gets:
// where the pointer counts as on the bar.
ImRect bar_lane(const ImGuiWindow* w) {
  const ImRect r = w->InnerRect;
  return {ImVec2(r.Max.x - pt(kWide), r.Min.y), r.Max};
}

struct Handle {
  float top, height;
};
// The handle takes the share of the track that the visible part has of the content. With a track
// of 400 and ScrollMax.y of 1200, the content is 1600 and the handle 100 high; at scroll 600 its
// top is 150 below the lane's top. The outer min keeps the handle within a track shorter than the
// minimum height.
Handle handle_of(const ImGuiWindow* w, const ImRect& lane) {
  const float track = lane.GetHeight();
  const float content = w->ScrollMax.y + track;
  const float height = std::min(track, std::max(pt(kMinHandle), track * track / std::max(content, 1.0f)));
  const float fraction = w->ScrollMax.y > 0.0f ? w->Scroll.y / w->ScrollMax.y : 0.0f;
  return {lane.Min.y + (track - height) * std::clamp(fraction, 0.0f, 1.0f), height};
}

}  // namespace

ScrollBarLook scroll_bar_look(bool pointer_in_area, bool pointer_on_bar) {
  // The bar is tested first because a pointer on it is usually in the area as well.
  if (pointer_on_bar) return {0.7f, 1.0f, kWide};
  if (pointer_in_area) return {0.4f, 0.6f, kThin};
  return {0.0f, 0.0f, kThin};
}

FloatingScrollBar begin_floating_scrollbar() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  FloatingScrollBar bar;
  bar.id = w->GetID("##floating_scrollbar");
  // The flags keep this true over nested child windows and while another item is active, such as
  // during a drag.
  bar.in_area = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  if (!scrollable(w)) return bar;

  const ImRect lane = bar_lane(w);
  bool hovered = false;
  bool held = false;
  // The lane is never submitted as an item, so it takes no layout space.
  ImGui::ButtonBehavior(lane, bar.id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
  // A drag keeps the bar wide even when the pointer slips off the lane.
  bar.on_bar = hovered || held;
  if (held) {
    const Handle h = handle_of(w, lane);
    const float mouse_y = ImGui::GetIO().MousePos.y;
    ImGuiStorage* store = w->DC.StateStorage;
    const ImGuiID grab_key = bar.id ^ kGrabSalt;
    // A press on the handle drags it from where it was taken; a press on
    // the track brings the handle's middle under the pointer.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      const bool on_handle = mouse_y >= h.top && mouse_y < h.top + h.height;
      store->SetFloat(grab_key, on_handle ? mouse_y - h.top : h.height * 0.5f);
    }
    // At least 1, so a handle that fills the track does not cause a division by zero.
    const float travel = std::max(1.0f, lane.GetHeight() - h.height);
    // With a travel of 300 and a grab offset of 50, a pointer 200 below the lane's top gives 150 /
    // 300, so half of ScrollMax.y.
    const float fraction = (mouse_y - store->GetFloat(grab_key, h.height * 0.5f) - lane.Min.y) / travel;
    ImGui::SetScrollY(w, std::round(std::clamp(fraction, 0.0f, 1.0f) * w->ScrollMax.y));
  }
  return bar;
}

void end_floating_scrollbar(const FloatingScrollBar& bar) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ScrollBarLook look = scroll_bar_look(bar.in_area, bar.on_bar);
  // The animations run before the early return, so they keep following the pointer while nothing
  // is painted.
  const float track_alpha = animate_to(bar.id, kTrackSalt, look.track, hover_seconds);
  const float handle_alpha = animate_to(bar.id, kHandleSalt, look.handle, hover_seconds);
  const float width = pt(animate_to(bar.id, kWidthSalt, look.width, hover_seconds));
  if (!scrollable(w) || handle_alpha <= 0.0f) return;

  const ImRect lane = bar_lane(w);
  const Handle h = handle_of(w, lane);
  const float right = lane.Max.x;
  ImDrawList* dl = w->DrawList;
  // Drawn over the content, outside the clipping of the scrolled rows.
  dl->PushClipRect(w->InnerRect.Min, w->InnerRect.Max, false);
  const auto alpha = [](float a) { return static_cast<std::uint8_t>(std::clamp(std::round(a * 255.0f), 0.0f, 255.0f)); };
  if (track_alpha > 0.0f)
    dl->AddRectFilled(ImVec2(right - width, lane.Min.y), ImVec2(right, lane.Max.y),
                      with_alpha(pick(palette::border), alpha(track_alpha)), width * 0.5f);
  dl->AddRectFilled(ImVec2(right - width, h.top), ImVec2(right, h.top + h.height),
                    with_alpha(pick(palette::muted_text), alpha(handle_alpha)), width * 0.5f);
  dl->PopClipRect();
}

}  // namespace corv
