/*
 * Drives the downloads table in a headless ImGui context and checks how pointer input changes the
 * App state and the queued actions. The fixture owns the items, the App and the action list; a
 * frame recomputes the visible rows from them and draws the table, so a change made by one frame
 * is seen by the next. Pointer targets are computed from fixed layout constants, which hold at
 * zoom 1 and a display of 800 by 600. Some checks read ImGui's internal windows, popup stack and
 * hovered id, so they are tied to its internals.
 */
#include "downloads/central_panel.hpp"
#include "downloads/downloads_table.hpp"
#include "downloads/table_columns.hpp"
#include "widgets/theme.hpp"

#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corv {
namespace {

// The headless window's padding puts the table at (8, 8): a 32-point header,
// the item spacing and 4 points, then the rows.
constexpr float kTableLeft = 8.0f;
// The 800-point display less 8 points of padding on both sides.
constexpr float kTableWidth = 784.0f;
constexpr float kHeaderCentre = 8.0f + 16.0f;
// Adds up to 52, so with rows 48 high the first row is centred at 76 and the second at 124.
constexpr float kFirstRowTop = 8.0f + 32.0f + 8.0f + 4.0f;

Item make(std::uint64_t id, Status status = Status::Queued, std::string url = "") {
  Item item;
  item.id = id;
  item.url = url.empty() ? "https://h.example/file" + std::to_string(id) + ".bin" : std::move(url);
  item.dest_dir = "/dl";
  item.status = status;
  // Later ids are newer, so the default order, newest first, shows the highest id at the top.
  item.added_at = 1'700'000'000 + id;
  return item;
}

ImGuiWindow* window_named(std::string_view part) {
  for (ImGuiWindow* w : GImGui->Windows) {
    // Matches a part of the name because ImGui builds a child window's name from its parent's
    // name, its own label and an id.
    if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
  }
  return nullptr;
}

const ImDrawList* rows_draw_list() {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    // The owner name is that of the child window, so a partial match is needed here too. The list
    // found is valid until the next frame rebuilds it.
    if (list->_OwnerName != nullptr && std::string_view(list->_OwnerName).find("##rows") != std::string_view::npos) {
      return list;
    }
  }
  return nullptr;
}

class TableView : public ::testing::Test {
 protected:
  void SetUp() override {
    light_theme = false;
    zoom_factor = 1.0f;
  }

  void draw_body() {
    // Rows point into items, so they are rebuilt in every frame and never kept while a test
    // refills the vector.
    const std::vector<const Item*> rows = visible_rows(app, items);
    table_header(rows, app, link, items, speeds, actions);
  }
  void draw() {
    gui.frame([&] { draw_body(); });
  }

  static ImVec2 row_point(std::size_t n, float x = 400.0f) {
    // The default x of 400 lies right of the gutter, which spans 8 to 52; tests pass x 20 to hit
    // the gutter itself.
    return {x, kFirstRowTop + 48.0f * static_cast<float>(n) + 24.0f};
  }

  // Takes two frames, button down and button up. At 0.01 s a frame, two calls in a row at one
  // point fall within ImGui's double-click time, which ClicksSelectToggleAndOpenDetails uses on
  // purpose.
  void press(ImVec2 at, int button = 0) {
    ImGui::GetIO().MouseDown[button] = true;
    gui.move_mouse(at);
    draw();
    ImGui::GetIO().MouseDown[button] = false;
    draw();
  }

  void click(ImVec2 at, bool ctrl = false, int button = 0) {
    // Far enough from any earlier click not to make a double-click.
    gui.frames(40, [&] { draw_body(); });
    gui.move_mouse(at);
    // Ctrl stays down until after the release frame, since ImGui buttons normally report a click
    // on release.
    ImGui::GetIO().KeyCtrl = ctrl;
    draw();
    press(at, button);
    draw();
    ImGui::GetIO().KeyCtrl = false;
  }

  std::set<std::uint64_t> selected() const { return app.selection; }

  test::HeadlessImGui gui;
  App app;
  std::vector<Item> items;
  std::map<std::uint64_t, double> speeds;
  std::vector<UiAction> actions;
  ServiceLink link = ServiceLink::Connected;
};

// Newest first by default: rows show ids 3, 2, 1.
TEST_F(TableView, ClicksSelectToggleAndOpenDetails) {
  items = {make(1), make(2), make(3)};
  const struct {
    const char* what;
    ImVec2 at;
    bool ctrl;
    std::set<std::uint64_t> want;
  } steps[] = {
      {"plain click selects only the row", row_point(0), false, {3}},
      {"another plain click moves the selection", row_point(1), false, {2}},
      {"ctrl+click adds", row_point(0), true, {2, 3}},
      {"ctrl+click on a selected row removes it", row_point(0), true, {2}},
      {"gutter click toggles without touching others", row_point(2, 20.0f), false, {1, 2}},
      {"gutter click again removes", row_point(1, 20.0f), false, {1}},
  };
  for (const auto& s : steps) {
    // Steps build on each other: each one starts from the selection the previous one left, so
    // their order matters.
    click(s.at, s.ctrl);
    EXPECT_EQ(selected(), s.want) << s.what;
  }
  EXPECT_TRUE(actions.empty());

  // Starting with three rows selected shows that the double-click narrows the selection as well as
  // opening the details.
  app.selection = {1, 2, 3};
  gui.move_mouse(row_point(1));
  draw();
  press(row_point(1));
  press(row_point(1));
  draw();
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::ShowDetails{2}});
  EXPECT_EQ(selected(), std::set<std::uint64_t>{2}) << "the double-click left only its row selected";
}

TEST_F(TableView, SecondaryClickOpensTheRowMenuWithoutTouchingTheSelection) {
  items = {make(1, Status::Completed), make(2, Status::Queued)};
  app.selection = {1};
  // Row 0 is id 2 and the selection is id 1, so the menu opens on a row that is not selected and
  // must act on that row.
  click(row_point(0), false, 1);
  EXPECT_EQ(selected(), std::set<std::uint64_t>{1});
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
  // The menu's window has to be created and laid out before its position can be read.
  draw();
  draw();
  ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  // The first entry of a queued item's menu is "Pausar".
  const ImVec2 first = menu->Pos + GImGui->Style.WindowPadding + ImVec2(10.0f, ImGui::GetTextLineHeight() * 0.5f);
  click(first);
  EXPECT_EQ(actions, std::vector<UiAction>{ui_action::Send{command::Pause{2}}});
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "choosing an entry closes the menu";
  EXPECT_EQ(selected(), std::set<std::uint64_t>{1});
}

TEST_F(TableView, HeaderClicksChangeTheSort) {
  items = {make(1), make(2)};
  const auto columns = table_columns(kTableLeft, kTableWidth, 1.0f);
  const auto header = [&](ColumnIndex i) { return ImVec2((columns[i].left + columns[i].right) / 2, kHeaderCentre); };
  const struct {
    ColumnIndex column;
    SortColumn want;
    bool ascending;
  } steps[] = {
      {kNameColumn, SortColumn::Name, true},       // A to Z first
      {kNameColumn, SortColumn::Name, false},      // then Z to A
      {kStatusColumn, SortColumn::Status, false},  // completed first
      {kSpeedColumn, SortColumn::Status, false},   // not sortable
      {kRemainingColumn, SortColumn::Status, false},
      {kSizeColumn, SortColumn::Size, false},  // largest first
      {kAddedColumn, SortColumn::Added, false},
      {kAddedColumn, SortColumn::Added, true},
  };
  // The sort carries over from step to step: clicking the active column flips the direction,
  // another sortable column starts in its own default direction, and a column without a sort
  // changes nothing.
  for (const auto& s : steps) {
    click(header(s.column));
    EXPECT_EQ(app.sort_column, s.want) << columns[s.column].label;
    EXPECT_EQ(app.sort_ascending, s.ascending) << columns[s.column].label;
  }
  gui.move_mouse(header(kNameColumn));
  draw();
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  gui.move_mouse(header(kSpeedColumn));
  draw();
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  EXPECT_TRUE(app.selection.empty()) << "header clicks select nothing";
}

TEST_F(TableView, LongListsDrawOnlyTheRowsInViewAndScrollToTheEnd) {
  for (std::uint64_t id = 1; id <= 30; ++id) items.push_back(make(id));
  draw();
  // Thirty rows are already more than fit in 600 points, so this is the cost of one full view.
  const int few = rows_draw_list()->VtxBuffer.Size;
  items.clear();
  for (std::uint64_t id = 1; id <= 10'000; ++id) items.push_back(make(id));
  draw();
  // The allowance of a tenth leaves room for names such as "file10000", which have more glyphs
  // than "file30".
  EXPECT_LE(rows_draw_list()->VtxBuffer.Size, few + few / 10);
  draw();  // the content size is measured at the end of a frame
  ImGuiWindow* body = window_named("##rows");
  ASSERT_NE(body, nullptr);
  // The height counts the rows that are not drawn, which keeps the scrollbar and the scroll range
  // right.
  EXPECT_FLOAT_EQ(body->ContentSize.y, 10'000 * 48.0f);

  // Scrolled to the end, the last row (the oldest, id 1) is whole and takes
  // clicks.
  ImGui::SetScrollY(body, 10'000 * 48.0f);
  draw();
  draw();
  ASSERT_FLOAT_EQ(body->Scroll.y, body->ScrollMax.y);
  // Half a row above the bottom edge is the centre of the last row once the list is scrolled to
  // its end.
  const float last_centre = body->InnerRect.Max.y - 24.0f;
  click(ImVec2(400.0f, last_centre));
  EXPECT_EQ(selected(), std::set<std::uint64_t>{1});
}

TEST_F(TableView, LongNamesAreCutBeforeTheSizeColumn) {
  Item item = make(1, Status::Completed, "https://h.example/" + std::string(300, 'n') + ".zip");
  item.total = 1024;
  items = {item};
  draw();
  const auto columns = table_columns(kTableLeft, kTableWidth, 1.0f);
  const ImU32 text = pick(palette::text);
  // Starting from 0 makes the first check below fail if no name text was painted.
  float right = 0.0f;
  for (const ImDrawVert& v : rows_draw_list()->VtxBuffer) {
    if (v.col == text) right = std::max(right, v.pos.x);
  }
  EXPECT_GT(right, columns[kNameColumn].left);
  // The name must end 16 points before the size column; the extra 0.5 allows for glyph positions
  // being rounded.
  EXPECT_LE(right, columns[kSizeColumn].left - 16.0f + 0.5f);
}

TEST(FitText, KeepsShortTextsAndCutsLongOnesWithAnEllipsis) {
  test::HeadlessImGui gui;
  gui.frame([] {
    const ImFont* font = ImGui::GetFont();
    EXPECT_EQ(fit_text(font, 13.0f, "short.bin", 500.0f), "short.bin");
    const std::string cut = fit_text(font, 13.0f, std::string(200, 'x'), 100.0f);
    // The three bytes are the UTF-8 form of the ellipsis character.
    EXPECT_TRUE(cut.ends_with("\xE2\x80\xA6"));
    EXPECT_LE(font->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, cut.c_str()).x, 100.0f);
    // Never inside a UTF-8 sequence.
    const std::string accents = fit_text(font, 13.0f, "ção ção ção ção ção ção ção ção ção", 40.0f);
    EXPECT_TRUE(accents.starts_with("ç"));
    // Removes the three ellipsis bytes, so that the last byte kept from the original text can be
    // examined.
    const std::string head = accents.substr(0, accents.size() - 3);
    // A lead byte has its top two bits set: "ç" is C3 A7, so a cut after C3 would be caught, while
    // A7 is a valid end.
    EXPECT_NE(static_cast<unsigned char>(head.back()) & 0xC0u, 0xC0u) << "no dangling lead byte";
  });
}

class EmptyState : public TableView {
 protected:
  // The y of the button's centre, found by moving the pointer down the
  // middle of the table; -1 when no button is there.
  float find_button() {
    ImGuiID id = 0;
    for (float y = 0.0f; y < 600.0f; y += 4.0f) {
      gui.move_mouse(ImVec2(400.0f, y));
      gui.frame([&] {
        // The id depends on the ImGui id stack, so it is computed inside the frame and matches a
        // button submitted at window level with this label.
        id = ImGui::GetID("Adicionar download");
        const std::vector<const Item*> rows = visible_rows(app, items);
        table_header(rows, app, link, items, speeds, actions);
      });
      // The scan moves 4 points at a time, so the first hit is just below the button's top edge
      // and 8 more points land inside it.
      if (GImGui->HoveredId == id) return y + 8.0f;
    }
    return -1.0f;
  }
};

TEST_F(EmptyState, OnlyAnEmptyConnectedListOffersTheAddButton) {
  for (const ServiceLink away : {ServiceLink::Connecting, ServiceLink::TurnedAway}) {
    link = away;
    EXPECT_LT(find_button(), 0.0f) << "while connecting";
  }
  link = ServiceLink::Connected;
  items = {make(1, Status::Completed)};
  app.filter = filter::Status{Status::Failed};
  EXPECT_LT(find_button(), 0.0f) << "filter hides everything";
  // The filter is still set, so this also shows that the button depends on the list being empty,
  // not on the rows the filter leaves.
  items.clear();
  const float y = find_button();
  ASSERT_GT(y, 0.0f);
  click(ImVec2(400.0f, y));
  // The button opens the add dialog through the App state, without going through the action list.
  EXPECT_TRUE(app.add_open);
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace corv
