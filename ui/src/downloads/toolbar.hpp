#pragma once
// The row of buttons above the downloads table. The left part acts on the
// selected items (visible or hidden by the filter), the right part on every
// item of the list. Nothing here talks to the service: clicks queue actions
// or set the App fields that open a dialog.
#include "state/app.hpp"
#include "backend/item_list.hpp"
#include "corv/item.hpp"
#include "widgets/icons.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace corv {

// Statuses the resume and pause buttons act on.
bool resumable(const Item& item);  // paused or failed
bool pausable(const Item& item);   // queued or downloading

// One Send per item that the command applies to, in the given order.
std::vector<UiAction> resume_actions(const std::vector<const Item*>& items);
std::vector<UiAction> pause_actions(const std::vector<const Item*>& items);

// The whole toolbar, drawn as one row as wide as the current window's
// content area. `selected` are the selected items in list order. On a
// narrow row the right-hand group shows icons only; on a narrower one the
// left buttons after "Adicionar" lose their labels and then go, with the
// right-hand group last, into a "…" menu. "Adicionar" always shows whole.
void toolbar(bool& add_open, std::vector<std::uint64_t>& confirm_ids, bool& delete_partial, bool can_resume,
             const std::vector<const Item*>& selected, std::vector<UiAction>& actions, bool can_pause,
             const ItemList& items);

// "Parar tudo" and "Retomar tudo", right-aligned in the row that starts at
// the cursor and ends at the content area's right edge; without labels,
// icon buttons that name themselves in a tooltip.
void bulk_buttons(const ItemList& items, std::vector<UiAction>& actions, bool with_labels = true);

// A pill with an icon and a label, 36 points high; without the label, a
// 36 x 36 pill with the icon that names itself in a tooltip. Disabled buttons
// only sense hover. Returns true on the frame an enabled button is clicked.
bool toolbar_button(Icon icon, std::string_view label, bool enabled, bool primary, bool with_label = true);

// The pill's width for `label`, pixels.
float toolbar_button_width(std::string_view label);

}  // namespace corv
