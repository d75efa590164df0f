#pragma once
// The queue's lock. Whoever takes it may change the queue, so every release
// is counted as a possible change: a reader that keeps something derived
// from the queue (the encoded items reply) compares the count instead of
// relying on every changing path to announce itself, including paths that
// do not exist yet.
#include <cstdint>
#include <mutex>

namespace corv {

class QueueMutex {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() {
    ++releases_;
    mutex_.unlock();
  }

  // For a holder that changes nothing: its release is not counted.
  [[nodiscard]] std::unique_lock<std::mutex> lock_unchanged() { return std::unique_lock(mutex_); }

  // Releases by holders that may have changed the queue; read while holding
  // the lock.
  std::uint64_t releases() const { return releases_; }

 private:
  std::mutex mutex_;
  std::uint64_t releases_ = 0;
};

}  // namespace corv
