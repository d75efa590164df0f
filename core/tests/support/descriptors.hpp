#pragma once
// How many descriptors a process holds: now, and at most while a test runs.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace corv::test {

// The descriptors `pid` holds now.
inline int open_descriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// The most descriptors `pid` held at any of the samples taken every few
// milliseconds, from construction on, by a thread of its own.
class PeakDescriptors {
 public:
  explicit PeakDescriptors(pid_t pid)
      : sampler_([this, pid](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const int n = open_descriptors(pid);
            if (n > peak_.load()) peak_.store(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  int peak() const { return peak_.load(); }

 private:
  std::atomic<int> peak_{0};
  std::jthread sampler_;  // last: started once the peak is ready
};

}  // namespace corv::test
