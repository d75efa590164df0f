// Stand-in until the settings page lands: the form holds the settings and the
// page draws nothing.
#include "settings/settings_page.hpp"

#include <utility>

namespace corv {

SettingsForm form_from_config(Config config) {
  SettingsForm form;
  form.saved = clone_config(config);
  form.folder_text = config.download_dir;
  form.edited = std::move(config);
  return form;
}

void settings_page(SettingsForm&, SettingsOutcome&, const std::optional<std::string>&,
                   const std::optional<std::string>&) {}

}  // namespace corv
