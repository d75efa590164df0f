/*
 * Checks the sidebar at two levels: the plain functions that count items, list rows and decide
 * which entry is selected, and the drawn panel, which is clicked at computed positions. The count
 * tests go through the real row list, so they cover both the order of the entries and the filter
 * behind each of them. The drawn tests run a first frame, then click and look at the filter, page
 * and selection held in the app.
 */
#include "app/sidebar.hpp"
#include "widgets/theme.hpp"

#include "support/click.hpp"
#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corv {
namespace {

Item make(std::uint64_t id, std::string url, Status status, ItemKind kind = ItemKind::Http) {
  Item item;
  item.id = id;
  item.url = std::move(url);
  item.status = status;
  item.kind = kind;
  return item;
}

using Counted = std::vector<std::pair<std::string, std::size_t>>;

// Every entry of the list with its count, top to bottom.
Counted shown_counts(const std::vector<Item>& items) {
  const SidebarCounts counts = count_items(items);
  Counted out;
  for (const SidebarRow& row : sidebar_rows()) {
    // Rows with a heading are separators with no count of their own, so they are skipped.
    if (row.heading.empty()) out.emplace_back(std::string(row.label), count_for(counts, row.filter));
  }
  return out;
}

TEST(SidebarCounts, PerStatusCategoryAndKind) {
  std::vector<Item> items = {
      make(1, "https://h.example/a.JPG", Status::Downloading),
      make(2, "https://h.example/b.mp4", Status::Queued),
      make(3, "https://h.example/c.pdf", Status::Completed),
      // An HTTP download of a .torrent file: its category has no entry, and
      // it is not a torrent.
      make(4, "https://h.example/d.torrent", Status::Paused),
      // A torrent never counts under a category, whatever its name.
      make(5, "magnet:?xt=urn:btih:abc", Status::Downloading, ItemKind::Torrent),
      make(6, "https://h.example/noext", Status::Failed),
      make(7, "https://h.example/x.pkg.tar.zst", Status::Queued),
      make(8, "https://h.example/download?id=3", Status::Completed),
  };
  // Index 4 is the torrent with id 5. Its .zip name would put it under "Compactados" if names
  // counted for torrents, and that entry must stay at 0.
  items[4].file_name = "linux.zip";
  // The final file's name decides, not the address.
  items[7].path = "/home/u/Downloads/Fontes/Inter.ttf";

  // The upper-case .JPG still counts as an image, and .pkg.tar.zst as a package, not an archive.
  // The categories add up to 6; the torrent and the .torrent download make up the remaining 2 of
  // 8.
  const Counted want = {
      {"Todos", 8},       {"Baixando", 2},         {"Na fila", 2},    {"Pausados", 1},    {"Concluídos", 2},
      {"Com erro", 1},    {"Imagens", 1},          {"Vídeos", 1},     {"Músicas", 0},     {"Documentos", 1},
      {"Compactados", 0}, {"Executáveis", 0},      {"Pacotes", 1},    {"Scripts", 0},     {"Imagens de disco", 0},
      {"Fontes", 1},      {"Outros", 1},           {"Torrents", 1},
  };
  EXPECT_EQ(shown_counts(items), want);
}

// Entries are still listed when there are no items, with 0 and not a blank.
TEST(SidebarCounts, EmptyListShowsZeroEverywhere) {
  for (const auto& [label, count] : shown_counts({})) EXPECT_EQ(count, 0u) << label;
}

TEST(SidebarRows, HeadingsSplitStatusesFromCategories) {
  std::vector<std::string> headings;
  for (const SidebarRow& row : sidebar_rows())
    if (!row.heading.empty()) headings.emplace_back(row.heading);
  EXPECT_EQ(headings, (std::vector<std::string>{"Status", "Categorias"}));
}

// A match needs the same kind of filter and the same value inside it, so Category 0 is not
// mistaken for All. On the settings page even the current filter is not highlighted.
TEST(SidebarSelection, OnlyTheMatchingFilterOnTheDownloadsPage) {
  const Filter downloading = filter::Status{Status::Downloading};
  const Filter paused = filter::Status{Status::Paused};
  const struct {
    Filter entry, current;
    Page page;
    bool want;
  } cases[] = {
      {filter::All{}, filter::All{}, Page::Downloads, true},
      {filter::All{}, filter::All{}, Page::Settings, false},
      {filter::Torrents{}, filter::Torrents{}, Page::Downloads, true},
      {downloading, downloading, Page::Downloads, true},
      {downloading, paused, Page::Downloads, false},
      {filter::Category{3}, filter::Category{3}, Page::Downloads, true},
      {filter::Category{3}, filter::Category{4}, Page::Downloads, false},
      {filter::Category{0}, filter::All{}, Page::Downloads, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_selected(c.entry, c.current, c.page), c.want)
        << c.entry.index() << " vs " << c.current.index() << " page " << static_cast<int>(c.page);
  }
}

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The look is a global, and the style must be applied to this test's ImGui context before a
    // frame is drawn.
    light_theme = false;
    apply_theme();
  }

  test::HeadlessImGui gui;
  App app;
  std::vector<Item> items = {make(1, "https://h.example/a.iso", Status::Paused)};
};

TEST_F(SidebarTest, EntryClickSetsFilterAndReturnsToDownloads) {
  app.page = Page::Settings;
  app.selection = {1};
  const Filter entry = filter::Category{8};
  ImRect rect;
  const auto body = [&] {
    sidebar_entry(app, entry, Icon::Disc, "Imagens de disco", 1);
    // Reads the rectangle of the item drawn last, so it must come straight after sidebar_entry().
    rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  // This first frame fills rect; without it there would be no position to click.
  gui.frame(body);
  EXPECT_NEAR(rect.GetHeight(), 32.0f, 0.01f);
  test::click_at(gui, rect.GetCenter(), body);
  EXPECT_EQ(app.filter, entry);
  EXPECT_EQ(app.page, Page::Downloads);
  // Changing the filter and page leaves the selected items alone.
  EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1}));

  // The entry already chosen still brings the downloads page back.
  app.page = Page::Settings;
  test::click_at(gui, rect.GetCenter(), body);
  EXPECT_EQ(app.page, Page::Downloads);
}

TEST_F(SidebarTest, PinnedEntriesSitAtTheBottomOfTheCard) {
  const auto body = [&] { sidebar_panel(app, items); };
  gui.frame(body);
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // The headless window pads its content by the style's window padding, the
  // card by 8 points more; "Configurações" is the lowest row.
  const float bottom = size.y - ImGui::GetStyle().WindowPadding.y - 1.0f - 8.0f;
  // Rows are 32 points high, so 16 above the bottom edge is the middle of the lowest one.
  test::click_at(gui, ImVec2(100, bottom - 16), body);
  EXPECT_EQ(app.page, Page::Settings);
  EXPECT_FALSE(app.organize_open);

  // Up past one 32-point row and a gap of 2, then 16 more to the middle of the row above. It opens
  // the organize dialog and leaves the page as it was.
  test::click_at(gui, ImVec2(100, bottom - 32 - 2 - 16), body);
  EXPECT_TRUE(app.organize_open);
  EXPECT_EQ(app.page, Page::Settings);
}

TEST_F(SidebarTest, TopEntryIsTodos) {
  // Starts from another filter so that the click has something to change.
  app.filter = filter::Torrents{};
  const auto body = [&] { sidebar_panel(app, items); };
  gui.frame(body);
  const float top = ImGui::GetStyle().WindowPadding.y + 1.0f + 8.0f;
  test::click_at(gui, ImVec2(100, top + 16), body);
  EXPECT_EQ(app.filter, Filter{filter::All{}});
}

}  // namespace
}  // namespace corv
