#pragma once
// Connection tuner of an adaptive segmented download: fed the transfer's
// total speed every speed tick, it doubles the connection limit while that is
// allowed and keeps a doubling only when it raised the speed by 15 %.
// It counts the connections really running: where a shared bound leaves a
// download fewer than it asked for, a doubling is judged by what it really
// added, and undoing one removes only connections the download got.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corv {

struct TuneAction {
  enum class Kind { Hold, Grow, Shed };
  Kind kind = Kind::Hold;
  std::size_t count = 0;

  static TuneAction hold() { return {}; }
  static TuneAction grow(std::size_t n) { return {Kind::Grow, n}; }
  static TuneAction shed(std::size_t n) { return {Kind::Shed, n}; }
  friend bool operator==(const TuneAction&, const TuneAction&) = default;
};

// "Hold", "Grow(16)", "Shed(8)".
std::string tune_action_text(const TuneAction& action);

class Tuner {
 public:
  // max = max(1, connections); the limit starts at min(max, 16).
  explicit Tuner(std::size_t connections);

  // One speed tick: sample is the transfer's speed in bytes per second;
  // allowed says whether enough work is left to be worth more connections;
  // running is how many connections really run now. A doubling starts only
  // from a full set (running at least the limit); one that added nothing
  // is not judged and costs no cool-down; one that added part of what it
  // asked for must raise the speed by that part of 15 %.
  TuneAction step(bool allowed, double sample, std::size_t running);
  // Every connection asked for runs.
  TuneAction step(bool allowed, double sample) { return step(allowed, sample, limit_); }

  std::size_t limit() const { return limit_; }
  std::size_t max() const { return max_; }

 private:
  enum class Phase { WarmUp, Steady, Measuring, CoolDown };
  static constexpr std::size_t kWindow = 4;

  double mean() const;
  // The end of a measurement, with the connections running then.
  TuneAction judge(std::size_t running);

  double samples_[kWindow] = {};
  std::size_t sample_count_ = 0;  // oldest first in samples_[0..count)
  Phase phase_ = Phase::WarmUp;
  std::uint8_t counter_ = 2;
  std::uint32_t cooldown_ = 0;
  std::size_t max_;
  std::size_t limit_;
  std::size_t remembered_limit_ = 0;
  double remembered_mean_ = 0.0;
  std::uint32_t reverts_ = 0;
};

inline TuneAction tune_step(Tuner& tuner, bool allowed, double sample) {
  return tuner.step(allowed, sample);
}

}  // namespace corv
