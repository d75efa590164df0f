#include "widgets/repaint.hpp"

#include <GLFW/glfw3.h>

#include <atomic>

namespace corv {

namespace {
std::atomic<bool> g_requested{false};
std::atomic<bool> g_running{false};
}  // namespace

void request_repaint() {
  if (!g_running.load()) return;
  g_requested.store(true);
  // Wakes the loop out of its wait for events.
  glfwPostEmptyEvent();
}

bool take_repaint_request() { return g_requested.exchange(false); }

void set_repaint_target(bool running) { g_running.store(running); }

}  // namespace corv
