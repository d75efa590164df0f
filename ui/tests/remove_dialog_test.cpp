/*
 * Covers removing downloads from the list: the title, one Remove command per item, the shortening
 * of long names, and the dialog that puts them together. The commands decide for each item whether
 * its partial files go too, from the switch and the item's status. The fixture holds the items,
 * the selection and the switch, and show must fill the item list before the dialog is drawn or
 * clicked.
 */
#include "dialogs/remove_dialog.hpp"

#include "dialogs/dialog_layout.hpp"
#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corv {
namespace {

Item item(std::uint64_t id, Status status, std::string url = "http://h/f.bin") {
  Item it;
  it.id = id;
  it.status = status;
  it.url = std::move(url);
  return it;
}

// A single item gets the wording without a number, so only 2 and above are formatted into the
// title.
TEST(RemoveDialogRules, TitleCountsTwoOrMoreItems) {
  const std::pair<std::size_t, const char*> cases[] = {
      {1, "Remover da lista?"}, {2, "Remover 2 downloads?"}, {3, "Remover 3 downloads?"}, {40, "Remover 40 downloads?"}};
  for (const auto& [count, want] : cases) EXPECT_EQ(remove_title(count), want) << count;
}

// A completed item has no partial file, so its flag stays false even when the switch is on; each
// other status takes the switch's value. Commands come out in the order of the items.
TEST(RemoveDialogRules, PartialFilesGoOnlyForUnfinishedItemsWhenAsked) {
  const Item done = item(1, Status::Completed);
  const Item paused = item(2, Status::Paused);
  const Item failed = item(3, Status::Failed);
  const Item running = item(4, Status::Downloading);
  const Item queued = item(5, Status::Queued);
  const std::vector<const Item*> all{&done, &paused, &failed, &running, &queued};
  EXPECT_EQ(remove_commands(all, true),
            (std::vector<command::Remove>{{1, false}, {2, true}, {3, true}, {4, true}, {5, true}}));
  EXPECT_EQ(remove_commands(all, false),
            (std::vector<command::Remove>{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}));
  EXPECT_TRUE(remove_commands({}, true).empty());
}

// Runs inside a frame because the current font and its size are only available there.
TEST(RemoveDialogRules, LongNamesAreCutWithAnEllipsisBetweenCharacters) {
  test::HeadlessImGui gui;
  gui.frame([] {
    const ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    auto width = [&](const std::string& s) { return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str()).x; };
    EXPECT_EQ(elide_to_width("curto.zip", font, size, 400.0f), "curto.zip");

    const std::string long_name(200, 'a');
    const std::string cut = elide_to_width(long_name, font, size, 100.0f);
    EXPECT_TRUE(cut.ends_with("…"));
    // The ellipsis counts towards the limit, so the name itself has to fit in what remains of the
    // 100.
    EXPECT_LE(width(cut), 100.0f);
    EXPECT_GT(cut.size(), std::string("…").size()) << "as much of the name as fits";

    // Two-byte characters: the cut keeps whole characters only.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "ç";
    const std::string cut2 = elide_to_width(accented, font, size, 60.0f);
    const std::string kept = cut2.substr(0, cut2.size() - std::string("…").size());
    // Each ç is two bytes in UTF-8, so an odd count would mean that a character was cut in half.
    // The comparison with the prefix below shows that no byte was altered either.
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept, accented.substr(0, kept.size()));
  });
}

// listed owns the items, while items holds pointers into it, as the dialog expects. The selection
// starts with three ids whatever is shown, so a test can tell whether it was cleared or left
// alone.
struct RemoveDialogFixture : ::testing::Test {
  std::vector<Item> listed;
  std::vector<const Item*> items;
  bool any_unfinished = false;
  std::set<std::uint64_t> selection{1, 2, 3};
  bool delete_partial = false;
  std::vector<UiAction> actions;
  bool closed = false;
  test::DialogDriver dialog{[this] {
    bool close = false;
    remove_dialog(400.0f, items, any_unfinished, selection, delete_partial, actions, close);
    closed = closed || close;
  }};

  // The new list is moved in before the pointers are rebuilt, because replacing the vector
  // invalidates the old ones. Nothing may be added to listed afterwards without calling this
  // again.
  void show(std::vector<Item> list) {
    listed = std::move(list);
    items.clear();
    any_unfinished = false;
    for (const Item& it : listed) {
      items.push_back(&it);
      // One unfinished item is enough for the dialog to offer the switch.
      any_unfinished = any_unfinished || it.status != Status::Completed;
    }
  }
};

// The switch is on for both items, yet item 1 is sent with false because it is completed.
TEST_F(RemoveDialogFixture, CompletedAndPausedWithTheSwitchOn) {
  show({item(1, Status::Completed), item(2, Status::Paused)});
  ASSERT_TRUE(dialog.click("Apagar também os arquivos parciais"));
  EXPECT_TRUE(delete_partial);
  ASSERT_TRUE(dialog.click("Remover"));
  EXPECT_EQ(actions, (std::vector<UiAction>{ui_action::Send{command::Remove{1, false}},
                                            ui_action::Send{command::Remove{2, true}}}));
  // The whole selection goes, including id 3, which was not among the items shown.
  EXPECT_TRUE(selection.empty());
  EXPECT_TRUE(closed);
}

TEST_F(RemoveDialogFixture, OnlyCompletedItemsOfferNoSwitch) {
  show({item(1, Status::Completed), item(3, Status::Completed)});
  // The stale switch value must not reach the commands: with only completed items both are sent
  // with false.
  delete_partial = true;  // left over from nothing the user can see
  dialog.frame();
  EXPECT_EQ(dialog.texts(), (std::vector<std::string>{"Remover", "Cancelar"}));
  ASSERT_TRUE(dialog.click("Remover"));
  EXPECT_EQ(actions, (std::vector<UiAction>{ui_action::Send{command::Remove{1, false}},
                                            ui_action::Send{command::Remove{3, false}}}));
}

TEST_F(RemoveDialogFixture, CancelarKeepsTheSelectionAndSendsNothing) {
  show({item(2, Status::Failed)});
  ASSERT_TRUE(dialog.click("Cancelar"));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(actions.empty());
  // Cancelling leaves even the ids that were not shown.
  EXPECT_EQ(selection, (std::set<std::uint64_t>{1, 2, 3}));
}

TEST_F(RemoveDialogFixture, OneItemShowsItsNameUnderTheTitle) {
  // The name line adds height: the buttons sit lower with one item than
  // with two, the texts being otherwise the same.
  show({item(1, Status::Completed)});
  dialog.frame();
  // Only the vertical position is compared, so the test depends on no particular font or line
  // height.
  const float one = dialog.control("Remover")->min.y;
  show({item(1, Status::Completed), item(2, Status::Completed)});
  dialog.frame();
  const float two = dialog.control("Remover")->min.y;
  EXPECT_GT(one, two);
}

}  // namespace
}  // namespace corv
