#pragma once
// What the per-frame update calls of the window's other pieces: the panel
// and dialog bodies and the settings form. Each body draws into the current
// ImGui window (its panel's inner area or its dialog frame); none acts while
// it is drawn: they edit App fields or push actions.
#include "app/app.hpp"
#include "app/sidebar.hpp"
#include "app/status_bar.hpp"
#include "app/top_bar.hpp"
#include "central_panel_view.hpp"
#include "widgets/details_pane.hpp"
#include "corv/config.hpp"
#include "corv/item.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corv {

using SpeedMap = std::map<std::uint64_t, double>;

// A settings form built from the saved settings (unsaved edits are dropped).
std::shared_ptr<SettingsForm> settings_form_from(Config config);

// The four panels have their own headers.

// The dialog bodies, each at its fixed width (points). `close` is the
// dialog's close request.
void setup_dialog(float width, bool& measure, bool& organize, bool busy, ActionList& actions,
                  const std::optional<Config>& config);
void organize_dialog(float width, std::string& dir, PickerSlot& picker, const std::string& saved_dir, bool busy,
                     ActionList& actions, bool& close);
void add_dialog(float width, std::string& text, std::string& dest, bool& start_now, PickerSlot& picker,
                ActionList& actions, bool& close);
void remove_dialog(float width, const std::vector<const Item*>& items, bool any_unfinished,
                   std::set<std::uint64_t>& selection, bool& delete_partial, ActionList& actions, bool& close);

}  // namespace corv
