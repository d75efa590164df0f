/*
 * Keeps one pending wait, the smallest asked for: 0.5 then 0.2 leaves 0.2, and taking it empties
 * the slot.
 */
#include "widgets/frame_request.hpp"

#include <algorithm>

namespace corv {

namespace {
std::optional<double> g_request;
}  // namespace

void request_frame_within(double seconds) {
  seconds = std::max(0.0, seconds);
  g_request = g_request ? std::min(*g_request, seconds) : seconds;
}

std::optional<double> take_frame_request() {
  std::optional<double> out;
  out.swap(g_request);
  return out;
}

}  // namespace corv
