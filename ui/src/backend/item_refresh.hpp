#pragma once
// Keeps the window's item list, speeds, settings and connected flag current.
#include "backend/backend.hpp"

#include <optional>

namespace corv {

// Weight of the newest rate in the published speed.
inline constexpr double kSpeedWeight = 0.3;

// Bytes per second since `previous`; 0 without a sample, when no time has
// passed, or when the count went down (a restarted download).
double instant_rate(const std::optional<Sample>& previous, std::uint64_t downloaded, Clock::time_point now);

// The speed to publish: the instant rate alone when there is no previous
// speed, else moved from the previous one by kSpeedWeight towards it.
double smoothed_speed(std::optional<double> previous_speed, double rate);

// Lists the items (fetching the settings while the window has none) and
// publishes the outcome; a failed listing only marks the state disconnected.
void refresh_items(Backend& backend);

}  // namespace corv
