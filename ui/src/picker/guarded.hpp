#pragma once
// A value shared between the window and a helper thread. Every access holds
// the lock only for one copy, store or swap, so neither side can be kept
// waiting by work the other does.
#include <mutex>
#include <utility>

namespace corv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(m_);
    value_ = std::move(value);
  }
  // Stores `value` and returns what was there, in one locked step.
  T exchange(T value) {
    std::lock_guard lock(m_);
    return std::exchange(value_, std::move(value));
  }
  // Empties the value and returns what it held.
  T take() { return exchange(T{}); }

 private:
  mutable std::mutex m_;
  T value_{};
};

}  // namespace corv
