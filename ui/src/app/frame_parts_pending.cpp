// Placeholders for the panel and dialog bodies that are not built yet: each
// draws nothing, so the window shows its laid-out, empty panels. Each one
// goes away when its real body lands beside its own piece.
#include "app/frame_parts.hpp"

namespace corv {

std::shared_ptr<SettingsForm> settings_form_from(Config) { return nullptr; }



}  // namespace corv
