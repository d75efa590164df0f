#pragma once
// The settings page's editable copy of the service's settings, and what the
// page asks of its host after a frame. No GUI code here: the form is plain
// data, and the rules that turn it back into a Config are pure functions.
#include "corv/config.hpp"
#include "picker/picker_slot.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace corv {

// The page's sections, in navigation order.
enum class SettingsSection : std::uint8_t { General = 0, Connections, Network, Torrent, Browser, Appearance };

inline constexpr SettingsSection kSettingsSections[] = {
    SettingsSection::General, SettingsSection::Connections, SettingsSection::Network,
    SettingsSection::Torrent, SettingsSection::Browser,     SettingsSection::Appearance,
};

// The navigation entry's text.
std::string_view section_title(SettingsSection section);

struct SettingsForm {
  Config saved;             // what the form was built from; the reference for unsaved changes
  Config edited;            // edited in place by the rows, except download_dir
  std::string folder_text;  // the download folder as edited; becomes download_dir on save
  PickerSlot picker;        // shared with the "Procurar…" picker thread
  SettingsSection section = SettingsSection::General;
};

// What the page asks of its host at the end of a frame; the last writer of
// the frame wins.
namespace settings_outcome {
struct None {
  bool operator==(const None&) const = default;
};
struct Save {
  Config config;  // to be sent whole with SetConfig
  bool operator==(const Save&) const = default;
};
struct Discard {
  bool operator==(const Discard&) const = default;
};
struct RegisterBrowsers {
  bool operator==(const RegisterBrowsers&) const = default;
};
}  // namespace settings_outcome

using SettingsOutcome = std::variant<settings_outcome::None, settings_outcome::Save, settings_outcome::Discard,
                                     settings_outcome::RegisterBrowsers>;

// The folder as the text field shows it: bytes that are not UTF-8 become
// U+FFFD, so the field always holds valid text.
std::string folder_display_text(std::string_view download_dir);

SettingsForm form_from_config(Config config);

// Paths compared component by component: repeated or trailing separators and
// "." components (but a leading one) do not make two paths differ.
bool same_path(std::string_view a, std::string_view b);

// All 21 fields compared by value; floats by ==, so a NaN always differs.
bool same_settings(const Config& a, const Config& b);

// The edited settings or the folder text (untrimmed) differ from the saved
// ones.
bool has_unsaved_changes(const SettingsForm& form);

// What "Salvar alterações" sends: the edited settings with the folder text,
// trimmed of white space at both ends, as download_dir. Nothing else is
// checked here; the service validates and refuses with its own message.
Config config_to_save(const SettingsForm& form);

// Moves a folder chosen by the picker into the folder text; the slot is left
// empty. Returns whether there was one.
bool take_picked_folder(SettingsForm& form);

}  // namespace corv
