#pragma once
// How a dialog's "Procurar…" button starts the desktop's folder chooser.
#include "picker/picker_slot.hpp"

#include <functional>
#include <string>

namespace corv {

// Starts a chooser that reports into `slot`, opened at `start_folder`.
using PickerStart = std::function<void(const PickerSlot& slot, std::string start_folder)>;

// The folder picker on a short thread of its own; when it returns, the window
// is woken for a new frame so the dialog shows the folder at once.
PickerStart desktop_folder_picker();

}  // namespace corv
