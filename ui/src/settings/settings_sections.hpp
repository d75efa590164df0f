#pragma once
// The cards of each settings section and the rows in them. Every control
// edits the form's `edited` settings in place (the folder row edits
// `folder_text`), so a change counts as unsaved at once.
#include "picker/folder_picker.hpp"
#include "state/settings_form.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

// The cards of `form.section`, in a column at most 760 points wide. Only
// "Registrar" writes `outcome`. `registration_text` is the last reported
// registration result; `repaint` is handed to the folder picker.
void settings_sections(SettingsForm& form, SettingsOutcome& outcome,
                       const std::optional<std::string>& registration_text, const RepaintRequest& repaint);

// A card: title ("display" 15), optional hint, then `rows` at the card's
// content width.
void settings_card(std::string_view title, std::string_view hint, const std::function<void()>& rows);
// A full-width line between two rows.
void card_divider();

}  // namespace corv
