/*
 * Draws the window's central area for one frame, either the settings or the downloads, by
 * `app.page`. The settings form lives in `app.settings_form` across frames; the page edits it and
 * reports an outcome, which is applied only once the page is drawn. The downloads side works out
 * the visible rows and the selection first, then hands them to the toolbar and the table. Saving
 * settings queues a command in `actions` instead of sending it here.
 */
#include "central_panel_view.hpp"

#include "app/toolbar.hpp"
#include "browser_registration.hpp"
#include "central_panel.hpp"
#include "table/downloads_table.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace corv {

// An outcome that matches no branch, such as None, changes nothing.
void apply_settings_outcome(App& app, SettingsOutcome outcome, std::vector<UiAction>& actions) {
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, settings_outcome::Save>) {
          // Built in place: g++ 12 warns falsely about the nested variants of a
          // moved temporary here.
          auto& send = std::get<ui_action::Send>(actions.emplace_back(std::in_place_type<ui_action::Send>));
          // The configuration is moved out, so `outcome` is spent afterwards. The form stays as it
          // is, unlike on Discard.
          send.command.template emplace<command::SetConfig>(command::SetConfig{std::move(o.config)});
        } else if constexpr (std::is_same_v<O, settings_outcome::Discard>) {
          // Drops only the app's reference; settings_host builds a new form from the configuration
          // on its next call that has one.
          app.settings_form.reset();
        } else if constexpr (std::is_same_v<O, settings_outcome::RegisterBrowsers>) {
          spawn_registration(app.registration_message, true);
        }
      },
      outcome);
}

void settings_host(App& app, const std::optional<Config>& config, const std::optional<std::string>& settings_error,
                   std::vector<UiAction>& actions) {
  // Once built, the form is not refilled from a newer `config`, so unsaved edits survive; only a
  // reset leads back here.
  if (!app.settings_form) {
    if (!config) {
      show_text(styled_text("Carregando…", TextStyle::Body), pick(palette::muted_text));
    } else {
      // Shown from the next frame on.
      app.settings_form = std::make_shared<SettingsForm>(form_from_config(clone_config(*config)));
    }
    return;
  }
  // Keep the form alive through the page even if the outcome drops it.
  const std::shared_ptr<SettingsForm> form = app.settings_form;
  const std::optional<std::string> registration = app.registration_message->get();
  // Taken before the page is drawn, so the chosen folder shows in this very frame.
  if (std::optional<std::string> picked = form->picker.result->take()) form->folder_text = std::move(*picked);
  SettingsOutcome outcome = settings_outcome::None{};
  if (ImGui::BeginChild("##settings_page", ImGui::GetContentRegionAvail(), false)) {
    settings_page(*form, outcome, registration, settings_error);
  }
  // Dear ImGui wants EndChild after every BeginChild, even one that returned false.
  ImGui::EndChild();
  apply_settings_outcome(app, std::move(outcome), actions);
}

void downloads_page(App& app, bool connected, const std::vector<Item>& items,
                    const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions) {
  // The rows point into `items`, which must stay unchanged while they are in use.
  const std::vector<const Item*> rows = visible_rows(app, items);
  const SelectionView selected = selected_items(app.selection, items);
  toolbar(app.add_open, app.confirm_ids, app.delete_partial, selected.can_resume, selected.items, actions,
          selected.can_pause, items);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(12.0f));

  // BeginChild reads these as it opens the card, so they come first; two colours and three
  // variables must match the pops below.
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
  if (open) table_header(rows, app, connected, items, speeds, actions);
  ImGui::EndChild();
}

void central_panel(App& app, bool connected, const std::vector<Item>& items,
                   const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions,
                   const std::optional<Config>& config, const std::optional<std::string>& settings_error) {
  if (app.page == Page::Settings) {
    settings_host(app, config, settings_error, actions);
  } else {
    downloads_page(app, connected, items, speeds, actions);
  }
}

}  // namespace corv
