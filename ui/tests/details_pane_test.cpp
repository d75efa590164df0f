/*
 * Checks the details pane at two levels. The first tests call the plain functions that build the
 * rows, the progress fraction and the moving span for an unknown size, using fixed times and
 * numbers. The fixture tests then draw the pane in a headless ImGui context and read back vertex
 * colours, queued actions, the close flag and the frame request. Theme and frame request are
 * shared state, so the fixture sets or clears them around each test.
 */
#include "downloads/details_pane.hpp"
#include "widgets/format.hpp"

#include "widgets/frame_request.hpp"

#include "support/click.hpp"
#include "support/draw_inspect.hpp"
#include "support/imgui_headless.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

// A fixed clock keeps the age text stable: make() dates items 120 seconds earlier, which reads "há
// 2 min".
constexpr std::uint64_t kNow = 1'700'000'000;

Item make(Status status, std::uint64_t downloaded, std::uint64_t total, ItemKind kind = ItemKind::Http) {
  Item item;
  item.id = 7;
  item.url = "https://h.example/file.bin";
  item.dest_dir = "/home/u/Downloads";
  item.status = status;
  item.downloaded = downloaded;
  item.total = total;
  item.kind = kind;
  item.added_at = kNow - 120;
  return item;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rows_of(const Item& item, double speed) {
  Rows out;
  for (const DetailRow& r : detail_rows(item, speed, kNow)) out.emplace_back(std::string(r.label), r.value);
  return out;
}

TEST(DetailRows, WhichRowsShowAndWhatTheySay) {
  Item completed = make(Status::Completed, 2048, 2048);
  completed.path = "/home/u/Downloads/file.bin";
  Item torrent = make(Status::Downloading, 512, 1024, ItemKind::Torrent);
  torrent.peers = 12;
  torrent.uploaded = 1536;
  const Rows head = {{"Endereço", "https://h.example/file.bin"}, {"Pasta", "/home/u/Downloads"}};
  // Each case states only its own rows; the address and folder rows come first in all of them. Row
  // order is part of the comparison.
  const auto with = [&](Rows tail) {
    Rows r = head;
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  };
  // The time left is the missing bytes over the speed: (11264 - 1024) / 1024 gives 10 s. With more
  // bytes than the stated size it is 0 s, where a plain unsigned subtraction would wrap. The row
  // is left out when the size is unknown or the speed is 0, but a download at 0 speed still shows
  // its speed row.
  const struct {
    const char* name;
    Item item;
    double speed;
    Rows want;
  } cases[] = {
      {"queued, size unknown", make(Status::Queued, 0, 0), 0.0,
       with({{"Tamanho", "desconhecido"}, {"Baixado", "0 B"}, {"Adicionado", "há 2 min"}})},
      {"downloading, size unknown", make(Status::Downloading, 4096, 0), 1024.0,
       with({{"Tamanho", "desconhecido"}, {"Baixado", "4.0 KiB"}, {"Velocidade", "1.0 KiB/s"},
             {"Adicionado", "há 2 min"}})},
      {"downloading at 0 speed", make(Status::Downloading, 0, 1024), 0.0,
       with({{"Tamanho", "1.0 KiB"}, {"Baixado", "0 B"}, {"Velocidade", "0 B/s"}, {"Adicionado", "há 2 min"}})},
      {"downloading", make(Status::Downloading, 1024, 11264), 1024.0,
       with({{"Tamanho", "11.0 KiB"}, {"Baixado", "1.0 KiB"}, {"Velocidade", "1.0 KiB/s"}, {"Restante", "10 s"},
             {"Adicionado", "há 2 min"}})},
      {"more downloaded than the size", make(Status::Downloading, 4096, 1024), 1024.0,
       with({{"Tamanho", "1.0 KiB"}, {"Baixado", "4.0 KiB"}, {"Velocidade", "1.0 KiB/s"}, {"Restante", "0 s"},
             {"Adicionado", "há 2 min"}})},
      {"completed with a file", completed, 0.0,
       with({{"Tamanho", "2.0 KiB"}, {"Baixado", "2.0 KiB"}, {"Adicionado", "há 2 min"},
             {"Arquivo", "/home/u/Downloads/file.bin"}})},
      {"torrent", torrent, 512.0,
       with({{"Tamanho", "1.0 KiB"}, {"Baixado", "512 B"}, {"Velocidade", "512 B/s"}, {"Restante", "1 s"},
             {"Pares", "12"}, {"Enviado", "1.5 KiB"}, {"Adicionado", "há 2 min"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(c.item, c.speed), c.want) << c.name;
}

TEST(DetailRows, NumberRowsAndTheirColours) {
  // A downloading torrent with a known size and a non-zero speed brings out the speed, time left,
  // peers and uploaded rows together.
  Item torrent = make(Status::Downloading, 1, 2, ItemKind::Torrent);
  for (const DetailRow& r : detail_rows(torrent, 1.0, kNow)) {
    const std::string label(r.label);
    // "Adicionado" is not a number row, although its text contains a figure.
    const bool number = label != "Endereço" && label != "Pasta" && label != "Adicionado" && label != "Arquivo";
    EXPECT_EQ(r.number, number) << label;
    const ImU32 want = label == "Velocidade" ? palette::amber.light
                       : label == "Pares"    ? palette::blue.light
                                             : palette::text.light;
    EXPECT_EQ(r.colour.light, want) << label;
  }
}

TEST(DetailProgress, FractionAndPercentage) {
  // No percentage exists without a total. Others are rounded, not cut: 2 of 1000 is 0.2% and reads
  // "0%", while 999 of 1000 is 99.9% and reads "100%". 4000 of 1000 is held at 1.0.
  const struct {
    std::uint64_t downloaded, total;
    std::optional<std::string> want;
  } cases[] = {
      {0, 0, std::nullopt},   {500, 0, std::nullopt}, {0, 1000, "0%"},      {2, 1000, "0%"},
      {500, 1000, "50%"},     {999, 1000, "100%"},    {1000, 1000, "100%"}, {4000, 1000, "100%"},
  };
  for (const auto& c : cases) {
    const auto f = progress_fraction(make(Status::Downloading, c.downloaded, c.total));
    EXPECT_EQ(f ? std::optional(percent_text(*f)) : std::nullopt, c.want) << c.downloaded << "/" << c.total;
    if (f) {
      EXPECT_LE(*f, 1.0f);
    }
  }
}

// The cases fit a piece 0.3 of the bar wide whose right end is at 0.8 times the seconds, cut to
// the range 0 to 1. At 0.25 s it would span -0.1 to 0.2 and shows as 0 to 0.2; at 1.5 s, 0.9 to
// 1.2 shows as 0.9 to 1. At 2.75 s the second pass stands where the first did at 1 s.
TEST(DetailProgress, SweepCrossesTheBarEvery1_75Seconds) {
  const struct {
    double t;
    std::optional<std::pair<float, float>> want;
  } cases[] = {
      {0.0, std::nullopt},  // entering from the left, not yet visible
      {0.25, std::pair{0.0f, 0.2f}},
      {1.0, std::pair{0.5f, 0.8f}},
      {1.5, std::pair{0.9f, 1.0f}},
      {1.75 + 1.0, std::pair{0.5f, 0.8f}},
  };
  for (const auto& c : cases) {
    const auto got = sweep_span(c.t);
    // This must stop the test on a mismatch, since the lines below read both optionals after
    // checking only one.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.t;
    if (got) {
      EXPECT_NEAR(got->first, c.want->first, 1e-4) << c.t;
      EXPECT_NEAR(got->second, c.want->second, 1e-4) << c.t;
    }
  }
}

class DetailsPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme is chosen before it is applied; the drawing checks below look for the dark variant
    // of each colour.
    light_theme = false;
    apply_theme();
    // Drops a request left by earlier code, so that a test sees only what its own frames asked
    // for.
    take_frame_request();
  }
  void TearDown() override { take_frame_request(); }

  void draw() { details_pane(520.0f, item, 0.0, actions, close); }
  const ImDrawList* drawn() const { return test::HeadlessImGui::window_draw_list(); }

  test::HeadlessImGui gui;
  // 2 of 1000 across 520 points is about one point of fill, little enough to need the four-point
  // minimum.
  Item item = make(Status::Paused, 2, 1000);
  ActionList actions;
  bool close = false;
};

TEST_F(DetailsPaneTest, TinyProgressStillFillsFourPoints) {
  gui.frame([&] { draw(); });
  const auto track = test::bounds(drawn(), palette::strong_border.dark);
  ASSERT_TRUE(track.has_value());
  // Anti-aliasing leaves half a pixel of fringe on each side of a fill.
  EXPECT_NEAR(track->width() + 1.0f, 520.0f, 0.01f);
  // The status dot is amber too; the fill is the amber inside the track.
  float left = 1e9f, right = -1e9f;
  // Only amber vertices within the track's height count, which leaves out the dot. If none are
  // found, the starting values give a hugely negative width and the check fails.
  for (const ImDrawVert& v : drawn()->VtxBuffer) {
    if (v.col != palette::amber.dark || v.pos.y < track->min.y - 0.01f || v.pos.y > track->max.y + 0.01f) continue;
    left = std::min(left, v.pos.x);
    right = std::max(right, v.pos.x);
  }
  EXPECT_NEAR(right - left + 1.0f, 4.0f, 0.01f);
  // A paused item has nothing moving, so drawing it must not ask for another frame.
  EXPECT_EQ(take_frame_request(), std::nullopt);
}

// With no total the bar shows the moving span, which needs new frames even when there is no input.
TEST_F(DetailsPaneTest, UnknownSizeWhileDownloadingKeepsRepainting) {
  item = make(Status::Downloading, 10, 0);
  gui.frame([&] { draw(); });
  EXPECT_EQ(take_frame_request(), std::optional<double>(0.0));
}

TEST_F(DetailsPaneTest, CopyPutsTheWholeAddressAndCloseAsksToClose) {
  // An address this long cannot fit the pane's width, so the copied text has to come from the item
  // and not from a shortened display.
  item.url = "https://h.example/" + std::string(600, 'a') + ".bin";
  ImRect copy;
  const auto body = [&] {
    draw();
    // ImGui reports the rectangle of the last item submitted, so this works only while the pane
    // submits its copy button last and nothing is drawn in between.
    copy = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  // A first frame is needed to learn where the button is before it can be clicked.
  gui.frame(body);
  test::click_at(gui, copy.GetCenter(), body);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], UiAction{ui_action::CopyText{item.url}});
  EXPECT_FALSE(close);

  // "Fechar" is the rightmost button, just right of "Copiar endereço".
  actions.clear();
  // Aims 12 points past the gap between the buttons, just inside the left part of "Fechar".
  test::click_at(gui, ImVec2(copy.Max.x + ImGui::GetStyle().ItemSpacing.x + 12.0f, copy.GetCenter().y), body);
  EXPECT_TRUE(close);
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace corv
