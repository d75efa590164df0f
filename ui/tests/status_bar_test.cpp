/*
 * Checks the strings that status_texts builds from plain values, then what status_bar paints in a
 * headless ImGui frame. The drawing tests set fixture members, draw a frame and read the result
 * back as vertices filtered by colour, so they depend on the dark theme and on colours that tell
 * parts of the bar apart. Clicks are aimed at painted bounds and come back as entries in the
 * fixture's action list. The pending frame request lives outside the fixture, so it is taken
 * before and after a test.
 */
#include "widgets/frame_request.hpp"
#include "app/status_bar.hpp"
#include "widgets/theme.hpp"

#include "support/click.hpp"
#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

using Text = std::optional<std::string>;

// Right end of what was painted in `colour` left of `limit`.
float right_end_before(const ImDrawList* list, ImU32 colour, float limit) {
  // Stays at -1 when no vertex matches, which LongNoticeIsCutBetweenSummaryAndWholeError rules out
  // by requiring a positive result.
  float end = -1.0f;
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.col == colour && v.pos.x < limit) end = std::max(end, v.pos.x);
  }
  return end;
}

TEST(StatusTexts, SummaryAndSpeed) {
  const struct {
    std::size_t downloading, listed;
    double speed;
    const char* summary;
    Text speed_text;
  } cases[] = {
      {0, 0, 0.0, "0 na lista", std::nullopt},
      {0, 12, 0.0, "12 na lista", std::nullopt},
      {1, 3, 2048.0, "1 baixando  ·  3 na lista  ·  ", "↓ 2.0 KiB/s"},
      {2, 2, 0.0, "2 baixando  ·  2 na lista  ·  ", "↓ 0 B/s"},
  };
  for (const auto& c : cases) {
    // The speed text depends on the download count, not on the speed: with two downloads a speed
    // of 0 still gives "↓ 0 B/s", and 2048 gives 2048 / 1024 = "2.0 KiB/s". The summary then ends
    // in a separator, because the speed is a text of its own.
    const StatusTexts t = status_texts(c.downloading, c.listed, c.speed, true, {}, {}, {});
    EXPECT_EQ(t.summary, c.summary);
    EXPECT_EQ(t.speed, c.speed_text) << c.summary;
  }
}

TEST(StatusTexts, ChipConnectionBusyNoticeAndError) {
  const struct {
    bool connected;
    Text busy, notice, error;
    const char* connection;
    Text want_busy, want_notice, want_error;
  } cases[] = {
      {false, {}, {}, {}, "Conectando…", {}, {}, {}},
      {true, {}, {}, {}, "Serviço ativo", {}, {}, {}},
      {true, {}, "3 arquivos organizados", {}, "Serviço ativo", {}, "3 arquivos organizados  ✕", {}},
      // A busy text hides the notice until it goes away; the error stays.
      {true, "Organizando arquivos…", "pronto", "falhou", "Serviço ativo", "Organizando arquivos…", {},
       "falhou  ✕"},
      {false, {}, "pronto", "O daemon não está respondendo.", "Conectando…", {}, "pronto  ✕",
       "O daemon não está respondendo.  ✕"},
  };
  for (const auto& c : cases) {
    const StatusTexts t = status_texts(0, 0, 0.0, c.connected, c.busy, c.notice, c.error);
    EXPECT_EQ(t.connection, c.connection);
    EXPECT_EQ(t.busy, c.want_busy);
    EXPECT_EQ(t.notice, c.want_notice);
    EXPECT_EQ(t.error, c.want_error);
  }
}

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected colours are the dark halves of the palette pairs, so the theme must be dark before
    // a frame is drawn.
    light_theme = false;
    apply_theme();
    // Drops a request left over from earlier code, which the idle check in
    // BusyTextKeepsTheBarRefreshing would otherwise pick up.
    take_frame_request();
  }
  void TearDown() override { take_frame_request(); }

  void draw() {
    // Hands over pointers to the fixture's members, so a test changes the bar by assigning to them
    // between frames.
    status_bar(StatusBarInputs{downloading, &items, 0.0, connected, &busy, &notice, &actions, &error});
  }
  const ImDrawList* drawn() const { return test::HeadlessImGui::window_draw_list(); }

  test::HeadlessImGui gui;
  std::size_t downloading = 0;
  std::vector<Item> items;
  bool connected = false;  // the dot is amber, so only the notice is in the success colour
  Text busy, notice, error;
  ActionList actions;
};

TEST_F(StatusBarTest, ClickingNoticeOrErrorDismissesOnlyThatOne) {
  notice = "Feito";
  error = "Erro de arquivo";
  const struct {
    ColorPair colour;
    UiAction want;
  } cases[] = {
      {palette::success_text, ui_action::DismissNotice{}},
      {palette::red, ui_action::DismissError{}},
  };
  for (const auto& c : cases) {
    // Leaves this round's click alone in the list; the size check below then also shows that the
    // hover and press frames queue nothing.
    actions.clear();
    gui.frame([&] { draw(); });
    const auto box = test::bounds(drawn(), c.colour.dark);
    ASSERT_TRUE(box.has_value());
    test::click_at(gui, box->centre(), [&] { draw(); });
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], c.want);
  }
}

TEST_F(StatusBarTest, LongNoticeIsCutBetweenSummaryAndWholeError) {
  notice = std::string(400, 'n');
  error = std::string(40, 'e');
  gui.frame([&] { draw(); });
  // The limit of 200 keeps the search at the left end, so muted text farther right cannot pass for
  // the summary.
  const float summary_end = right_end_before(drawn(), palette::muted_text.dark, 200.0f);
  const auto shown_notice = test::bounds(drawn(), palette::success_text.dark);
  const auto shown_error = test::bounds(drawn(), palette::red.dark);
  ASSERT_TRUE(shown_notice && shown_error);
  ASSERT_GT(summary_end, 0.0f);
  // Read from the left: summary, error (whole), notice (cut), the chip.
  EXPECT_GT(shown_error->min.x, summary_end);
  // Painted glyphs can be slightly narrower than the measured advance, hence the 2 pixels of
  // slack.
  EXPECT_GE(shown_error->width(), text_size(StyledText{dismissable_text(*error), nullptr, 12.0f}).x - 2.0f);
  EXPECT_GT(shown_notice->min.x, shown_error->max.x);
}

TEST_F(StatusBarTest, BusyTextKeepsTheBarRefreshing) {
  gui.frame([&] { draw(); });
  EXPECT_EQ(take_frame_request(), std::nullopt);
  busy = "Ajustando…";
  gui.frame([&] { draw(); });
  EXPECT_EQ(take_frame_request(), std::optional<double>(0.25));
}

TEST_F(StatusBarTest, SpeedFollowsTheSummaryWithoutGap) {
  // One active download is enough to make the speed appear, although draw() passes a speed of 0.
  downloading = 1;
  items.resize(3);
  gui.frame([&] { draw(); });
  // Connecting: the dot is amber too, but far right; the speed is the
  // leftmost amber.
  const auto speed = test::bounds(drawn(), palette::amber.dark);
  ASSERT_TRUE(speed.has_value());
  const float summary_end = right_end_before(drawn(), palette::muted_text.dark, speed->min.x);
  // The summary ends with two spaces, so its glyphs stop short of where the
  // speed begins; an item spacing would add another 8 pixels.
  const float spaces = text_size(StyledText{"  ", nullptr, 11.5f}).x;
  // The tolerance of 3 absorbs the blank edges of glyphs and stays well below the 8 pixels of an
  // extra item spacing.
  EXPECT_NEAR(speed->min.x - summary_end, spaces, 3.0f);
}

}  // namespace
}  // namespace corv
