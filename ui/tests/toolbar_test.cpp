#include "downloads/toolbar.hpp"
#include "downloads/central_panel.hpp"
#include "app/central_panel_view.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace corv {
namespace {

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
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }

  // Drawn from `listed` when set, as the window draws one listing over many
  // frames; else from a listing made afresh from `items` every frame.
  void body() {
    const ItemList list = listed ? *listed : ItemList(items);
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
    float first = -1.0f;
    float last = -1.0f;
    for (float x = 0.0f; x < 800.0f; x += 2.0f) {
      gui.move_mouse(ImVec2(x, kRowCentre));
      ImGuiID id = 0;
      gui.frame([&] {
        ImGui::PushID("##toolbar");
        id = ImGui::GetID(label);
        ImGui::PopID();
        body();
      });
      if (GImGui->HoveredId == id) {
        if (first < 0.0f) first = x;
        last = x;
      }
    }
    return first < 0.0f ? -1.0f : (first + last) / 2.0f;
  }

  void click_at(float x) {
    gui.frames(40, [&] { body(); });
    gui.move_mouse(ImVec2(x, kRowCentre));
    frame();
    gui.mouse_button(true);
    frame();
    gui.mouse_button(false);
    frame();
  }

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
  app.selection = {1, 2, 5};
  click("Retomar");
  EXPECT_EQ(actions, std::vector<UiAction>{resume(1)});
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

  listed = ItemList{make(1, Status::Downloading)};
  EXPECT_LT(find("Retomar tudo"), 0.0f);
  click("Parar tudo");
  EXPECT_EQ(actions, std::vector<UiAction>{pause(1)});
}

TEST_F(ToolbarTest, RemoveAsksForTheWholeSelectionAndOpenFolderUsesTheFirstItem) {
  items = {make(1, Status::Completed), make(2, Status::Downloading), make(3, Status::Paused)};
  items[0].path = "/dl/Compactados/f1.zip";
  app.selection = {3, 1, 2};
  app.delete_partial = true;
  click("Remover");
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(app.delete_partial);
  EXPECT_TRUE(actions.empty());

  click("Abrir pasta");
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::OpenFolder{"/dl/Compactados"}});
  actions.clear();
  app.selection = {2};
  click("Abrir pasta");
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::OpenFolder{"/dl"}}) << "not finished: destination folder";
}

TEST_F(ToolbarTest, HiddenSelectedItemsAreStillActedOn) {
  items = {make(1, Status::Paused), make(2, Status::Completed)};
  app.selection = {1};
  app.filter = filter::Status{Status::Completed};
  click("Retomar");
  EXPECT_EQ(actions, std::vector<UiAction>{resume(1)});
}

TEST_F(ToolbarTest, PressingAButtonShrinksIt) {
  const float x = find("Adicionar");
  ASSERT_GE(x, 0.0f);
  const ImU32 fill = pick(palette::accent_hover);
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
  void TearDown() override {
    ui_probe = nullptr;
    zoom_factor = 1.0f;
    apply_theme();
  }
  // The toolbar in a row `row` pixels wide at `zoom`.
  void lay_out(float row, float zoom) {
    zoom_factor = zoom;
    apply_theme();
    ImGui::GetIO().DisplaySize = ImVec2(row + 2.0f * ImGui::GetStyle().WindowPadding.x, 600.0f);
    draw();
    draw();
  }
  void draw() {
    gui.frame([&] {
      probe.clear();
      body();
    });
  }
  UiProbe probe;
};

// The central panel's row: the window less the sidebar and the panel's
// margins (8 + 16 points).
float toolbar_row(float window_width, float zoom) {
  return window_width - std::round(216.0f * zoom) - 24.0f * zoom;
}

TEST_F(ToolbarFitTest, RightGroupStaysWholeAtEverySizeAndZoom) {
  items = {make(1, Status::Paused), make(2, Status::Downloading)};
  const char* left_labels[] = {"Adicionar", "Retomar", "Parar", "Remover", "Abrir pasta"};
  for (const float window : {820.0f, 1100.0f}) {
    for (int percent = 80; percent <= 160; percent += 5) {
      const float zoom = static_cast<float>(percent) / 100.0f;
      const float row = toolbar_row(window, zoom);
      lay_out(row, zoom);
      SCOPED_TRACE(testing::Message() << window << " wide at " << percent << "%");
      const float row_left = ImGui::GetStyle().WindowPadding.x;
      const float row_right = row_left + row;
      const UiProbe::Widget* pause_all = probe.find("Parar tudo");
      const UiProbe::Widget* resume_all = probe.find("Retomar tudo");
      ASSERT_NE(pause_all, nullptr);
      ASSERT_NE(resume_all, nullptr);
      // Whole: labelled, full width, inside the row, "Retomar tudo" at its end.
      EXPECT_NEAR(pause_all->max.x - pause_all->min.x, toolbar_button_width("Parar tudo"), 0.5f);
      EXPECT_NEAR(resume_all->max.x - resume_all->min.x, toolbar_button_width("Retomar tudo"), 0.5f);
      EXPECT_GE(pause_all->min.x, row_left - 0.5f);
      EXPECT_NEAR(resume_all->max.x, row_right, 1.0f);
      // The left group ends before it, and what it leaves out is in the menu.
      int shown = 0;
      for (const char* label : left_labels) {
        const UiProbe::Widget* w = probe.find(label);
        if (w == nullptr) continue;
        ++shown;
        EXPECT_LE(w->max.x, pause_all->min.x - pt(4.0f) + 0.5f) << label;
      }
      const UiProbe::Widget* more = probe.find("Mais ações");
      if (more != nullptr) {
        EXPECT_LE(more->max.x, pause_all->min.x - pt(4.0f) + 0.5f);
      }
      EXPECT_TRUE(shown == 5 || more != nullptr || row < toolbar_button_width("Parar tudo") +
                                                             toolbar_button_width("Retomar tudo") + pt(44.0f))
          << shown << " of the left buttons and no menu";
    }
  }
  // Where everything fits, every button shows its label.
  lay_out(toolbar_row(1100.0f, 1.0f), 1.0f);
  for (const char* label : left_labels) {
    const UiProbe::Widget* w = probe.find(label);
    ASSERT_NE(w, nullptr) << label;
    EXPECT_GT(w->max.x - w->min.x, pt(40.0f)) << label;
  }
}

TEST_F(ToolbarFitTest, LeftButtonsOutOfRoomAreInTheOverflowMenu) {
  items = {make(1, Status::Paused)};
  app.selection = {1};
  draw();  // text is measured with the frame's font
  // Room for the right group, "Adicionar" as an icon and the menu button.
  const float row = toolbar_button_width("Parar tudo") + toolbar_button_width("Retomar tudo") + 4.0f * 3 +
                    36.0f * 2 + 10.0f;
  lay_out(row, 1.0f);
  ASSERT_NE(probe.find("Adicionar"), nullptr);
  EXPECT_EQ(probe.find("Remover"), nullptr);
  const UiProbe::Widget* more = probe.find("Mais ações");
  ASSERT_NE(more, nullptr);
  auto click_at = [&](ImVec2 at) {
    gui.move_mouse(at);
    draw();
    gui.mouse_button(true);
    draw();
    gui.mouse_button(false);
    draw();
  };
  click_at(more->centre());
  draw();
  const UiProbe::Widget* remove = probe.find("menu|Remover");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->enabled);
  const UiProbe::Widget* pause = probe.find("menu|Parar");
  ASSERT_NE(pause, nullptr);
  EXPECT_FALSE(pause->enabled);
  click_at(remove->centre());
  EXPECT_EQ(app.confirm_ids, (std::vector<std::uint64_t>{1}));
}

// ---- the central panel around the toolbar and the table ----

class CentralPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }
  void frame() {
    gui.frame([&] { central_panel(app, true, items, speeds, actions, config, settings_error); });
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
  const auto first_row_id = [&](const ItemList& listed) {
    app.selection.clear();
    gui.move_mouse(first_row);
    gui.frame([&] { central_panel(app, true, listed, speeds, actions, config, settings_error); });
    gui.mouse_button(true);
    gui.frame([&] { central_panel(app, true, listed, speeds, actions, config, settings_error); });
    gui.mouse_button(false);
    gui.frame([&] { central_panel(app, true, listed, speeds, actions, config, settings_error); });
    return app.selection.size() == 1 ? *app.selection.begin() : 0;
  };
  const ItemList listed{make(1, Status::Queued), make(2, Status::Queued), make(13, Status::Queued)};
  EXPECT_EQ(first_row_id(listed), 13u) << "newest first";
  click_sort_header(app, SortColumn::Added);
  EXPECT_EQ(first_row_id(listed), 1u) << "oldest first";
  app.search = "f2";
  EXPECT_EQ(first_row_id(listed), 2u);
  app.search.clear();
  const ItemList newer{make(7, Status::Queued), make(5, Status::Queued)};
  EXPECT_EQ(first_row_id(newer), 5u);
}

}  // namespace
}  // namespace corv
