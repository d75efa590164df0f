#pragma once
// The desktop program's entry: its one flag, the native window and the run
// loop that draws a frame whenever something may have changed.
#include "corv/result.hpp"

#include <span>
#include <string>

namespace corv {

// True when an argument, the program path included, is exactly "--minimized".
bool minimized_requested(std::span<const char* const> args);

// Fixed options of the single window.
struct WindowOptions {
  const char* title = "Corvane";
  const char* app_id = "corvane";  // the X11 class and instance names
  int width = 1100;                // initial inner size, logical points
  int height = 680;
  int min_width = 820;  // the window cannot be made smaller
  int min_height = 480;
};

// Opens the window and runs it until the user closes it. The error is the
// window system's or renderer's description of why the window could not be
// made (no display, no OpenGL 3), or why the app could not be created.
VoidResult<std::string> run_window(const WindowOptions& options, bool minimized);

// The body of the process entry: 0 once the window was closed; 1 after
// "Error: {}" on standard error when it could not be shown.
int app_main(int argc, char** argv);

}  // namespace corv
