#pragma once
// One byte-rate limiter shared by every connection of every HTTP download.
// Callers reserve consecutive time slots, so the bytes of all of them
// together flow at no more than the rate; a wait never holds the lock.
#include "corv/cancel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace corv {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  // rate: bytes per second; 0 means unlimited.
  explicit Throttle(std::uint64_t rate = 0) : rate_(rate) {}
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Affects later acquire calls only; one already waiting keeps its slot.
  void set_rate(std::uint64_t rate) { rate_.store(rate, std::memory_order_relaxed); }
  std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }

  // Blocks until the caller may go on with `bytes`: true then, false when the
  // token was cancelled while waiting (the reserved slot stays reserved).
  // With rate 0 this is one atomic load.
  bool acquire(std::uint64_t bytes, const CancelToken& token);

  // The reservation half of acquire: books `bytes` and returns the moment
  // the caller may go on (now or earlier when it need not wait). A caller
  // that has other work to do before that moment (writing out what it
  // holds) does it, then waits with sleep_until_or_cancel.
  Clock::time_point reserve(std::uint64_t bytes);

  // The most bytes one reservation should cover at the current rate, so a
  // limited flow moves in steps of an eighth of a second instead of one
  // step per received piece (a 16 KiB piece is 16 s at 1 KiB/s).
  std::uint64_t step_bytes() const;

 private:
  std::atomic<std::uint64_t> rate_;
  std::mutex mutex_;
  std::optional<Clock::time_point> next_free_;
};

// speed_limit_kib × 1024, saturating at the largest 64-bit value.
std::uint64_t rate_from_kib(std::uint64_t kib);

}  // namespace corv
