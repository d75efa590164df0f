#include "app/input_queue.hpp"

#include <imgui.h>

#include <bitset>

// The queue feeds the level arrays of the 1.86 keyboard interface. From 1.87
// on, Dear ImGui queues key events itself (io.AddKeyEvent) and its GLFW back
// end no longer writes io.KeysDown: this file would then have to go.
static_assert(IMGUI_VERSION_NUM < 18700, "Dear ImGui queues key events itself from 1.87 on");

namespace corv {
namespace {
constexpr int kKeyCount = static_cast<int>(sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]));
}  // namespace

void InputQueue::key(int key, bool down) {
  if (key < 0 || key >= kKeyCount) return;
  events_.push_back(Event{key, down, 0});
}

void InputQueue::character(unsigned int codepoint) { events_.push_back(Event{-1, false, codepoint}); }

bool InputQueue::held(const ImGuiIO& io, const std::array<int, 2>& keys) const {
  for (const int k : keys)
    if (k >= 0 && k < kKeyCount && io.KeysDown[k]) return true;
  return false;
}

void InputQueue::feed(ImGuiIO& io) {
  std::bitset<kKeyCount> changed;
  bool typed = false;
  while (!events_.empty()) {
    const Event& e = events_.front();
    if (e.key < 0) {
      // Text after a key change waits a frame: a Backspace between two
      // characters must land between them.
      if (changed.any()) break;
      io.AddInputCharacter(e.codepoint);
      typed = true;
    } else if (io.KeysDown[e.key] != e.down) {
      // A key changes at most once a frame, and not in a frame that took
      // text: the frame sees every press, in its place among the rest.
      if (typed || changed.test(static_cast<std::size_t>(e.key))) break;
      io.KeysDown[e.key] = e.down;
      changed.set(static_cast<std::size_t>(e.key));
    }
    events_.pop_front();
  }
  io.KeyCtrl = held(io, modifiers_.ctrl);
  io.KeyShift = held(io, modifiers_.shift);
  io.KeyAlt = held(io, modifiers_.alt);
  io.KeySuper = held(io, modifiers_.super);
}

}  // namespace corv
