#include "widgets/escape_keeps_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace corv {

void escape_keeps_text(const char* label) {
  // The edit writes every change into its buffer as it is typed; only the
  // Escape branch of the edit takes it back. With the field no longer active
  // the edit never reaches that branch.
  if (ImGui::GetActiveID() == ImGui::GetID(label) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    ImGui::ClearActiveID();
}

}  // namespace corv
