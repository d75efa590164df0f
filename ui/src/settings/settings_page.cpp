/*
 * Draws the settings page as two child windows side by side, and inside the right one a scrolling
 * child above a save bar. A click in the navigation changes `form.section` before the body is
 * drawn, so the new section shows in the same frame. The sections edit the form first and the save
 * bar compares it afterwards, so an edit enables the buttons at once. The bar also writes the
 * outcome last, so its buttons win over one set by the sections.
 */
#include "settings/settings_page.hpp"

#include "settings/settings_sections.hpp"
#include "settings/value_fields.hpp"
#include "widgets/animation.hpp"
#include "widgets/buttons.hpp"
#include "widgets/floating_scrollbar.hpp"
#include "widgets/icons.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace corv {
namespace {

struct NavEntry {
  SettingsSection section;
  Icon icon;
};

constexpr NavEntry kNav[] = {
    {SettingsSection::General, Icon::Folder},  {SettingsSection::Connections, Icon::Gauge},
    {SettingsSection::Network, Icon::Globe},   {SettingsSection::Torrent, Icon::Magnet},
    {SettingsSection::Browser, Icon::Shield},  {SettingsSection::Appearance, Icon::Palette},
};

// The selected entry's fill; the dark one is translucent (#0D2A1B at 0x8C
// premultiplied, stored here unmultiplied).
constexpr ColorPair kSelectedFill{rgb(0xCDEEDB), rgb(0x184D31, 0x8C)};
// Passed beside the entry's id, which the hover animation uses too, to tell the two animations
// apart.
constexpr unsigned kSelectedSalt = 0x73656c65u;
constexpr float kSelectSeconds = 0.16f;

constexpr ImGuiWindowFlags kPlainChild = ImGuiWindowFlags_NoBackground;

// The navigation column with its texts, and with its icons alone; the body
// width below which the texts go. Points.
constexpr float kNavWidth = 192.0f;
// Twice the 18 points at which nav_entry centres the icon, so the icon sits in the middle of the
// narrow column.
constexpr float kNavIconsWidth = 36.0f;
constexpr float kMinBodyWidth = 360.0f;

void nav_entry(const NavEntry& entry, SettingsSection& section, bool icons_only) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The enum value serves as the id, so a section may appear only once in kNav.
  const ImGuiID id = window->GetID(static_cast<int>(entry.section));
  const ImVec2 size(ImGui::GetContentRegionAvail().x, pt(32.0f));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  // A clipped entry takes no clicks and is not recorded, but its space is already reserved and the
  // layout holds.
  if (!ImGui::ItemAdd(bb, id)) return;
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  const std::string_view title = section_title(entry.section);
  probe_last_item(title, true);
  // Set before `selected` is worked out, so the clicked entry starts to light up in this frame.
  if (clicked) section = entry.section;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The length is passed because a string_view need not end in a null byte.
  if (hovered && icons_only) ImGui::SetTooltip("%.*s", static_cast<int>(title.size()), title.data());

  const bool selected = section == entry.section;
  const float h = animate_bool(id, hover_salt, hovered, hover_seconds);
  const float s = animate_bool(id, kSelectedSalt, selected, kSelectSeconds);
  ImDrawList* dl = window->DrawList;
  // Hover is blended first and the selection over it, so a fully selected entry looks the same
  // with or without the pointer on it.
  const ImU32 fill = lerp_color(lerp_color(pick(palette::page_background), pick(palette::surface), h),
                                pick(kSelectedFill), s);
  dl->AddRectFilled(bb.Min, bb.Max, fill, pt(8.0f));
  const float cy = bb.GetCenter().y;
  const ImU32 icon_colour =
      lerp_color(lerp_color(pick(palette::muted_text), pick(palette::secondary_text), h), pick(palette::accent), s);
  paint_icon(dl, entry.icon, icon_colour, ImVec2(bb.Min.x + pt(18.0f), cy), pt(16.0f));
  if (icons_only) return;

  const StyledText text{title, selected ? fonts().semibold : fonts().proportional, 13.5f};
  const ImVec2 text_px = text_size(text);
  // Hover alone takes the ink 70% of the way to the full text colour. Taking the larger of the
  // two, not their sum, keeps the blend at 1 or below.
  const ImU32 ink =
      lerp_color(pick(palette::secondary_text), pick(palette::text), std::max(0.7f * h, s));
  ImFont* font = text.font != nullptr ? text.font : ImGui::GetFont();
  dl->AddText(font, pt(text.size), ImVec2(bb.Min.x + pt(36.0f), std::round(cy - text_px.y * 0.5f)), ink,
              title.data(), title.data() + title.size());
  probe_text(title);
}

// Rows the save bar needs in `width`: both buttons side by side, or one
// under the other.
int save_bar_rows(float width) {
  // Counts 36 points around each label and 8 between the buttons, the same 8 that save_bar pushes
  // as spacing. settings_body reserves height from this result, so it must agree with what
  // save_bar draws.
  const float buttons = text_size(semibold_text("Salvar alterações")).x + text_size(semibold_text("Descartar")).x +
                        pt(36.0f * 2.0f + 8.0f);
  return buttons > width ? 2 : 1;
}

}  // namespace

void settings_nav(SettingsSection& section, bool icons_only) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(2.0f)));
  for (const NavEntry& entry : kNav) nav_entry(entry, section, icons_only);
  ImGui::PopStyleVar();
}

void save_bar(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& settings_error) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(8.0f), ImGui::GetStyle().ItemSpacing.y));
  // Read once before the buttons, so both of them and the status text agree within the frame.
  const bool unsaved = has_unsaved_changes(form);
  const float width = ImGui::GetContentRegionAvail().x;
  const float row_y = ImGui::GetCursorPosY();
  if (text_button("Salvar alterações", ButtonKind::Primary, unsaved)) {
    outcome = settings_outcome::Save{config_to_save(form)};
  }
  probe_last_item("Salvar alterações", unsaved);
  // On a page too narrow for both buttons, "Descartar" starts a second row.
  float status_row_y = row_y;
  if (save_bar_rows(width) == 1) {
    ImGui::SameLine();
  } else {
    status_row_y = ImGui::GetCursorPosY();
  }
  if (text_button("Descartar", ButtonKind::Secondary, unsaved)) outcome = settings_outcome::Discard{};
  probe_last_item("Descartar", unsaved);

  std::optional<StyledText> status;
  ImU32 colour = 0;
  // A refusal comes before the other states, so it stays in view while the user corrects the form.
  // With edits and no refusal, no status is shown.
  if (settings_error) {
    status = StyledText{*settings_error, fonts().proportional, 13.0f};
    colour = pick(palette::red);
  } else if (!unsaved) {
    status = StyledText{"Tudo salvo", fonts().proportional, 12.5f};
    colour = pick(palette::muted_text);
  }
  if (status) {
    ImGui::SameLine(0.0f, pt(8.0f) + pt(8.0f));
    // Centres the text in the 36-point button row: at zoom 1 a text 16 high starts 10 below the
    // row's top.
    ImGui::SetCursorPosY(status_row_y + std::round((pt(36.0f) - text_size(*status).y) * 0.5f));
    paint_label(*status, colour, 0.0f);
  }
  ImGui::PopStyleVar();
}

void settings_body(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& registration_text,
                   const std::optional<std::string>& settings_error, const RepaintRequest& repaint) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // A fixed height keeps the save bar at the bottom of the page; a bar of
  // two rows takes one row more.
  const float bar_room = pt(56.0f) + (save_bar_rows(avail.x) - 1) * (pt(36.0f) + ImGui::GetStyle().ItemSpacing.y);
  // ImGui takes a child height of zero or less as relative to the space left, so a very low page
  // still asks for one point.
  if (ImGui::BeginChild("##settings_scroll", ImVec2(avail.x, std::max(pt(1.0f), avail.y - bar_room)), false,
                        kPlainChild | ImGuiWindowFlags_NoScrollbar)) {
    // The page opens at its top, wherever it was left.
    if (ImGui::IsWindowAppearing()) ImGui::SetScrollY(0.0f);
    const FloatingScrollBar bar = begin_floating_scrollbar();
    settings_sections(form, outcome, registration_text, repaint);
    end_floating_scrollbar(bar);
  }
  // ImGui wants EndChild after BeginChild whatever that returned, so it stays outside the `if`.
  ImGui::EndChild();
  add_space(12.0f);
  save_bar(form, outcome, settings_error);
}

void settings_page(SettingsForm& form, SettingsOutcome& outcome, const std::optional<std::string>& registration_text,
                   const std::optional<std::string>& settings_error, const RepaintRequest& repaint) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float gap = ImGui::GetStyle().ItemSpacing.x + pt(16.0f);
  // The cards need the room more than the section names do: on a narrow
  // page the navigation keeps only its icons (named in tooltips).
  const bool icons_only = avail.x - pt(kNavWidth) - gap < pt(kMinBodyWidth);
  if (ImGui::BeginChild("##settings_nav", ImVec2(pt(icons_only ? kNavIconsWidth : kNavWidth), avail.y), false,
                        kPlainChild | ImGuiWindowFlags_NoScrollbar)) {
    settings_nav(form.section, icons_only);
  }
  ImGui::EndChild();
  ImGui::SameLine(0.0f, gap);
  // A width of zero takes the rest of the row. This child must not scroll, or the save bar would
  // move away with the cards; the child inside it scrolls instead.
  if (ImGui::BeginChild("##settings_body", ImVec2(0.0f, avail.y), false,
                        kPlainChild | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    settings_body(form, outcome, registration_text, settings_error, repaint);
  }
  ImGui::EndChild();
}

}  // namespace corv
