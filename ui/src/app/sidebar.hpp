#pragma once
// The left panel: one card listing the table's filters with live counts
// (all, the five statuses, the file-type categories, torrents) and, pinned
// to its bottom, the entries that open the organize dialog and the settings
// page. Counts come from the frame's item list and are counted again only
// when a new listing arrives.
#include "state/app.hpp"
#include "backend/item_list.hpp"
#include "corv/category.hpp"
#include "corv/item.hpp"
#include "widgets/icons.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace corv {

// One line of the filter list: a heading (`heading` set) or an entry.
struct SidebarRow {
  std::string_view heading;
  std::string_view label;
  Icon icon = Icon::List;
  Filter filter = filter::All{};
};

// The filter list from top to bottom.
const std::vector<SidebarRow>& sidebar_rows();

// Counts over the whole list (the search text narrows none of them).
struct SidebarCounts {
  std::size_t all = 0;
  std::array<std::size_t, 5> by_status{};  // indexed by Status
  // HTTP items by the category of their display name; torrents never count here.
  std::array<std::size_t, category_count> by_category{};
  std::size_t torrents = 0;
};

SidebarCounts count_items(const std::vector<Item>& items);

// The count an entry with this filter shows.
std::size_t count_for(const SidebarCounts& counts, const Filter& filter);

// A filter entry looks selected only on the downloads page.
bool entry_selected(const Filter& entry, const Filter& current, Page page);

// What an entry's activation does: that filter, back on the downloads page.
void apply_entry(App& app, const Filter& entry);

// The whole sidebar for one frame, filling the current window's content region.
void sidebar_panel(App& app, const ItemList& items);

// The scrollable list of headings and entries with their counts.
void sidebar_filters(App& app, const ItemList& items);

// One filter entry; applies its click.
void sidebar_entry(App& app, const Filter& entry, Icon icon, std::string_view label, std::size_t count);

// A heading of the list, upper-cased.
void section_heading(std::string_view text);

// The two pinned entries, laid out from the bottom of the content region up:
// "Configurações" lowest, "Organizar pastas" above it.
void sidebar_footer(Page& page, bool& organize_open);

struct NavResponse {
  bool clicked = false;  // primary click or keyboard activation
  bool hovered = false;
};

// The painter shared by every entry of the card: the full width, 32 points high.
NavResponse nav_item(Icon icon, std::string_view label, bool show_count, std::size_t count, bool selected);

}  // namespace corv
