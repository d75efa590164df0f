/*
 * Connects the settings form kept in the app with the rest of the program. A frame without a form
 * only builds one or shows the loading label. A frame with a form hands it to the page, then turns
 * the page's outcome into a queued command, a dropped form or a call to the registration function
 * it was given.
 */
#include "settings/settings_host.hpp"

#include "settings/settings_page.hpp"
#include "settings/value_fields.hpp"
#include "widgets/theme.hpp"

#include <utility>
#include <variant>

namespace corv {

RegisterBrowsersFn reported_registration() {
  return [](const RegistrationMessage& message) { spawn_registration(message, true); };
}

void apply_settings_outcome(App& app, SettingsOutcome outcome, std::vector<UiAction>& actions,
                            const RegisterBrowsersFn& register_browsers) {
  if (auto* save = std::get_if<settings_outcome::Save>(&outcome)) {
    ui_action::Send send;
    // The form is left alone here, so it keeps its edits while the command waits in `actions`.
    send.command.emplace<command::SetConfig>(command::SetConfig{std::move(save->config)});
    actions.emplace_back(std::move(send));
  } else if (std::holds_alternative<settings_outcome::Discard>(outcome)) {
    app.settings_form.reset();
  } else if (std::holds_alternative<settings_outcome::RegisterBrowsers>(outcome)) {
    register_browsers(app.registration_message);
  }
}

void settings_page_frame(App& app, const std::optional<Config>& config,
                         const std::optional<std::string>& settings_error, std::vector<UiAction>& actions,
                         const RepaintRequest& repaint, const RegisterBrowsersFn& register_browsers) {
  if (!app.settings_form) {
    if (config) {
      app.settings_form = form_from_config(clone_config(*config));
    } else {
      paint_label(StyledText{"Carregando…", fonts().proportional, 14.0f}, pick(palette::muted_text), 0.0f);
    }
    return;
  }
  // Read once into a local, so the whole frame shows one text even if a registration reports
  // meanwhile.
  const std::optional<std::string> registration_text = app.registration_message->get();
  // Comes before drawing, so a folder brought in shows in this same frame.
  take_picked_folder(*app.settings_form);
  SettingsOutcome outcome = settings_outcome::None{};
  settings_page(*app.settings_form, outcome, registration_text, settings_error, repaint);
  apply_settings_outcome(app, std::move(outcome), actions, register_browsers);
}

}  // namespace corv
