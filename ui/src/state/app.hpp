#pragma once
// The window's application record: every piece of window state that lives
// from one frame to the next, and the small value types it holds. Nothing of
// it is saved; every start begins from the initial values below.
#include "backend/backend_command.hpp"
#include "backend/client_state.hpp"
#include "corv/item.hpp"
#include "picker/picker_slot.hpp"
#include "state/settings_form.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corv {

enum class SortColumn : std::uint8_t { Name = 0, Size = 1, Status = 2, Added = 3 };

enum class Page : std::uint8_t { Downloads = 0, Settings = 1 };

// The sidebar's filter of the table.
namespace filter {
struct All {
  bool operator==(const All&) const = default;
};
// Index 0-11 of the organizer's category rule.
struct Category {
  std::uint8_t index = 0;
  bool operator==(const Category&) const = default;
};
struct Torrents {
  bool operator==(const Torrents&) const = default;
};
struct Status {
  corv::Status status = corv::Status::Queued;
  bool operator==(const Status&) const = default;
};
}  // namespace filter

using Filter = std::variant<filter::All, filter::Category, filter::Torrents, filter::Status>;

// What a panel or dialog asks for while it is drawn; carried out at the end of
// the frame, in the order pushed.
namespace ui_action {
struct Send {
  BackendCommand command;
  bool operator==(const Send&) const = default;
};
struct OpenFolder {
  std::string path;
  bool operator==(const OpenFolder&) const = default;
};
// Selects the row when it is not selected, then asks to remove the selection.
struct RemoveRow {
  std::uint64_t id = 0;
  bool operator==(const RemoveRow&) const = default;
};
struct ShowDetails {
  std::uint64_t id = 0;
  bool operator==(const ShowDetails&) const = default;
};
struct CopyText {
  std::string text;
  bool operator==(const CopyText&) const = default;
};
struct DismissError {
  bool operator==(const DismissError&) const = default;
};
struct DismissNotice {
  bool operator==(const DismissNotice&) const = default;
};
}  // namespace ui_action

using UiAction = std::variant<ui_action::Send, ui_action::OpenFolder, ui_action::RemoveRow, ui_action::ShowDetails,
                              ui_action::CopyText, ui_action::DismissError, ui_action::DismissNotice>;

struct App {
  std::optional<std::uint64_t> details_id;
  std::string search;
  std::string add_text;
  std::string add_dest;
  PickerSlot add_picker;
  bool add_open = false;
  bool add_start_now = true;
  std::string organize_dir;
  PickerSlot organize_picker;
  bool organize_open = false;
  std::vector<std::uint64_t> confirm_ids;
  // The settings page's form; none until the page first needs it.
  std::optional<SettingsForm> settings_form;
  ClientStateHandle state = std::make_shared<SharedClientState>();
  CommandSender commands;
  std::set<std::uint64_t> selection;
  SharedText registration_message = std::make_shared<Guarded<std::optional<std::string>>>();
  std::uint64_t last_generation = 0;
  float zoom = 1.0F;
  bool sort_ascending = false;
  SortColumn sort_column = SortColumn::Added;
  bool setup_measure = true;
  bool setup_organize = true;
  Filter filter = filter::All{};
  Page page = Page::Downloads;
  bool start_minimized = false;
  bool delete_partial = false;
  std::optional<bool> last_launch_at_login;
};

}  // namespace corv
