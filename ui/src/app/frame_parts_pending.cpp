// Placeholders for the panel and dialog bodies that are not built yet: each
// draws nothing, so the window shows its laid-out, empty panels. Each one
// goes away when its real body lands beside its own piece.
#include "app/frame_parts.hpp"

namespace corv {

std::shared_ptr<SettingsForm> settings_form_from(Config) { return nullptr; }


void setup_dialog(float, bool&, bool&, bool, ActionList&, const std::optional<Config>&) {}
void organize_dialog(float, std::string&, PickerSlot&, const std::string&, bool, ActionList&, bool&) {}
void add_dialog(float, std::string&, std::string&, bool&, PickerSlot&, ActionList&, bool&) {}
void remove_dialog(float, const std::vector<const Item*>&, bool, std::set<std::uint64_t>&, bool&, ActionList&,
                   bool&) {}

}  // namespace corv
