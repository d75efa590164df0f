#pragma once
// When the window loop draws and how long it sleeps in between. The loop
// tells the pacer what happened (input, a repaint request from another
// thread, a finished frame with the painters' wish for the next one) and
// asks it how long to wait for events and whether to draw now. Pure
// bookkeeping over the times it is given, so the rules can be checked
// without a display.
#include <limits>
#include <optional>

namespace corv {

class FramePacer {
 public:
  // Frames are drawn for this long after any input, which covers the
  // widgets' hover fades (0.12 s), presses (0.08 s) and switches (0.16 s).
  static constexpr double kAnimationTail = 0.35;
  // A repaint request draws this many frames: Dear ImGui sizes auto-fitting
  // windows one frame after their content changes.
  static constexpr int kFramesPerRepaint = 2;
  // Longest wait for events: keeps a focused field's text cursor blinking
  // and matches the backend's refresh tick.
  static constexpr double kIdleWait = 0.5;
  // Shortest time between two frames. A display that throttles buffer swaps
  // already keeps to its refresh rate; a virtual display or a driver that
  // does not would otherwise let a continuous animation spin a core.
  static constexpr double kMinFrameInterval = 1.0 / 60.0;

  // Input arrived at `now`.
  void input(double now) { active_until_ = now + kAnimationTail; }
  // Another thread asked for new frames.
  void repaint() { frames_left_ = kFramesPerRepaint > frames_left_ ? kFramesPerRepaint : frames_left_; }
  // The window was minimised or restored. A minimised window draws nothing
  // and only wakes for events; whatever it owed is drawn once it is back.
  void set_minimised(bool minimised) { minimised_ = minimised; }
  // Input events wait for later frames (a frame takes one change of each
  // key): the next frame is wanted as soon as the frame cap allows, however
  // long ago the input came.
  void set_input_pending(bool pending) { input_pending_ = pending; }

  // How long to wait for events before the next turn of the loop, in
  // seconds; 0 means only take what is already queued.
  double wait(double now) const;

  // Whether to draw a frame at `now`. `busy` is true while a widget holds
  // the keyboard or the pointer (a text field, a drag), which redraws on
  // every wake-up.
  bool should_draw(double now, bool busy) const;

  // A frame started at `started`; `next_within` is the painters' wish for
  // the next one (seconds from `ended`), if any.
  void drew(double started, double ended, std::optional<double> next_within);

 private:
  // The earliest time a frame is wanted for its own sake (input tail,
  // pending repaints, an animation), or infinity.
  double wanted_at(double now) const;
  double earliest_allowed() const { return last_frame_ + kMinFrameInterval; }

  double active_until_ = 0.0;
  int frames_left_ = 3;  // the first frames lay out the auto-sized windows
  double frame_due_ = std::numeric_limits<double>::infinity();
  double last_frame_ = -std::numeric_limits<double>::infinity();
  bool minimised_ = false;
  bool input_pending_ = false;
};

}  // namespace corv
