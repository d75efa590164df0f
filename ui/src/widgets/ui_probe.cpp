/*
 * Recording functions append to the probe that ui_probe points at and return at once when it is
 * null. Labels get the current scope in front.
 */
#include "widgets/ui_probe.hpp"

#include <utility>

namespace corv {

UiProbe* ui_probe = nullptr;

bool UiProbe::shows(std::string_view text) const {
  for (const auto& t : texts) {
    if (t == text) return true;
  }
  return false;
}

const UiProbe::Widget* UiProbe::find(std::string_view label) const {
  // No early exit, so the last match wins. The pointer goes stale once widgets is cleared or
  // grows.
  const Widget* found = nullptr;
  for (const auto& w : widgets) {
    if (w.label == label) found = &w;
  }
  return found;
}

void probe_text(std::string_view text) {
  if (ui_probe != nullptr) ui_probe->texts.emplace_back(text);
}

void probe_last_item(std::string_view label, bool enabled) {
  if (ui_probe == nullptr) return;
  probe_rect(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled);
}

void probe_rect(std::string_view label, ImVec2 min, ImVec2 max, bool enabled) {
  if (ui_probe == nullptr) return;
  std::string full;
  if (!ui_probe->scope.empty()) {
    full = ui_probe->scope;
    full += '|';
  }
  full += label;
  ui_probe->widgets.push_back(UiProbe::Widget{std::move(full), min, max, enabled});
}

// Remembers the probe, so the destructor restores the scope on the same one. Nested scopes replace
// each other: "b" inside "a" records "b|x".
ProbeScope::ProbeScope(std::string_view scope) : probe_(ui_probe) {
  if (probe_ == nullptr) return;
  previous_ = std::exchange(probe_->scope, std::string(scope));
}

ProbeScope::~ProbeScope() {
  if (probe_ != nullptr) probe_->scope = std::move(previous_);
}

}  // namespace corv
