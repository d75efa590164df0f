#pragma once
// The settings page as the central panel hosts it: the editable form that
// the App keeps, the outcome the page reports each frame, and the page call.
#include "corv/config.hpp"
#include "picker/picker_slot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corv {

enum class SettingsSection : std::uint8_t { General, Connections, Network, Torrent, Browser, Appearance };

struct SettingsForm {
  Config saved;              // what the form was built from
  Config edited;             // what the rows edit
  std::string folder_text;   // the download folder as typed
  PickerSlot picker;         // the "Procurar…" button's picker
  SettingsSection section = SettingsSection::General;
};

namespace settings_outcome {
struct None {};
struct Save {
  Config config;
};
struct Discard {};
struct RegisterBrowsers {};
}  // namespace settings_outcome

using SettingsOutcome = std::variant<settings_outcome::None, settings_outcome::Save, settings_outcome::Discard,
                                     settings_outcome::RegisterBrowsers>;

SettingsForm form_from_config(Config config);

// Draws the whole page for one frame into the current window.
void settings_page(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& registration,
                   const std::optional<std::string>& settings_error);

}  // namespace corv
