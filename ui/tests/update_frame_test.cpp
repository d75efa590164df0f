/*
 * Runs the whole window update in a headless ImGui context and checks what the user would see and
 * what leaves the window. Tests prepare the shared client state and the App fields, run one or
 * more frames with simulated input, then read back App, ImGui's windows, the captured commands and
 * the recorded host calls. A few tests hand actions straight to carry_out instead of going through
 * a frame. ImGui needs frames between events, so the number and order of frame() calls matter.
 * Theme, zoom and the widget probe are process-wide and have to be put back.
 */
#include "app/update_frame.hpp"

#include "app/fonts.hpp"
#include "support/imgui_headless.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {
namespace {

// Name and address share the same text, so a search term taken from the name also occurs in the
// URL.
Item item(std::uint64_t id, Status status, std::string name = "file.bin") {
  Item it;
  it.id = id;
  it.url = "https://example.org/" + name;
  it.file_name = name;
  it.status = status;
  return it;
}

// Marks the first run as done, otherwise the setup dialog would open over whatever a test is
// looking at.
Config saved_config() {
  Config c = default_config();
  c.setup_done = true;
  return c;
}

// The window's update driven frame by frame in a headless GUI context, with
// the commands it sends and the host calls it makes captured.
class UpdateFrame : public ::testing::Test {
 protected:
  // Wires the app to the test: the sender goes into the app, while the receiver stays here in an
  // optional so that a test can destroy it and imitate a backend that has ended. The host
  // callbacks capture this and only record their calls.
  UpdateFrame() {
    light_theme = false;
    zoom_factor = 1.0f;
    CommandChannel ch = make_command_channel();
    app.commands = std::move(ch.sender);
    receiver.emplace(std::move(ch.receiver));
    host.minimize = [this] { ++minimized; };
    host.open_folder = [this](const std::string& p) { opened.push_back(p); };
    host.sync_autostart = [this](bool on) { autostart.push_back(on); };
  }
  ~UpdateFrame() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }

  void set_state(const std::function<void(ClientState&)>& fn) { app.state->with(fn); }

  // One frame; `extra` runs before the update (other widgets of the frame).
  void frame(const std::function<void()>& extra = {}) {
    // Widgets from `extra` are submitted ahead of the update, so a text field among them can
    // already hold the keyboard when shortcuts are examined.
    ImGui::NewFrame();
    if (extra) extra();
    update_frame(app, nullptr, host);
    ImGui::Render();
  }
  // A frame in which `key` goes down (with Ctrl when asked), then one with it up.
  void press(ImGuiKey key, bool ctrl = false) {
    // ImGui reports a press when a key goes from up to down, so the second frame, with the key
    // released, is what lets the same key be pressed again later.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    frame();
  }
  // Drains the channel, so a second call returns only the commands sent since the first.
  std::vector<BackendCommand> sent() {
    std::vector<BackendCommand> out;
    while (auto c = receiver->try_receive()) out.push_back(std::move(*c));
    return out;
  }
  // ImGui remembers windows after they stop being drawn, so finding one by name is not enough;
  // Active says it was submitted in the latest frame.
  bool modal_active(const char* salt) {
    ImGuiWindow* w = ImGui::FindWindowByName((std::string("##modal_") + salt).c_str());
    return w && w->Active;
  }

  test::HeadlessImGui gui;
  App app;
  std::optional<CommandReceiver> receiver;
  FrameHost host;
  int minimized = 0;
  std::vector<std::string> opened;
  std::vector<bool> autostart;
};

TEST_F(UpdateFrame, PasteOpensTheAddDialogOnlyForWebAndMagnetAddresses) {
  struct Case {
    const char* clip;
    bool opens;
  };
  // The test for a web or magnet address comes after trimming and is case-sensitive: the padded
  // https address opens the dialog, HTTPS and Magnet do not.
  for (const Case& c : {Case{"  https://example.org/a.iso\n", true}, Case{"http://x", true},
                        Case{"magnet:?xt=urn:btih:abc", true}, Case{"HTTPS://example.org", false},
                        Case{"Magnet:?xt=urn:btih:abc", false}, Case{"ftp://example.org", false},
                        Case{"", false}}) {
    app.add_open = false;
    // A marker that shows whether a refused paste leaves the earlier text alone.
    app.add_text = "old";
    // The previous case's dialog took keyboard focus for its address box;
    // with the dialog closed, that focus ends on the next frames.
    frame();
    frame();
    ImGui::SetClipboardText(c.clip);
    press(ImGuiKey_V, true);
    EXPECT_EQ(app.add_open, c.opens) << c.clip;
    // The box gets the text as pasted, blanks included.
    EXPECT_EQ(app.add_text, c.opens ? c.clip : "old") << c.clip;
  }
}

TEST_F(UpdateFrame, PasteIntoAFocusedTextFieldOpensNothing) {
  ImGui::SetClipboardText("https://example.org/a.iso");
  char buf[64] = "";
  auto field = [&] {
    ImGui::SetNextWindowPos(ImVec2(300, 300));
    ImGui::Begin("search", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::InputText("##q", buf, sizeof buf);
    ImGui::End();
  };
  ImGuiIO& io = ImGui::GetIO();
  // The window has to exist for a frame before the pointer can hover it; press and release then
  // take a frame each to give the field the keyboard.
  frame(field);
  io.MousePos = ImVec2(320, 310);
  frame(field);
  io.MouseDown[0] = true;
  frame(field);
  io.MouseDown[0] = false;
  frame(field);
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  // The keys are set by hand because press() runs frames without the field, which would make it
  // vanish and lose its focus.
  io.KeyCtrl = true;
  io.KeysDown[ImGuiKey_V] = true;
  frame(field);
  EXPECT_FALSE(app.add_open);
  EXPECT_STREQ(buf, "https://example.org/a.iso");
}

TEST_F(UpdateFrame, DeleteAsksToRemoveTheListedSelectedRows) {
  set_state([](ClientState& s) { s.items = {item(1, Status::Queued), item(2, Status::Paused), item(3, Status::Failed)}; });
  app.page = Page::Settings;  // the shortcut works on any page
  // Id 99 is not in the list and is dropped, leaving 1 and 3.
  app.selection = {3, 1, 99};
  // Starts as true to show that asking again resets the choice to delete partial data.
  app.delete_partial = true;
  press(ImGuiKey_Delete);
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_FALSE(app.delete_partial);
  EXPECT_TRUE(modal_active("confirm"));
}

// Id 7 is not listed, so no ids are left to confirm and no dialog opens.
TEST_F(UpdateFrame, DeleteWithOnlyVanishedRowsSelectedOpensNothing) {
  set_state([](ClientState& s) { s.items = {item(1, Status::Queued)}; });
  app.selection = {7};
  press(ImGuiKey_Delete);
  EXPECT_TRUE(app.confirm_ids.empty());
  EXPECT_FALSE(modal_active("confirm"));
}

TEST_F(UpdateFrame, SelectAllTakesExactlyTheRowsThatPassTheFilterAndSearch) {
  set_state([](ClientState& s) {
    s.items = {item(1, Status::Completed, "a.pdf"), item(2, Status::Queued, "b.pdf"),
               item(3, Status::Completed, "c.zip"), item(4, Status::Completed, "d.pdf")};
  });
  // The filter leaves rows 1, 3 and 4. The search is trimmed and ignores case, so " PDF " then
  // drops c.zip, leaving 1 and 4. Row 2 matches the search but fails the filter.
  app.filter = filter::Status{Status::Completed};
  app.search = " PDF ";
  // Two rows that must end up unselected, which proves that the shortcut replaces the selection
  // instead of adding to it.
  app.selection = {2, 3};
  press(ImGuiKey_A, true);
  EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1, 4}));
  // A without Ctrl selects nothing.
  app.selection.clear();
  press(ImGuiKey_A);
  EXPECT_TRUE(app.selection.empty());
}

// Until the state holds a configuration, theme, zoom and autostart stay as they are, and the setup
// dialog does not open either.
TEST_F(UpdateFrame, WithoutSettingsNothingFollowsThem) {
  frame();
  frame();
  EXPECT_FALSE(light_theme);
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  EXPECT_TRUE(autostart.empty());
  EXPECT_FALSE(modal_active("setup"));
}

TEST_F(UpdateFrame, ThemeIsLightOnlyForTheExactWord) {
  // The cases share one window, so "dark" right after "light" has to switch the theme back, and
  // the final "light" has to switch it on again.
  for (auto [theme, light] : {std::pair{"light", true}, {"dark", false}, {"Light", false}, {"", false},
                              {"light", true}}) {
    set_state([&](ClientState& s) {
      s.config = saved_config();
      s.config->theme = theme;
    });
    frame();
    EXPECT_EQ(light_theme, light) << theme;
  }
}

TEST_F(UpdateFrame, ZoomFollowsTheScaleBeyondEpsilon) {
  set_state([](ClientState& s) { s.config = saved_config(); });
  frame();
  EXPECT_FLOAT_EQ(app.zoom, 1.0f);
  // The nearest float to this is 1 + 2^-23, exactly one epsilon above 1, so the difference is not
  // beyond epsilon and the zoom stays put.
  set_state([](ClientState& s) { s.config->ui_scale = 1.0000001f; });
  frame();
  // Exact comparison is needed here: EXPECT_FLOAT_EQ tolerates a few representable steps and would
  // accept the one-step change being ruled out.
  EXPECT_EQ(app.zoom, 1.0f);
  EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  set_state([](ClientState& s) { s.config->ui_scale = 1.25f; });
  frame();
  EXPECT_FLOAT_EQ(app.zoom, 1.25f);
  EXPECT_FLOAT_EQ(zoom_factor, 1.25f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.25f);
}

TEST_F(UpdateFrame, ItemTextsInOtherScriptsGrowTheFontAtlasBeforeTheNextFrame) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  install_fonts(atlas);
  // Each script sits in a different field, Cyrillic in the name, Greek in the URL and Japanese in
  // the folder, so a field left out of the scan shows up as a missing glyph.
  Item named = item(1, Status::Failed, "Документ.pdf");
  named.url = "https://example.org/Ελληνικά";
  named.dest_dir = "/home/u/日本語";
  set_state([&](ClientState& s) {
    s.config = saved_config();
    s.items = {named};
  });
  frame();
  // ImGui locks the atlas while a frame is being built, so new glyphs can only be added between
  // frames. The body font is looked up after this call because it may have changed.
  ASSERT_TRUE(refresh_fonts(atlas));
  const ImFont* body = atlas.Fonts[0];
  for (ImWchar c : {ImWchar(u'Д'), ImWchar(u'Ε'), ImWchar(u'日')}) EXPECT_NE(body->FindGlyphNoFallback(c), nullptr);
  frame();
  // The same texts were drawn again, so no new glyphs are wanted and nothing is rebuilt.
  EXPECT_FALSE(refresh_fonts(atlas));
  set_fonts({});
}

TEST_F(UpdateFrame, AutostartIsSyncedOnTheFirstSettingsAndOnEveryChange) {
  set_state([](ClientState& s) { s.config = saved_config(); });
  frame();
  frame();
  set_state([](ClientState& s) { s.config->launch_at_login = true; });
  frame();
  frame();
  set_state([](ClientState& s) { s.config->launch_at_login = false; });
  frame();
  // Five frames give three calls: the first settings are reported even though the value is false,
  // the repeated frames add nothing, and each change adds one.
  EXPECT_EQ(autostart, (std::vector<bool>{false, true, false}));
}

TEST_F(UpdateFrame, NewSettingsGenerationIsRemembered) {
  // There is no configuration yet, so the generation is recorded even when there are no settings
  // to apply.
  set_state([](ClientState& s) { s.config_generation = 2; });
  frame();
  EXPECT_EQ(app.last_generation, 2u);
  set_state([](ClientState& s) {
    s.config = saved_config();
    s.config_generation = 3;
  });
  frame();
  EXPECT_EQ(app.last_generation, 3u);
}

// The empty downloads page tells a service that refuses the window for now
// from one that is not there yet.
TEST_F(UpdateFrame, EmptyPageTellsARefusalFromAStart) {
  UiProbe probe;
  // While this pointer is set, the widgets record the texts and items they draw.
  ui_probe = &probe;
  for (const bool turned_away : {false, true}) {
    // The service is disconnected in both passes; only turned_away separates the two messages.
    set_state([&](ClientState& s) {
      s.config = saved_config();
      s.connected = false;
      s.turned_away = turned_away;
    });
    probe.clear();
    frame();
    const auto drawn = [&](std::string_view text) {
      return std::find(probe.texts.begin(), probe.texts.end(), text) != probe.texts.end();
    };
    EXPECT_EQ(drawn("O serviço de downloads está iniciando"), !turned_away) << turned_away;
    EXPECT_EQ(drawn("O serviço está atendendo conexões demais; tentando de novo…"), turned_away) << turned_away;
  }
  // The probe is a local variable, so the global pointer must be cleared before it goes out of
  // scope.
  ui_probe = nullptr;
}

// The request is cleared as it is carried out, so the second frame does not minimise the window
// again.
TEST_F(UpdateFrame, StartMinimisedHappensOnceOnTheFirstFrame) {
  app.start_minimized = true;
  frame();
  frame();
  EXPECT_EQ(minimized, 1);
  EXPECT_FALSE(app.start_minimized);
}

TEST_F(UpdateFrame, EscapeClosesEveryDialogButTheFirstRun) {
  set_state([](ClientState& s) {
    // The details and confirmation dialogs need a listed item, otherwise the first frame would
    // close them before Escape is pressed.
    s.items = {item(5, Status::Completed)};
    s.config = saved_config();
    // This alone keeps the first-run dialog open, and Escape does not change it. One key press
    // closes the other four together.
    s.config->setup_done = false;
  });
  app.add_open = true;
  app.organize_open = true;
  app.details_id = 5;
  app.confirm_ids = {5};
  frame();
  EXPECT_TRUE(modal_active("setup"));
  EXPECT_TRUE(modal_active("add"));
  EXPECT_TRUE(modal_active("details"));
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app.add_open);
  EXPECT_FALSE(app.organize_open);
  EXPECT_FALSE(app.details_id);
  EXPECT_TRUE(app.confirm_ids.empty());
  EXPECT_TRUE(modal_active("setup"));
  EXPECT_FALSE(modal_active("add"));
}

// Escape and a click outside close a dialog; what its fields hold, the
// typing of the last moment included, waits for the next opening.
TEST_F(UpdateFrame, ClosingADialogKeepsWhatItsFieldsHold) {
  // Member pointers let one loop cover three text fields and both ways of closing.
  struct Case {
    const char* field;
    bool App::*open;
    std::string App::*text;
    bool escape;  // else a click outside
  };
  const Case cases[] = {
      {"addresses field", &App::add_open, &App::add_text, true},
      {"dest field", &App::add_open, &App::add_dest, true},
      {"folder", &App::organize_open, &App::organize_dir, true},
      {"addresses field", &App::add_open, &App::add_text, false},
      {"dest field", &App::add_open, &App::add_dest, false},
  };
  UiProbe probe;
  ui_probe = &probe;
  ImGuiIO& io = ImGui::GetIO();
  // Clearing first means that a lookup finds positions from the latest frame and not from an
  // earlier layout.
  const auto probed = [&] {
    probe.clear();
    frame();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << (c.escape ? " and Escape" : " and a click outside"));
    app.*(c.text) = "/old";
    app.*(c.open) = true;
    // ImGui sizes a new window from its contents over its first frames, so positions are taken
    // from the second one.
    probed();
    probed();
    // The organize dialog's field ends just left of its "Procurar…".
    const bool organize = c.open == &App::organize_open;
    const UiProbe::Widget* field = probe.find(organize ? "Procurar…" : c.field);
    ASSERT_NE(field, nullptr);
    // The click lands near the right edge, beyond the short text, which puts the caret at its end;
    // typing "/new" then turns "/old" into "/old/new". The organize field is reached from the
    // button, 30 pixels to its left.
    io.MousePos = organize ? ImVec2(field->min.x - 30.0f, field->centre().y)
                           : ImVec2(field->max.x - 4.0f, field->min.y + 4.0f);
    probed();
    io.MouseDown[0] = true;
    probed();
    io.MouseDown[0] = false;
    probed();
    // Characters wait in ImGui's input queue and reach the field in the next frame.
    io.AddInputCharactersUTF8("/new");
    probed();
    ASSERT_EQ(app.*(c.text), "/old/new");
    if (c.escape) {
      press(ImGuiKey_Escape);
    } else {
      io.MousePos = ImVec2(4, 4);
      probed();
      io.MouseDown[0] = true;
      probed();
      io.MouseDown[0] = false;
      probed();
    }
    EXPECT_FALSE(app.*(c.open));
    EXPECT_EQ(app.*(c.text), "/old/new");
    // Reopening checks that the field shows the kept text and that an older editing buffer does
    // not overwrite it.
    app.*(c.open) = true;
    probed();
    probed();
    EXPECT_EQ(app.*(c.text), "/old/new") << "at the next opening";
    // Closes the dialog for two frames so that its keyboard focus has ended before the next case
    // begins.
    app.*(c.open) = false;
    probed();
    probed();
  }
  ui_probe = nullptr;
}

TEST_F(UpdateFrame, AClickOnTheScrimClosesTheDialog) {
  app.add_open = true;
  ImGuiIO& io = ImGui::GetIO();
  frame();
  frame();
  io.MousePos = ImVec2(4, 4);  // far from the centred dialog
  frame();
  io.MouseDown[0] = true;
  frame();
  // The press alone changes nothing; the dialog closes when the button is released.
  EXPECT_TRUE(app.add_open);
  io.MouseDown[0] = false;
  frame();
  EXPECT_FALSE(app.add_open);
}

TEST_F(UpdateFrame, DialogsStackAboveThePanelsWithTheirScrims) {
  app.add_open = true;
  set_state([](ClientState& s) { s.items = {item(1, Status::Queued)}; });
  app.details_id = 1;
  frame();
  frame();
  // ImGui keeps this window list in display order, back to front, so a higher index means nearer
  // to the viewer.
  const ImGuiContext& g = *GImGui;
  auto pos = [&](const char* name) {
    for (int i = 0; i < g.Windows.Size; ++i)
      if (std::string_view(g.Windows[i]->Name).starts_with(name)) return i;
    return -1;
  };
  ASSERT_GE(pos("##central_panel"), 0);
  // Checked in pairs, the order is central panel, then the scrims, then the add dialog, then the
  // details. The scrim of the details must lie under the add dialog, or it would dim a dialog that
  // is open.
  EXPECT_LT(pos("##central_panel"), pos("##scrim_add"));
  EXPECT_LT(pos("##scrim_details"), pos("##modal_add"));
  EXPECT_LT(pos("##modal_add"), pos("##modal_details"));
}

TEST_F(UpdateFrame, ADialogThatOpensLaterStacksAboveTheOpenOnes) {
  set_state([](ClientState& s) { s.items = {item(1, Status::Downloading), item(2, Status::Paused)}; });
  app.details_id = 1;
  app.selection = {1};
  // Lets the details dialog open and settle first, so that the confirmation is clearly the later
  // one.
  for (int i = 0; i < 3; ++i) frame();
  const ImGuiContext& g = *GImGui;
  auto pos = [&](const char* name) {
    for (int i = 0; i < g.Windows.Size; ++i)
      if (std::string_view(g.Windows[i]->Name) == name) return i;
    return -1;
  };
  press(ImGuiKey_Delete);
  frame();
  // Both must be present before their positions are compared, because an absent window counts as
  // -1 and would pass as the lower one.
  ASSERT_TRUE(modal_active("details"));
  ASSERT_TRUE(modal_active("confirm"));
  EXPECT_LT(pos("##modal_details"), pos("##modal_confirm"));
  // The pointer over the middle of the window reaches the confirmation,
  // not the pane under it.
  ImGui::GetIO().MousePos = ImVec2(400, 300);
  // ImGui works out the hovered window when a frame starts, from the windows of the frame before,
  // so the new pointer position needs another frame to count.
  frame();
  frame();
  ASSERT_NE(g.HoveredWindow, nullptr);
  // The pointer may be over a child window, so the comparison uses its root.
  EXPECT_STREQ(g.HoveredWindow->RootWindow->Name, "##modal_confirm");
}

TEST_F(UpdateFrame, PanelsCoverTheWholeWindowAtEveryZoom) {
  struct Size {
    float w, h;
  };
  // Three sizes times 17 zoom steps. The odd size makes scaled panel edges fall on fractions,
  // where careless rounding would leave a one-pixel gap or overlap; hence the exact comparisons.
  for (const Size size : {Size{820, 480}, Size{1100, 680}, Size{1101, 679}}) {
    for (int percent = 80; percent <= 160; percent += 5) {
      // Set directly: with no configuration in the state, the update does not replace it with a
      // configured scale.
      zoom_factor = static_cast<float>(percent) / 100.0f;
      apply_theme();
      ImGui::GetIO().DisplaySize = ImVec2(size.w, size.h);
      frame();
      frame();
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " at " << percent << "%");
      auto rect = [](const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        // A missing panel yields an empty rectangle at the origin, which fails the edge checks
        // below.
        return w ? ImRect(w->Pos, w->Pos + w->Size) : ImRect();
      };
      const ImRect top = rect("##top_panel"), bottom = rect("##bottom_panel"), left = rect("##left_panel"),
                   central = rect("##central_panel");
      auto at = [](ImVec2 got, float x, float y) {
        EXPECT_EQ(got.x, x);
        EXPECT_EQ(got.y, y);
      };
      at(top.Min, 0, 0);
      at(top.Max, size.w, left.Min.y);
      at(left.Min, 0, top.Max.y);
      at(central.Min, left.Max.x, top.Max.y);
      at(central.Max, size.w, bottom.Min.y);
      EXPECT_EQ(left.Max.y, bottom.Min.y);
      // Only x is really tested here; the upper edge is tied to the left and central panels by the
      // two checks above.
      at(bottom.Min, 0, bottom.Min.y);
      at(bottom.Max, size.w, size.h);
    }
  }
}

TEST_F(UpdateFrame, DialogsThatLostTheirSubjectAreNotShown) {
  set_state([](ClientState& s) { s.items = {item(1, Status::Queued)}; });
  // Neither id is listed, so both requests are dropped within this same frame, before a dialog is
  // drawn for them.
  app.confirm_ids = {8, 9};
  app.details_id = 8;
  frame();
  EXPECT_TRUE(app.confirm_ids.empty());
  EXPECT_FALSE(app.details_id);
  EXPECT_FALSE(modal_active("confirm"));
  EXPECT_FALSE(modal_active("details"));
}

TEST_F(UpdateFrame, PickedFoldersAndTheSavedFolderFillTheDialogs) {
  set_state([](ClientState& s) {
    s.config = saved_config();
    s.config->download_dir = "/home/u/Downloads";
  });
  app.organize_open = true;
  // A folder made of blanks counts as unset, so opening the dialog fills in the saved download
  // folder.
  app.organize_dir = " \t";
  frame();
  EXPECT_EQ(app.organize_dir, "/home/u/Downloads");
  // Plays the part of the folder picker delivering its answer. A picked folder replaces the text
  // even when the field is already filled.
  app.organize_picker.result->set(std::string("/data/pasta"));
  app.add_open = true;
  // The answer is waiting in the very frame the add dialog opens, so opening must not overwrite it
  // with a default.
  app.add_picker.result->set(std::string("/data/destino"));
  frame();
  EXPECT_EQ(app.organize_dir, "/data/pasta");
  EXPECT_EQ(app.add_dest, "/data/destino");
  // An answer is taken once and then cleared; left in place, it would overwrite later typing on
  // each frame.
  EXPECT_FALSE(app.organize_picker.result->get());
  EXPECT_FALSE(app.add_picker.result->get());
}

TEST_F(UpdateFrame, ActionsAreCarriedOutInOrder) {
  app.selection = {1, 2};
  set_state([](ClientState& s) {
    s.error = "falhou";
    s.notice = "pronto";
  });
  // The two sends have other actions after them and must arrive as 3, then 5. The selection of 1
  // and 2 has no effect on them.
  std::vector<UiAction> actions{
      ui_action::Send{command::Pause{3}},
      ui_action::Send{command::Pause{5}},
      ui_action::OpenFolder{"/tmp/a b"},
      ui_action::ShowDetails{7},
      ui_action::CopyText{"https://example.org/x"},
      ui_action::DismissError{},
  };
  carry_out(app, actions, host);
  // The list is emptied, so the caller can reuse it without repeating an action.
  EXPECT_TRUE(actions.empty());
  const std::vector<BackendCommand> expected{command::Pause{3}, command::Pause{5}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/a b"}));
  EXPECT_EQ(app.details_id, 7u);
  EXPECT_STREQ(ImGui::GetClipboardText(), "https://example.org/x");
  const ClientState s = app.state->snapshot();
  // The two messages are dismissed separately: the notice survives until its own action.
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.notice, "pronto");
  std::vector<UiAction> dismiss{ui_action::DismissNotice{}};
  carry_out(app, dismiss, host);
  EXPECT_FALSE(app.state->snapshot().notice);
}

TEST_F(UpdateFrame, RemoveRowAsksForTheSelectionOrForTheRowAlone) {
  app.selection = {1, 2};
  app.delete_partial = true;
  // Row 2 belongs to the selection, so the question covers the whole selection, 1 and 2. Row 4
  // below does not, so it becomes the selection and is asked about alone. No items are set up
  // here, so carry_out does not check that the rows are listed.
  std::vector<UiAction> selected{ui_action::RemoveRow{2}};
  carry_out(app, selected, host);
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(app.delete_partial);
  std::vector<UiAction> other{ui_action::RemoveRow{4}};
  carry_out(app, other, host);
  EXPECT_EQ(app.selection, (std::set<std::uint64_t>{4}));
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{4}));
}

TEST_F(UpdateFrame, SendingAfterTheBackendEndedIsSilent) {
  // Destroying the receiver closes the channel; sending must then fail without an exception and
  // still use up the action.
  receiver.reset();
  std::vector<UiAction> actions{ui_action::Send{command::UndoOrganize{}}};
  carry_out(app, actions, host);
  EXPECT_TRUE(actions.empty());
}

TEST(PasteRule, TrimsUnicodeBlanksAndKeepsCase) {
  // The no-break space and the ideographic space are trimmed as well, not just ASCII blanks.
  EXPECT_TRUE(paste_opens_add_dialog("\u00a0\u3000https://x"));
  EXPECT_TRUE(paste_opens_add_dialog("httpfoo"));  // a prefix, not a scheme check
  EXPECT_FALSE(paste_opens_add_dialog("Http://x"));
  EXPECT_FALSE(paste_opens_add_dialog("magnet?xt"));
}

}  // namespace
}  // namespace corv
