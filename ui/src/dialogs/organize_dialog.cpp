/*
 * Draws the dialog that sorts one folder's loose files and turns its buttons into queued actions.
 * Each frame the field edits the caller's folder string in place, the chooser button starts a
 * picker that reports into the shared slot, and the chips list the type folders. Drawing the
 * sections yields the index of the clicked button; only then is a command built from the field's
 * text and pushed. Folder, slot and close flag belong to the caller.
 */
#include "dialogs/organize_dialog.hpp"

#include "corv/category.hpp"
#include "dialogs/dialog_layout.hpp"
#include "text/text_case.hpp"
#include "widgets/escape_keeps_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

namespace corv {
namespace {

// The organizer's torrent category: torrents are downloads, not loose files.
constexpr std::size_t kTorrentCategory = 10;

}  // namespace

command::OrganizeExisting organize_command(std::string_view dir) {
  // Blank counts as empty: "  /data/in " sends "/data/in", while three spaces give the default
  // command with no folder filled in.
  const std::string_view folder = trim_white_space(dir);
  if (folder.empty()) return command::OrganizeExisting{};
  return command::OrganizeExisting{std::string(folder)};
}

std::string organize_start_folder(std::string_view dir, std::string_view saved_dir) {
  const std::string_view folder = trim_white_space(dir);
  // Both candidates are views into the arguments, so the choice is copied into a string of its own
  // before returning.
  return std::string(folder.empty() ? trim_white_space(saved_dir) : folder);
}

std::vector<FolderChip> folder_chips() {
  std::vector<FolderChip> chips;
  for (std::size_t i = 0; i < category_count; ++i) {
    // Skipping one index makes later chip positions differ from category indices, so a chip
    // carries its own name and icon.
    if (i != kTorrentCategory) chips.push_back(FolderChip{category_folder(i), category_icon(i)});
  }
  return chips;
}

void category_chips(float width) {
  const std::vector<FolderChip> chips = folder_chips();
  std::vector<StyledText> names;
  std::vector<float> widths;
  for (const FolderChip& chip : chips) {
    names.push_back(StyledText{chip.name, fonts().proportional, 12.5f});
    // The 40 points are 30 before the name, where the 14-point icon is centred at 18, and 10 after
    // it.
    widths.push_back(text_size(names.back()).x + pt(40.0f));
  }
  const float gap = pt(8.0f);
  const float height = pt(28.0f);
  const std::vector<ImVec2> at = flow_layout(widths, pt(width), height, gap);

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 fill = pick(palette::page_background);
  const ImU32 border = pick(palette::border);
  const ImU32 icon_colour = pick(palette::muted_text);
  const ImU32 name_colour = pick(palette::secondary_text);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // The layout gives positions relative to the block's corner, one per width, so one index
    // serves chips, names, widths and positions.
    const ImVec2 min = origin + at[i];
    const ImVec2 max = min + ImVec2(widths[i], height);
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(max - min);
    // ImGui limits the rounding to half the short side: a full pill.
    dl->AddRectFilled(min, max, fill, 255.0f);
    // Moving the outline in by half its 1-point width keeps the whole stroke inside the filled
    // shape.
    const float half = pt(0.5f);
    dl->AddRect(min + ImVec2(half, half), max - ImVec2(half, half), border, 255.0f, 0, pt(1.0f));
    const float mid = (min.y + max.y) * 0.5f;
    paint_icon(dl, chips[i].icon, icon_colour, ImVec2(min.x + pt(18.0f), mid), pt(14.0f));
    const ImVec2 name_size = text_size(names[i]);
    const ImFont* font = names[i].font != nullptr ? names[i].font : ImGui::GetFont();
    dl->AddText(font, pt(names[i].size), ImVec2(min.x + pt(30.0f), mid - name_size.y * 0.5f), name_colour,
                chips[i].name.data(), chips[i].name.data() + chips[i].name.size());
  }
  // Continue below the last line of chips.
  const float bottom = at.empty() ? 0.0f : at.back().y + height;
  // The chips moved the cursor about; going back and reserving the whole block makes the next item
  // start below the last line, whatever the wrapping.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(pt(width), bottom));
}

void organize_dialog(float width, std::string& dir, PickerSlot& picker, const std::string& saved_dir, bool busy,
                     std::vector<UiAction>& actions, bool& close) {
  organize_dialog(width, dir, picker, saved_dir, busy, actions, close, desktop_folder_picker());
}

void organize_dialog(float width, std::string& dir, PickerSlot& picker, const std::string& saved_dir, bool busy,
                     std::vector<UiAction>& actions, bool& close, const PickerStart& start_picker) {
  ImGui::PushID("organize_dialog");
  const float w = pt(width);
  // Positions here are the numbers the switch below tests, so reordering the buttons means
  // reordering its cases.
  const std::array<RowButton, 3> buttons{
      RowButton{"Organizar agora", ButtonKind::Primary, !busy},
      RowButton{"Desfazer a última", ButtonKind::Secondary, !busy},
      RowButton{"Cancelar", ButtonKind::Secondary, true},
  };
  dialog_title("Organizar uma pasta", width);
  const int clicked = dialog_sections(width, [&] {
    dialog_subtitle("Separa os arquivos soltos em pastas por tipo, dentro da própria pasta. Não entra em subpastas, "
                    "não mexe em downloads incompletos e não apaga nada.",
                    width);
    field_label("Pasta");

    const Margin margin{12.0f, 12.0f, 8.0f, 8.0f};
    const float field_w = w - pt(130.0f) - pt(margin.left + margin.right);
    const ImVec2 inner(field_w, ImGui::GetFontSize());
    const float frame_h = field_frame_size(inner, margin).y;
    // The field and the 36-point button may differ in height; each is centred in the taller one,
    // so a 30-point frame starts 3 points down.
    const float row_h = std::max(frame_h, pt(36.0f));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (row_h - frame_h) * 0.5f));
    field_frame(inner, margin, 10.0f, [&] {
      ImGui::SetNextItemWidth(field_w);
      // Escape closes the dialog; the folder stays for the next opening.
      escape_keeps_text("##dir");
      ImGui::InputTextWithHint("##dir", saved_dir.c_str(), &dir);
    });
    ImGui::SameLine();
    // Keeps the x that SameLine found beside the field but takes y from the row's top, as the
    // field may have been shifted down.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y + (row_h - pt(36.0f)) * 0.5f));
    // A chooser already running for this slot keeps the button off, so two can't report into it at
    // once.
    if (dialog_button("Procurar…##dir", ButtonKind::Secondary, !picker.busy->get())) {
      start_picker(picker, organize_start_folder(dir, saved_dir));
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_h + ImGui::GetStyle().ItemSpacing.y));

    add_space(16.0f);
    field_label("Pastas criadas");
    category_chips(width);
  }, buttons);
  switch (clicked) {
    case 0:
      actions.emplace_back(ui_action::Send{organize_command(dir)});
      close = true;
      break;
    case 1:
      actions.emplace_back(ui_action::Send{command::UndoOrganize{}});
      close = true;
      break;
    case 2:
      close = true;
      break;
    default:
      break;
  }
  ImGui::PopID();
}

}  // namespace corv
