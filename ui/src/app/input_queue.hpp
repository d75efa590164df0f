#pragma once
// Key presses, key releases and typed characters, in the order the window
// system reported them, handed to Dear ImGui a frame at a time.
//
// Dear ImGui 1.86 reads the keyboard as levels: the GLFW back end sets
// io.KeysDown[key] on press and clears it on release, and a frame sees only
// the level at its start. A tap whose press and release both fall between
// two frames (a synthetic keyboard, a remote desktop, a fast typist on a
// slow frame) never shows as pressed and is lost. Here every event waits
// its turn instead: a frame takes events in order until one would change a
// key that already changed in this frame, or would mix key changes with
// typed text, so each press is seen by exactly one frame and the order of
// keys and text is kept. The window loop draws another frame at once while
// events are left.
#include <array>
#include <deque>

struct ImGuiIO;

namespace corv {

class InputQueue {
 public:
  // The native key codes (the back end's io.KeysDown indices) of the
  // left and right Ctrl, Shift, Alt and Super keys; io.KeyCtrl and the
  // others follow the keys as handed over.
  struct ModifierKeys {
    std::array<int, 2> ctrl{-1, -1};
    std::array<int, 2> shift{-1, -1};
    std::array<int, 2> alt{-1, -1};
    std::array<int, 2> super{-1, -1};
  };

  explicit InputQueue(ModifierKeys modifiers) : modifiers_(modifiers) {}

  // A key went down or up; `key` is its index into io.KeysDown. Keys
  // outside that array are ignored.
  void key(int key, bool down);
  // A character was typed.
  void character(unsigned int codepoint);

  // Before NewFrame: hands `io` the events the next frame takes.
  void feed(ImGuiIO& io);

  // Whether events are left for later frames.
  bool pending() const { return !events_.empty(); }

 private:
  struct Event {
    int key = -1;  // -1 for a typed character
    bool down = false;
    unsigned int codepoint = 0;
  };
  bool held(const ImGuiIO& io, const std::array<int, 2>& keys) const;

  ModifierKeys modifiers_;
  std::deque<Event> events_;
};

}  // namespace corv
