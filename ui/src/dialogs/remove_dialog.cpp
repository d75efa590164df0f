/*
 * Asks for confirmation and turns the listed items into remove commands. The title and body depend
 * on how many items there are, the switch edits the caller's flag in place, and the commands are
 * built only after a click on the first button, from the flag as it then stands.
 */
#include "dialogs/remove_dialog.hpp"

#include "dialogs/dialog_layout.hpp"
#include "widgets/format.hpp"

#include <imgui.h>

#include <array>

namespace corv {

std::string remove_title(std::size_t count) {
  return count >= 2 ? "Remover " + std::to_string(count) + " downloads?" : std::string("Remover da lista?");
}

std::vector<command::Remove> remove_commands(const std::vector<const Item*>& items, bool delete_partial) {
  std::vector<command::Remove> out;
  out.reserve(items.size());
  for (const Item* item : items) {
    // Decided per item: with the switch on, a list of one paused and one completed item gives
    // true, then false.
    out.push_back(command::Remove{item->id, delete_partial && item->status != Status::Completed});
  }
  return out;
}

void remove_dialog(float width, const std::vector<const Item*>& items, bool any_unfinished,
                   std::set<std::uint64_t>& selection, bool& delete_partial, std::vector<UiAction>& actions,
                   bool& close) {
  ImGui::PushID("remove_dialog");
  const float w = pt(width);
  const std::array<RowButton, 2> buttons{
      RowButton{"Remover", ButtonKind::Danger, true},
      RowButton{"Cancelar", ButtonKind::Secondary, true},
  };
  wrapped_text(display_text(remove_title(items.size()), 19.0f), pick(palette::text), w);
  const int clicked = dialog_sections(width, [&] {
    add_space(8.0f);
    // A single item is named, cut to the dialog's width; for several, the count in the title has
    // to do.
    if (items.size() == 1) {
      const StyledText body{"", fonts().proportional, 14.0f};
      const ImFont* font = body.font != nullptr ? body.font : ImGui::GetFont();
      const std::string name = elide_to_width(display_name(*items.front()), font, pt(body.size), w);
      show_text(StyledText{name, body.font, body.size}, pick(palette::secondary_text));
      add_space(4.0f);
    }
    wrapped_text(StyledText{"Os arquivos já baixados continuam na pasta.", fonts().proportional, 13.0f},
                 pick(palette::muted_text), w);
    if (any_unfinished) {
      add_space(16.0f);
      switch_with_label("delete_partial", &delete_partial, "Apagar também os arquivos parciais");
    }
  }, buttons);
  switch (clicked) {
    case 0:
      for (command::Remove& remove : remove_commands(items, delete_partial)) {
        actions.emplace_back(ui_action::Send{remove});
      }
      // Emptied because the ids just sent for removal would otherwise stay selected; cancelling
      // keeps them.
      selection.clear();
      close = true;
      break;
    case 1:
      close = true;
      break;
    default:
      break;
  }
  ImGui::PopID();
}

}  // namespace corv
