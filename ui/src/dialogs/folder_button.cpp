/*
 * Returns a callable that passes the repaint request, the slot and the start folder to the picker.
 */
#include "dialogs/folder_button.hpp"

#include "picker/folder_picker.hpp"
#include "widgets/repaint.hpp"

#include <utility>

namespace corv {

PickerStart desktop_folder_picker() {
  return [](const PickerSlot& slot, std::string start_folder) {
    spawn_picker(request_repaint, slot, std::move(start_folder));
  };
}

}  // namespace corv
