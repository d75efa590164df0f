/*
 * Turns the recorded input, repaint and animation times into a sleep length and a draw decision.
 * Both answers use the same wanted time and frame cap, and the cap counts from the start of the
 * last drawn frame.
 */
#include "app/frame_pacer.hpp"

#include <algorithm>

namespace corv {

namespace {
// A wait that ends a hair early must not cost a whole extra turn.
constexpr double kSlack = 0.001;
}  // namespace

double FramePacer::wanted_at(double now) const {
  if (input_pending_ || now < active_until_ || frames_left_ > 0) return now;
  return frame_due_;
}

double FramePacer::wait(double now) const {
  if (minimised_) return kIdleWait;
  const double at = std::max(wanted_at(now), earliest_allowed());
  // Last frame at 10.000, input still active, now 10.005: waits about 0.0117.
  return std::clamp(at - now, 0.0, kIdleWait);
}

bool FramePacer::should_draw(double now, bool busy) const {
  if (minimised_) return false;
  if (now + kSlack < earliest_allowed()) return false;
  return busy || wanted_at(now) <= now;
}

void FramePacer::drew(double started, double ended, std::optional<double> next_within) {
  last_frame_ = started;
  if (frames_left_ > 0) --frames_left_;
  frame_due_ = next_within ? ended + std::max(0.0, *next_within) : std::numeric_limits<double>::infinity();
}

}  // namespace corv
