#include "app/draw_frame.hpp"
#include "app/fonts.hpp"
#include "app/input_queue.hpp"
#include "dialogs/add_dialog.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace corv {
namespace {

// Native codes of the modifier keys in the headless context; its key map
// uses the ImGuiKey values for the toolkit's named keys. Typed characters
// come from keys of their own above both.
constexpr int kCtrl = 300;
constexpr int kShift = 302;
int key_of(char c) { return 400 + static_cast<unsigned char>(c) % 100; }

// One thing the window system reports.
struct Step {
  enum class Kind { KeyDown, KeyUp, Text, ButtonDown, ButtonUp, FocusLost };
  Kind kind = Kind::KeyDown;
  int code = 0;        // key or character
  std::string target;  // buttons: the control under the pointer
};

using Steps = std::vector<Step>;

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Steps down(int key) { return {{Step::Kind::KeyDown, key, {}}}; }
Steps up(int key) { return {{Step::Kind::KeyUp, key, {}}}; }
Steps tap(int key) { return down(key) + up(key); }
// Each character as a keyboard types it: press, character, release.
Steps typed(std::string_view text) {
  Steps out;
  for (const char c : text) out = out + down(key_of(c)) + Steps{{Step::Kind::Text, c, {}}} + up(key_of(c));
  return out;
}
// The modifier let go before the key: both releases can come with the
// presses between two frames.
Steps chord(int modifier, int key) { return down(modifier) + down(key) + up(modifier) + up(key); }
Steps press(std::string target) { return {{Step::Kind::ButtonDown, 0, std::move(target)}}; }
Steps release(std::string target) { return {{Step::Kind::ButtonUp, 0, std::move(target)}}; }
Steps click(const std::string& target) { return press(target) + release(target); }
Steps focus_lost() { return {{Step::Kind::FocusLost, 0, {}}}; }

Item listed(std::uint64_t id) {
  Item item;
  item.id = id;
  item.url = "https://h.example/f" + std::to_string(id);
  item.file_name = "f" + std::to_string(id);
  item.dest_dir = "/dl";
  item.status = Status::Paused;
  item.added_at = id;
  return item;
}

// What one frame saw.
struct Seen {
  bool ctrl = false;
  bool a_pressed = false;
  bool v_pressed = false;
  bool clicked = false;  // the primary button went up
  ImVec2 pointer;
};

// The whole window with its real fonts, fed only through the input queue
// and drawn by the window loop's own frame step.
class Window {
 public:
  Window() {
    light_theme = false;
    zoom_factor = 1.0f;
    ui_probe = &probe;
    host.minimize = [] {};
    host.open_folder = [](const std::string&) {};
    host.sync_autostart = [](bool) {};
    CommandChannel ch = make_command_channel();
    app.commands = std::move(ch.sender);
    receiver.emplace(std::move(ch.receiver));
    ImGuiIO& io = ImGui::GetIO();
    install_fonts(*io.Fonts, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1100, 680);
    app.state->with([](ClientState& s) {
      Config c = default_config();
      c.setup_done = true;
      s.config = c;
      s.connected = true;
      s.items = {listed(1), listed(2), listed(3)};
    });
    settle();
  }
  ~Window() {
    ui_probe = nullptr;
    set_fonts({});
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void frame() {
    probe.clear();
    draw_frame(queue, app, nullptr, host);
    const ImGuiIO& io = ImGui::GetIO();
    seen.push_back(Seen{io.KeyCtrl, ImGui::IsKeyPressed(ImGuiKey_A, false), ImGui::IsKeyPressed(ImGuiKey_V, false),
                        io.MouseReleased[0], io.MousePos});
  }
  // Frames until everything handed in has been taken, then a few more.
  void settle() {
    for (int i = 0; i < 1000 && queue.pending(); ++i) frame();
    for (int i = 0; i < 3; ++i) frame();
  }

  // Hands the steps to the queue as the window system would, a batch
  // between two frames.
  void deliver(const Steps& steps) {
    ImGuiIO& io = ImGui::GetIO();
    for (const Step& s : steps) {
      switch (s.kind) {
        case Step::Kind::KeyDown:
        case Step::Kind::KeyUp:
          queue.key(s.code, s.kind == Step::Kind::KeyDown);
          break;
        case Step::Kind::Text:
          queue.character(static_cast<unsigned int>(s.code));
          break;
        case Step::Kind::ButtonDown:
        case Step::Kind::ButtonUp: {
          // The control drawn last whose label begins with the target: the
          // dialog's "Adicionar" counts its addresses as they are typed,
          // and the toolbar's, under the dialog, was drawn before it.
          const UiProbe::Widget* w = nullptr;
          for (const UiProbe::Widget& c : probe.widgets) {
            if (c.label.starts_with(s.target)) w = &c;
          }
          ASSERT_NE(w, nullptr) << "no control " << s.target;
          queue.mouse_button(0, s.kind == Step::Kind::ButtonDown, w->centre().x, w->centre().y);
          break;
        }
        case Step::Kind::FocusLost:
          io.AddFocusEvent(false);
          break;
      }
    }
  }

  std::vector<BackendCommand> sent() {
    std::vector<BackendCommand> out;
    while (auto c = receiver->try_receive()) out.push_back(std::move(*c));
    return out;
  }

  test::HeadlessImGui gui;
  UiProbe probe;
  App app;
  FrameHost host;
  std::optional<CommandReceiver> receiver;
  InputQueue queue{InputQueue::ModifierKeys{{kCtrl, -1}, {kShift, -1}, {-1, -1}, {-1, -1}}};
  std::vector<Seen> seen;
};

// How the events of a case fall between frames: all of them between the
// same two frames, each between two frames of its own, or split in two at
// every place (a long burst only at a few places, its last ones among
// them).
std::vector<std::vector<std::size_t>> timings(std::size_t n) {
  std::vector<std::vector<std::size_t>> out;
  out.push_back({n});
  out.push_back(std::vector<std::size_t>(n, 1));
  std::set<std::size_t> splits;
  if (n <= 16) {
    for (std::size_t k = 1; k < n; ++k) splits.insert(k);
  } else {
    splits = {1, n / 4, n / 2, 3 * n / 4, n - 3, n - 2, n - 1};
  }
  for (const std::size_t k : splits) out.push_back({k, n - k});
  return out;
}

struct Order {
  const char* what;
  std::function<void(Window&)> before;  // the window made ready, the queue drained
  Steps steps;
  std::function<void(Window&)> check;
};
void PrintTo(const Order& o, std::ostream* out) { *out << o.what; }

void focus_search(Window& w, const char* text) {
  w.app.search = text;
  w.deliver(click("search field"));
  w.settle();
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the search field has the keyboard";
}

// Every frame that saw the A or V key go down saw Ctrl held.
void shortcuts_saw_ctrl(const Window& w) {
  for (const Seen& s : w.seen) {
    if (s.a_pressed || s.v_pressed) {
      EXPECT_TRUE(s.ctrl) << "a shortcut key without its Ctrl";
    }
  }
}

const std::string kTyped =
    "http://a.example/downloads/ubuntu-24.04-desktop-amd64.iso http://b.example/TWO.bin";

class InputOrderTest : public ::testing::TestWithParam<Order> {};

TEST_P(InputOrderTest, EveryEventActsOnceInItsPlaceWhateverTheTiming) {
  const Order& order = GetParam();
  for (const std::vector<std::size_t>& timing : timings(order.steps.size())) {
    SCOPED_TRACE(::testing::Message() << "batches of " << ::testing::PrintToString(timing));
    Window w;
    order.before(w);
    if (::testing::Test::HasFatalFailure()) return;
    w.seen.clear();
    auto next = order.steps.begin();
    for (const std::size_t count : timing) {
      w.deliver(Steps(next, next + static_cast<std::ptrdiff_t>(count)));
      next += static_cast<std::ptrdiff_t>(count);
      w.frame();
    }
    w.settle();
    order.check(w);
    // Nothing stays held once every release was handed over.
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_FALSE(io.KeyCtrl || io.KeyShift || io.MouseDown[0]);
    for (int k = 0; k < 512; ++k) EXPECT_FALSE(io.KeysDown[k]) << "key " << k << " stays held";
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeysTextAndClicks, InputOrderTest,
    ::testing::Values(
        Order{"Ctrl+A with Ctrl let go first, then typing, replaces the search text",
              [](Window& w) { focus_search(w, "abcdef"); }, chord(kCtrl, ImGuiKey_A) + typed("xy"),
              [](Window& w) {
                EXPECT_EQ(w.app.search, "xy");
                shortcuts_saw_ctrl(w);
              }},
        Order{"Ctrl+A then Ctrl+V, each with Ctrl let go first, puts the clipboard in place of the text",
              [](Window& w) {
                ImGui::SetClipboardText("magnet:?xt=urn:btih:abc");
                focus_search(w, "abc");
              },
              chord(kCtrl, ImGuiKey_A) + chord(kCtrl, ImGuiKey_V),
              [](Window& w) {
                EXPECT_EQ(w.app.search, "magnet:?xt=urn:btih:abc");
                EXPECT_FALSE(w.app.add_open) << "a paste into the field opens nothing";
                shortcuts_saw_ctrl(w);
              }},
        Order{"A Backspace and a character as the window loses the keyboard, then the Shift release",
              [](Window& w) { focus_search(w, "abcdef"); },
              down(kShift) + tap(ImGuiKey_Backspace) + typed("X") + focus_lost() + up(kShift),
              [](Window& w) { EXPECT_EQ(w.app.search, "abcdeX"); }},
        Order{"Ctrl+click adds a row to the selection",
              [](Window& w) {
                w.app.selection = {1};
                w.frame();
              },
              down(kCtrl) + click("row 2") + up(kCtrl),
              [](Window& w) {
                EXPECT_EQ(w.app.selection, (std::set<std::uint64_t>{1, 2}));
                for (const Seen& s : w.seen) {
                  if (s.clicked) {
                    EXPECT_TRUE(s.ctrl) << "the click came with Ctrl held";
                  }
                }
              }},
        Order{"a click on Adicionar right after typing adds exactly the typed text",
              [](Window& w) {
                w.app.add_open = true;
                w.settle();
                ASSERT_NE(w.probe.find("Adicionar"), nullptr);
              },
              typed(kTyped) + click("Adicionar"),
              [](Window& w) {
                const std::vector<BackendCommand> sent = w.sent();
                ASSERT_EQ(sent.size(), 1u);
                const auto* add = std::get_if<command::Add>(&sent[0]);
                ASSERT_NE(add, nullptr);
                EXPECT_EQ(add->urls, split_addresses(kTyped));
                EXPECT_FALSE(w.app.add_open);
              }}),
    [](const ::testing::TestParamInfo<Order>& info) { return "order_" + std::to_string(info.index); });

// A fast typist's burst costs about one frame a character: two only for the
// same key twice in a row, whose release must come between its presses.
TEST(InputOrder, TypingTakesAboutOneFrameACharacter) {
  Window w;
  w.app.add_open = true;
  w.settle();
  w.seen.clear();
  w.deliver(typed(kTyped));
  w.settle();
  EXPECT_EQ(w.app.add_text, kTyped);
  std::size_t repeats = 0;
  for (std::size_t i = 1; i < kTyped.size(); ++i) repeats += key_of(kTyped[i]) == key_of(kTyped[i - 1]) ? 1 : 0;
  // The last release and the frames `settle` adds come on top.
  EXPECT_LE(w.seen.size(), kTyped.size() + repeats + 1 + 3);
}

}  // namespace
}  // namespace corv
