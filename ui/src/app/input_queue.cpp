#include "app/input_queue.hpp"

#include <imgui.h>

#include <bitset>

// The queue feeds the level arrays of the 1.86 input interface. From 1.87
// on, Dear ImGui queues input events itself (io.AddKeyEvent) and its GLFW
// back end no longer writes io.KeysDown: this file would then have to go.
static_assert(IMGUI_VERSION_NUM < 18700, "Dear ImGui queues input events itself from 1.87 on");

namespace corv {
namespace {
constexpr int kKeyCount = static_cast<int>(sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]));
constexpr int kButtonCount = static_cast<int>(sizeof(ImGuiIO::MouseDown) / sizeof(ImGuiIO::MouseDown[0]));
}  // namespace

static_assert(kButtonCount == 5, "one level kept per mouse button of the toolkit");

void InputQueue::key(int key, bool down) {
  if (key < 0 || key >= kKeyCount) return;
  events_.push_back(Event{Kind::Key, key, down});
}

void InputQueue::character(unsigned int codepoint) {
  events_.push_back(Event{Kind::Character, static_cast<int>(codepoint)});
}

void InputQueue::mouse_button(int button, bool down, float x, float y) {
  if (button < 0 || button >= kButtonCount) return;
  events_.push_back(Event{Kind::Button, button, down, x, y});
}

bool InputQueue::held(const ImGuiIO& io, const std::array<int, 2>& keys) const {
  for (const int k : keys)
    if (k >= 0 && k < kKeyCount && io.KeysDown[k]) return true;
  return false;
}

bool InputQueue::is_modifier(int key) const {
  for (const std::array<int, 2>* keys : {&modifiers_.ctrl, &modifiers_.shift, &modifiers_.alt, &modifiers_.super})
    for (const int k : *keys)
      if (k == key) return true;
  return false;
}

void InputQueue::feed(ImGuiIO& io) {
  // The levels of the keys are io.KeysDown itself: what the toolkit clears
  // when the window loses the keyboard is then released here too, and no
  // key stays held.
  std::bitset<kKeyCount> changed;
  bool pressed = false;        // a key press was taken
  bool last_was_press = false; // the last event taken was that press
  bool typed = false;
  bool clicked = false;  // a mouse button change was taken
  while (!events_.empty() && !io.AppFocusLost) {
    const Event& e = events_.front();
    const bool modifiers_settled = pressed || typed || clicked;
    if (e.kind == Kind::Character) {
      if (clicked || (pressed && !last_was_press)) break;
      io.AddInputCharacter(static_cast<unsigned int>(e.code));
      typed = true;
      last_was_press = false;
    } else if (e.kind == Kind::Button) {
      if (buttons_[static_cast<std::size_t>(e.code)] != e.down) {
        if (clicked || pressed || typed) break;
        buttons_[static_cast<std::size_t>(e.code)] = e.down;
        io.MousePos = ImVec2(e.x, e.y);
        clicked = true;
        last_was_press = false;
      }
    } else if (io.KeysDown[e.code] != e.down) {
      const std::size_t k = static_cast<std::size_t>(e.code);
      if (changed.test(k)) break;
      if (is_modifier(e.code)) {
        if (modifiers_settled) break;
        last_was_press = false;
      } else if (e.down) {
        if (pressed || clicked) break;
        pressed = true;
        last_was_press = true;
      } else {
        last_was_press = false;
      }
      io.KeysDown[e.code] = e.down;
      changed.set(k);
    }
    events_.pop_front();
  }
  for (int b = 0; b < kButtonCount; ++b) io.MouseDown[b] = buttons_[static_cast<std::size_t>(b)];
  io.KeyCtrl = held(io, modifiers_.ctrl);
  io.KeyShift = held(io, modifiers_.shift);
  io.KeyAlt = held(io, modifiers_.alt);
  io.KeySuper = held(io, modifiers_.super);
}

}  // namespace corv
