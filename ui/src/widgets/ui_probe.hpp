#pragma once
// A record of what the window drew: the texts it painted and where its
// interactive widgets sit, so that tests can read a frame back and click
// by label. Null (and free) in the program; tests point it at a probe and
// clear it before each frame they want to read.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace corv {

struct UiProbe {
  struct Widget {
    std::string label;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  };
  std::vector<std::string> texts;
  std::vector<Widget> widgets;
  // Put before the labels recorded while set (as "scope|label"), so that
  // repeated widgets of different rows stay apart.
  std::string scope;

  void clear() {
    texts.clear();
    widgets.clear();
  }
  bool shows(std::string_view text) const;
  // The last widget drawn with this label, or null.
  const Widget* find(std::string_view label) const;
};

extern UiProbe* ui_probe;

// Records a painted text.
void probe_text(std::string_view text);

// Records the last ImGui item under `label`.
void probe_last_item(std::string_view label, bool enabled);
// Records a rectangle that is not one ImGui item (a column a widget laid
// out) under `label`.
void probe_rect(std::string_view label, ImVec2 min, ImVec2 max, bool enabled = true);

// Sets the probe's scope for its lifetime; nothing when no probe is attached.
class ProbeScope {
 public:
  explicit ProbeScope(std::string_view scope);
  ~ProbeScope();
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

 private:
  UiProbe* probe_;
  std::string previous_;
};

}  // namespace corv
