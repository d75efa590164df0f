#pragma once
// What the per-frame update calls of the window's other pieces: the panel
// and dialog bodies. Each body draws into the current ImGui window (its
// panel's inner area or its dialog frame); none acts while it is drawn: they
// edit App fields or push actions.
#include "add_dialog.hpp"
#include "app/app.hpp"
#include "app/sidebar.hpp"
#include "app/status_bar.hpp"
#include "app/top_bar.hpp"
#include "central_panel_view.hpp"
#include "organize_dialog.hpp"
#include "remove_dialog.hpp"
#include "settings/settings_form.hpp"
#include "setup_dialog.hpp"
#include "widgets/details_pane.hpp"

#include <cstdint>
#include <map>

namespace corv {

using SpeedMap = std::map<std::uint64_t, double>;

}  // namespace corv
