#include "picker/folder_picker.hpp"

#include "corv/json.hpp"
#include "picker/child_process.hpp"
#include "text/text_case.hpp"

#include <system_error>
#include <thread>

namespace corv {

std::optional<std::string> run_program(const std::string& program, const std::vector<std::string>& args) {
  auto run = run_child(ChildRun{program, args, /*search_path=*/true, /*capture_stderr=*/false});
  if (!run || !run->success) return std::nullopt;
  if (!json::is_utf8(run->out)) return std::nullopt;
  std::string_view trimmed = trim_white_space(run->out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void pick_folder(const RepaintRequest& repaint, const SharedFlag& busy, const SharedText& slot,
                 const std::string& start_folder) {
  // A cancelled kdialog also ends here, so a user who dismisses it is offered
  // zenity's chooser next when that is installed.
  auto result = run_program("kdialog", {"--getexistingdirectory", start_folder});
  if (!result) result = run_program("zenity", {"--file-selection", "--directory", "--filename=" + start_folder + "/"});
  slot->set(std::move(result));
  busy->set(false);
  if (repaint) repaint();
}

void spawn_picker(RepaintRequest repaint, SharedFlag busy, SharedText slot, std::string start_folder) {
  // Only this (UI) thread ever sets busy, so one locked test-and-set is
  // enough to keep a second click from opening a second dialog.
  if (busy->exchange(true)) return;
  try {
    std::thread(
        [repaint, busy, slot, start = std::move(start_folder)] { pick_folder(repaint, busy, slot, start); })
        .detach();
  } catch (const std::system_error&) {
    // No thread, no dialog: leave the button usable for another try.
    busy->set(false);
  }
}

}  // namespace corv
