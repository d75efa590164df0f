#pragma once

// Drives one dialog body in the headless ImGui context: draws frames, finds
// its buttons and switches by their text and clicks them with the pointer.

#include "dialog_layout.hpp"
#include "imgui_headless.hpp"
#include "widgets/buttons.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corv::test {

class DialogDriver {
 public:
  explicit DialogDriver(std::function<void()> body) : body_(std::move(body)) {
    light_theme = false;
    zoom_factor = 1.0f;
    window_focused = true;
    apply_theme();
  }

  void frame() { gui_.frame(body_); }
  void frames(int n) { gui_.frames(n, body_); }
  HeadlessImGui& gui() { return gui_; }

  // The control of the last frame with this text.
  std::optional<PlacedControl> control(std::string_view text) const {
    for (const PlacedControl& c : placed_controls()) {
      if (c.text == text) return c;
    }
    return std::nullopt;
  }

  // Texts of the last frame's controls, in drawing order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const PlacedControl& c : placed_controls()) out.push_back(c.text);
    return out;
  }

  // Draws a frame, then points at the control and presses and releases the
  // primary button over three more frames. False when there is no such
  // control.
  bool click(std::string_view text) {
    frame();
    const std::optional<PlacedControl> c = control(text);
    if (!c) {
      ADD_FAILURE() << "no control \"" << text << "\"";
      return false;
    }
    gui_.move_mouse(ImVec2((c->min.x + c->max.x) / 2, (c->min.y + c->max.y) / 2));
    frame();
    gui_.mouse_button(true);
    frame();
    gui_.mouse_button(false);
    frame();
    gui_.move_mouse(ImVec2(-1, -1));
    return true;
  }

 private:
  HeadlessImGui gui_;
  std::function<void()> body_;
};

}  // namespace corv::test
