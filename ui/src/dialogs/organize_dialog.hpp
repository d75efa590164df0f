#pragma once
// The organize dialog: sort the loose files of one folder into one
// sub-folder per type, or undo the last such run. The service does the work.
#include "state/app.hpp"
#include "dialogs/folder_button.hpp"
#include "widgets/icons.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corv {

// What "Organizar agora" sends: the folder trimmed of white space, none
// (the service's download folder) when that leaves nothing.
command::OrganizeExisting organize_command(std::string_view dir);

// Where "Procurar…" opens: the trimmed field, else the trimmed saved folder.
std::string organize_start_folder(std::string_view dir, std::string_view saved_dir);

// The folders an organize run may create, in category order; torrents are
// not among the files this dialog sorts.
struct FolderChip {
  std::string_view name;
  Icon icon;
};
std::vector<FolderChip> folder_chips();

// The dialog's content for one frame, `width` points wide. `saved_dir` is the
// saved download folder (empty while no settings are known). "Organizar
// agora" and "Desfazer a última" are disabled while `busy`; each of the three
// buttons asks to close.
void organize_dialog(float width, std::string& dir, PickerSlot& picker, const std::string& saved_dir, bool busy,
                     std::vector<UiAction>& actions, bool& close);
// The same with the folder chooser given.
void organize_dialog(float width, std::string& dir, PickerSlot& picker, const std::string& saved_dir, bool busy,
                     std::vector<UiAction>& actions, bool& close, const PickerStart& start_picker);

// The row of folder chips, wrapping within `width` points.
void category_chips(float width);

}  // namespace corv
