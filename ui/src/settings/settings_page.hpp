#pragma once
// The settings page: section navigation on the left, the section's cards in
// a scrolling body and the save bar at the bottom. The page edits only its
// form and reports one outcome per frame; its host acts on it.
#include "picker/folder_picker.hpp"
#include "state/settings_form.hpp"

#include <optional>
#include <string>

namespace corv {

// Draws the whole page into the space left in the current window.
// `registration_text` is the last reported browser-registration result,
// `settings_error` the refusal of the last save (both read only); `repaint`
// lets the folder picker's thread ask for a frame.
void settings_page(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& registration_text,
                   const std::optional<std::string>& settings_error, const RepaintRequest& repaint);

// The six navigation entries; a click selects the entry's section. With
// `icons_only` (a narrow page) each shows its icon and names itself in a
// tooltip.
void settings_nav(SettingsSection& section, bool icons_only = false);

// The scrolling sections and, under them, the save bar.
void settings_body(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& registration_text,
                   const std::optional<std::string>& settings_error, const RepaintRequest& repaint);

// "Salvar alterações" and "Descartar", enabled while something is unsaved,
// then the refusal text in red, or "Tudo salvo" when nothing is unsaved.
void save_bar(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& settings_error);

}  // namespace corv
