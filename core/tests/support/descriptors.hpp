#pragma once
// How many descriptors a process holds: now, and at most while a test runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// Sets the soft open-files limit of `pid`; the hard one stays.
inline bool set_soft_limit(pid_t pid, rlim_t soft) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  const rlimit wanted{std::min(soft, now.rlim_max), now.rlim_max};
  return ::prlimit(pid, RLIMIT_NOFILE, &wanted, nullptr) == 0;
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

// This process's descriptor table filled but for `spare` descriptors, its
// soft limit lowered for the while to at most `at_most` so that filling it
// stays quick; all given back by release() or at the end of the scope.
class FullTable {
 public:
  explicit FullTable(rlim_t at_most, int spare = 0) {
    ::getrlimit(RLIMIT_NOFILE, &was_);
    rlimit low = was_;
    low.rlim_cur = std::min(was_.rlim_cur, at_most);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    filled_ = !taken_.empty();
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~FullTable() { release(); }
  FullTable(const FullTable&) = delete;
  FullTable& operator=(const FullTable&) = delete;

  // Whether the table was full before the spare ones were given back.
  bool filled() const { return filled_; }
  void release() {
    if (released_) return;
    released_ = true;
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &was_);
  }

 private:
  rlimit was_{};
  std::vector<int> taken_;
  bool filled_ = false;
  bool released_ = false;
};

}  // namespace corv::test
