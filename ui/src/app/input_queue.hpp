#pragma once
// Key presses and releases, typed characters and mouse buttons, in the order
// the window system reported them, handed to Dear ImGui a frame at a time.
//
// Dear ImGui 1.86 reads the keyboard and the mouse buttons as levels: a frame
// sees only the level at its start, and the order of what happened between
// two frames is gone. A tap whose press and release both fall between two
// frames never shows as pressed; a modifier let go in the same gap as the
// key it modified leaves a plain key; text typed just before a click is
// still waiting when the click lands. Here every event waits its turn in one
// queue instead, and each frame takes a run of it that the toolkit reads the
// way it happened (the rules are in `feed`). The window loop draws another
// frame at once while events are left.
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
  // A mouse button (0 primary, 1 secondary, 2 middle, then extras) went
  // down or up with the pointer at (x, y). Buttons beyond io.MouseDown are
  // ignored.
  void mouse_button(int button, bool down, float x, float y);

  // Before NewFrame, after the platform back end's own new-frame call: hands
  // `io` the events the next frame takes. A frame takes events in order
  // and stops before one that would
  //  - change a key or a mouse button already changed in this frame;
  //  - change a modifier after a key press, a character or a mouse button
  //    change of this frame (each of those then sees the modifiers as they
  //    were when it happened);
  //  - be a second key press;
  //  - be a character after a key press that is not its own (the toolkit's
  //    text fields take a frame's characters before its keys, so only the
  //    character of the press just before may share its frame);
  //  - be a mouse button change in a frame that holds a key press or
  //    text, or a key press or text after one.
  // Typing thus costs about one frame a character. The frame that sees a
  // mouse button change sees the pointer where it was then. In the frame in
  // which the window lost the keyboard (io.AppFocusLost) the toolkit drops
  // every key: nothing is handed over then.
  void feed(ImGuiIO& io);

  // Whether events are left for later frames.
  bool pending() const { return !events_.empty(); }

 private:
  enum class Kind { Key, Character, Button };
  struct Event {
    Kind kind = Kind::Key;
    int code = 0;  // key index, codepoint or button
    bool down = false;
    float x = 0.0f, y = 0.0f;
  };
  bool held(const ImGuiIO& io, const std::array<int, 2>& keys) const;
  bool is_modifier(int key) const;

  ModifierKeys modifiers_;
  std::deque<Event> events_;
  // The mouse button levels handed over; the back end's own, read live,
  // are overwritten by them every frame.
  std::array<bool, 5> buttons_{};
};

}  // namespace corv
