/*
 * Drives the toolbar with a simulated mouse in a headless ImGui and checks which actions, dialogs
 * and menus result. Input takes effect frame by frame, so a click is a move, a press and a release
 * with a frame drawn after each. Buttons are located either by sweeping the pointer and reading
 * ImGui's hovered id, or through ui_probe, which records the widgets drawn. The tests go from the
 * toolbar alone, through narrow rows and the whole window, to the central panel with its table.
 * They share the globals light_theme, zoom_factor and ui_probe, which the fixtures set before
 * drawing.
 */
#include "downloads/toolbar.hpp"
#include "downloads/central_panel.hpp"
#include "app/central_panel_view.hpp"
#include "app/fonts.hpp"
#include "app/update_frame.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace corv {
namespace {

// The id also sets the age and the URL: a higher id counts as added later, and item 2 ends in
// "f2". The sort and search tests rely on both.
Item make(std::uint64_t id, Status status) {
  Item item;
  item.id = id;
  item.url = "https://h.example/f" + std::to_string(id);
  item.dest_dir = "/dl";
  item.status = status;
  item.added_at = id;
  return item;
}

// Buttons are 36 points high from the window padding (8) down.
constexpr float kRowCentre = 8.0f + 18.0f;

class ToolbarTest : public ::testing::Test {
 protected:
  // kRowCentre is in unscaled pixels, so it only hits the row at zoom 1.
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }

  // Drawn from `listed` when set, as the window draws one listing over many
  // frames; else from a listing made afresh from `items` every frame.
  void body() {
    const ItemList list = listed ? *listed : ItemList(items);
    // The selection is resolved against the same list the toolbar receives, so the enabled states
    // and the bulk actions describe one listing.
    const SelectionView sel = selected_items(app.selection, list);
    toolbar(app.add_open, app.confirm_ids, app.delete_partial, sel.can_resume, sel.items, actions, sel.can_pause,
            list);
  }
  void frame() {
    gui.frame([&] { body(); });
  }

  // The x of an enabled button's middle, found by moving the pointer along
  // the row; -1 when no enabled button of that label is there.
  float find(const char* label) {
    // The middle is taken between the first and last hit: hits from 100 to 198 give 149. The sweep
    // moves in steps of 2, so the result can be off by about a step.
    float first = -1.0f;
    float last = -1.0f;
    for (float x = 0.0f; x < 800.0f; x += 2.0f) {
      gui.move_mouse(ImVec2(x, kRowCentre));
      ImGuiID id = 0;
      gui.frame([&] {
        // An ImGui id is a hash seeded by the id stack, so it has to be computed inside the frame
        // and under the toolbar's own "##toolbar" scope to equal the button's id.
        ImGui::PushID("##toolbar");
        id = ImGui::GetID(label);
        ImGui::PopID();
        body();
      });
      // HoveredId keeps its value until the next frame starts, so it can still be read after this
      // one has ended.
      if (GImGui->HoveredId == id) {
        if (first < 0.0f) first = x;
        last = x;
      }
    }
    return first < 0.0f ? -1.0f : (first + last) / 2.0f;
  }

  void click_at(float x) {
    gui.frames(40, [&] { body(); });
    // The frame between moving and pressing lets the button become hovered first. Press and
    // release need separate frames because an ImGui button normally fires on release, after it was
    // made active by the press.
    gui.move_mouse(ImVec2(x, kRowCentre));
    frame();
    gui.mouse_button(true);
    frame();
    gui.mouse_button(false);
    frame();
  }

  // A failed ASSERT returns from this helper only; the calling test carries on without the click.
  void click(const char* label) {
    const float x = find(label);
    ASSERT_GE(x, 0.0f) << label << " is not an enabled button";
    click_at(x);
  }

  test::HeadlessImGui gui;
  App app;
  std::vector<Item> items;
  std::optional<ItemList> listed;
  std::vector<UiAction> actions;
};

UiAction resume(std::uint64_t id) { return ui_action::Send{command::Resume{id}}; }
UiAction pause(std::uint64_t id) { return ui_action::Send{command::Pause{id}}; }

// With steps of 6, a button 36 wide is clicked six times. The actions pile up over the whole
// sweep, so a single stray one fails the test.
TEST_F(ToolbarTest, WithNothingSelectedOnlyAddWorks) {
  // An empty list also disables the bulk buttons: no click anywhere on the
  // row may queue anything.
  for (float x = 0.0f; x < 800.0f; x += 6.0f) click_at(x);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(app.confirm_ids.empty());
  EXPECT_TRUE(app.add_open) << "\"Adicionar\" opens the add dialog";
  for (const char* label : {"Retomar", "Parar", "Remover", "Abrir pasta", "Retomar tudo", "Parar tudo"}) {
    EXPECT_LT(find(label), 0.0f) << label;
  }
}

TEST_F(ToolbarTest, ResumeAndStopActOnTheSelectedItemsTheyApplyTo) {
  items = {make(1, Status::Paused), make(2, Status::Downloading), make(3, Status::Failed), make(4, Status::Queued),
           make(5, Status::Completed)};
  // One paused, one downloading and one completed item: each button must pick out the one it
  // applies to and leave the completed one alone.
  app.selection = {1, 2, 5};
  click("Retomar");
  EXPECT_EQ(actions, std::vector<UiAction>{resume(1)});
  // The toolbar appends to actions, so they are emptied between clicks to keep the first result
  // out of the second.
  actions.clear();
  click("Parar");
  EXPECT_EQ(actions, std::vector<UiAction>{pause(2)});

  app.selection = {5};
  EXPECT_LT(find("Retomar"), 0.0f) << "a completed item can be neither resumed";
  EXPECT_LT(find("Parar"), 0.0f) << "nor stopped";
  EXPECT_GE(find("Remover"), 0.0f);
  EXPECT_GE(find("Abrir pasta"), 0.0f);
}

TEST_F(ToolbarTest, BulkButtonsActOnTheWholeListInItsOrder) {
  items = {make(1, Status::Paused), make(2, Status::Downloading), make(3, Status::Failed), make(4, Status::Queued),
           make(5, Status::Completed)};
  // Nothing is selected here. Resuming covers paused and failed items, stopping covers downloading
  // and queued ones, and the completed item is in neither result.
  click("Retomar tudo");
  EXPECT_EQ(actions, (std::vector<UiAction>{resume(1), resume(3)}));
  actions.clear();
  click("Parar tudo");
  EXPECT_EQ(actions, (std::vector<UiAction>{pause(2), pause(4)}));

  items = {make(5, Status::Completed), make(6, Status::Downloading)};
  EXPECT_LT(find("Retomar tudo"), 0.0f) << "nothing paused or failed anywhere";
}

TEST_F(ToolbarTest, BulkButtonsFollowEachNewListing) {
  listed = ItemList{make(1, Status::Paused)};
  EXPECT_GE(find("Retomar tudo"), 0.0f);
  EXPECT_LT(find("Parar tudo"), 0.0f);

  // The new listing has the same length and the same id as the old one and differs only in status,
  // so button states remembered by id or count would be stale here.
  listed = ItemList{make(1, Status::Downloading)};
  EXPECT_LT(find("Retomar tudo"), 0.0f);
  click("Parar tudo");
  EXPECT_EQ(actions, std::vector<UiAction>{pause(1)});
}

TEST_F(ToolbarTest, RemoveAsksForTheWholeSelectionAndOpenFolderUsesTheFirstItem) {
  items = {make(1, Status::Completed), make(2, Status::Downloading), make(3, Status::Paused)};
  items[0].path = "/dl/Compactados/f1.zip";
  app.selection = {3, 1, 2};
  // Starts as true so that the check below proves the button resets it.
  app.delete_partial = true;
  click("Remover");
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(app.delete_partial);
  // Removing queues nothing by itself; it only fills confirm_ids for the question to the user.
  EXPECT_TRUE(actions.empty());

  click("Abrir pasta");
  // Item 1 comes first although 3 was named first in the selection. It has a path, so its parent
  // folder is opened; item 2 below has none and falls back to dest_dir.
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::OpenFolder{"/dl/Compactados"}});
  actions.clear();
  app.selection = {2};
  click("Abrir pasta");
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::OpenFolder{"/dl"}}) << "not finished: destination folder";
}

TEST_F(ToolbarTest, HiddenSelectedItemsAreStillActedOn) {
  items = {make(1, Status::Paused), make(2, Status::Completed)};
  app.selection = {1};
  // The filter would hide the paused item, but selected_items is given the selection and the full
  // list, not the filter.
  app.filter = filter::Status{Status::Completed};
  click("Retomar");
  EXPECT_EQ(actions, std::vector<UiAction>{resume(1)});
}

TEST_F(ToolbarTest, PressingAButtonShrinksIt) {
  const float x = find("Adicionar");
  ASSERT_GE(x, 0.0f);
  const ImU32 fill = pick(palette::accent_hover);
  // Measures the button as the horizontal extent of the vertices in the hover colour in the last
  // frame drawn. The match is exact, so the fill must have reached that colour before this is
  // called, which is why frames are run after the pointer moves.
  const auto width = [&] {
    float lo = 1e9f;
    float hi = -1e9f;
    for (const ImDrawVert& v : test::HeadlessImGui::window_draw_list()->VtxBuffer) {
      if (v.col != fill) continue;
      lo = std::min(lo, v.pos.x);
      hi = std::max(hi, v.pos.x);
    }
    return hi - lo;
  };
  gui.move_mouse(ImVec2(x, kRowCentre));
  gui.frames(20, [&] { body(); });
  const float rest = width();
  gui.mouse_button(true);
  gui.frames(10, [&] { body(); });
  EXPECT_NEAR(width(), rest * 0.97f, 0.5f);
  gui.mouse_button(false);
  gui.frames(10, [&] { body(); });
  EXPECT_NEAR(width(), rest, 0.5f);
}

// ---- the toolbar on narrow rows ----

class ToolbarFitTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ui_probe = &probe;
  }
  // The global points into this fixture and must be cleared before the fixture goes away. The zoom
  // is reset before apply_theme, which builds the style from it.
  void TearDown() override {
    ui_probe = nullptr;
    zoom_factor = 1.0f;
    apply_theme();
  }
  // The toolbar in a row `row` pixels wide at `zoom`.
  void lay_out(float row, float zoom) {
    // Order matters: the style is rebuilt for the new zoom before its padding is read. The display
    // is the row plus both paddings, so at zoom 1 a row of 300 needs 316.
    zoom_factor = zoom;
    apply_theme();
    ImGui::GetIO().DisplaySize = ImVec2(row + 2.0f * ImGui::GetStyle().WindowPadding.x, 600.0f);
    draw();
    draw();
  }
  void draw() {
    gui.frame([&] {
      // Clearing first leaves only the latest frame's widgets in the probe, so a null result means
      // "not drawn now". Take what is needed from a found widget before drawing again.
      probe.clear();
      body();
    });
  }
  UiProbe probe;
};

TEST_F(ToolbarFitTest, LeftButtonsOutOfRoomAreInTheOverflowMenu) {
  items = {make(1, Status::Paused)};
  app.selection = {1};
  draw();  // text is measured with the frame's font
  // Room for "Adicionar", the menu button and the right group as icons.
  const float row = toolbar_button_width("Adicionar") + 4.0f * 3 + 36.0f * 3 + 10.0f;
  // The row is 130 wider than the add button: three gaps of 4, three squares of 36 and 10 spare.
  // Another icon would need 40.
  lay_out(row, 1.0f);
  const UiProbe::Widget* add = probe.find("Adicionar");
  ASSERT_NE(add, nullptr);
  EXPECT_NEAR(add->max.x - add->min.x, toolbar_button_width("Adicionar"), 0.5f) << "with its label";
  for (const char* label : {"Retomar", "Parar", "Remover", "Abrir pasta"}) EXPECT_EQ(probe.find(label), nullptr);
  const UiProbe::Widget* more = probe.find("Mais ações");
  ASSERT_NE(more, nullptr);
  // Hides the fixture's click_at: this one takes a point and goes through draw(), so the probe is
  // renewed with each frame.
  auto click_at = [&](ImVec2 at) {
    gui.move_mouse(at);
    draw();
    gui.mouse_button(true);
    draw();
    gui.mouse_button(false);
    draw();
  };
  click_at(more->centre());
  // One more frame lets the menu opened by the release be drawn and recorded. Its entries are
  // filed under "menu|" plus the label, apart from the row's buttons.
  draw();
  const UiProbe::Widget* remove = probe.find("menu|Remover");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->enabled);
  const UiProbe::Widget* pause = probe.find("menu|Parar");
  ASSERT_NE(pause, nullptr);
  // The selected item is paused already, so there is nothing to stop; the entry is still listed,
  // but disabled.
  EXPECT_FALSE(pause->enabled);
  EXPECT_EQ(probe.find("menu|Retomar tudo"), nullptr) << "the right group still has its icons";
  click_at(remove->centre());
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1}));
}

TEST_F(ToolbarFitTest, TooNarrowForIconsTheRightGroupGoesIntoTheMenuToo) {
  items = {make(1, Status::Paused)};
  draw();
  const float row = toolbar_button_width("Adicionar") + 4.0f + 36.0f + 10.0f;
  // Only 50 more than the add button: one gap of 4, the menu button's 36 and 10 spare, so neither
  // icon of the right group fits.
  lay_out(row, 1.0f);
  ASSERT_NE(probe.find("Adicionar"), nullptr);
  EXPECT_EQ(probe.find("Retomar tudo"), nullptr);
  const UiProbe::Widget* more = probe.find("Mais ações");
  ASSERT_NE(more, nullptr);
  gui.move_mouse(more->centre());
  draw();
  gui.mouse_button(true);
  draw();
  gui.mouse_button(false);
  draw();
  draw();
  const UiProbe::Widget* resume_all = probe.find("menu|Retomar tudo");
  ASSERT_NE(resume_all, nullptr);
  EXPECT_TRUE(resume_all->enabled);
  ASSERT_NE(probe.find("menu|Parar tudo"), nullptr);
  gui.move_mouse(resume_all->centre());
  draw();
  gui.mouse_button(true);
  draw();
  gui.mouse_button(false);
  draw();
  // Nothing is selected, so the entry works on the whole list, as its button does.
  EXPECT_EQ(actions, std::vector<UiAction>{resume(1)});
}

// ---- the toolbar in the whole window ----

Config saved_config(float zoom) {
  Config c = default_config();
  c.setup_done = true;
  c.ui_scale = zoom;
  return c;
}

struct WindowSize {
  float width, height;
  int percent;
};
// GoogleTest finds this by argument-dependent lookup and prints the parameter as "820x480 at 125%"
// instead of as raw bytes.
void PrintTo(const WindowSize& s, std::ostream* out) { *out << s.width << "x" << s.height << " at " << s.percent << "%"; }

// The whole window, frame by frame, with its fonts baked at the zoom, a
// few items listed and two of them selected.
class WindowAt {
 public:
  explicit WindowAt(WindowSize size) {
    light_theme = false;
    zoom_factor = 1.0f;
    ui_probe = &probe;
    // Callbacks that do nothing keep the tests from touching the real desktop.
    host.minimize = [] {};
    host.open_folder = [](const std::string&) {};
    host.sync_autostart = [](bool) {};
    const float zoom = static_cast<float>(size.percent) / 100.0f;
    ImGuiIO& io = ImGui::GetIO();
    install_fonts(*io.Fonts, zoom);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called to build the atlas from the fonts just added, which has to happen before the first
    // NewFrame; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(size.width, size.height);
    app.state->with([&](ClientState& s) {
      // The zoom reaches the window through the saved ui_scale; zoom_factor itself was set to 1
      // above.
      s.config = saved_config(zoom);
      s.connected = true;
      s.items = {make(1, Status::Paused), make(2, Status::Downloading), make(3, Status::Completed)};
    });
    // A paused and a downloading item, so both resuming and stopping have something to act on.
    app.selection = {1, 2};
    frame();
    frame();
  }
  // Runs before the members are destroyed, so the global probe and font settings are dropped while
  // the probe and the ImGui context still exist.
  ~WindowAt() {
    ui_probe = nullptr;
    set_fonts({});
    zoom_factor = 1.0f;
    light_theme = false;
  }
  // ui_probe holds the address of this object's probe, which a copy would not take over.
  WindowAt(const WindowAt&) = delete;
  WindowAt& operator=(const WindowAt&) = delete;

  void frame() {
    ImGui::NewFrame();
    probe.clear();
    update_frame(app, nullptr, host);
    ImGui::Render();
  }
  void click(ImVec2 at) {
    gui.move_mouse(at);
    frame();
    gui.mouse_button(true);
    frame();
    gui.mouse_button(false);
    frame();
  }
  static bool inside(const UiProbe::Widget& w) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    return w.min.x >= 0.0f && w.min.y >= 0.0f && w.max.x <= size.x && w.max.y <= size.y;
  }

  // Declared first, so the ImGui context exists before the constructor body uses it and is
  // destroyed after the other members.
  test::HeadlessImGui gui;
  App app;
  FrameHost host;
  UiProbe probe;
};

const char* const kLeft[] = {"Adicionar", "Retomar", "Parar", "Remover", "Abrir pasta"};
const char* const kRight[] = {"Parar tudo", "Retomar tudo"};

// At each size and zoom a user may pick: the smallest window (820 x 480)
// and the first one (1100 x 680), at 100, 125 and 160 %.
class ToolbarInWindowTest : public ::testing::TestWithParam<WindowSize> {};

TEST_P(ToolbarInWindowTest, AddIsWholeAndClickableAndEveryActionIsReachable) {
  WindowAt window(GetParam());
  const UiProbe& probe = window.probe;
  const float width = ImGui::GetIO().DisplaySize.x;
  // The central panel's row: right of the sidebar, inside its margins.
  const float row_left = std::round(pt(216.0f)) + pt(8.0f);
  // At 820 wide and 160 % the sidebar is 345.6, rounded to 346, so the row runs from 346 + 12.8 =
  // 358.8 to 820 - 25.6 = 794.4: about 436 pixels.
  const float row_right = width - pt(16.0f);

  const UiProbe::Widget* add = probe.find("Adicionar");
  ASSERT_NE(add, nullptr) << "\"Adicionar\" is shown";
  EXPECT_NEAR(add->min.x, row_left, 1.0f) << "at the row's left";
  EXPECT_NEAR(add->max.x - add->min.x, toolbar_button_width("Adicionar"), 0.5f) << "with its label";
  EXPECT_NEAR(add->max.y - add->min.y, pt(36.0f), 0.5f);
  EXPECT_TRUE(WindowAt::inside(*add));

  // The buttons shown lie in the row, none over another.
  std::vector<UiProbe::Widget> shown;
  std::vector<std::string> in_menu;
  using Group = std::span<const char* const>;
  // Each label is either found as a button or noted as one the menu must offer, so no action can
  // go missing unnoticed.
  for (const Group group : {Group(kLeft), Group(kRight)}) {
    for (const char* label : group) {
      if (const UiProbe::Widget* w = probe.find(label)) {
        shown.push_back(*w);
      } else {
        in_menu.push_back(label);
      }
    }
  }
  const UiProbe::Widget* more = probe.find("Mais ações");
  if (more != nullptr) shown.push_back(*more);
  // Each pair is compared once, and only in x because the buttons share one row. Half a pixel of
  // overlap is allowed for rounding.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GE(shown[i].min.x, row_left - 1.0f) << shown[i].label;
    EXPECT_LE(shown[i].max.x, row_right + 1.0f) << shown[i].label;
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_TRUE(shown[i].max.x <= shown[j].min.x + 0.5f || shown[j].max.x <= shown[i].min.x + 0.5f)
          << shown[i].label << " and " << shown[j].label << " overlap";
    }
  }
  // The rest is in the "…" menu.
  if (!in_menu.empty()) {
    ASSERT_NE(more, nullptr) << in_menu.front() << " is neither a button nor in a menu";
    // A copy, because the click draws new frames and each of them clears the probe.
    const UiProbe::Widget button = *more;
    window.click(button.centre());
    window.frame();
    // The menu hangs from its button's bottom-left corner, moved left only
    // as far as the window's right edge asks.
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    const ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_NEAR(menu->Pos.y, button.max.y, 1.0f) << "under its button";
    if (button.min.x + menu->Size.x <= width) {
      EXPECT_NEAR(menu->Pos.x, button.min.x, 1.0f) << "at its button's left";
    } else {
      EXPECT_NEAR(menu->Pos.x + menu->Size.x, width, 1.0f) << "against the window's right edge";
    }
    EXPECT_LE(menu->Pos.y + menu->Size.y, ImGui::GetIO().DisplaySize.y);
    for (const std::string& label : in_menu) {
      const UiProbe::Widget* entry = probe.find("menu|" + label);
      ASSERT_NE(entry, nullptr) << label << " is not in the menu";
      EXPECT_TRUE(WindowAt::inside(*entry)) << label;
    }
    // The menu is closed with Escape, because a click outside an open popup would go to dismissing
    // it rather than to the add button. The key goes down and up in separate frames so that both
    // are seen.
    window.gui.move_mouse(ImVec2(-100.0f, -100.0f));
    window.gui.key(ImGuiKey_Escape, true);
    window.frame();
    window.gui.key(ImGuiKey_Escape, false);
    window.frame();
  }

  // A click on it opens the add dialog.
  window.frame();
  // Looked up again, since the frames drawn meanwhile replaced the earlier record.
  add = probe.find("Adicionar");
  ASSERT_NE(add, nullptr);
  window.click(add->centre());
  EXPECT_TRUE(window.app.add_open);
}

TEST_P(ToolbarInWindowTest, ButtonsWithoutLabelNameThemselvesWhenPointedAt) {
  WindowAt window(GetParam());
  for (const char* label : {"Retomar", "Parar", "Remover", "Abrir pasta", "Parar tudo", "Retomar tudo"}) {
    const UiProbe::Widget* w = window.probe.find(label);
    // Skips actions that moved into the menu and buttons wide enough to carry a label. Where every
    // label fits, as at 1100 x 680 and 100 %, nothing is left to check.
    if (w == nullptr || w->max.x - w->min.x > pt(36.0f) + 0.5f) continue;
    window.gui.move_mouse(w->centre());
    // The pointer rests on the button for many frames, so that a tooltip shown after a delay has
    // time to appear.
    for (int i = 0; i < 60; ++i) window.frame();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    // ImGui keeps a window's record after it was last shown, so finding it by name is not enough;
    // Active tells whether it is in use now.
    EXPECT_TRUE(tip != nullptr && tip->Active) << label << " shows no tooltip";
  }
}

INSTANTIATE_TEST_SUITE_P(SmallestAndFirstWindow, ToolbarInWindowTest,
                         ::testing::Values(WindowSize{820, 480, 100}, WindowSize{820, 480, 125},
                                           WindowSize{820, 480, 160}, WindowSize{1100, 680, 100},
                                           WindowSize{1100, 680, 125}, WindowSize{1100, 680, 160}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                           // Test names may hold only letters, digits and underscores, hence
                           // "820x480_at_125" without a percent sign.
                           return std::to_string(static_cast<int>(info.param.width)) + "x" +
                                  std::to_string(static_cast<int>(info.param.height)) + "_at_" +
                                  std::to_string(info.param.percent);
                         });

// Labels show wherever they fit: the first window at 100 % has room for
// every label, at 125 % for the left group's once the right group shows
// icons only.
TEST(ToolbarLabels, ShowWheneverTheyFit) {
  struct Case {
    int percent;
    bool right_labels;
  };
  for (const Case c : {Case{100, true}, Case{125, false}}) {
    SCOPED_TRACE(c.percent);
    // Built anew for each case and destroyed before the next, which also resets the globals. The
    // widths expected below depend on the zoom, so they are computed while this window exists.
    WindowAt window({1100, 680, c.percent});
    for (const char* label : kLeft) {
      const UiProbe::Widget* b = window.probe.find(label);
      ASSERT_NE(b, nullptr) << label;
      EXPECT_NEAR(b->max.x - b->min.x, toolbar_button_width(label), 0.5f) << label;
    }
    for (const char* label : kRight) {
      const UiProbe::Widget* b = window.probe.find(label);
      ASSERT_NE(b, nullptr) << label;
      EXPECT_NEAR(b->max.x - b->min.x, c.right_labels ? toolbar_button_width(label) : pt(36.0f), 0.5f) << label;
    }
  }
}

// ---- the central panel around the toolbar and the table ----

class CentralPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }
  void frame() {
    gui.frame([&] { central_panel(app, ServiceLink::Connected, items, speeds, actions, config, settings_error); });
  }

  test::HeadlessImGui gui;
  App app;
  std::vector<Item> items;
  std::map<std::uint64_t, double> speeds;
  std::vector<UiAction> actions;
  std::optional<Config> config;
  std::optional<std::string> settings_error;
};

TEST_F(CentralPanelTest, RowsOfTheCardTakeClicks) {
  items = {make(1, Status::Queued), make(2, Status::Queued)};
  // Toolbar row (36) and spacing, 12 points, the card's top padding (4), the
  // header (32), spacing and 4 points: the first row starts at 112.
  const ImVec2 first_row(400.0f, 112.0f + 24.0f);
  // The sum is 8 + 36 + 8 + 12 + 4 + 32 + 8 + 4 = 112, with window padding and both spacings at 8.
  // The extra 24 puts the pointer inside the row instead of on its edge.
  gui.move_mouse(first_row);
  frame();
  gui.mouse_button(true);
  frame();
  gui.mouse_button(false);
  frame();
  EXPECT_EQ(app.selection, std::set<std::uint64_t>{2}) << "newest first";
}

// The rows are kept from frame to frame for one listing; a new sort, search
// or listing shows at the next frame all the same.
TEST_F(CentralPanelTest, KeptRowsFollowSortSearchAndListing) {
  const ImVec2 first_row(400.0f, 112.0f + 24.0f);
  // Clicks the top row over three frames of the same listing and reads back which id was selected.
  // It gives 0 unless exactly one is, which matches no item since the ids used start at 1.
  const auto first_row_id = [&](const ItemList& listed) {
    app.selection.clear();
    gui.move_mouse(first_row);
    gui.frame([&] { central_panel(app, ServiceLink::Connected, listed, speeds, actions, config, settings_error); });
    gui.mouse_button(true);
    gui.frame([&] { central_panel(app, ServiceLink::Connected, listed, speeds, actions, config, settings_error); });
    gui.mouse_button(false);
    gui.frame([&] { central_panel(app, ServiceLink::Connected, listed, speeds, actions, config, settings_error); });
    return app.selection.size() == 1 ? *app.selection.begin() : 0;
  };
  const ItemList listed{make(1, Status::Queued), make(2, Status::Queued), make(13, Status::Queued)};
  EXPECT_EQ(first_row_id(listed), 13u) << "newest first";
  // The table starts newest first by date added, so choosing that column again reverses it.
  click_sort_header(app, SortColumn::Added);
  EXPECT_EQ(first_row_id(listed), 1u) << "oldest first";
  // "f2" occurs in the URL of item 2 but not in those of 1 and 13.
  app.search = "f2";
  EXPECT_EQ(first_row_id(listed), 2u);
  app.search.clear();
  // The oldest-first order is still in force, so 5 leads although it is listed second.
  const ItemList newer{make(7, Status::Queued), make(5, Status::Queued)};
  EXPECT_EQ(first_row_id(newer), 5u);
}

}  // namespace
}  // namespace corv
