#pragma once
// One frame of the window loop, between the platform back end's new-frame
// call and the renderer: the queued input the frame takes, then the
// toolkit's frame around the per-frame update.
#include "app/input_queue.hpp"
#include "app/update_frame.hpp"

namespace corv {

void draw_frame(InputQueue& queue, App& app, ImGuiContext* ctx, const FrameHost& host);

}  // namespace corv
