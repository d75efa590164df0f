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

TuneAction Tuner::step(bool allowed, double sample, std::size_t running) {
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
      // Below its limit the download waits for connections it was already
      // given leave to run; doubling then would measure nothing.
      if (allowed && limit_ < max_ && running >= limit_) {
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
      return judge(running);

    case Phase::CoolDown:
      if (cooldown_ < 2) phase_ = Phase::Steady;
      --cooldown_;
      return TuneAction::hold();
  }
  return TuneAction::hold();
}

TuneAction Tuner::judge(std::size_t running) {
  const std::size_t asked = limit_ - remembered_limit_;
  const std::size_t added = std::min(asked, running > remembered_limit_ ? running - remembered_limit_ : 0);
  if (added == 0) {
    // Nothing came of the doubling (a shared bound had no connection to
    // spare): there is nothing to judge and nothing to remove.
    limit_ = remembered_limit_;
    phase_ = Phase::Steady;
    return TuneAction::hold();
  }
  const double share = static_cast<double>(added) / static_cast<double>(asked);
  if (mean() >= (1.0 + 0.15 * share) * remembered_mean_) {
    reverts_ = 0;
    phase_ = Phase::Steady;
    return TuneAction::hold();
  }
  cooldown_ = 40u << std::min<std::uint32_t>(reverts_, 3);
  ++reverts_;
  limit_ = remembered_limit_;
  phase_ = Phase::CoolDown;
  // Only connections that run beyond the old limit go.
  return TuneAction::shed(running - limit_);
}

}  // namespace corv
