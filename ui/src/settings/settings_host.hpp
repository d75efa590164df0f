#pragma once
// What the central panel does for the settings page every frame: build the
// form when there is none, bring in a picked folder, draw the page and turn
// its outcome into actions.
#include "state/app.hpp"
#include "backend/browser_registration.hpp"
#include "corv/config.hpp"
#include "picker/folder_picker.hpp"
#include "state/settings_form.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corv {

// Starts a reported browser registration; spawn_registration in the program.
using RegisterBrowsersFn = std::function<void(const RegistrationMessage&)>;
RegisterBrowsersFn reported_registration();

// Save queues SetConfig with the carried settings; Discard drops the form
// (it is rebuilt from the saved settings on the next frame); RegisterBrowsers
// starts a registration whose result the page shows.
void apply_settings_outcome(App& app, SettingsOutcome outcome, std::vector<UiAction>& actions,
                            const RegisterBrowsersFn& register_browsers);

// The settings page's frame inside the central panel: "Carregando…" while no
// settings are known; otherwise the form (built from `config` when absent,
// shown from the next frame on) with its outcome applied.
void settings_page_frame(App& app, const std::optional<Config>& config,
                         const std::optional<std::string>& settings_error, std::vector<UiAction>& actions,
                         const RepaintRequest& repaint, const RegisterBrowsersFn& register_browsers);

}  // namespace corv
