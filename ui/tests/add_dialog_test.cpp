/*
 * Tests the add dialog at two levels. Tables of cases call the free functions that split the text,
 * word the confirm button and build the command; after them the whole dialog is drawn and clicked
 * through a driver. The fixture owns the strings, the switch and the picker slot that the dialog
 * works on, so a test sets those fields before a click and reads them back after it. What the
 * dialog asks for leaves by three routes, all recorded by the fixture: the action list, the close
 * request and the picker callback.
 */
#include "dialogs/add_dialog.hpp"

#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

using Strings = std::vector<std::string>;

TEST(AddDialogRules, AddressesAreThePiecesBetweenRunsOfWhiteSpace) {
  struct Case {
    const char* text;
    Strings want;
  };
  // Blank text gives an empty list, not a list with one empty piece. The same address typed twice
  // stays twice, since nothing removes duplicates.
  const Case cases[] = {
      {"http://a/1 http://a/2\n\n  magnet:?xt=urn:btih:abc  \n",
       {"http://a/1", "http://a/2", "magnet:?xt=urn:btih:abc"}},
      {"", {}},
      {"  \n\t\r\n ", {}},
      {"http://x\thttp://x", {"http://x", "http://x"}},
      // No-break, em and ideographic spaces and the line separator separate too.
      {"a\u00A0b\u2003c\u3000d\u2028e", {"a", "b", "c", "d", "e"}},
      // Not white space: the zero-width space stays inside the address.
      {"a\u200Bb", {"a\u200Bb"}},
      // Nothing is checked or changed: schemes, case and odd bytes as typed.
      {"ftp://X HTTP://Y \xFFz", {"ftp://X", "HTTP://Y", "\xFFz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_addresses(c.text), c.want) << c.text;
}

TEST(AddDialogRules, ConfirmTextCountsTwoOrMoreAddresses) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "Adicionar"}, {1, "Adicionar"}, {2, "Adicionar 2"}, {3, "Adicionar 3"}, {12, "Adicionar 12"}};
  for (const auto& [count, want] : cases) EXPECT_EQ(add_button_text(count), want) << count;
}

TEST(AddDialogRules, AddCommandCarriesAddressesFolderAndStartChoice) {
  struct Case {
    const char* text;
    const char* dest;
    bool start_now;
    // No value means that no command is made at all, as for text with only white space, even when
    // a folder is given.
    std::optional<command::Add> want;
  };
  // The start choice is inverted on its way into the command: start_now true becomes start_paused
  // false. A folder that is blank after trimming becomes nullopt, not an empty path, and the
  // trimming also takes off U+00A0 and U+3000, as the /srv/x case shows.
  const Case cases[] = {
      {"http://a", "", true, command::Add{{"http://a"}, std::nullopt, false}},
      {"http://a", "   ", true, command::Add{{"http://a"}, std::nullopt, false}},
      {"http://a", " /home/u/Vídeos \n", true, command::Add{{"http://a"}, "/home/u/Vídeos", false}},
      {"http://a", "\u00A0/srv/x\u3000", true, command::Add{{"http://a"}, "/srv/x", false}},
      {"http://a b", "/d", false, command::Add{{"http://a", "b"}, "/d", true}},
      {" \n ", "/d", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(add_command(c.text, c.dest, c.start_now), c.want) << c.text << c.dest;
}

// The dialog with its App fields, a recorded folder chooser and the frame's
// outputs. `close` is the frame's close request, gathered over frames.
struct AddDialogFixture : ::testing::Test {
  std::string text;
  std::string dest;
  bool start_now = true;
  PickerSlot picker;
  std::vector<UiAction> actions;
  bool closed = false;
  std::vector<std::string> picker_starts;
  // Declared last so that it is destroyed first, while the fields its lambda reaches through
  // `this` still exist.
  test::DialogDriver dialog{[this] {
    bool close = false;
    // The layout test at the end measures against this width of 520, so change both together.
    add_dialog(520.0f, text, dest, start_now, picker, actions, close,
               [this](const PickerSlot&, std::string start) { picker_starts.push_back(std::move(start)); });
    // `close` starts as false in each frame; without the "or", a later frame would wipe out a
    // request made in an earlier one.
    closed = closed || close;
  }};
};

TEST_F(AddDialogFixture, AdicionarSendsOneAddAndEmptiesTheBox) {
  struct Case {
    const char* text;
    const char* dest;
    bool start_now;
    const char* button;
    command::Add want;
  };
  const Case cases[] = {
      {"http://a/1  http://a/2\n\n   http://a/3  ", "", true, "Adicionar 3",
       command::Add{{"http://a/1", "http://a/2", "http://a/3"}, std::nullopt, false}},
      {"magnet:?xt=urn:btih:abc", "  /tmp/pasta  ", false, "Adicionar",
       command::Add{{"magnet:?xt=urn:btih:abc"}, "/tmp/pasta", true}},
  };
  for (const Case& c : cases) {
    text = c.text;
    dest = c.dest;
    start_now = c.start_now;
    // The fields live on from one case to the next. An action left over from the first case would
    // make the count below two.
    actions.clear();
    closed = false;
    ASSERT_TRUE(dialog.click(c.button)) << c.text;
    ASSERT_EQ(actions.size(), 1u) << c.text;
    EXPECT_EQ(actions[0], UiAction(ui_action::Send{c.want})) << c.text;
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(closed);
    // The field keeps its spaces as typed, "  /tmp/pasta  ", while the command carries the trimmed
    // "/tmp/pasta".
    EXPECT_EQ(dest, c.dest) << "the folder stays for the next opening";
  }
}

TEST_F(AddDialogFixture, WithoutAddressesAdicionarIsDisabled) {
  text = " \n\t\n ";
  // A click on a disabled button is expected to return true as well, so it is the checks below
  // that show nothing happened.
  ASSERT_TRUE(dialog.click("Adicionar"));
  EXPECT_FALSE(dialog.control("Adicionar")->enabled);
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(closed);
  EXPECT_EQ(text, " \n\t\n ");
}

TEST_F(AddDialogFixture, CancelarClosesAndKeepsTheText) {
  text = "http://a";
  ASSERT_TRUE(dialog.click("Cancelar"));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(text, "http://a");
}

TEST_F(AddDialogFixture, ComecarAgoraSwitchTurnsTheStartOff) {
  // The fixture starts with the switch on, so one click turns it off.
  ASSERT_TRUE(dialog.click("Começar agora"));
  EXPECT_FALSE(start_now);
  text = "http://a";
  ASSERT_TRUE(dialog.click("Adicionar"));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::get<command::Add>(std::get<ui_action::Send>(actions[0]).command).start_paused);
}

TEST_F(AddDialogFixture, ProcurarStartsThePickerAtTheTrimmedFolderUnlessOneRuns) {
  dest = "  /home/u/Downloads ";
  ASSERT_TRUE(dialog.click("Procurar…"));
  EXPECT_EQ(picker_starts, std::vector<std::string>{"/home/u/Downloads"});

  // The recording callback only notes the folder and leaves this flag alone, so the test sets it
  // by hand to play a running picker.
  picker.busy->set(true);
  ASSERT_TRUE(dialog.click("Procurar…"));
  EXPECT_FALSE(dialog.control("Procurar…")->enabled);
  EXPECT_EQ(picker_starts.size(), 1u) << "a running picker blocks a second one";
  EXPECT_FALSE(closed);
  EXPECT_TRUE(actions.empty());
}

TEST_F(AddDialogFixture, TheAddressBoxHasTheFocusWhenTheDialogOpens) {
  // Focus requested on the opening frame lands on the next one.
  dialog.frames(2);
  // No control is clicked first, so the typed text reaches `text` only if the box already holds
  // the focus.
  dialog.gui().type("http://a/1 http://a/2");
  dialog.frames(2);
  EXPECT_EQ(text, "http://a/1 http://a/2");
  EXPECT_TRUE(dialog.control("Adicionar 2").has_value());
  EXPECT_TRUE(dialog.control("Adicionar 2")->enabled);
}

TEST_F(AddDialogFixture, ConfirmIsTheRightmostButtonWithCancelarToItsLeft) {
  text = "http://a";
  dialog.frame();
  const auto confirm = dialog.control("Adicionar");
  const auto cancel = dialog.control("Cancelar");
  ASSERT_TRUE(confirm && cancel);
  // Content starts at the window padding, so with a padding of 8 the confirm button would end at
  // 528. Cancelar ends 8 pixels before the confirm button begins.
  const float left = ImGui::GetStyle().WindowPadding.x;
  EXPECT_FLOAT_EQ(confirm->max.x, left + 520.0f);
  EXPECT_FLOAT_EQ(cancel->max.x, confirm->min.x - 8.0f);
  EXPECT_FLOAT_EQ(cancel->min.y, confirm->min.y);
}

}  // namespace
}  // namespace corv
