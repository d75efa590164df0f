#pragma once
// The menu a secondary click opens on a row of the downloads table. It acts
// on that row's item, not on the selection; only "Remover da lista" reaches
// the selection, through the end-of-frame handling of RemoveRow.
#include "state/app.hpp"
#include "corv/item.hpp"

#include <string_view>
#include <vector>

namespace corv {

struct RowMenuEntry {
  std::string_view label;
  UiAction action;
};

// "Retomar" (paused or failed) or "Pausar" (queued or downloading), then
// "Detalhes", "Abrir pasta", "Copiar endereço" and "Remover da lista".
std::vector<RowMenuEntry> row_menu_entries(const Item& item);

// The menu's content, drawn inside the row's context-menu popup: one menu
// entry per row_menu_entries; choosing one queues its action and closes the
// popup.
void row_menu(const Item& item, std::vector<UiAction>& actions);

}  // namespace corv
