#pragma once

// A primary click in the headless GUI: one frame hovering, one pressed, one
// released (ImGui reports the click on release).

#include "imgui_headless.hpp"

#include <functional>

namespace corv::test {

inline void click_at(HeadlessImGui& gui, ImVec2 at, const std::function<void()>& body) {
  gui.move_mouse(at);
  gui.frame(body);
  gui.mouse_button(true);
  gui.frame(body);
  gui.mouse_button(false);
  gui.frame(body);
  gui.move_mouse(ImVec2(-1000, -1000));
}

}  // namespace corv::test
