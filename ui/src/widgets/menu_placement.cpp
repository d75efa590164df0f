#include "widgets/menu_placement.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace corv {

ImVec2 menu_position(ImVec2 button_min, ImVec2 button_max, ImVec2 menu_size, ImVec2 bounds_min, ImVec2 bounds_max) {
  const float x = std::max(bounds_min.x, std::min(button_min.x, bounds_max.x - menu_size.x));
  const float y = std::max(bounds_min.y, std::min(button_max.y, bounds_max.y - menu_size.y));
  return {x, y};
}

void place_popup_under_last_item(const char* popup_id) {
  const ImVec2 button_min = ImGui::GetItemRectMin();
  const ImVec2 button_max = ImGui::GetItemRectMax();
  // The popup's window is named by the toolkit after the popup's id. It
  // sizes itself to its entries: a frame in which it opens is spent
  // measuring them unseen, and from the next one its size is known.
  char name[20];
  ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", ImGui::GetID(popup_id));
  ImVec2 size(0.0f, 0.0f);
  if (ImGuiWindow* popup = ImGui::FindWindowByName(name); popup != nullptr && popup->WasActive) {
    size = ImGui::CalcWindowNextAutoFitSize(popup);
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      menu_position(button_min, button_max, size, vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y)));
}

}  // namespace corv
