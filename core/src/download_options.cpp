/*
 * Waits that a cancel token can cut short, and the delay that grows between retries. Both waits
 * return true once the time has run out and false when cancelled; a time already past returns true
 * without a look at the token.
 */
#include "corv/download_options.hpp"

#include <condition_variable>
#include <mutex>

namespace corv {

bool sleep_until_or_cancel(std::chrono::steady_clock::time_point deadline, const CancelToken& token) {
  if (std::chrono::steady_clock::now() >= deadline) return true;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  const std::stop_token stop = token.stop_token();
  // Nothing else notifies this variable: it wakes on the stop request or the
  // deadline, and the predicate tells the two apart.
  const bool cancelled = cv.wait_until(lock, stop, deadline, [&] { return stop.stop_requested(); });
  return !cancelled;
}

bool sleep_or_cancel(std::chrono::nanoseconds delay, const CancelToken& token) {
  if (delay <= std::chrono::nanoseconds::zero()) return true;
  return sleep_until_or_cancel(std::chrono::steady_clock::now() + delay, token);
}

std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds retry_delay, std::uint32_t attempt) {
  constexpr std::chrono::nanoseconds kCap = std::chrono::seconds(30);
  const std::uint64_t factor = attempt < 32 ? (std::uint64_t{1} << attempt) : 4'294'967'295u;
  if (retry_delay <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  const auto base = static_cast<std::uint64_t>(retry_delay.count());
  // Dividing the cap first keeps base * factor from overflowing. With a 1 s base, attempt 4 gives
  // 16 s, while attempt 5 would give 32 s and so returns the 30 s cap.
  if (base > static_cast<std::uint64_t>(kCap.count()) / factor) return kCap;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(base * factor));
}

}  // namespace corv
