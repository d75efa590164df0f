/*
 * Builds a row's menu as plain data, each label paired with its finished action, and then draws
 * it. A choice only appends that action to the caller's queue, so nothing is carried out while the
 * menu is being drawn.
 */
#include "downloads/row_menu.hpp"

#include "downloads/item_folder.hpp"

#include <imgui.h>

#include <string>

namespace corv {

std::vector<RowMenuEntry> row_menu_entries(const Item& item) {
  std::vector<RowMenuEntry> entries;
  // A completed item can be neither paused nor resumed, so its menu starts with the details.
  switch (item.status) {
    case Status::Paused:
    case Status::Failed:
      entries.push_back({"Retomar", ui_action::Send{command::Resume{item.id}}});
      break;
    case Status::Queued:
    case Status::Downloading:
      entries.push_back({"Pausar", ui_action::Send{command::Pause{item.id}}});
      break;
    case Status::Completed:
      break;
  }
  entries.push_back({"Detalhes", ui_action::ShowDetails{item.id}});
  entries.push_back({"Abrir pasta", ui_action::OpenFolder{folder_of(item)}});
  entries.push_back({"Copiar endereço", ui_action::CopyText{item.url}});
  entries.push_back({"Remover da lista", ui_action::RemoveRow{item.id}});
  return entries;
}

void row_menu(const Item& item, std::vector<UiAction>& actions) {
  for (RowMenuEntry& entry : row_menu_entries(item)) {
    // MenuItem needs a zero-terminated string, which a string_view does not promise.
    const std::string label(entry.label);
    // A chosen entry closes the popup by itself.
    if (ImGui::MenuItem(label.c_str())) actions.push_back(std::move(entry.action));
  }
}

}  // namespace corv
