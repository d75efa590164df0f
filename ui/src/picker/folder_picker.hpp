#pragma once
// The "Procurar…" folder choice: the desktop's own folder dialog (kdialog,
// else zenity) runs on a short thread of its own, so the frame loop never
// waits for the user.
#include "picker/picker_slot.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corv {

// Asks the window for a new frame; callable from any thread.
using RepaintRequest = std::function<void()>;

// Starts a picker thread for one button unless one of its own is still
// running, and returns at once. The thread leaves the chosen folder (or
// nothing) in `slot`, clears `busy` and then calls `repaint`.
void spawn_picker(RepaintRequest repaint, SharedFlag busy, SharedText slot, std::string start_folder);
inline void spawn_picker(RepaintRequest repaint, const PickerSlot& picker, std::string start_folder) {
  spawn_picker(std::move(repaint), picker.busy, picker.result, std::move(start_folder));
}

// The picker thread's body.
void pick_folder(const RepaintRequest& repaint, const SharedFlag& busy, const SharedText& slot,
                 const std::string& start_folder);

// Runs `program` (found through PATH) with `args` and returns its standard
// output trimmed of white space; nothing when it cannot start, does not exit
// with status zero, prints something that is not UTF-8 or prints only white
// space.
std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace corv
