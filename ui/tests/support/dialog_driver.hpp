#pragma once

// Drives one dialog body in the headless ImGui context: draws frames, finds
// its buttons and switches by their text and clicks them with the pointer.

#include "dialogs/dialog_layout.hpp"
#include "imgui_headless.hpp"
#include "widgets/buttons.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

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
  explicit DialogDriver(std::function<void()> body) : body_(std::move(body)), previous_probe_(ui_probe) {
    light_theme = false;
    zoom_factor = 1.0f;
    window_focused = true;
    apply_theme();
    ui_probe = &probe_;
  }
  ~DialogDriver() { ui_probe = previous_probe_; }

  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  // One frame; the probe then holds that frame's controls only.
  void frame() {
    gui_.frame([this] {
      probe_.clear();
      body_();
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  HeadlessImGui& gui() { return gui_; }
  const UiProbe& probe() const { return probe_; }

  // The first control of the last frame with this text.
  std::optional<UiProbe::Widget> control(std::string_view text) const {
    for (const UiProbe::Widget& c : probe_.widgets) {
      if (c.label == text) return c;
    }
    return std::nullopt;
  }

  // Texts of the last frame's controls, in drawing order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const UiProbe::Widget& c : probe_.widgets) out.push_back(c.label);
    return out;
  }

  // Draws a frame, then points at the control and presses and releases the
  // primary button over three more frames. False when there is no such
  // control.
  bool click(std::string_view text) {
    frame();
    const std::optional<UiProbe::Widget> c = control(text);
    if (!c) {
      ADD_FAILURE() << "no control \"" << text << "\"";
      return false;
    }
    gui_.move_mouse(c->centre());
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
  UiProbe probe_;
  UiProbe* previous_probe_;
};

}  // namespace corv::test
