#include "app/input_queue.hpp"

#include "app/top_bar.hpp"
#include "widgets/theme.hpp"

#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace corv {
namespace {

// Native codes of the modifier keys in the headless context (its key map
// uses the ImGuiKey values for everything else).
constexpr int kLeftCtrl = 300;
constexpr int kRightCtrl = 301;

// Events that all arrive between two frames, as a synthetic keyboard or a
// remote desktop sends them, fed to the search field.
struct Burst {
  const char* what;
  std::function<void(InputQueue&)> send;
  const char* text_after;
};

void PrintTo(const Burst& b, std::ostream* out) { *out << b.what; }

void tap(InputQueue& q, int key) {
  q.key(key, true);
  q.key(key, false);
}

class InputQueueTest : public ::testing::TestWithParam<Burst> {};

TEST_P(InputQueueTest, EveryEventOfABurstActsOnceInOrder) {
  light_theme = false;
  zoom_factor = 1.0f;
  test::HeadlessImGui gui;
  ImGuiIO& io = ImGui::GetIO();
  InputQueue queue(InputQueue::ModifierKeys{{kLeftCtrl, kRightCtrl}, {-1, -1}, {-1, -1}, {-1, -1}});
  std::string search = "abcdef";
  const auto frame = [&] {
    queue.feed(io);
    gui.frame([&] { search_box(search); });
  };
  // A click on the field gives it the keyboard, the caret after the text.
  frame();
  queue.mouse_button(0, true, 200.0f, 26.0f);
  queue.mouse_button(0, false, 200.0f, 26.0f);
  frame();
  frame();
  ASSERT_TRUE(io.WantTextInput) << "the search field has the keyboard";

  GetParam().send(queue);
  int frames = 0;
  while (queue.pending() && frames < 100) {
    frame();
    ++frames;
  }
  EXPECT_FALSE(queue.pending());
  // Longer than the toolkit's key repeat delay: a key left down would
  // delete again.
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_EQ(search, GetParam().text_after) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    TapsShorterThanAFrame, InputQueueTest,
    ::testing::Values(
        Burst{"one Backspace tap", [](InputQueue& q) { tap(q, ImGuiKey_Backspace); }, "abcde"},
        Burst{"five Backspace taps",
              [](InputQueue& q) {
                for (int i = 0; i < 5; ++i) tap(q, ImGuiKey_Backspace);
              },
              "a"},
        Burst{"text around a Backspace keeps its place",
              [](InputQueue& q) {
                q.character('x');
                q.character('y');
                tap(q, ImGuiKey_Backspace);
                q.character('z');
              },
              "abcdefxz"},
        Burst{"Ctrl+A released before the frame, then Backspace",
              [](InputQueue& q) {
                q.key(kLeftCtrl, true);
                tap(q, ImGuiKey_A);
                q.key(kLeftCtrl, false);
                tap(q, ImGuiKey_Backspace);
              },
              ""}));

TEST(InputQueue, AFrameTakesOneChangeOfEachKey) {
  test::HeadlessImGui gui;
  ImGuiIO& io = ImGui::GetIO();
  InputQueue queue(InputQueue::ModifierKeys{});
  tap(queue, ImGuiKey_Enter);
  queue.key(ImGuiKey_Tab, true);
  queue.feed(io);
  EXPECT_TRUE(io.KeysDown[ImGuiKey_Enter]);
  EXPECT_FALSE(io.KeysDown[ImGuiKey_Tab]) << "waits behind the Enter release";
  queue.feed(io);
  EXPECT_FALSE(io.KeysDown[ImGuiKey_Enter]);
  EXPECT_TRUE(io.KeysDown[ImGuiKey_Tab]);
  EXPECT_FALSE(queue.pending());
}

}  // namespace
}  // namespace corv
