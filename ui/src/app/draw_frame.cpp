/*
 * Turns queued input into one frame's draw data.
 */
#include "app/draw_frame.hpp"

#include <imgui.h>

namespace corv {

void draw_frame(InputQueue& queue, App& app, ImGuiContext* ctx, const FrameHost& host) {
  // NewFrame reads this input, so feeding comes first.
  queue.feed(ImGui::GetIO());
  ImGui::NewFrame();
  update_frame(app, ctx, host);
  ImGui::Render();
}

}  // namespace corv
