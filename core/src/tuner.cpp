#include "corv/tuner.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corv {

std::string tune_action_text(const TuneAction& action) {
  switch (action.kind) {
    case TuneAction::Kind::Grow:
      return fmt::format("Grow({})", action.count);
    case TuneAction::Kind::Shed:
      return fmt::format("Shed({})", action.count);
    case TuneAction::Kind::Hold:
      break;
  }
  return "Hold";
}

Tuner::Tuner(std::size_t connections)
    : max_(std::max<std::size_t>(1, connections)), limit_(std::min<std::size_t>(max_, 16)) {}

double Tuner::mean() const {
  if (sample_count_ == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < sample_count_; ++i) sum += samples_[i];
  return sum / static_cast<double>(sample_count_);
}

TuneAction Tuner::step(bool allowed, double sample) {
  if (sample_count_ == kWindow) {
    std::copy(samples_ + 1, samples_ + kWindow, samples_);
    --sample_count_;
  }
  samples_[sample_count_++] = sample;

  switch (phase_) {
    case Phase::WarmUp:
      if (counter_ < 2) phase_ = Phase::Steady;
      --counter_;
      return TuneAction::hold();

    case Phase::Steady:
      if (allowed && limit_ < max_) {
        remembered_limit_ = limit_;
        remembered_mean_ = mean();
        // Doubling saturates: max bounds it anyway.
        limit_ = limit_ > max_ / 2 ? max_ : std::min(max_, 2 * limit_);
        phase_ = Phase::Measuring;
        counter_ = 4;
        return TuneAction::grow(limit_ - remembered_limit_);
      }
      return TuneAction::hold();

    case Phase::Measuring:
      if (counter_ > 1) {
        --counter_;
        return TuneAction::hold();
      }
      if (mean() >= 1.15 * remembered_mean_) {
        reverts_ = 0;
        phase_ = Phase::Steady;
        return TuneAction::hold();
      } else {
        cooldown_ = 40u << std::min<std::uint32_t>(reverts_, 3);
        ++reverts_;
        const std::size_t added = limit_ - remembered_limit_;
        limit_ = remembered_limit_;
        phase_ = Phase::CoolDown;
        return TuneAction::shed(added);
      }

    case Phase::CoolDown:
      if (cooldown_ < 2) phase_ = Phase::Steady;
      --cooldown_;
      return TuneAction::hold();
  }
  return TuneAction::hold();
}

}  // namespace corv
