#include "corv/tuner.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corv {
namespace {

// Runs the tuner through its two warm-up steps.
void warm_up(Tuner& t, double sample) {
  ASSERT_EQ(t.step(true, sample), TuneAction::hold());
  ASSERT_EQ(t.step(true, sample), TuneAction::hold());
}

TEST(Tuner, LimitsFromConnections) {
  struct Case {
    std::size_t connections, max, limit;
  };
  for (const Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{8, 8, 8}, Case{16, 16, 16}, Case{40, 40, 16}}) {
    Tuner t(c.connections);
    EXPECT_EQ(t.max(), c.max) << c.connections;
    EXPECT_EQ(t.limit(), c.limit) << c.connections;
  }
}

TEST(Tuner, NeverGrowsAtItsMax) {
  Tuner t(8);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t.step(true, 1e6 * i), TuneAction::hold());
}

TEST(Tuner, FirstStepHoldsWhateverTheSample) {
  Tuner t(40);
  EXPECT_EQ(t.step(true, 1e12), TuneAction::hold());
}

TEST(Tuner, DoublesUpToMaxWhileSpeedRises) {
  Tuner t(40);
  warm_up(t, 1e6);
  EXPECT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  EXPECT_EQ(t.limit(), 32u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.step(true, 2e6), TuneAction::hold());
  EXPECT_EQ(t.step(true, 2e6), TuneAction::hold());  // judged: kept
  EXPECT_EQ(t.step(true, 2e6), TuneAction::grow(8));
  EXPECT_EQ(t.limit(), 40u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.step(true, 4e6), TuneAction::hold());
  EXPECT_EQ(t.limit(), 40u);
}

TEST(Tuner, NotAllowedHoldsInSteady) {
  Tuner t(40);
  warm_up(t, 1e6);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.step(false, 1e6), TuneAction::hold());
  EXPECT_EQ(t.limit(), 16u);
  EXPECT_EQ(t.step(true, 1e6), TuneAction::grow(16));
}

TEST(Tuner, FifteenPercentThreshold) {
  struct Case {
    double after;
    TuneAction judged;
  };
  for (const Case c : {Case{11'500'000, TuneAction::hold()}, Case{11'499'999, TuneAction::shed(16)},
                       Case{5'000'000, TuneAction::shed(16)}}) {
    Tuner t(32);
    warm_up(t, 10'000'000);
    ASSERT_EQ(t.step(true, 10'000'000), TuneAction::grow(16));  // remembered mean 10 MB/s
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, c.after), TuneAction::hold());
    EXPECT_EQ(t.step(true, c.after), c.judged) << c.after;
    EXPECT_EQ(t.limit(), c.judged == TuneAction::hold() ? 32u : 16u);
  }
}

// Steps until the next Grow, returning how many steps held before it.
int steps_until_grow(Tuner& t, double sample) {
  for (int i = 0; i < 1000; ++i) {
    const TuneAction a = t.step(true, sample);
    if (a.kind == TuneAction::Kind::Grow) return i;
    EXPECT_EQ(a, TuneAction::hold());
  }
  return -1;
}

TEST(Tuner, CoolDownGrowsWithEachUndoneDoubling) {
  Tuner t(64);
  warm_up(t, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  const std::vector<int> cooldowns = {40, 80, 160, 320, 320};
  for (const int cooldown : cooldowns) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, 1e6), TuneAction::hold());
    ASSERT_EQ(t.step(true, 1e6), TuneAction::shed(16));
    // cool-down of N steps, then the following step is steady and grows.
    EXPECT_EQ(steps_until_grow(t, 1e6), cooldown);
  }
}

TEST(Tuner, PassedDoublingResetsReverts) {
  Tuner t(64);
  warm_up(t, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  for (int i = 0; i < 3; ++i) t.step(true, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::shed(16));  // reverts 1
  ASSERT_EQ(steps_until_grow(t, 1e6), 40);
  for (int i = 0; i < 3; ++i) t.step(true, 5e6);
  ASSERT_EQ(t.step(true, 5e6), TuneAction::hold());  // passed: reverts 0
  ASSERT_EQ(t.step(true, 5e6), TuneAction::grow(32));
  for (int i = 0; i < 3; ++i) t.step(true, 5e6);
  ASSERT_EQ(t.step(true, 5e6), TuneAction::shed(32));
  EXPECT_EQ(steps_until_grow(t, 5e6), 40);  // back to the first cool-down
}

TEST(Tuner, ActionText) {
  EXPECT_EQ(tune_action_text(TuneAction::hold()), "Hold");
  EXPECT_EQ(tune_action_text(TuneAction::grow(16)), "Grow(16)");
  EXPECT_EQ(tune_action_text(TuneAction::shed(3)), "Shed(3)");
}

}  // namespace
}  // namespace corv
