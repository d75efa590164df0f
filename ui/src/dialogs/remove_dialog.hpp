#pragma once
// The confirmation before downloads leave the list, with the offer to delete
// the partial files of unfinished ones. Finished files are never deleted.
#include "state/app.hpp"
#include "corv/item.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace corv {

// "Remover 3 downloads?" for two or more items, else "Remover da lista?".
std::string remove_title(std::size_t count);

// One Remove per item, in the given order; partial files go only for the
// unfinished items, and only when `delete_partial` is on.
std::vector<command::Remove> remove_commands(const std::vector<const Item*>& items, bool delete_partial);

// The dialog's content for one frame, `width` points wide. `items` are the
// listed items asked about, in list order; the switch shows only when
// `any_unfinished`. "Remover" pushes the commands, empties `selection` and
// asks to close; "Cancelar" only asks to close.
void remove_dialog(float width, const std::vector<const Item*>& items, bool any_unfinished,
                   std::set<std::uint64_t>& selection, bool& delete_partial, std::vector<UiAction>& actions,
                   bool& close);

}  // namespace corv
