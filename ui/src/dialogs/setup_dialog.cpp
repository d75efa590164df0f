/*
 * Draws the first-run choices as two option cards and queues one of two commands. Each card's
 * switch writes straight into the caller's flag, and the confirming button sends both flags as
 * they stand once the cards have been drawn. The other button sends a copy of the saved settings
 * marked as done. No state is kept here between frames.
 */
#include "dialogs/setup_dialog.hpp"

#include "dialogs/dialog_layout.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

namespace corv {

std::string_view setup_confirm_text(bool busy) { return busy ? "Ajustando…" : "Configurar automaticamente"; }

command::SetConfig skip_setup_command(const Config& config) {
  // The command carries a whole Config, so the other settings are copied along; the caller's own
  // stays unchanged.
  Config copy = clone_config(config);
  copy.setup_done = true;
  return command::SetConfig{std::move(copy)};
}

void setup_option_card(float width, bool& value, const char* str_id, std::string_view title, std::string_view hint) {
  const Margin margin{16.0f, 16.0f, 16.0f, 16.0f};
  const float inner_w = pt(width - margin.left - margin.right);
  const float gap = pt(12.0f);
  const float switch_w = pt(44.0f);
  // For a 440-point card, 440 - 32 leaves 408 inside, and 408 - 44 - 12 leaves 352 for the text.
  // The floor keeps the wrap width positive in a very narrow card.
  const float column_w = std::max(1.0f, inner_w - switch_w - gap);
  const StyledText title_text = semibold_text(title);
  const StyledText hint_text{hint, fonts().proportional, 12.5f};
  // The height is needed before the frame is drawn, so the 4 points between title and hint must
  // equal the item spacing pushed below.
  const float column_h = wrapped_height(title_text, column_w) + pt(4.0f) + wrapped_height(hint_text, column_w);
  const ImVec2 inner(inner_w, std::max(pt(26.0f), column_h));

  ImGui::PushID(str_id);
  field_frame(inner, margin, 12.0f, [&] {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    dialog_switch("switch", &value, title);
    ImGui::SetCursorScreenPos(ImVec2(top.x + switch_w + gap, top.y));
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4.0f)));
    wrapped_text(title_text, pick(palette::text), column_w);
    wrapped_text(hint_text, pick(palette::muted_text), column_w);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
  });
  ImGui::PopID();
}

void setup_dialog(float width, bool& measure, bool& organize, bool busy, std::vector<UiAction>& actions,
                  const std::optional<Config>& config) {
  ImGui::PushID("setup_dialog");
  // The visible text changes with `busy`; ImGui takes the id from the part starting at ###, so it
  // stays the same button.
  const std::array<RowButton, 2> buttons{
      RowButton{std::string(setup_confirm_text(busy)) + "###tune", ButtonKind::Primary, !busy},
      RowButton{"Agora não", ButtonKind::Secondary, !busy},
  };
  dialog_title("Primeiro, ajustar ao seu computador", width);
  const int clicked = dialog_sections(width, [&] {
    dialog_subtitle("O app escolhe quantas conexões e downloads simultâneos usar com base no seu processador, no seu "
                    "disco e, se você deixar, na sua internet. Tudo pode ser mudado depois em Configurações.",
                    width);
    setup_option_card(width, measure, "measure", "Medir a minha conexão",
                      "Baixa alguns MB do servidor de testes da Cloudflare por 6 segundos. Nada seu é enviado.");
    add_space(8.0f);
    setup_option_card(width, organize, "organize", "Organizar os downloads novos em pastas",
                      "Uma pasta por tipo dentro da pasta de downloads: Documentos, Imagens, Vídeos e outras. Os "
                      "arquivos antigos ficam para Organizar pastas, quando você quiser.");
  }, buttons);
  switch (clicked) {
    case 0:
      actions.emplace_back(ui_action::Send{command::AutoTune{measure, organize}});
      break;
    case 1:
      // The dialog is only shown with saved settings; without them there is
      // nothing to mark as done.
      if (config) actions.emplace_back(ui_action::Send{skip_setup_command(*config)});
      break;
    default:
      break;
  }
  ImGui::PopID();
}

}  // namespace corv
