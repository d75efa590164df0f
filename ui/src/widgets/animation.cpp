/*
 * Turns the target a caller gives into a value that moves towards it over time. Between calls the
 * state stays in the current window's ImGui storage, under keys hashed from the widget id, a salt
 * and a slot number. animate_bool adds the time since its last call to a stored progress, while
 * animate_to works out its position from a start time and two end points. Both ask for another
 * frame while the value is still on its way.
 */
#include "widgets/animation.hpp"

#include "widgets/frame_request.hpp"
#include "widgets/theme.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corv {

namespace {

// The widget id seeds the hash, so the same salt and slot give different keys for different
// widgets.
ImGuiID key(ImGuiID id, unsigned salt, unsigned slot) {
  const unsigned data[2] = {salt, slot};
  return ImHashData(data, sizeof data, id);
}

double now() { return ImGui::GetTime(); }

// The storage holds ints and floats only; a float loses milliseconds after a
// few hours of run time, so times are kept as the two halves of a double.
void set_time(ImGuiStorage* storage, ImGuiID k, double t) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &t, sizeof bits);
  storage->SetInt(k, static_cast<int>(static_cast<std::uint32_t>(bits)));
  // The high half goes under the next id, so one time occupies both k and k + 1.
  storage->SetInt(k + 1, static_cast<int>(static_cast<std::uint32_t>(bits >> 32)));
}

double get_time(ImGuiStorage* storage, ImGuiID k) {
  const auto lo = static_cast<std::uint32_t>(storage->GetInt(k));
  const auto hi = static_cast<std::uint32_t>(storage->GetInt(k + 1));
  const std::uint64_t bits = (static_cast<std::uint64_t>(hi) << 32) | lo;
  double t = 0.0;
  std::memcpy(&t, &bits, sizeof t);
  return t;
}

}  // namespace

float animate_bool(ImGuiID id, unsigned salt, bool target, float seconds) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID seen_key = key(id, salt, 0);
  const ImGuiID progress_key = key(id, salt, 1);
  const ImGuiID time_key = key(id, salt, 2);
  const float goal = target ? 1.0f : 0.0f;
  const double t = now();
  float progress = goal;
  if (storage->GetBool(seen_key, false)) {
    progress = storage->GetFloat(progress_key, goal);
    const auto elapsed = static_cast<float>(std::max(0.0, t - get_time(storage, time_key)));
    // A duration of zero or less completes the move at once and avoids the division. With 0.12
    // seconds, 0.03 elapsed gives a step of 0.25.
    const float step = seconds > 0.0f ? elapsed / seconds : 1.0f;
    progress = target ? std::min(1.0f, progress + step) : std::max(0.0f, progress - step);
  }
  storage->SetBool(seen_key, true);
  storage->SetFloat(progress_key, progress);
  set_time(storage, time_key, t);
  // The clamping above lands exactly on 0 or 1, so this comparison turns false once the move is
  // over.
  if (progress != goal) request_frame_within(0.0);
  return ease_out(progress);
}

float animate_to(ImGuiID id, unsigned salt, float target, float seconds) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID seen_key = key(id, salt, 0);
  const ImGuiID from_key = key(id, salt, 1);
  const ImGuiID to_key = key(id, salt, 2);
  const ImGuiID start_key = key(id, salt, 3);
  const double t = now();
  if (!storage->GetBool(seen_key, false)) {
    storage->SetBool(seen_key, true);
    storage->SetFloat(from_key, target);
    storage->SetFloat(to_key, target);
    set_time(storage, start_key, t);
    return target;
  }
  const float from = storage->GetFloat(from_key, target);
  const float to = storage->GetFloat(to_key, target);
  const double start = get_time(storage, start_key);
  const auto value_at = [&](double at) {
    const float f = seconds > 0.0f ? std::clamp(static_cast<float>(at - start) / seconds, 0.0f, 1.0f) : 1.0f;
    return from + (to - from) * f;
  };
  if (to != target) {
    // A new goal: the way left from here takes the full duration again.
    storage->SetFloat(from_key, value_at(t));
    storage->SetFloat(to_key, target);
    set_time(storage, start_key, t);
    request_frame_within(0.0);
    // from, to and start still hold the old move, so this returns the same point that was just
    // stored as the new start, and the value does not jump.
    return value_at(t);
  }
  const float value = value_at(t);
  if (value != to) request_frame_within(0.0);
  return value;
}

}  // namespace corv
