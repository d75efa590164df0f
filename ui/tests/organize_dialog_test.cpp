/*
 * Covers organizing existing files in two layers: plain functions that build the command, choose
 * the picker's start folder and lay out the folder chips, and then the drawn dialog driven by
 * clicks on its labels. The dialog writes to state the fixture owns, so a test sets that state,
 * draws or clicks, and reads the queued actions and the closed flag. The folder picker is replaced
 * by a callback that only records where it would have opened.
 */
#include "dialogs/organize_dialog.hpp"

#include "dialogs/dialog_layout.hpp"
#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

// Text that is blank after trimming becomes nullopt and not an empty string, so the command
// carries no folder at all. Trimming includes Unicode spaces such as U+00A0 and U+3000, not just
// ASCII ones.
TEST(OrganizeDialogRules, FolderIsSentTrimmedOrNotAtAll) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"/home/u/Baixados", "/home/u/Baixados"},
      {"  /home/u/Meus arquivos  ", "/home/u/Meus arquivos"},
      {"\u00A0/srv/x\u3000", "/srv/x"},
  };
  for (const auto& [dir, want] : cases) EXPECT_EQ(organize_command(dir), command::OrganizeExisting{want}) << dir;
}

// Both candidates are trimmed before the choice is made, so a field holding only spaces falls
// through to the saved folder. With both blank the result is an empty string.
TEST(OrganizeDialogRules, PickerOpensAtTheFieldElseTheSavedFolder) {
  struct Case {
    const char* dir;
    const char* saved;
    const char* want;
  };
  const Case cases[] = {
      {" /a ", "/saved", "/a"},
      {"  ", " /saved ", "/saved"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(organize_start_folder(c.dir, c.saved), c.want) << c.dir << c.saved;
}

// Order matters here: names and icons are compared as whole lists, so a folder that is added,
// dropped or moved fails the test. Several folders share an icon, which is why the names are
// checked as well.
TEST(OrganizeDialogRules, ChipsAreTheCategoryFoldersWithoutTorrents) {
  const std::vector<FolderChip> chips = folder_chips();
  std::vector<std::string_view> names;
  std::vector<Icon> icons;
  for (const FolderChip& c : chips) {
    names.push_back(c.name);
    icons.push_back(c.icon);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"Imagens", "Vídeos", "Músicas", "Documentos", "Compactados",
                                                   "Executáveis", "Pacotes", "Scripts", "Imagens de disco", "Fontes",
                                                   "Outros"}));
  EXPECT_EQ(icons, (std::vector<Icon>{Icon::Image, Icon::Video, Icon::Music, Icon::Document, Icon::Archive,
                                      Icon::Apps, Icon::Archive, Icon::Code, Icon::Disc, Icon::Document,
                                      Icon::Document}));
}

// With a gap of 8 and a height of 28, chips of 50 start at 0, 58 and 116, and the next line starts
// at 28 + 8 = 36. The third chip ends at 116 + 50 = 166, so it wraps on a line of 150 but stays on
// one of exactly 166.
TEST(OrganizeDialogRules, ChipsFlowOntoNewLinesWhenTheLineIsFull) {
  struct Case {
    std::vector<float> widths;
    float line;
    std::vector<ImVec2> want;
  };
  const Case cases[] = {
      {{50, 50, 50}, 200, {{0, 0}, {58, 0}, {116, 0}}},
      {{50, 50, 50}, 150, {{0, 0}, {58, 0}, {0, 36}}},
      {{50, 50, 50}, 166, {{0, 0}, {58, 0}, {116, 0}}},  // exactly full
      {{300, 50}, 200, {{0, 0}, {0, 36}}},               // too wide: a line of its own
      {{}, 200, {}},
  };
  for (const Case& c : cases) {
    const std::vector<ImVec2> got = flow_layout(c.widths, c.line, 28.0f, 8.0f);
    // A size mismatch has to stop the test, or the loop below would index past the end of the
    // shorter list.
    ASSERT_EQ(got.size(), c.want.size()) << c.line;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.want[i].x) << c.line << " #" << i;
      EXPECT_EQ(got[i].y, c.want[i].y) << c.line << " #" << i;
    }
  }
}

// The dialog is redrawn by the lambda on each frame and reads these members by reference through
// this, so a test may change one between frames and the next frame shows it.
struct OrganizeDialogFixture : ::testing::Test {
  float width = 520.0f;
  std::string dir = "  /home/u/Baixados ";
  PickerSlot picker;
  std::string saved_dir = "/home/u/Downloads";
  bool busy = false;
  std::vector<UiAction> actions;
  bool closed = false;
  std::vector<std::string> picker_starts;
  test::DialogDriver dialog{[this] {
    bool close = false;
    organize_dialog(width, dir, picker, saved_dir, busy, actions, close,
                    [this](const PickerSlot&, std::string start) { picker_starts.push_back(std::move(start)); });
    // The local flag starts false on each frame, so it is collected here; otherwise a later frame
    // of the same click would erase the fact that the dialog asked to close.
    closed = closed || close;
  }};
};

TEST_F(OrganizeDialogFixture, EachButtonSendsItsCommandAndCloses) {
  struct Case {
    const char* button;
    std::vector<UiAction> want;
  };
  const Case cases[] = {
      {"Organizar agora", {ui_action::Send{command::OrganizeExisting{"/home/u/Baixados"}}}},
      {"Desfazer a última", {ui_action::Send{command::UndoOrganize{}}}},
      {"Cancelar", {}},
  };
  for (const Case& c : cases) {
    // One fixture serves the three buttons, so what the previous click left behind is cleared
    // first.
    actions.clear();
    closed = false;
    ASSERT_TRUE(dialog.click(c.button));
    EXPECT_EQ(actions, c.want) << c.button;
    EXPECT_TRUE(closed) << c.button;
    // Only the command gets the trimmed path; the user's text is not rewritten.
    EXPECT_EQ(dir, "  /home/u/Baixados ") << "the field keeps its text";
  }
}

// With neither a field nor a saved folder the command goes out with no folder, and the button
// still works.
TEST_F(OrganizeDialogFixture, WithoutAnyFolderTheServiceChooses) {
  dir.clear();
  saved_dir.clear();
  ASSERT_TRUE(dialog.click("Organizar agora"));
  EXPECT_EQ(actions, (std::vector<UiAction>{ui_action::Send{command::OrganizeExisting{}}}));
}

TEST_F(OrganizeDialogFixture, BusyDisablesOrganizeAndUndoOnly) {
  busy = true;
  dialog.frame();
  EXPECT_EQ(dialog.texts(),
            (std::vector<std::string>{"Procurar…", "Organizar agora", "Desfazer a última", "Cancelar"}));
  EXPECT_TRUE(dialog.control("Procurar…")->enabled);
  EXPECT_FALSE(dialog.control("Organizar agora")->enabled);
  EXPECT_FALSE(dialog.control("Desfazer a última")->enabled);
  EXPECT_TRUE(dialog.control("Cancelar")->enabled);
  // The driver's click succeeds on a disabled button too, so the proof that nothing happened is
  // the empty action list and the dialog still being open.
  ASSERT_TRUE(dialog.click("Organizar agora"));
  ASSERT_TRUE(dialog.click("Desfazer a última"));
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(closed);
}

// The first click uses the trimmed field; the second comes after the field was blanked, so it
// falls back to the saved folder.
TEST_F(OrganizeDialogFixture, ProcurarStartsAtTheFieldElseTheSavedFolder) {
  ASSERT_TRUE(dialog.click("Procurar…"));
  dir = "   ";
  ASSERT_TRUE(dialog.click("Procurar…"));
  EXPECT_EQ(picker_starts, (std::vector<std::string>{"/home/u/Baixados", "/home/u/Downloads"}));
  EXPECT_FALSE(closed);

  // While the slot is marked busy a picker is already open, so another click must not start a
  // second one: the count stays at 2.
  picker.busy->set(true);
  ASSERT_TRUE(dialog.click("Procurar…"));
  EXPECT_FALSE(dialog.control("Procurar…")->enabled);
  EXPECT_EQ(picker_starts.size(), 2u);
}

TEST_F(OrganizeDialogFixture, ButtonsAreRightAlignedInOrder) {
  dialog.frame();
  const auto organize = dialog.control("Organizar agora");
  const auto undo = dialog.control("Desfazer a última");
  const auto cancel = dialog.control("Cancelar");
  ASSERT_TRUE(organize && undo && cancel);
  // The content begins after the window padding, so its right edge is the padding plus the width
  // of 520. The other buttons follow leftwards with gaps of 8.
  EXPECT_FLOAT_EQ(organize->max.x, ImGui::GetStyle().WindowPadding.x + 520.0f);
  EXPECT_FLOAT_EQ(undo->max.x, organize->min.x - 8.0f);
  EXPECT_FLOAT_EQ(cancel->max.x, undo->min.x - 8.0f);
}

TEST_F(OrganizeDialogFixture, ButtonsThatDoNotFitStartARowBelowFromTheRight) {
  // Room for "Organizar agora" and "Desfazer a última" side by side, not
  // for "Cancelar" as well.
  dialog.frame();
  // The span from the left edge of one button to the right edge of the other, gap included. One
  // extra point keeps rounding from splitting the pair, yet leaves no room for a third button and
  // its gap.
  const float two = dialog.control("Organizar agora")->max.x - dialog.control("Desfazer a última")->min.x;
  width = two + 1.0f;
  dialog.frame();
  const auto organize = dialog.control("Organizar agora");
  const auto undo = dialog.control("Desfazer a última");
  const auto cancel = dialog.control("Cancelar");
  ASSERT_TRUE(organize && undo && cancel);
  const float left = ImGui::GetStyle().WindowPadding.x;
  EXPECT_FLOAT_EQ(organize->max.x, left + width);
  EXPECT_FLOAT_EQ(undo->max.x, organize->min.x - 8.0f);
  EXPECT_EQ(undo->min.y, organize->min.y);
  EXPECT_FLOAT_EQ(cancel->max.x, left + width);
  EXPECT_FLOAT_EQ(cancel->min.y, organize->max.y + 8.0f);
  for (const auto& b : {organize, undo, cancel}) EXPECT_GE(b->min.x, left) << b->label;
  // A button moved to the second row must still take clicks.
  ASSERT_TRUE(dialog.click("Cancelar"));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace corv
