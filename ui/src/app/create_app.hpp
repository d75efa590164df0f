#pragma once
// Builds the application object once the window and its renderer exist.
#include "state/app.hpp"

#include <functional>
#include <string>

struct ImGuiContext;

namespace corv {

// What the window shell hands to the app at creation.
struct CreationContext {
  ImGuiContext* gui = nullptr;
  // Asks the window to draw again; callable from any thread, never waits.
  std::function<void()> request_repaint;
};

// Registers the fonts and families, applies the (dark) theme, creates the
// shared client state and the command channel, starts the backend thread and
// the silent browser registration, and returns the initial App. A backend
// thread that cannot be started shows its reason as the state's error text.
App create_app(const CreationContext& ctx, bool start_minimized);

}  // namespace corv
