/*
 * Drives the settings page in a headless ImGui context with simulated mouse and keyboard input,
 * then checks the form, the outcomes and what was painted. A test draws a frame, looks a widget up
 * by label in the global probe, and sends input whose effect appears in the frames that follow, so
 * a label must have been drawn before it can be clicked. The page edits a form and reports
 * outcomes; the host tests add the layer that creates that form from the stored config and turns
 * outcomes into queued actions. The layout tests reuse the same fixture to measure rectangles over
 * a grid of window sizes, zooms and sections.
 */
#include "state/app.hpp"
#include "state/settings_form.hpp"
#include "settings/settings_host.hpp"
#include "settings/settings_page.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

Config stored_config() {
  Config c;
  c.download_dir = "/home/ana/Downloads";
  c.theme = "dark";
  return c;
}

// Base fixture for the page, host and layout tests. The form starts out equal to the stored
// config, so a change made by a test is what makes it unsaved.
class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are globals shared by the tests in the process, so each test starts from the dark look
    // at 100%. The probe pointer refers to a fixture member and is cleared in TearDown, before
    // that member is destroyed.
    light_theme = false;
    zoom_factor = 1.0f;
    ui_probe = &probe;
  }
  void TearDown() override { ui_probe = nullptr; }

  // One frame of the page as its host runs it: a fresh outcome, then the
  // page; outcomes other than None are collected.
  void draw() {
    gui.frame([&] {
      // Clearing inside the frame leaves the probe with the latest frame alone, so a lookup can't
      // match something painted earlier.
      probe.clear();
      SettingsOutcome outcome = settings_outcome::None{};
      settings_page(form, outcome, registration, settings_error, [] {});
      if (!std::holds_alternative<settings_outcome::None>(outcome)) outcomes.push_back(outcome);
    });
  }

  // The reference points into the probe and goes stale at the next draw(), which clears it. An
  // unknown label records a failure and yields an empty static widget, so the caller can carry on
  // without a null check.
  const UiProbe::Widget& widget(const std::string& label) {
    const UiProbe::Widget* w = probe.find(label);
    if (w == nullptr) {
      ADD_FAILURE() << "no widget " << label;
      static UiProbe::Widget none;
      return none;
    }
    return *w;
  }

  // Hover, press, release: one frame each.
  void click(const std::string& label) {
    // The centre is copied out first because the draws below refill the probe.
    const ImVec2 at = widget(label).centre();
    gui.move_mouse(at);
    draw();
    gui.mouse_button(true);
    draw();
    gui.mouse_button(false);
    draw();
  }

  void drag(const std::string& label, float dx) {
    const ImVec2 at = widget(label).centre();
    gui.move_mouse(at);
    draw();
    gui.mouse_button(true);
    draw();
    // The button is still held here, so this move is what the field sees as a drag of dx pixels.
    gui.move_mouse(ImVec2(at.x + dx, at.y));
    draw();
    gui.mouse_button(false);
    draw();
    // Parking the pointer far outside the page keeps it from hovering over anything in later
    // frames.
    gui.move_mouse(ImVec2(-1000, -1000));
    draw();
  }

  void press_key(ImGuiKey key) {
    // Press and release go to separate frames so that ImGui sees the key go down before it comes
    // up.
    gui.key(key, true);
    draw();
    gui.key(key, false);
    draw();
  }

  // Opens the field's text entry with a click, types `text` and presses Enter.
  void type_into(const std::string& label, const char* text) {
    click(label);
    // Two spare frames give the text entry time to open before the characters arrive.
    draw();
    draw();
    gui.type(text);
    draw();
    press_key(ImGuiKey_Enter);
  }

  void show(SettingsSection section) {
    // Sets the section directly instead of clicking the navigation, then draws so that the
    // section's widgets are in the probe.
    form.section = section;
    draw();
  }

  test::HeadlessImGui gui;
  UiProbe probe;
  SettingsForm form = form_from_config(stored_config());
  std::optional<std::string> registration;
  std::optional<std::string> settings_error;
  // Grows over the whole test and is not cleared by draw(), so a size of 1 also proves that no
  // other frame reported an outcome.
  std::vector<SettingsOutcome> outcomes;
};

TEST_F(SettingsPageTest, FreshFormHasNothingToSave) {
  draw();
  EXPECT_FALSE(widget("Salvar alterações").enabled);
  EXPECT_FALSE(widget("Descartar").enabled);
  EXPECT_TRUE(probe.shows("Tudo salvo"));
  // Clicking the disabled buttons anyway shows that they are inert and not merely painted as
  // disabled.
  click("Salvar alterações");
  click("Descartar");
  EXPECT_TRUE(outcomes.empty());
}

// The unsaved check sees the raw text, while the save trims it: the form counts as changed, yet
// the config sent equals the stored one.
TEST_F(SettingsPageTest, TypingASpaceEnablesSaveAndTheSaveSendsThePathWithoutIt) {
  draw();
  click("folder field");
  gui.type(" ");
  draw();
  EXPECT_EQ(form.folder_text, "/home/ana/Downloads ");
  EXPECT_TRUE(widget("Salvar alterações").enabled);
  EXPECT_TRUE(widget("Descartar").enabled);
  EXPECT_FALSE(probe.shows("Tudo salvo"));
  click("Salvar alterações");
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0], SettingsOutcome{settings_outcome::Save{stored_config()}});
}

TEST_F(SettingsPageTest, ChangingAValueAndBackLeavesNothingToSave) {
  show(SettingsSection::Connections);
  click("Conexões por download|Aumentar");
  EXPECT_EQ(form.edited.connections_per_download, 9U);
  EXPECT_TRUE(widget("Salvar alterações").enabled);
  // 8 goes to 9 and back to 8. Unsaved is therefore a comparison with the stored values, not a
  // flag that sticks after the first edit.
  click("Conexões por download|Diminuir");
  EXPECT_EQ(form.edited.connections_per_download, 8U);
  EXPECT_FALSE(widget("Salvar alterações").enabled);
  EXPECT_TRUE(probe.shows("Tudo salvo"));
}

// Edits made in three sections must survive the switches between them and leave together in one
// Save, with the untouched fields as stored.
TEST_F(SettingsPageTest, SaveCarriesEveryEditedSection) {
  show(SettingsSection::General);
  click("Organizar por tipo|switch");
  show(SettingsSection::Connections);
  click("Downloads simultâneos|Aumentar");
  show(SettingsSection::Appearance);
  click("Aparência|Claro");
  click("Salvar alterações");
  Config want = stored_config();
  want.organize = true;
  want.max_concurrent_downloads = 5;
  want.theme = "light";
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0], SettingsOutcome{settings_outcome::Save{want}});
}

TEST_F(SettingsPageTest, ErrorTakesThePlaceOfTudoSalvo) {
  settings_error = "A pasta de downloads deve ser um caminho absoluto.";
  draw();
  EXPECT_TRUE(probe.shows(*settings_error));
  EXPECT_FALSE(probe.shows("Tudo salvo"));
  // An unsaved edit does not push the error out. The edit stays in place after the error is reset,
  // which sets up the last check.
  form.edited.organize = true;
  draw();
  EXPECT_TRUE(probe.shows(*settings_error));
  settings_error.reset();
  draw();
  EXPECT_FALSE(probe.shows("Tudo salvo"));  // unsaved: no status at all
}

TEST_F(SettingsPageTest, NavigationSelectsTheSection) {
  draw();
  EXPECT_TRUE(probe.shows("Pasta de downloads"));
  // Both arrays follow the order of kSettingsSections, since the loop uses one index for all
  // three. A new or moved section has to be changed in each.
  const char* titles[] = {"Geral", "Conexões e velocidade", "Rede e proxy", "Torrent", "Navegador", "Aparência"};
  const char* first_card[] = {"Pasta de downloads", "Conexões", "Proxy", "BitTorrent", "Integração com o navegador",
                              "Tema"};
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    click(titles[i]);
    EXPECT_EQ(form.section, kSettingsSections[i]) << titles[i];
    // One more frame after the click, so the probe holds the cards of the section just chosen.
    draw();
    EXPECT_TRUE(probe.shows(first_card[i])) << titles[i];
  }
}

TEST_F(SettingsPageTest, CommportamentoHasOneDividerUnderItsFirstRow) {
  draw();
  // The probe records a divider as the text "---" in paint order, so comparing iterators compares
  // positions on the page from top to bottom.
  const auto& t = probe.texts;
  EXPECT_EQ(std::count(t.begin(), t.end(), "---"), 1);
  const auto divider = std::find(t.begin(), t.end(), "---");
  EXPECT_LT(std::find(t.begin(), t.end(), "Iniciar downloads ao adicionar"), divider);
  EXPECT_GT(std::find(t.begin(), t.end(), "Iniciar com o computador"), divider);
}

TEST_F(SettingsPageTest, SteppersStopAtTheirBounds) {
  form.edited.max_retries = 1;
  form.edited.connections_per_download = 1;
  show(SettingsSection::Connections);
  EXPECT_FALSE(widget("Conexões por download|Diminuir").enabled);
  // The value is already 1, the lowest allowed, so the click must leave it alone.
  click("Conexões por download|Diminuir");
  EXPECT_EQ(form.edited.connections_per_download, 1U);

  // Retries may go down to 0, unlike connections. The first click takes 1 to 0, and the second
  // must not wrap the unsigned value round to a huge number.
  click("Tentativas em caso de erro|Diminuir");
  EXPECT_EQ(form.edited.max_retries, 0U);
  draw();
  EXPECT_FALSE(widget("Tentativas em caso de erro|Diminuir").enabled);
  click("Tentativas em caso de erro|Diminuir");
  EXPECT_EQ(form.edited.max_retries, 0U);

  form.edited.max_retries = 20;
  draw();
  EXPECT_FALSE(widget("Tentativas em caso de erro|Aumentar").enabled);
  click("Tentativas em caso de erro|Aumentar");
  EXPECT_EQ(form.edited.max_retries, 20U);
}

// Drawing the section is enough to rewrite bad values in the form; no click is needed. For example
// 301 seconds becomes 300 and 99 retries become 20.
TEST_F(SettingsPageTest, StoredValuesOutsideTheBoundsAreCorrectedWhenShown) {
  form.edited.connections_per_download = 0;
  form.edited.max_connections_per_host = 100;
  // 2^40 is expected to come out as 1, not as an upper limit. Its low 32 bits are all zero, so
  // this also covers values wider than 32 bits.
  form.edited.max_concurrent_downloads = 1ULL << 40;
  form.edited.read_timeout_secs = 301;
  form.edited.max_retries = 99;
  show(SettingsSection::Connections);
  EXPECT_EQ(form.edited.connections_per_download, 1U);
  EXPECT_EQ(form.edited.max_connections_per_host, 64U);
  EXPECT_EQ(form.edited.max_concurrent_downloads, 1U);
  EXPECT_EQ(form.edited.read_timeout_secs, 300U);
  EXPECT_EQ(form.edited.max_retries, 20U);
  EXPECT_TRUE(probe.shows("64"));
}

TEST_F(SettingsPageTest, DragFieldsStopAtTheirLimits) {
  show(SettingsSection::Torrent);
  EXPECT_TRUE(probe.shows("0.0"));
  EXPECT_TRUE(probe.shows("0 KiB/s"));
  // 20000 pixels are far more than the port range needs, so the drag ends at 65535, and the
  // opposite drag ends at 0 without wrapping.
  drag("Porta de entrada|##drag", 20000.0f);
  EXPECT_EQ(form.edited.torrent_port, 65535);
  drag("Porta de entrada|##drag", -20000.0f);
  EXPECT_EQ(form.edited.torrent_port, 0);
  // The ratio moves by 0.1 per pixel: 15 pixels take it from 0.0 to 1.5.
  drag("Razão de semeadura|##ratio", 15.0f);
  EXPECT_DOUBLE_EQ(form.edited.seed_ratio, 1.5);
  EXPECT_TRUE(probe.shows("1.5"));

  show(SettingsSection::Connections);
  // The first drag ends at 8,000,000, below the limit. A second one of the same length would pass
  // 10,000,000 and is held there.
  drag("Limite de velocidade|##drag", 1'000'000.0f);
  EXPECT_EQ(form.edited.speed_limit_kib, 8'000'000U);
  drag("Limite de velocidade|##drag", 1'000'000.0f);
  EXPECT_EQ(form.edited.speed_limit_kib, 10'000'000U);
  EXPECT_TRUE(probe.shows("10000000 KiB/s"));
}

TEST_F(SettingsPageTest, TypedNumbersAreHeldWithinTheField) {
  struct Case {
    const char* typed;
    std::uint64_t want;
  };
  // The fraction of 123.9 is dropped, not rounded; -5 is raised to 0; 99999999 is cut to the
  // maximum; and the comma in 1,5e3 is read as a decimal point, giving 1.5 × 1000 = 1500.
  const Case cases[] = {{"123.9", 123}, {"-5", 0}, {"99999999", 10'000'000}, {"1,5e3", 1500}};
  show(SettingsSection::Torrent);
  for (const Case& c : cases) {
    type_into("Limite de download|##drag", c.typed);
    EXPECT_EQ(form.edited.torrent_download_limit_kib, c.want) << c.typed;
  }
  // The ratio has its own ceiling of 100, which applies to typed values too.
  type_into("Razão de semeadura|##ratio", "250");
  EXPECT_DOUBLE_EQ(form.edited.seed_ratio, 100.0);
}

TEST_F(SettingsPageTest, ThemeButtonsChangeOnlyTheForm) {
  show(SettingsSection::Appearance);
  click("Aparência|Claro");
  EXPECT_EQ(form.edited.theme, "light");
  EXPECT_FALSE(light_theme);  // the window's look follows the saved settings only
  click("Aparência|Escuro");
  EXPECT_EQ(form.edited.theme, "dark");
  // Back at the stored "dark", the form has nothing left to save.
  EXPECT_FALSE(widget("Salvar alterações").enabled);
}

TEST_F(SettingsPageTest, ZoomSliderShowsPercentAndStaysInRange) {
  form.edited.ui_scale = 1.6f;
  show(SettingsSection::Appearance);
  EXPECT_TRUE(probe.shows("160%"));
  // The pull goes far past the left end of the rail, so the scale must stop at its minimum of 0.8.
  // The comparison is exact, so the minimum has to be stored as 0.8f itself.
  drag("Zoom da interface|zoom rail", -1000.0f);
  EXPECT_EQ(form.edited.ui_scale, 0.8f);
  draw();
  EXPECT_TRUE(probe.shows("80%"));
}

TEST_F(SettingsPageTest, RegisterButtonAsksForARegistrationAndShowsItsResult) {
  show(SettingsSection::Browser);
  EXPECT_TRUE(probe.shows("/usr/share/corvane/extension"));
  click("Registrar nos navegadores|Registrar");
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0], SettingsOutcome{settings_outcome::RegisterBrowsers{}});
  // Taken from the last frame of the click, before there is a message. The result must add exactly
  // one text and displace none.
  const std::size_t before = probe.texts.size();
  registration = "Registrado em 2 navegadores.";
  draw();
  EXPECT_TRUE(probe.shows(*registration));
  EXPECT_EQ(probe.texts.size(), before + 1);
}

TEST_F(SettingsPageTest, BrowseIsDisabledWhileThePickerRuns) {
  // The test sets the picker's busy flag itself, so the button's state can be checked without
  // opening a folder dialog.
  form.picker.busy->set(true);
  draw();
  EXPECT_FALSE(widget("Procurar…").enabled);
  form.picker.busy->set(false);
  draw();
  EXPECT_TRUE(widget("Procurar…").enabled);
}

// Runs the page through its host. The form under test is app.settings_form, not the inherited
// form, so these tests draw with host_frame() and click with host_click(); the inherited draw()
// and click() would show the other form.
class SettingsHostTest : public SettingsPageTest {
 protected:
  // An empty config stands for settings that have not arrived yet. The last callback just counts,
  // so no registration is really started.
  void host_frame(const std::optional<Config>& config) {
    gui.frame([&] {
      probe.clear();
      settings_page_frame(app, config, settings_error, actions, [] {}, [&](const RegistrationMessage&) {
        ++registrations;
      });
    });
  }
  // Same three steps as click(), but through the host. The label must be in the probe from an
  // earlier host_frame().
  void host_click(const std::string& label, const std::optional<Config>& config) {
    gui.move_mouse(widget(label).centre());
    host_frame(config);
    gui.mouse_button(true);
    host_frame(config);
    gui.mouse_button(false);
    host_frame(config);
  }

  App app;
  std::vector<UiAction> actions;
  int registrations = 0;
};

TEST_F(SettingsHostTest, WaitsForTheSettingsThenBuildsTheForm) {
  host_frame(std::nullopt);
  EXPECT_TRUE(probe.shows("Carregando…"));
  // Without a config there is nothing to fill a form from, so none may exist yet.
  EXPECT_FALSE(app.settings_form);
  host_frame(stored_config());
  ASSERT_TRUE(app.settings_form);
  EXPECT_FALSE(probe.shows("Geral"));  // shown from the next frame on
  host_frame(stored_config());
  EXPECT_TRUE(probe.shows("Geral"));
}

// Discard removes the whole form, and the next frame builds a new one from the config. That is why
// the section falls back to General along with the edits, and why no action is queued.
TEST_F(SettingsHostTest, DiscardOnAnotherSectionBringsBackTheSavedSettings) {
  host_frame(stored_config());
  app.settings_form->section = SettingsSection::Torrent;
  app.settings_form->edited.torrent_enabled = false;
  host_frame(stored_config());
  host_click("Descartar", stored_config());
  EXPECT_FALSE(app.settings_form);
  host_frame(stored_config());
  ASSERT_TRUE(app.settings_form);
  EXPECT_EQ(app.settings_form->section, SettingsSection::General);
  EXPECT_TRUE(app.settings_form->edited.torrent_enabled);
  EXPECT_TRUE(actions.empty());
}

TEST_F(SettingsHostTest, SaveQueuesSetConfigAndRegisterStartsARegistration) {
  host_frame(stored_config());
  // The trailing space must be gone from the queued config, as in the page's own save.
  app.settings_form->folder_text = "/srv/baixados ";
  host_frame(stored_config());
  host_click("Salvar alterações", stored_config());
  Config want = stored_config();
  want.download_dir = "/srv/baixados";
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(actions[0], UiAction{ui_action::Send{command::SetConfig{want}}});

  // The form is still there after a save, so the test can go on with it in another section.
  app.settings_form->section = SettingsSection::Browser;
  app.registration_message->set("Registrado em 1 navegador.");
  host_frame(stored_config());
  EXPECT_TRUE(probe.shows("Registrado em 1 navegador."));
  host_click("Registrar nos navegadores|Registrar", stored_config());
  EXPECT_EQ(registrations, 1);
}

TEST_F(SettingsHostTest, PickedFolderReplacesTheFolderText) {
  host_frame(stored_config());
  app.settings_form->picker.result->set("/mnt/externo");
  host_frame(stored_config());
  EXPECT_EQ(app.settings_form->folder_text, "/mnt/externo");
  // The result is emptied once taken over, so a single pick is not applied again over text typed
  // later.
  EXPECT_FALSE(app.settings_form->picker.result->get());
}

}  // namespace
}  // namespace corv

namespace corv {
namespace {

// The settings page where the window puts it: the central panel of a window
// of the given size at the given zoom.
class SettingsLayoutTest : public SettingsPageTest {
 protected:
  void TearDown() override {
    // Zoom and style are restored while the ImGui context still exists; the base TearDown then
    // detaches the probe.
    zoom_factor = 1.0f;
    apply_theme();
    SettingsPageTest::TearDown();
  }
  void lay_out(ImVec2 window, float zoom) {
    zoom_factor = zoom;
    // The style has to be rebuilt for the new zoom before its padding is read on the next line.
    apply_theme();
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    // Takes away what surrounds the panel, scaled by the zoom. An 820x480 window leaves 580x384 at
    // 100%, and 435.6x326.2 at 160%, where 216 scales to 345.6 and rounds to 346.
    const float width = window.x - std::round(216.0f * zoom) - 24.0f * zoom;
    const float height = window.y - std::round(56.0f * zoom) - std::round(32.0f * zoom) - 8.0f * zoom;
    // The headless window pads its content on both sides, so the padding is added twice to leave
    // the page exactly width by height.
    ImGui::GetIO().DisplaySize = ImVec2(width + 2.0f * pad.x, height + 2.0f * pad.y);
    // The second frame lets sizes measured in the first one settle before the test reads them.
    draw();
    draw();
  }
  float page_right() const { return ImGui::GetIO().DisplaySize.x - ImGui::GetStyle().WindowPadding.x; }
};

// Half a pixel of slack on each axis: rectangles that touch, or cross by no more than rounding
// could cause, do not count as overlapping.
bool overlap(const UiProbe::Widget& a, const UiProbe::Widget& b) {
  return a.min.x < b.max.x - 0.5f && b.min.x < a.max.x - 0.5f && a.min.y < b.max.y - 0.5f &&
         b.min.y < a.max.y - 0.5f;
}

// The widest word of `text` in that font and size: a column narrower than
// it would break the word.
float widest_word(std::string_view text, ImFont* font, float size) {
  // Words are split at spaces alone, so a hyphenated word counts as one. Empty text gives 0.
  float widest = 0.0f;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    widest = std::max(widest, text_size(StyledText{text.substr(start, end - start), font, size}).x);
    start = end + 1;
  }
  return widest;
}

TEST_F(SettingsLayoutTest, EveryRowLaysOutAtEveryZoomAndWindowSize) {
  const SettingsSection sections[] = {SettingsSection::General, SettingsSection::Connections,
                                      SettingsSection::Network,  SettingsSection::Torrent,
                                      SettingsSection::Browser,  SettingsSection::Appearance};
  int rows_seen = 0;
  for (const ImVec2 window : {ImVec2(820, 480), ImVec2(1100, 680)}) {
    // Whole percents avoid the drift of adding up 0.05. From 80 to 160 there are 17 zooms, which
    // with 2 windows and 6 sections makes 204 layouts.
    for (int percent = 80; percent <= 160; percent += 5) {
      for (const SettingsSection section : sections) {
        form.section = section;
        lay_out(window, static_cast<float>(percent) / 100.0f);
        SCOPED_TRACE(testing::Message() << window.x << "x" << window.y << " at " << percent << "%, section "
                                        << section_title(section));
        for (const UiProbe::Widget& text : probe.widgets) {
          const std::string_view label(text.label);
          // A row leaves two probe entries, its title followed by "|row text" and by "|row
          // control". The suffix is cut off to find the matching control.
          if (!label.ends_with("|row text")) continue;
          ++rows_seen;
          const std::string title(label.substr(0, label.size() - std::string_view("|row text").size()));
          const UiProbe::Widget* control = probe.find(title + "|row control");
          // ASSERT ends the test here because the pointer is dereferenced just below.
          ASSERT_NE(control, nullptr) << title;
          EXPECT_FALSE(overlap(text, *control)) << title;
          EXPECT_LE(control->max.x, page_right() + 0.5f) << title;
          EXPECT_LE(text.max.x, page_right() + 0.5f) << title;
          const float column = text.max.x - text.min.x;
          EXPECT_GE(column, widest_word(title, fonts().semibold, 14.0f)) << title;
          // The hint is the text painted right after the title.
          const auto at = std::find(probe.texts.begin(), probe.texts.end(), title);
          ASSERT_NE(at, probe.texts.end());
          const float title_h = text_size(semibold_text(title)).y;
          // A block taller than one and a half title lines is taken to include a hint, whose words
          // must fit the column as well.
          if (text.max.y - text.min.y > title_h * 1.5f && at + 1 != probe.texts.end()) {
            EXPECT_GE(column, widest_word(*(at + 1), fonts().proportional, 12.5f)) << *(at + 1);
          }
        }
        // The save bar: both buttons whole and inside the page.
        const UiProbe::Widget* save = probe.find("Salvar alterações");
        const UiProbe::Widget* discard = probe.find("Descartar");
        ASSERT_NE(save, nullptr);
        ASSERT_NE(discard, nullptr);
        EXPECT_FALSE(overlap(*save, *discard));
        for (const UiProbe::Widget* w : {save, discard}) {
          EXPECT_LE(w->max.x, page_right() + 0.5f) << w->label;
          EXPECT_LE(w->max.y, ImGui::GetIO().DisplaySize.y - ImGui::GetStyle().WindowPadding.y + 0.5f) << w->label;
        }
        if (section == SettingsSection::General) {
          const UiProbe::Widget* field = probe.find("folder field");
          const UiProbe::Widget* browse = probe.find("Procurar…");
          ASSERT_NE(field, nullptr);
          ASSERT_NE(browse, nullptr);
          EXPECT_FALSE(overlap(*field, *browse));
          // 200 points beside the button, or the card's whole width with
          // the button under it.
          if (field->max.x - field->min.x < pt(200.0f)) {
            EXPECT_GE(browse->min.y, field->max.y);
            EXPECT_GE(field->max.x, browse->max.x - 0.5f);
          }
          EXPECT_LE(browse->max.x, page_right() + 0.5f);
        }
      }
    }
  }
  // Guards against a silent pass: if the labels changed, the row loop would match nothing and
  // check nothing.
  EXPECT_GT(rows_seen, 400);
}

}  // namespace
}  // namespace corv
