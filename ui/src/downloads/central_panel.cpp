/*
 * Filters, orders and selects the downloads shown on the page. A filter object tests the sidebar
 * choice and then the search text; the visible rows and select-all both go through it, so they
 * agree on what is shown. Rows are sorted as pointers into the frame's item list, which must
 * therefore stay unchanged while they are in use. The selection is kept by id instead and looked
 * up in the list when needed.
 */
#include "downloads/central_panel.hpp"

#include "corv/category.hpp"
#include "widgets/format.hpp"
#include "text/text_case.hpp"

#include <algorithm>
#include <compare>
#include <type_traits>
#include <utility>
#include <variant>

namespace corv {
namespace {

bool passes_filter(const Filter& filter, const Item& item) {
  return std::visit(
      [&](const auto& f) -> bool {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, filter::All>) {
          return true;
        } else if constexpr (std::is_same_v<F, filter::Category>) {
          // A torrent never matches a category, whatever its name; only Http items are classed by
          // name.
          return item.kind == ItemKind::Http && category_of(display_name(item)) == f.index;
        } else if constexpr (std::is_same_v<F, filter::Torrents>) {
          return item.kind == ItemKind::Torrent;
        } else {
          // The remaining alternative is the one with a status; a new filter type needs its own
          // branch above unless it has that member too.
          return item.status == f.status;
        }
      },
      filter);
}

std::strong_ordering order_by(SortColumn column, const Item& a, const Item& b) {
  switch (column) {
    case SortColumn::Name:
      // std::string compares bytes as unsigned, i.e. UTF-8 code point order;
      // a prefix comes first.
      return lower_text(display_name(a)).compare(lower_text(display_name(b))) <=> 0;
    case SortColumn::Size:
      return a.total <=> b.total;
    case SortColumn::Status:
      return status_rank(a.status) <=> status_rank(b.status);
    case SortColumn::Added:
      // Items added at the same time fall back to the id, so two different ids never tie here.
      if (auto c = a.added_at <=> b.added_at; c != 0) return c;
      return a.id <=> b.id;
  }
  return std::strong_ordering::equal;
}

}  // namespace

RowFilter::RowFilter(const Filter& filter, std::string_view search)
    : filter_(filter), needle_(lower_text(trim_white_space(search))) {}

bool RowFilter::operator()(const Item& item) const {
  if (!passes_filter(filter_, item)) return false;
  // A search of " ISO " becomes "iso" and finds "Debian.iso" by name or by address; a blank search
  // accepts whatever passed the filter.
  if (needle_.empty()) return true;
  if (lower_text(display_name(item)).find(needle_) != std::string::npos) return true;
  return lower_text(item.url).find(needle_) != std::string::npos;
}

bool filter_matches(const App& app, const Item& item) { return RowFilter(app.filter, app.search)(item); }

int status_rank(Status status) {
  switch (status) {
    case Status::Downloading:
      return 0;
    case Status::Queued:
      return 1;
    case Status::Paused:
      return 2;
    case Status::Failed:
      return 3;
    case Status::Completed:
      return 4;
  }
  return 4;
}

bool compare_rows(SortColumn column, bool ascending, const Item& a, const Item& b) {
  auto c = order_by(column, a, b);
  // Equal keys give false in both directions, as a stable sort needs; negating the ascending
  // result instead would break that.
  return ascending ? c < 0 : c > 0;
}

std::vector<const Item*> visible_rows(const App& app, const std::vector<Item>& items) {
  RowFilter matches(app.filter, app.search);
  std::vector<const Item*> rows;
  for (const Item& item : items) {
    if (matches(item)) rows.push_back(&item);
  }
  if (rows.size() < 2) return rows;
  if (app.sort_column == SortColumn::Name) {
    // Lower-case each name once instead of once per comparison; the order is
    // the one compare_rows gives.
    std::vector<std::pair<std::string, const Item*>> keyed;
    keyed.reserve(rows.size());
    for (const Item* row : rows) keyed.emplace_back(lower_text(display_name(*row)), row);
    const bool ascending = app.sort_ascending;
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
      return ascending ? a.first < b.first : b.first < a.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
    return rows;
  }
  std::stable_sort(rows.begin(), rows.end(), [&app](const Item* a, const Item* b) {
    return compare_rows(app.sort_column, app.sort_ascending, *a, *b);
  });
  return rows;
}

SelectionView selected_items(const std::set<std::uint64_t>& selection, const std::vector<Item>& items) {
  SelectionView view;
  if (selection.empty()) return view;
  // Walking the list, not the ids, is what gives list order. A paused and a queued item together
  // allow both actions; completed ones add neither.
  for (const Item& item : items) {
    if (!selection.contains(item.id)) continue;
    view.items.push_back(&item);
    view.can_resume = view.can_resume || item.status == Status::Paused || item.status == Status::Failed;
    view.can_pause = view.can_pause || item.status == Status::Queued || item.status == Status::Downloading;
  }
  return view;
}

void click_sort_header(App& app, SortColumn column) {
  if (app.sort_column == column) {
    app.sort_ascending = !app.sort_ascending;
  } else {
    app.sort_column = column;
    // A first click on Size sorts descending and a second one ascending; only Name starts the
    // other way round.
    app.sort_ascending = column == SortColumn::Name;
  }
}

void toggle_selected(std::set<std::uint64_t>& selection, std::uint64_t id) {
  if (selection.erase(id) == 0) selection.insert(id);
}

void select_only(std::set<std::uint64_t>& selection, std::uint64_t id) {
  selection.clear();
  selection.insert(id);
}

void select_matching(App& app, const std::vector<Item>& items) {
  RowFilter matches(app.filter, app.search);
  std::set<std::uint64_t> ids;
  for (const Item& item : items) {
    if (matches(item)) ids.insert(item.id);
  }
  // Replaces the old selection, so selected items hidden by the filter drop out.
  app.selection = std::move(ids);
}

}  // namespace corv
