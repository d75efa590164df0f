#pragma once
// What the per-frame update calls of the window's other pieces: the panel
// and dialog bodies. Each body draws into the current ImGui window (its
// panel's inner area or its dialog frame); none acts while it is drawn: they
// edit App fields or push actions.
#include "dialogs/add_dialog.hpp"
#include "state/app.hpp"
#include "app/sidebar.hpp"
#include "app/status_bar.hpp"
#include "app/top_bar.hpp"
#include "app/central_panel_view.hpp"
#include "dialogs/organize_dialog.hpp"
#include "dialogs/remove_dialog.hpp"
#include "state/settings_form.hpp"
#include "dialogs/setup_dialog.hpp"
#include "downloads/details_pane.hpp"

#include <cstdint>
#include <map>

namespace corv {

using SpeedMap = std::map<std::uint64_t, double>;

}  // namespace corv
