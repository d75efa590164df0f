#pragma once
// What the downloads page works from each frame: which items are shown, in
// which order, which are selected and what the selection allows. Recomputed
// from the frame's item list every frame; nothing here is kept.
#include "state/app.hpp"
#include "corv/item.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// The sidebar filter and the search text, with the search needle (trimmed of
// Unicode white space, lower-cased) computed once for many items.
class RowFilter {
 public:
  RowFilter(const Filter& filter, std::string_view search);
  bool operator()(const Item& item) const;

 private:
  Filter filter_;
  std::string needle_;
};

// Whether the item passes the app's filter and search text.
bool filter_matches(const App& app, const Item& item);

// Downloading 0, Queued 1, Paused 2, Failed 3, Completed 4.
int status_rank(Status status);

// True when a must come before b: the less-than of a stable sort, so items
// with equal keys keep the list order in both directions.
bool compare_rows(SortColumn column, bool ascending, const Item& a, const Item& b);

// Items that pass the filter and search, in list order, then stably sorted.
std::vector<const Item*> visible_rows(const App& app, const std::vector<Item>& items);

struct SelectionView {
  std::vector<const Item*> items;  // in list order, whether visible or not
  bool can_resume = false;         // some selected item is paused or failed
  bool can_pause = false;          // some selected item is queued or downloading
};
// Selected ids without a listed item are ignored.
SelectionView selected_items(const std::set<std::uint64_t>& selection, const std::vector<Item>& items);

// A click on a sortable header: the current column flips its direction; a
// new one starts A to Z for names and largest/newest/finished first otherwise.
void click_sort_header(App& app, SortColumn column);

// Row clicks: with the modifier (or in the check-box gutter) toggle the id,
// otherwise the id becomes the only selected one.
void toggle_selected(std::set<std::uint64_t>& selection, std::uint64_t id);
void select_only(std::set<std::uint64_t>& selection, std::uint64_t id);
// Select all: exactly the listed items that pass the filter and search.
void select_matching(App& app, const std::vector<Item>& items);

}  // namespace corv
