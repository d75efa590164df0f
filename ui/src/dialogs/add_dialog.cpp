/*
 * Draws the add dialog for one frame and turns its contents into at most one Add command. The
 * texts and the switch belong to the caller, so they last between frames. The height of the
 * buttons is worked out first because the scrolling body needs to know what room to leave; the
 * command is built after the body, so the buttons reflect what was typed in this same frame.
 */
#include "dialogs/add_dialog.hpp"

#include "dialogs/dialog_layout.hpp"
#include "text/text_case.hpp"
#include "widgets/escape_keeps_text.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace corv {
namespace {

constexpr const char* kAddressHint = "https://exemplo.com/arquivo.zip\nmagnet:?xt=urn:btih:…";

}  // namespace

std::vector<std::string> split_addresses(std::string_view text) { return split_white_space(text); }

std::string add_button_text(std::size_t count) {
  return count >= 2 ? "Adicionar " + std::to_string(count) : std::string("Adicionar");
}

// For example, "a b a" with a blank `dest` and `start_now` true gives the addresses a, b, a, no
// `dest_dir` and `start_paused` false.
std::optional<command::Add> add_command(std::string_view text, std::string_view dest, bool start_now) {
  command::Add add;
  add.urls = split_addresses(text);
  if (add.urls.empty()) return std::nullopt;
  const std::string_view folder = trim_white_space(dest);
  if (!folder.empty()) add.dest_dir = std::string(folder);
  add.start_paused = !start_now;
  return add;
}

void add_dialog(float width, std::string& text, std::string& dest, bool& start_now, PickerSlot& picker,
                std::vector<UiAction>& actions, bool& close) {
  add_dialog(width, text, dest, start_now, picker, actions, close, desktop_folder_picker());
}

void add_dialog(float width, std::string& text, std::string& dest, bool& start_now, PickerSlot& picker,
                std::vector<UiAction>& actions, bool& close, const PickerStart& start_picker) {
  ImGui::PushID("add_dialog");
  const float w = pt(width);
  // The order matters: the switch at the end acts on these positions, 0 to add and 1 to cancel.
  const auto buttons_for = [](const std::optional<command::Add>& add) {
    const std::size_t count = add ? add->urls.size() : 0;
    return std::array<RowButton, 2>{
        RowButton{add_button_text(count) + "###confirm", ButtonKind::Primary, add.has_value()},
        RowButton{"Cancelar", ButtonKind::Secondary, true},
    };
  };
  dialog_title("Adicionar downloads", width);
  // The buttons follow the text typed in this frame; their rows' height
  // does not depend on it.
  const float footer = pt(24.0f) + right_aligned_buttons_height(buttons_for(std::nullopt), width);
  // The body runs inside this call, so capturing locals by reference is fine.
  dialog_body(width, footer, [&] {
    dialog_subtitle("Um endereço por linha. Aceita http, https, magnet e arquivos .torrent.", width);

    // Address box, five rows of the edit's font.
    const Margin box_margin{12.0f, 12.0f, 10.0f, 10.0f};
    // The margins come off the width: 480 points leave 456 for the text.
    const ImVec2 box_inner(w - pt(box_margin.left + box_margin.right), ImGui::GetTextLineHeight() * 5.0f);
    field_frame(box_inner, box_margin, 10.0f, [&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // InputTextMultiline takes no hint, so it is painted here first and shows through the clear
      // backgrounds field_frame sets.
      if (text.empty()) {
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), kAddressHint);
      }
      if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
      // Escape closes the dialog; the addresses stay for the next opening.
      escape_keeps_text("##addresses");
      ImGui::InputTextMultiline("##addresses", &text, box_inner);
      probe_last_item("addresses field", true);
    });

    add_space(16.0f);
    field_label("Salvar em");
    const Margin dest_margin{12.0f, 12.0f, 8.0f, 8.0f};
    // 130 points are kept for the button and the gap before it: a width of 480 leaves 480 - 130 -
    // 24 = 326.
    const float dest_w = w - pt(130.0f) - pt(dest_margin.left + dest_margin.right);
    const ImVec2 dest_inner(dest_w, ImGui::GetFontSize());
    // The row is as tall as the taller of field and button, and each is centred in it: a field of
    // 32 beside a button of 36 starts 2 lower.
    const float row_h = std::max(field_frame_size(dest_inner, dest_margin).y, pt(36.0f));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (row_h - field_frame_size(dest_inner, dest_margin).y) * 0.5f));
    field_frame(dest_inner, dest_margin, 10.0f, [&] {
      ImGui::SetNextItemWidth(dest_w);
      escape_keeps_text("##dest");
      ImGui::InputTextWithHint("##dest", "Pasta padrão das configurações", &dest);
      probe_last_item("dest field", true);
    });
    ImGui::SameLine();
    // Keeps the x that SameLine chose, but takes y from the row's top, since the field may have
    // been lowered.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y + (row_h - pt(36.0f)) * 0.5f));
    // Disabled while the picker is busy, so a second chooser cannot be started from here.
    if (dialog_button("Procurar…##dest", ButtonKind::Secondary, !picker.busy->get())) {
      start_picker(picker, std::string(trim_white_space(dest)));
    }
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_h + ImGui::GetStyle().ItemSpacing.y));

    add_space(16.0f);
    switch_with_label("start_now", &start_now, "Começar agora");
  });
  add_space(24.0f);

  const std::optional<command::Add> add = add_command(text, dest, start_now);
  switch (right_aligned_buttons(buttons_for(add), width)) {
    case 0:
      if (add) {
        actions.emplace_back(ui_action::Send{*add});
        // Only the addresses are cleared; the folder and the switch keep their values for the next
        // opening.
        text.clear();
        close = true;
      }
      break;
    case 1:
      close = true;
      break;
    default:
      break;
  }
  ImGui::PopID();
}

}  // namespace corv
