/*
 * Lays out the cards of the chosen section and lets their rows edit the form's settings in place.
 * settings_sections picks one function by `form.section`, that function opens cards, and each card
 * runs its row callback before painting its own background. Width passes down through the window's
 * content region, narrowed once for the column and again for each card, so a row only asks ImGui
 * how much room is left. The callbacks capture by reference, which holds because cards and rows
 * call them before returning.
 */
#include "settings/settings_sections.hpp"

#include "settings/value_fields.hpp"
#include "settings/value_rules.hpp"
#include "widgets/buttons.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace corv {
namespace {

// In KiB/s, as the rows that use it show: about 9.5 GiB/s.
constexpr std::uint64_t kRateMax = 10'000'000;
constexpr const char* kRegisterHint = "Chrome, Chromium, Helium e Brave. Necessário uma vez.";
constexpr const char* kExtensionFolder = "/usr/share/corvane/extension";

// Narrows the current window's content region (what GetContentRegionAvail
// and the rows measure against) to end at `right`, for one scope.
class ContentRight {
 public:
  // The smaller edge wins, so a guard inside another can narrow the region further but never widen
  // it. Both rectangles change because ImGui measures against one or the other depending on the
  // call.
  explicit ContentRight(float right) : window_(ImGui::GetCurrentWindow()) {
    saved_content_ = window_->ContentRegionRect.Max.x;
    saved_work_ = window_->WorkRect.Max.x;
    window_->ContentRegionRect.Max.x = std::min(saved_content_, right);
    window_->WorkRect.Max.x = std::min(saved_work_, right);
  }
  // Puts back the edges of the window that was current at construction. Guards on one window must
  // end in the reverse of the order they began, as nested scopes do, or an old edge would stay
  // behind.
  ~ContentRight() {
    window_->ContentRegionRect.Max.x = saved_content_;
    window_->WorkRect.Max.x = saved_work_;
  }
  ContentRight(const ContentRight&) = delete;
  ContentRight& operator=(const ContentRight&) = delete;

 private:
  ImGuiWindow* window_;
  float saved_content_ = 0.0f;
  float saved_work_ = 0.0f;
};

// Measured before the button exists, because settings_row needs a control's size to place it. The
// 36 points around the label and the height have to match what text_button draws.
ImVec2 button_size(std::string_view label) {
  return ImVec2(text_size(semibold_text(label)).x + pt(36.0f), pt(36.0f));
}

void text_row(const char* id, std::string& text, const char* hint) {
  // ImGui measures in zoomed pixels and the division brings that back to points: 600 pixels at
  // zoom 1.5 give a width of 400.
  text_field(id, &text, hint, ImGui::GetContentRegionAvail().x / zoom_factor);
  probe_last_item(id, true);
}

void general(SettingsForm& form, const RepaintRequest& repaint) {
  Config& c = form.edited;
  settings_card("Pasta de downloads", "Onde os arquivos terminados são salvos.",
                [&] { folder_row(form.folder_text, form.picker, repaint); });
  add_space(12.0f);
  settings_card("Comportamento", "", [&] {
    switch_row(c.auto_start, "Iniciar downloads ao adicionar",
               "Desligado, os novos downloads esperam pausados até você retomar.");
    card_divider();
    switch_row(c.launch_at_login, "Iniciar com o computador",
               "Abre o aplicativo minimizado quando você entra na sessão, para os downloads do navegador já "
               "terem para onde ir.");
    switch_row(c.organize, "Organizar por tipo",
               "Depois de baixar, move o arquivo para uma pasta por tipo dentro dos downloads: Imagens, Vídeos, "
               "Documentos, Scripts, Executáveis e outras. Nada é apagado. Para organizar o que já está na pasta, "
               "use Organizar pastas.");
  });
}

void connections(Config& c) {
  settings_card("Conexões", "Mais conexões baixam mais rápido, até o limite do servidor.", [&] {
    // number_row has a lowest value of 1, so these limits cannot be stepped down to zero, unlike
    // the retries below.
    number_row("Conexões por download", "Partes baixadas ao mesmo tempo em cada arquivo.",
               c.connections_per_download, 32);
    card_divider();
    number_row("Conexões por servidor", "Teto somando todos os downloads do mesmo site.", c.max_connections_per_host,
               64);
    card_divider();
    number_row("Downloads simultâneos", "Os demais esperam na fila.", c.max_concurrent_downloads, 32);
    card_divider();
    // stepper_row edits a std::uint32_t, so the count goes through a copy that is stored once the
    // row has run.
    std::uint32_t retries = stepper_copy(c.max_retries, 0, 20);
    stepper_row(retries, 0, 20, "Tentativas em caso de erro",
                "Antes de marcar o download como falho. Cada tentativa espera mais que a anterior.");
    c.max_retries = retries;
  });
  add_space(12.0f);
  settings_card("Velocidade", "", [&] {
    drag_number_row("Limite de velocidade",
                    "Soma de todos os downloads HTTP. Zero significa sem limite. Vale na hora.", c.speed_limit_kib,
                    kRateMax, " KiB/s");
  });
  add_space(12.0f);
  settings_card("Tempos limite", "", [&] {
    seconds_row("Conexão", "Segundos esperando o servidor atender.", c.connect_timeout_secs);
    card_divider();
    seconds_row("Leitura", "Segundos sem receber dados antes de tentar de novo.", c.read_timeout_secs);
  });
}

// Emptying either field stores an empty string, which both cards present as a choice of its own
// and not as missing input.
void network(Config& c) {
  settings_card("Proxy", "Vazio usa as configurações do sistema. Aceita http://, https:// e socks5://.",
                [&] { text_row("##proxy", c.proxy, "socks5://127.0.0.1:1080"); });
  add_space(12.0f);
  settings_card("Identificação", "Texto enviado como User-Agent. Vazio usa o padrão do app.",
                [&] { text_row("##user_agent", c.user_agent, "Corvane"); });
}

void torrent(Config& c) {
  settings_card("BitTorrent", "Magnet links e arquivos .torrent.", [&] {
    switch_row(c.torrent_enabled, "Ativar torrents", "Desligado, o app recusa magnet links e .torrent.");
    card_divider();
    // Used twice: the row places the control by this size and the field draws itself with it, so
    // the two must stay equal.
    const ImVec2 ratio_size(pt(100.0f), pt(32.0f));
    settings_row("Razão de semeadura",
                 "Continua enviando depois de baixar até enviar esta razão do que baixou. Zero para ao terminar.",
                 ratio_size, [&] { drag_tenths_field("##ratio", c.seed_ratio, 0.0, 100.0, ratio_size); });
    card_divider();
    // The row edits a 64-bit value, so the port goes through a wider copy and is narrowed again
    // afterwards. The row's limit of 65535 is the highest port number.
    std::uint64_t port = port_copy(c.torrent_port);
    drag_number_row("Porta de entrada",
                    "Zero escolhe uma porta livre e tenta abri-la no roteador. Vale ao reiniciar o serviço.", port,
                    65535, "");
    c.torrent_port = port_store(port);
    card_divider();
    drag_number_row("Limite de download", "Zero significa sem limite. Vale ao reiniciar o serviço.",
                    c.torrent_download_limit_kib, kRateMax, " KiB/s");
    card_divider();
    drag_number_row("Limite de envio", "Zero significa sem limite. Vale ao reiniciar o serviço.",
                    c.torrent_upload_limit_kib, kRateMax, " KiB/s");
  });
}

// Nothing in this section is a saved setting, so it gets no Config: the button only reports an
// outcome, and the host starts the registration after the page is drawn.
void browser(SettingsOutcome& outcome, const std::optional<std::string>& registration_text) {
  settings_card("Integração com o navegador",
                "A extensão captura os downloads e entrega ao app. Ligar ou desligar a captura e o envio de "
                "cookies é feito na própria extensão.",
                [&] {
                  settings_row("Registrar nos navegadores", kRegisterHint, button_size("Registrar"), [&] {
                    if (text_button("Registrar", ButtonKind::Primary, true)) {
                      outcome = settings_outcome::RegisterBrowsers{};
                    }
                    probe_last_item("Registrar", true);
                  });
                  if (registration_text) {
                    // Wrapped at the card's content width, since this text is made elsewhere and
                    // can be of any length.
                    paint_label(StyledText{*registration_text, fonts().proportional, 12.5f},
                                pick(palette::secondary_text), ImGui::GetContentRegionAvail().x);
                  }
                });
  add_space(12.0f);
  settings_card("Instalar a extensão", "", [&] {
    paint_label(StyledText{"Abra chrome://extensions no navegador, ligue o Modo do desenvolvedor, clique em "
                           "Carregar sem compactação e escolha a pasta da extensão.",
                           fonts().proportional, 13.0f},
                pick(palette::secondary_text), ImGui::GetContentRegionAvail().x);
    add_space(4.0f);
    paint_label(StyledText{kExtensionFolder, fonts().monospace, 12.5f}, pick(palette::accent), 0.0f);
  });
}

// Marks the chosen theme's button. A stored theme that is neither "light" nor "dark" leaves both
// buttons Secondary.
ButtonKind theme_kind(const Config& c, std::string_view theme) {
  return c.theme == theme ? ButtonKind::Primary : ButtonKind::Secondary;
}

void appearance(Config& c) {
  settings_card("Tema", "", [&] {
    const ImVec2 light = button_size("Claro");
    const ImVec2 dark = button_size("Escuro");
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The control is both buttons and the gap as one block: with widths of 90 and 100 and a gap of
    // 8, the row sets aside 198.
    settings_row("Aparência", "Escuro ou claro. Vale depois de salvar.", ImVec2(light.x + gap + dark.x, light.y),
                 [&] {
                   // Laid out from the right edge: "Claro" first, "Escuro" to its left.
                   const ImVec2 origin = ImGui::GetCursorScreenPos();
                   // With the block at x = 500, "Escuro" 100 wide and a gap of 8, "Claro" goes to
                   // 608 and "Escuro" back to 500.
                   ImGui::SetCursorScreenPos(ImVec2(origin.x + dark.x + gap, origin.y));
                   // A click changes the theme before "Escuro" calls theme_kind, so "Escuro" loses
                   // its highlight in this frame and "Claro" gains its own on the next.
                   if (text_button("Claro", theme_kind(c, "light"), true)) c.theme = "light";
                   probe_last_item("Claro", true);
                   ImGui::SetCursorScreenPos(origin);
                   if (text_button("Escuro", theme_kind(c, "dark"), true)) c.theme = "dark";
                   probe_last_item("Escuro", true);
                 });
    card_divider();
    // The rail gives up length only when the card is narrower than the
    // whole slider.
    const float rail = std::clamp(ImGui::GetContentRegionAvail().x / zoom_factor - 72.0f, 80.0f, 170.0f);
    settings_row("Zoom da interface", "De 80% a 160%.", zoom_slider_size(rail),
                 [&] { zoom_slider(c.ui_scale, rail); });
  });
}

}  // namespace

// The height of a card depends on what `rows` draws, so the content is drawn first, measured as a
// group, and the background is added beneath it in a lower draw channel.
void settings_card(std::string_view title, std::string_view hint, const std::function<void()>& rows) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Returns before the draw list is split, so no split is left open; `rows` is not called at all.
  if (window->SkipItems) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = window->DrawList;
  // Rows first, then the card under them, once its height is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(origin + ImVec2(pt(20.0f), pt(16.0f)));
  float bottom = origin.y;
  {
    // Gives the right side the same 20 points as the left. The guard ends with this block, before
    // the card claims its full width below.
    ContentRight narrow(origin.x + width - pt(20.0f));
    // The group makes each new line start at the padded left edge and turns all the rows into one
    // item, whose rectangle then gives the bottom of the content.
    ImGui::BeginGroup();
    paint_label(display_text(title, 15.0f), pick(palette::text), ImGui::GetContentRegionAvail().x);
    if (!hint.empty()) {
      add_space(2.0f);
      paint_label(StyledText{hint, fonts().proportional, 12.5f}, pick(palette::muted_text),
                  ImGui::GetContentRegionAvail().x);
    }
    add_space(8.0f);
    rows();
    ImGui::EndGroup();
    bottom = ImGui::GetItemRectMax().y + pt(12.0f);
  }
  dl->ChannelsSetCurrent(0);
  const ImVec2 max(origin.x + width, bottom);
  dl->AddRectFilled(origin, max, pick(palette::surface), pt(12.0f));
  dl->AddRect(origin, max, pick(palette::border), pt(12.0f), 0, 1.0f);
  dl->ChannelsMerge();
  // Claims the whole card from its top corner, so the next item starts below the border and not
  // below the last row.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, bottom - origin.y));
}

void card_divider() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, pt(1.0f)));
  ImGui::GetWindowDrawList()->AddRectFilled(origin, origin + ImVec2(width, pt(1.0f)), pick(palette::border));
  // Stands for the line in the probe's record, so the record shows where dividers fall among the
  // texts.
  probe_text("---");
}

void settings_sections(SettingsForm& form, SettingsOutcome& outcome,
                       const std::optional<std::string>& registration_text, const RepaintRequest& repaint) {
  const float column = std::min(ImGui::GetContentRegionAvail().x, pt(760.0f));
  // The guard takes a screen position, hence the cursor's x plus the column width. At zoom 1 a
  // body 1000 wide gets cards of 760, and one 500 wide is filled.
  ContentRight narrow(ImGui::GetCursorScreenPos().x + column);
  switch (form.section) {
    case SettingsSection::General:
      general(form, repaint);
      break;
    case SettingsSection::Connections:
      connections(form.edited);
      break;
    case SettingsSection::Network:
      network(form.edited);
      break;
    case SettingsSection::Torrent:
      torrent(form.edited);
      break;
    case SettingsSection::Browser:
      browser(outcome, registration_text);
      break;
    case SettingsSection::Appearance:
      appearance(form.edited);
      break;
  }
  // Keeps the last card clear of the bottom edge when the page is scrolled to its end.
  add_space(12.0f);
}

}  // namespace corv
