#pragma once
// A record of what the settings page drew in a frame: the texts it painted
// and where its interactive widgets sit. Null (and free) in the program;
// tests point it at a probe to find buttons and read the page.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace corv {

struct SettingsProbe {
  struct Widget {
    std::string label;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  };
  std::vector<std::string> texts;
  std::vector<Widget> widgets;

  void clear() {
    texts.clear();
    widgets.clear();
  }
  bool shows(std::string_view text) const {
    for (const auto& t : texts) {
      if (t == text) return true;
    }
    return false;
  }
  // The last widget drawn with this label, or null.
  const Widget* find(std::string_view label) const {
    const Widget* found = nullptr;
    for (const auto& w : widgets) {
      if (w.label == label) found = &w;
    }
    return found;
  }
};

extern SettingsProbe* settings_probe;

// Records the last ImGui item under `label`.
void probe_last_item(std::string_view label, bool enabled);

}  // namespace corv
