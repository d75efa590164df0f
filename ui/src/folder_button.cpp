#include "folder_button.hpp"

#include "picker/folder_picker.hpp"

#include <GLFW/glfw3.h>

#include <utility>

namespace corv {

PickerStart desktop_folder_picker() {
  return [](const PickerSlot& slot, std::string start_folder) {
    // Posting an empty event is GLFW's thread-safe way to end the run loop's
    // wait for input, which is all a repaint request needs to do.
    spawn_picker([] { glfwPostEmptyEvent(); }, slot, std::move(start_folder));
  };
}

}  // namespace corv
