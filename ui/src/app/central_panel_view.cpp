#include "app/central_panel_view.hpp"

#include "downloads/toolbar.hpp"
#include "downloads/central_panel.hpp"
#include "settings/settings_host.hpp"
#include "downloads/downloads_table.hpp"
#include "widgets/repaint.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>


namespace corv {
namespace {

// The visible rows of the last frame. Frames come several times a second
// while the listing changes at most twice; filtering and sorting a large
// queue again is only worth it when the listing, the filter, the search or
// the sort changed. The kept list holds the items the rows point into.
struct KeptRows {
  ItemList items;
  Filter filter;
  std::string search;
  SortColumn column = SortColumn::Added;
  bool ascending = false;
  std::vector<const Item*> rows;
};

const std::vector<const Item*>& rows_for(const App& app, const ItemList& items) {
  static KeptRows kept;
  const bool same = kept.items.serial() == items.serial() && items.serial() != 0 && kept.filter == app.filter &&
                    kept.search == app.search && kept.column == app.sort_column && kept.ascending == app.sort_ascending;
  if (!same) {
    kept.rows = visible_rows(app, items);
    kept.items = items;
    kept.filter = app.filter;
    kept.search = app.search;
    kept.column = app.sort_column;
    kept.ascending = app.sort_ascending;
  }
  return kept.rows;
}

}  // namespace

void downloads_page(App& app, ServiceLink link, const ItemList& items,
                    const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions) {
  const std::vector<const Item*>& rows = rows_for(app, items);
  const SelectionView selected = selected_items(app.selection, items);
  toolbar(app.add_open, app.confirm_ids, app.delete_partial, selected.can_resume, selected.items, actions,
          selected.can_pause, items);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(12.0f));

  ImGui::PushStyleColor(ImGuiCol_ChildBg, pick(palette::surface));
  ImGui::PushStyleColor(ImGuiCol_Border, pick(palette::border));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pt(12.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, pt(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(8.0f), pt(4.0f)));
  const bool open = ImGui::BeginChild("##downloads_card", ImGui::GetContentRegionAvail(), true,
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The card's own values are taken; the table's scroll area and the
  // popups inside it use the ordinary style.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (open) table_header(rows, app, link, items, speeds, actions);
  ImGui::EndChild();
}

void central_panel(App& app, ServiceLink link, const ItemList& items,
                   const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions,
                   const std::optional<Config>& config, const std::optional<std::string>& settings_error) {
  if (app.page == Page::Settings) {
    settings_page_frame(app, config, settings_error, actions, request_repaint, reported_registration());
  } else {
    downloads_page(app, link, items, speeds, actions);
  }
}

}  // namespace corv
