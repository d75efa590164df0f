/*
 * Paces bytes by booking time: each caller gets a start time, and the next start lies as far on as
 * those bytes take at the current rate. A rate of zero means no limit.
 */
#include "corv/throttle.hpp"

#include "corv/download_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corv {

namespace {
constexpr std::uint64_t kMinStep = 256;
}

Throttle::Clock::time_point Throttle::reserve(std::uint64_t bytes) {
  const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
  if (rate == 0) return Clock::time_point::min();
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const Clock::time_point start = next_free_ && *next_free_ > now ? *next_free_ : now;
  const double secs = static_cast<double>(bytes) / static_cast<double>(rate);
  // Clamp so that an absurd request cannot overflow the clock.
  const double ns = std::min(secs * 1e9, 1e18);
  // At 1000 bytes per second, 500 bytes move the next start on by half a second. The booking stays
  // even if the wait is cancelled.
  next_free_ = start + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
  return start;
}

bool Throttle::acquire(std::uint64_t bytes, const CancelToken& token) {
  if (rate_.load(std::memory_order_relaxed) == 0) return true;
  const Clock::time_point start = reserve(bytes);
  if (Clock::now() >= start) return true;
  return sleep_until_or_cancel(start, token);
}

std::uint64_t Throttle::step_bytes() const {
  const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
  if (rate == 0) return std::numeric_limits<std::uint64_t>::max();
  // An eighth of a second's worth; the floor takes over at rates below 2048.
  return std::max(kMinStep, rate / 8);
}

std::uint64_t rate_from_kib(std::uint64_t kib) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return kib > kMax / 1024 ? kMax : kib * 1024;
}

}  // namespace corv
