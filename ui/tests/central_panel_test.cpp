/*
 * Checks the logic behind the download list without drawing anything: which items are visible, in
 * what order, and what the selection allows. The fixture holds an App with the filter, search,
 * sort and selection state, and a separate item list; visible_rows combines the two into pointers
 * to the rows to show. Tests change that state directly or through the click and select functions,
 * then compare ids, which keeps the expectations short. Selection is stored as ids and matched
 * against the whole list by selected_items, so it does not depend on what the filter shows.
 */
#include "downloads/central_panel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

// No file name is set, so tests that need one assign it afterwards; otherwise name sorting and
// search work from the address.
Item make(std::uint64_t id, std::string url, Status status = Status::Queued, ItemKind kind = ItemKind::Http) {
  Item item;
  item.id = id;
  item.url = std::move(url);
  item.status = status;
  item.kind = kind;
  // Higher ids are added later, so the default newest-first order is simply descending id: items
  // 1, 2, 3 show as 3, 2, 1.
  item.added_at = 1'700'000'000 + id;
  return item;
}

std::vector<std::uint64_t> ids(const std::vector<const Item*>& rows) {
  std::vector<std::uint64_t> out;
  for (const Item* r : rows) out.push_back(r->id);
  return out;
}

class PanelTest : public ::testing::Test {
 protected:
  std::vector<std::uint64_t> visible() { return ids(visible_rows(app, items)); }
  // Leaves the chosen column and direction set in app, so a later visible() in the same test keeps
  // using them.
  std::vector<std::uint64_t> sorted(SortColumn column, bool ascending) {
    app.sort_column = column;
    app.sort_ascending = ascending;
    return visible();
  }

  App app;
  std::vector<Item> items;
};

// ---- filter and search ----

TEST_F(PanelTest, FilterVariants) {
  items = {
      make(1, "https://h.example/Manual.pdf", Status::Completed),
      make(2, "https://h.example/pack.zip", Status::Downloading),
      make(3, "magnet:?xt=urn:btih:abc", Status::Downloading, ItemKind::Torrent),
      make(4, "https://h.example/noext", Status::Paused),
  };
  // A torrent named like an archive is never in an archive category.
  items[2].file_name = "linux.zip";
  // Expected ids are in the default newest-first order. Item 3 is missing from category 4 despite
  // its .zip name, and item 4, which has no extension, lands in category 11. Category 0 matches
  // nothing here.
  const struct {
    Filter filter;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {filter::All{}, {4, 3, 2, 1}},
      {filter::Category{3}, {1}},   // Documentos
      {filter::Category{4}, {2}},   // Compactados
      {filter::Category{11}, {4}},  // Outros
      {filter::Category{0}, {}},
      {filter::Torrents{}, {3}},
      {filter::Status{Status::Downloading}, {3, 2}},
      {filter::Status{Status::Failed}, {}},
  };
  for (const auto& c : cases) {
    app.filter = c.filter;
    // The index tells only the kind of filter; the four Category cases share one index, so the
    // compared id lists tell them apart.
    EXPECT_EQ(visible(), c.want) << "filter index " << c.filter.index();
  }
}

TEST_F(PanelTest, SearchTrimsIgnoresCaseAndFallsBackToUrl) {
  Item manual = make(1, "https://files.example.org/docs/x?id=1");
  manual.file_name = "Manual.pdf";
  Item accent = make(2, "https://h.example/a");
  accent.file_name = "Relatório AÇÃO.txt";
  items = {manual, accent, make(3, "https://mirror.test/pub/iso.img")};
  // Items 1 and 2 have file names while item 3 has only its address. "files.EXAMPLE" finds item 1
  // although it is named, so the address is searched as well as the name. Trimming also covers
  // tabs and the no-break space, and a search left empty by it matches everything.
  const struct {
    const char* search;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {"", {3, 2, 1}},
      {" \t\u00A0 ", {3, 2, 1}},
      {"  PDF ", {1}},
      {"files.EXAMPLE", {1}},  // only in the address
      {"ação", {2}},           // non-ASCII case folding
      {"RELATÓRIO", {2}},
      {"relatorio", {}},       // no accent folding
      {"manual pdf", {}},      // no word splitting
      {"https://", {3, 2, 1}},
      {"?id=1", {1}},          // the address is searched whole, query included
  };
  for (const auto& c : cases) {
    app.search = c.search;
    EXPECT_EQ(visible(), c.want) << "search \"" << c.search << "\"";
  }
}

TEST_F(PanelTest, FilterMatchesCombinesFilterAndSearch) {
  Item doc = make(1, "https://h.example/report.pdf", Status::Paused);
  app.filter = filter::Status{Status::Paused};
  // The item has no file name, so the word is found in the address. Each later step breaks just
  // one of the two conditions, to show that both must hold.
  app.search = "REPORT";
  EXPECT_TRUE(filter_matches(app, doc));
  app.search = "other";
  EXPECT_FALSE(filter_matches(app, doc));
  app.search = "report";
  app.filter = filter::Status{Status::Queued};
  EXPECT_FALSE(filter_matches(app, doc));
}

// ---- sorting ----

TEST_F(PanelTest, InitialOrderIsNewestFirst) {
  items = {make(1, "https://h/a"), make(2, "https://h/b"), make(3, "https://h/c")};
  // These are the defaults of a fresh App; the filter and search tests above rely on them for
  // their expected order.
  EXPECT_EQ(app.sort_column, SortColumn::Added);
  EXPECT_FALSE(app.sort_ascending);
  EXPECT_EQ(visible(), (std::vector<std::uint64_t>{3, 2, 1}));
}

// The id tie-break follows the direction, unlike the stable ties of the other columns. Ids 5, 9
// and 7 share time 100 and come out as 9, 7, 5 descending but 5, 7, 9 ascending, while id 1, at
// time 200, moves from first to last.
TEST_F(PanelTest, AddedTiesBreakById) {
  items = {make(5, "https://h/a"), make(9, "https://h/b"), make(7, "https://h/c"), make(1, "https://h/d")};
  for (Item& i : items) i.added_at = 100;  // all in the same second
  items[3].added_at = 200;
  EXPECT_EQ(sorted(SortColumn::Added, false), (std::vector<std::uint64_t>{1, 9, 7, 5}));
  EXPECT_EQ(sorted(SortColumn::Added, true), (std::vector<std::uint64_t>{5, 7, 9, 1}));
}

TEST_F(PanelTest, NameSortLowerCasedBytewiseWithStableTies) {
  items = {make(1, "https://h/beta"), make(2, "https://h/Alpha"), make(3, "https://h/alpha"),
           make(4, "https://h/alphabet"), make(5, "https://h/Ωmega"), make(6, "https://h/zeta")};
  // "alpha" twice (ids 2 and 3) keeps list order both ways; "alpha" before
  // "alphabet" (prefix); non-ASCII after ASCII by code point.
  EXPECT_EQ(sorted(SortColumn::Name, true), (std::vector<std::uint64_t>{2, 3, 4, 1, 6, 5}));
  // Descending order must not be the ascending list reversed: that would end in 3, 2, while equal
  // names have to stay in list order as 2, 3.
  EXPECT_EQ(sorted(SortColumn::Name, false), (std::vector<std::uint64_t>{5, 6, 1, 4, 2, 3}));
}

// A total of 0 means the size is unknown and sorts as the smallest number. Ids 2 and 4 therefore
// come last in descending order and first in ascending order, as 2, 4 both times.
TEST_F(PanelTest, SizeSortUnknownSizesAtTheEnds) {
  items = {make(1, "https://h/a"), make(2, "https://h/b"), make(3, "https://h/c"), make(4, "https://h/d")};
  items[0].total = 500;
  items[1].total = 0;
  items[2].total = 9000;
  items[3].total = 0;
  EXPECT_EQ(sorted(SortColumn::Size, false), (std::vector<std::uint64_t>{3, 1, 2, 4}));
  EXPECT_EQ(sorted(SortColumn::Size, true), (std::vector<std::uint64_t>{2, 4, 1, 3}));
}

// Ascending rank runs Downloading, Queued, Paused, Failed, Completed. The two queued items, 3 and
// 6, keep list order in both directions.
TEST_F(PanelTest, StatusSortByRankWithStableTies) {
  items = {make(1, "https://h/a", Status::Completed), make(2, "https://h/b", Status::Failed),
           make(3, "https://h/c", Status::Queued),    make(4, "https://h/d", Status::Downloading),
           make(5, "https://h/e", Status::Paused),    make(6, "https://h/f", Status::Queued)};
  EXPECT_EQ(sorted(SortColumn::Status, true), (std::vector<std::uint64_t>{4, 3, 6, 5, 2, 1}));
  EXPECT_EQ(sorted(SortColumn::Status, false), (std::vector<std::uint64_t>{1, 2, 5, 3, 6, 4}));
}

// Standard sorting needs a strict ordering: a comparison that returned true for equal keys would
// make the sort's behaviour undefined. Descending order must therefore swap the operands and not
// negate the ascending result.
TEST(CompareRows, StrictAndDirectional) {
  Item a = make(1, "https://h/a");
  Item b = make(2, "https://h/b");
  EXPECT_TRUE(compare_rows(SortColumn::Name, true, a, b));
  EXPECT_FALSE(compare_rows(SortColumn::Name, true, b, a));
  EXPECT_TRUE(compare_rows(SortColumn::Name, false, b, a));
  // Equal keys: neither comes first, whatever the direction.
  for (bool asc : {true, false}) {
    EXPECT_FALSE(compare_rows(SortColumn::Size, asc, a, b));
    EXPECT_FALSE(compare_rows(SortColumn::Status, asc, b, a));
    // An item is compared with itself here because a and b differ in their added time, and their
    // ids would break a tie anyway.
    EXPECT_FALSE(compare_rows(SortColumn::Added, asc, a, a));
  }
  EXPECT_EQ(status_rank(Status::Downloading), 0);
  EXPECT_EQ(status_rank(Status::Completed), 4);
}

// Clicking the active column flips its direction, while a new column brings its own starting one.
// Name opens ascending although Added was descending; Status and Size open descending here, and a
// second click on Size turns it round.
TEST_F(PanelTest, SortHeaderClicks) {
  click_sort_header(app, SortColumn::Name);  // from the start column Added
  EXPECT_EQ(app.sort_column, SortColumn::Name);
  EXPECT_TRUE(app.sort_ascending);
  click_sort_header(app, SortColumn::Name);
  EXPECT_FALSE(app.sort_ascending);
  click_sort_header(app, SortColumn::Status);
  EXPECT_EQ(app.sort_column, SortColumn::Status);
  EXPECT_FALSE(app.sort_ascending);
  click_sort_header(app, SortColumn::Size);
  EXPECT_FALSE(app.sort_ascending);
  click_sort_header(app, SortColumn::Size);
  EXPECT_TRUE(app.sort_ascending);
}

// ---- selection ----

TEST_F(PanelTest, SelectionSurvivesFilterAndCountsHiddenItems) {
  items = {make(1, "https://h/a.pdf", Status::Paused), make(2, "https://h/b.zip", Status::Downloading)};
  app.selection = {1};
  app.filter = filter::Category{4};  // hides item 1
  EXPECT_EQ(visible(), (std::vector<std::uint64_t>{2}));
  // The full list is passed, not the visible rows, so actions still reach a selected item that the
  // filter hides.
  SelectionView sel = selected_items(app.selection, items);
  ASSERT_EQ(ids(sel.items), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(sel.can_resume);
  EXPECT_FALSE(sel.can_pause);
}

TEST_F(PanelTest, SelectionAcrossRefreshAndRemoval) {
  items = {make(1, "https://h/a", Status::Queued), make(2, "https://h/b", Status::Failed),
           make(3, "https://h/c", Status::Completed)};
  app.selection = {3, 1};
  SelectionView before = selected_items(app.selection, items);
  EXPECT_EQ(ids(before.items), (std::vector<std::uint64_t>{1, 3}));  // list order
  // One suitable item is enough: the queued item allows pausing although the completed one beside
  // it allows neither action.
  EXPECT_TRUE(before.can_pause);
  EXPECT_FALSE(before.can_resume);

  // A refresh: item 1 is removed, item 3 changes status, a new item appears.
  items = {make(2, "https://h/b", Status::Failed), make(3, "https://h/c", Status::Paused),
           make(4, "https://h/d", Status::Downloading)};
  // The view holds pointers, so a new one is taken after the list is replaced; the pointers in the
  // earlier view may no longer lead to the items they were taken for.
  SelectionView after = selected_items(app.selection, items);
  EXPECT_EQ(ids(after.items), (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(after.can_resume);
  EXPECT_FALSE(after.can_pause);  // the stale id 1 counts for nothing
  // Reading the selection does not prune it; id 1 stays in the set though its item is gone.
  EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1, 3}));

  items.clear();
  SelectionView none = selected_items(app.selection, items);
  EXPECT_TRUE(none.items.empty());
  EXPECT_FALSE(none.can_resume);
  EXPECT_FALSE(none.can_pause);
}

// Queued and downloading items can be paused, paused and failed ones resumed, and a completed one
// neither.
TEST_F(PanelTest, FlagsPerStatus) {
  const struct {
    Status status;
    bool resume;
    bool pause;
  } cases[] = {
      {Status::Queued, false, true},    {Status::Downloading, false, true}, {Status::Paused, true, false},
      {Status::Failed, true, false},    {Status::Completed, false, false},
  };
  for (const auto& c : cases) {
    items = {make(1, "https://h/a", c.status)};
    SelectionView v = selected_items({1}, items);
    EXPECT_EQ(v.can_resume, c.resume) << static_cast<int>(c.status);
    EXPECT_EQ(v.can_pause, c.pause) << static_cast<int>(c.status);
  }
}

TEST_F(PanelTest, ClickAndSelectAll) {
  std::set<std::uint64_t> sel = {1, 2};
  // Toggling changes one id and leaves the others alone, whereas select_only replaces the whole
  // set.
  toggle_selected(sel, 2);
  EXPECT_EQ(sel, (std::set<std::uint64_t>{1}));
  toggle_selected(sel, 5);
  EXPECT_EQ(sel, (std::set<std::uint64_t>{1, 5}));
  select_only(sel, 7);
  EXPECT_EQ(sel, (std::set<std::uint64_t>{7}));

  items = {make(1, "https://h/a.pdf"), make(2, "https://h/b.zip"), make(3, "https://h/c.pdf")};
  app.selection = {2, 99};
  app.search = "PDF";
  // The new selection replaces the old one and uses the same matching as the list, so the
  // lower-case .pdf addresses match "PDF".
  select_matching(app, items);
  EXPECT_EQ(app.selection, (std::set<std::uint64_t>{1, 3}));  // hidden and stale ids dropped
}

}  // namespace
}  // namespace corv
