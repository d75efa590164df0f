#pragma once
// The central panel as drawn: the toolbar and the table card on the
// downloads page, or the settings page. The rules it draws from are in
// central_panel.hpp.
#include "state/app.hpp"
#include "backend/item_list.hpp"
#include "backend/service_link.hpp"
#include "corv/config.hpp"
#include "corv/item.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corv {

// Called once per frame inside the central panel's area.
void central_panel(App& app, ServiceLink link, const ItemList& items,
                   const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions,
                   const std::optional<Config>& config, const std::optional<std::string>& settings_error);

// The downloads page: toolbar, 12 points, then the card with the table.
void downloads_page(App& app, ServiceLink link, const ItemList& items,
                    const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions);

}  // namespace corv
