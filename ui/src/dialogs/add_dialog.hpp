#pragma once
// The add dialog: addresses, an optional destination folder and the
// start-now switch, turned into one Add command for the backend.
#include "state/app.hpp"
#include "dialogs/folder_button.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// The addresses of the box: the pieces between runs of Unicode white space,
// exactly as typed, in order, duplicates kept. Their form is the service's
// business.
std::vector<std::string> split_addresses(std::string_view text);

// "Adicionar 3" for two or more addresses, else "Adicionar".
std::string add_button_text(std::size_t count);

// What "Adicionar" sends; none (the button disabled) without any address.
std::optional<command::Add> add_command(std::string_view text, std::string_view dest, bool start_now);

// The dialog's content for one frame, `width` points wide. "Adicionar" pushes
// the Add, empties `text` and asks to close; "Cancelar" only asks to close.
void add_dialog(float width, std::string& text, std::string& dest, bool& start_now, PickerSlot& picker,
                std::vector<UiAction>& actions, bool& close);
// The same with the folder chooser given.
void add_dialog(float width, std::string& text, std::string& dest, bool& start_now, PickerSlot& picker,
                std::vector<UiAction>& actions, bool& close, const PickerStart& start_picker);

}  // namespace corv
