/*
 * Checks the first-run setup dialog by clicking its controls through a dialog driver and comparing
 * the queued actions. The dialog works on the fixture's own variables, so a test changes those to
 * set up a case and reads them back to see what a click did.
 */
#include "dialogs/setup_dialog.hpp"

#include "support/dialog_driver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corv {
namespace {

// The theme, proxy and other values are there so that a save that lost one of them would differ
// from the expected config.
Config saved_settings() {
  Config c;
  c.download_dir = "/home/u/Baixados";
  c.max_concurrent_downloads = 2;
  c.proxy = "socks5://127.0.0.1:9050";
  c.theme = "light";
  c.ui_scale = 1.25f;
  c.organize = false;
  c.setup_done = false;
  return c;
}

struct SetupDialogFixture : ::testing::Test {
  bool measure = true;
  bool organize = true;
  bool busy = false;
  std::vector<UiAction> actions;
  std::optional<Config> config = saved_settings();
  // The lambda reads the members anew on each run, so a change to busy or measure shows in the
  // next frame. It is declared last, after the members it uses.
  test::DialogDriver dialog{
      [this] { setup_dialog(500.0f, measure, organize, busy, actions, config); }};
};

TEST_F(SetupDialogFixture, ConfigurarSendsAutoTuneWithBothSwitches) {
  const std::pair<bool, bool> cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& [m, o] : cases) {
    measure = m;
    organize = o;
    // Actions pile up across clicks, so each combination starts with an empty list.
    actions.clear();
    ASSERT_TRUE(dialog.click("Configurar automaticamente"));
    EXPECT_EQ(actions, (std::vector<UiAction>{ui_action::Send{command::AutoTune{m, o}}})) << m << o;
  }
}

TEST_F(SetupDialogFixture, SwitchesAreTheOptionCards) {
  ASSERT_TRUE(dialog.click("Medir a minha conexão"));
  EXPECT_FALSE(measure);
  EXPECT_TRUE(organize);
  ASSERT_TRUE(dialog.click("Organizar os downloads novos em pastas"));
  EXPECT_FALSE(organize);
  EXPECT_TRUE(actions.empty());
}

TEST_F(SetupDialogFixture, AgoraNaoSavesTheSettingsWithOnlySetupDone) {
  ASSERT_TRUE(dialog.click("Agora não"));
  // The organize switch is on in the dialog while the config has it off; declining must send the
  // config's value.
  Config want = saved_settings();
  want.setup_done = true;
  EXPECT_EQ(actions, (std::vector<UiAction>{ui_action::Send{command::SetConfig{want}}}));
  EXPECT_FALSE(config->setup_done) << "the shown settings change only when the service has them";
}

TEST_F(SetupDialogFixture, BusyDisablesBothButtonsAndRenamesTheFirst) {
  busy = true;
  dialog.frame();
  EXPECT_EQ(dialog.texts(), (std::vector<std::string>{"Medir a minha conexão", "Organizar os downloads novos em pastas",
                                                      "Ajustando…", "Agora não"}));
  // click() still returns true for a disabled button, so the proof that nothing happened is the
  // empty action list.
  ASSERT_TRUE(dialog.click("Ajustando…"));
  ASSERT_TRUE(dialog.click("Agora não"));
  EXPECT_FALSE(dialog.control("Ajustando…")->enabled);
  EXPECT_FALSE(dialog.control("Agora não")->enabled);
  EXPECT_TRUE(actions.empty());

  busy = false;
  dialog.frame();
  EXPECT_TRUE(dialog.control("Configurar automaticamente")->enabled);
  EXPECT_TRUE(dialog.control("Agora não")->enabled);
}

TEST(SetupDialogRules, ConfirmTextFollowsBusy) {
  EXPECT_EQ(setup_confirm_text(false), "Configurar automaticamente");
  EXPECT_EQ(setup_confirm_text(true), "Ajustando…");
}

}  // namespace
}  // namespace corv
